#pragma once
// Reading and saving whole files by the bytes of their names.
//
// Inputs are regular files only (a symbolic link to one is fine): a FIFO, a
// device, a socket or a directory is refused before anything is read, and
// without blocking. Each kind of input has a size bound, checked before it is
// read. Every failure is a util::FileError naming the file and what is wrong.
#include "common/errors.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace util {

inline constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
// Bitstream, firmware and raw binary files (the largest real one, an ".fs"
// text of a 16 MiB flash, is about 140 MB).
inline constexpr std::uint64_t MAX_DATA_FILE = 512 * MiB;
// INI, CSV, firmware text, user-flash data and stored objects.
inline constexpr std::uint64_t MAX_TEXT_FILE = 64 * MiB;

struct FileError : IOError {
    // Missing: no such file (or a folder on the way is missing).
    // Unopenable: it is there but cannot be opened (access, a symlink loop, ...).
    // Directory. NotRegular: a FIFO, device or socket. TooLarge: over the
    // bound. Failed: reading or writing failed, memory running out included.
    enum class Kind { Missing, Unopenable, Directory, NotRegular, TooLarge, Failed };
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
    // Reads up to `count` bytes from `offset` into `out`; returns how many
    // (fewer only at the end of the file).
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
// the size it had when it was opened.
std::string readFile(const std::string &path, std::uint64_t limit = MAX_TEXT_FILE);
// The same into a byte vector with room for `spare` more bytes.
std::vector<std::uint8_t> readBytes(const std::string &path, std::uint64_t limit, std::size_t spare = 0);

// True when something of that name exists (a dangling link does not).
bool exists(const std::string &path);

// Writes `data` as the whole file through an atomic save: a temporary file
// beside it, renamed over it once complete, so either the complete new file
// is there afterwards or the old one (or none) stays. An existing file keeps
// its permissions. The system's reason is reported on failure ("No space
// left on device", "File too large", ...).
void saveFile(const std::string &path, std::string_view data);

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
