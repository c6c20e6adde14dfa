#pragma once
// The non-comment lines of an ".fs" text, each stripped of the white space
// around it, blank lines kept as empty texts: what FsFile.lines holds.
//
// Kept as the text itself with a mark at every 64th line, not as a list of
// strings, so that a file of blank or one-character lines costs little more
// than its own size (a string apiece would cost 32 bytes a line).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bitstream {

class FsLines {
public:
    FsLines() = default;
    // The lines of a whole ".fs" text; lines end at LF, CRLF or a lone CR. A
    // byte-order mark at its start is no part of the first line.
    explicit FsLines(std::string text);

    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    // Line i (from 0), stripped; valid while the list lives.
    // util::IndexError beyond the end.
    std::string_view operator[](std::size_t i) const;
    // Where line i stands in the file: its line number from 1, comment lines
    // counted.
    std::size_t lineNumber(std::size_t i) const;
    // Every line as a text (for tests and small files).
    std::vector<std::string> texts() const;

private:
    static constexpr std::size_t STRIDE = 64;
    struct Mark {
        std::size_t offset;  // where line STRIDE * k begins in the text
        std::size_t lineNumber;
    };
    struct Found {
        std::string_view line;
        std::size_t lineNumber;
    };
    Found find(std::size_t i) const;

    std::string text_;
    std::vector<Mark> marks_;
    std::size_t count_ = 0;
};

}  // namespace bitstream
