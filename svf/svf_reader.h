#pragma once
// The SVF statement reader: a file read in fixed chunks and cut into lines,
// and one line turned into one statement of the subset the player plays.
// Nothing here touches a cable.
#include "common/errors.h"
#include "common/file_access.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace svf {

// A failure at one line of an SVF file; what() starts with
// "'<file>', line N: ".
class SvfError : public util::ValueError {
public:
    SvfError(const std::string &file, size_t line, const std::string &text);
    size_t line() const { return line_; }
    const std::string &file() const { return file_; }

private:
    std::string file_;
    size_t line_;
};

// Reads a file line by line with a fixed buffer: memory does not grow with
// the file (but for a digest of 8 bytes a chunk). Lines end at LF, CR LF or
// a lone CR; a UTF-8 byte-order mark at the start is skipped. A line longer
// than MAX_LINE is given out, marked truncated, with its first MAX_LINE
// bytes as soon as the bound is passed; its rest is read (and passed over)
// only when the next line is asked for. The file is read to the size it had
// when it was opened, however often it is read from the start again, and
// every chunk read again must be what it was the first time.
class LineReader {
public:
    static constexpr size_t CHUNK = 64 * 1024;
    static constexpr size_t MAX_LINE = 4096;

    // util::FileError naming the file when it cannot be opened or is not a
    // regular file.
    explicit LineReader(const std::string &path);
    // The next line without its line end; false at the end of the file.
    // util::FileError "File changed while it was read" when the file ends
    // before the size it had when it was opened, or when a chunk read again
    // differs from its first read (checked before any line of it is given).
    bool next(std::string_view &line, bool &truncated);
    size_t lineNumber() const { return lineNo_; }
    // Back to the first line.
    void rewind();
    const std::string &path() const { return file_->path(); }

private:
    bool fill();
    // Passes over the rest of a line given out truncated; false at the end
    // of the file.
    bool passOverlong();

    std::unique_ptr<util::InputFile> file_;
    std::uint64_t offset_ = 0;
    std::unique_ptr<char[]> buf_;
    size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
    bool skipLf_ = false;  // a CR ended the last line; an LF right after it belongs to it
    bool overlong_ = false;  // the rest of a truncated line is still to be passed over
    std::string carry_;    // a line that runs over the end of the buffer
    size_t lineNo_ = 0;
    std::vector<std::uint64_t> digests_;  // of each chunk, as first read
};

enum class Kind {
    Skip,     // empty, comment, or a statement that is passed over
    Quit,
    Sir,
    Sdr,
    Runtest,
    State,
};

struct Statement {
    Kind kind = Kind::Skip;
    uint32_t tdi = 0;                 // SIR: the instruction; SDR: the 32-bit value
    std::optional<uint32_t> tdo;      // SIR, SDR: the expected capture
    std::optional<uint32_t> mask;     // SIR, SDR: the bits of tdo that count, when given
    uint64_t count = 0;               // RUNTEST: TCK clocks
    std::optional<double> seconds;    // RUNTEST: minimum time
    std::vector<int> states;          // STATE: the path, one TAP state number per clock
};

// Reads one line (as it stands in the file) into `st`; SvfError naming
// `file`, `lineNo` and what was expected for a statement of the subset that
// is not well formed, one the player cannot honour, or anything that is not
// a statement it knows. Passed over (Kind::Skip): blank and comment lines,
// FREQUENCY, TRST, HIR/HDR/TIR/TDR of length 0, ENDIR/ENDDR IDLE.
// `st.states` keeps its capacity from call to call.
void parseLine(std::string_view line, bool truncated, const std::string &file, size_t lineNo, Statement &st);

// RUNTEST counts and times are bounded to this many clocks.
inline constexpr uint64_t MAX_RUNTEST_CLOCKS = uint64_t{1} << 32;

}  // namespace svf
