#pragma once
// Reading and saving whole files by the bytes of their names.
//
// Inputs are regular files only (a symbolic link to one is fine): a FIFO, a
// device, a socket or a directory is refused before anything is read, and
// without blocking. Each kind of input has a size bound, checked before it is
// read. A file that ends before the size it had when it was opened is
// refused as changed, never read as a shorter one. Every failure is a
// util::FileError naming the file and what is wrong; when a relative name
// cannot be opened or created, the working folder it was looked up in too
// ("No such file or directory: 'design.fs' (in '/opt/app')").
#include "common/errors.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace util {

inline constexpr std::uint64_t KiB = std::uint64_t(1) << 10;
inline constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
// Bitstream, firmware and raw binary files (the largest real one, an ".fs"
// text of a 16 MiB flash, is about 140 MB).
inline constexpr std::uint64_t MAX_DATA_FILE = 512 * MiB;
// User-flash data and other text.
inline constexpr std::uint64_t MAX_TEXT_FILE = 64 * MiB;
// Kinds that are a few KB in real use, whose readers hold many small
// records (up to about 35 bytes of memory per byte of file): INI, CSV and
// settings files, stored objects.
inline constexpr std::uint64_t MAX_SMALL_FILE = 256 * KiB;
// MCU firmware as ".ini" text: the firmware rows of the embedded flash
// (32 KiB) are about 70 KB of lines; even a firmware as large as the whole
// flash (256 KiB, about 540 KB of lines) fits.
inline constexpr std::uint64_t MAX_FIRMWARE_TEXT = 1 * MiB;

// A size as messages give it: "64 MiB", "512 KiB", "1000 bytes".
std::string sizeText(std::uint64_t bytes);

// The reason given for a file that is no longer what the reader first found.
inline constexpr std::string_view FILE_CHANGED = "File changed while it was read";

struct FileError : IOError {
    // Missing: no such file (or a folder on the way is missing).
    // Unopenable: it is there but cannot be opened (access, a symlink loop, ...).
    // Directory. NotRegular: a FIFO, device or socket. TooLarge: over the
    // bound. Changed: it ended before the size it had when it was opened.
    // Failed: reading or writing failed, memory running out included.
    enum class Kind { Missing, Unopenable, Directory, NotRegular, TooLarge, Changed, Failed };
    FileError(Kind kind, const std::string &text) : IOError(text), kind(kind) {}
    Kind kind;
};

// An input file opened for reading; closed when it goes.
class InputFile {
public:
    // Opens `path` and checks its kind and its size against `limit`.
    InputFile(const std::string &path, std::uint64_t limit);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // The size found when it was opened.
    std::uint64_t size() const { return size_; }
    // Reads up to `count` bytes from `offset` into `out`; returns how many:
    // fewer only where the range passes size(), nothing beyond it (what is
    // added later is not read). FileError Changed when the file now ends
    // before size().
    std::size_t readAt(std::uint64_t offset, void *out, std::size_t count) const;
    const std::string &path() const { return path_; }
    // "<reason>: '<path>'", the form of every file message.
    [[noreturn]] void fail(FileError::Kind kind, const std::string &reason) const;

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// "<reason>: '<path>'" as a FileError.
[[noreturn]] void failFile(FileError::Kind kind, const std::string &reason, const std::string &path);

// Reads a whole file as bytes. A file that grows while it is read is read to
// the size it had when it was opened; one that shrinks is refused.
std::string readFile(const std::string &path, std::uint64_t limit = MAX_TEXT_FILE);
// The same into a byte vector with room for `spare` more bytes.
std::vector<std::uint8_t> readBytes(const std::string &path, std::uint64_t limit, std::size_t spare = 0);

// True when something of that name exists (a dangling link does not).
bool exists(const std::string &path);

// An atomic save written in pieces: a temporary file beside `path` (named
// after it, cut to fit a name's 255 bytes) takes what write() gives, and
// commit() renames it over `path`, so either the complete new file is there
// afterwards or the old one (or none) stays. An existing file keeps its
// permissions; a link is followed and stays. Gone without commit(), it
// removes the temporary. The system's reason is reported on failure ("No
// space left on device", "File too large", ...).
class OutputFile {
public:
    explicit OutputFile(const std::string &path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void write(std::string_view data);
    void commit();

private:
    [[noreturn]] void abandon(const char *what, int error);
    std::string path_, target_, temp_;  // as given, the file it names, the temporary
    int fd_ = -1;
};

// Writes `data` as the whole file through an OutputFile.
void saveFile(const std::string &path, std::string_view data);

// While alive, every size bound above `bound` reads as `bound`, so tests can
// show a reader at its bound on a small file.
class ScopedFileBoundForTesting {
public:
    explicit ScopedFileBoundForTesting(std::uint64_t bound);
    ~ScopedFileBoundForTesting();
    ScopedFileBoundForTesting(const ScopedFileBoundForTesting &) = delete;
    ScopedFileBoundForTesting &operator=(const ScopedFileBoundForTesting &) = delete;

private:
    std::uint64_t previous_;
};

// While alive, `opened` runs with the path of every input file just after it
// has been opened and sized, before anything is read: tests change a file
// under its reader with it.
class ScopedOpenHookForTesting {
public:
    explicit ScopedOpenHookForTesting(std::function<void(const std::string &path)> opened);
    ~ScopedOpenHookForTesting();
    ScopedOpenHookForTesting(const ScopedOpenHookForTesting &) = delete;
    ScopedOpenHookForTesting &operator=(const ScopedOpenHookForTesting &) = delete;

private:
    std::function<void(const std::string &)> previous_;
};

// Runs `read` and turns running out of memory into a FileError for `path`:
// no std::bad_alloc reaches the caller of a reader.
template <typename F>
auto guardMemory(const std::string &path, F &&read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::bad_alloc &) {
        failFile(FileError::Kind::Failed, "Not enough memory to read the file", path);
    }
}

}  // namespace util
