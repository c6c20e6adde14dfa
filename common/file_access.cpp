#include "common/file_access.h"

#include "common/quoting.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace util {

namespace {

std::string reasonOf(int error) { return std::strerror(error); }

const char *kindName(mode_t mode) {
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a plain file";
}

// Writes all of `data` to fd; false with errno set when a write fails.
bool writeAll(int fd, std::string_view data) {
    const char *p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // write() may accept only part of the data, so the loop advances by what was taken.
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Treated as an error because retrying a zero-byte write could loop forever; errno is set
        // here since write() reported no failure.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string sizeText(std::uint64_t bytes) {
    if (bytes != 0 && bytes % MiB == 0)
        return std::to_string(bytes / MiB) + " MiB";
    if (bytes != 0 && bytes % KiB == 0)
        return std::to_string(bytes / KiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

void failFile(FileError::Kind kind, const std::string &reason, const std::string &path) {
    throw FileError(kind, reason + ": " + quotedPath(path));
}

namespace {
// The quoted name, and for a relative one the working folder it was looked
// up in: after the start-up that is the program's folder, not the caller's.
std::string nameWithFolder(const std::string &path) {
    std::string text = quotedPath(path);
    if (path.empty() || path.front() == '/')
        return text;
    if (char *cwd = ::getcwd(nullptr, 0)) {
        text += " (in " + quotedPath(cwd) + ")";
        std::free(cwd);
    }
    return text;
}

std::uint64_t g_testBound = UINT64_MAX;
std::function<void(const std::string &)> g_openHook;

// Refuses what is not a plain file, naming its kind.
[[noreturn]] void failKind(const std::string &path, mode_t mode) {
    if (S_ISDIR(mode))
        failFile(FileError::Kind::Directory, reasonOf(EISDIR), path);
    failFile(FileError::Kind::NotRegular, std::string("Not a regular file (") + kindName(mode) + ")", path);
}

// Why a path that could not be opened is refused: its kind when it is there
// but not a plain file (a socket, for one, fails to open with "No such
// device or address"), else the system's reason.
[[noreturn]] void failOpen(const std::string &path, int error) {
    struct stat st;
    if (error != ENOENT && error != ENOTDIR && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        failKind(path, st.st_mode);
    throw FileError(error == ENOENT || error == ENOTDIR ? FileError::Kind::Missing : FileError::Kind::Unopenable,
                    reasonOf(error) + ": " + nameWithFolder(path));
}
}  // namespace

ScopedFileBoundForTesting::ScopedFileBoundForTesting(std::uint64_t bound) : previous_(g_testBound) {
    g_testBound = bound;
}
ScopedFileBoundForTesting::~ScopedFileBoundForTesting() { g_testBound = previous_; }

ScopedOpenHookForTesting::ScopedOpenHookForTesting(std::function<void(const std::string &)> opened)
    : previous_(std::exchange(g_openHook, std::move(opened))) {}
ScopedOpenHookForTesting::~ScopedOpenHookForTesting() { g_openHook = std::move(previous_); }

InputFile::InputFile(const std::string &path, std::uint64_t limit) : path_(path) {
    limit = std::min(limit, g_testBound);
    // Without O_NONBLOCK, opening a FIFO waits for a writer: the kind is
    // only known after the open.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        failOpen(path, errno);
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        const int e = errno;
        ::close(fd_);
        failFile(FileError::Kind::Failed, reasonOf(e), path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        failKind(path, st.st_mode);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (size_ > limit) {
        ::close(fd_);
        failFile(FileError::Kind::TooLarge,
                 "File too large to read (" + std::to_string(size_) + " bytes; at most " + sizeText(limit) + ")",
                 path);
    }
    if (g_openHook) {
        try {
            g_openHook(path_);
        } catch (...) {
            ::close(fd_);
            throw;
        }
    }
}

InputFile::~InputFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

void InputFile::fail(FileError::Kind kind, const std::string &reason) const { failFile(kind, reason, path_); }

std::size_t InputFile::readAt(std::uint64_t offset, void *out, std::size_t count) const {
    if (offset >= size_)
        return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    auto *p = static_cast<char *>(out);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, p + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(FileError::Kind::Failed, reasonOf(errno));
        }
        if (n == 0) {
            // Cut short under the reader: what it read so far is no image of
            // the file.
            struct stat st;
            const std::string now =
                ::fstat(fd_, &st) == 0 ? std::to_string(static_cast<std::uint64_t>(st.st_size)) : "fewer";
            fail(FileError::Kind::Changed,
                 std::string(FILE_CHANGED) + " (" + std::to_string(size_) + " bytes when opened, " + now + " now)");
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

namespace {
template <typename Buffer>
Buffer readWhole(const std::string &path, std::uint64_t limit, std::size_t spare) {
    return guardMemory(path, [&] {
        const InputFile f(path, limit);
        Buffer buf;
        const auto size = static_cast<std::size_t>(f.size());
        // Reserving the spare room first means one allocation, and later growth by up to spare
        // bytes does not reallocate.
        buf.reserve(size + spare);
        buf.resize(size);
        buf.resize(f.readAt(0, buf.data(), size));
        return buf;
    });
}
}  // namespace

std::string readFile(const std::string &path, std::uint64_t limit) { return readWhole<std::string>(path, limit, 0); }

std::vector<std::uint8_t> readBytes(const std::string &path, std::uint64_t limit, std::size_t spare) {
    return readWhole<std::vector<std::uint8_t>>(path, limit, spare);
}

bool exists(const std::string &path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

OutputFile::OutputFile(const std::string &path) : path_(path) {
    // A link is followed: the file it names is replaced, the link stays.
    std::string target = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char *real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const bool existed = ::stat(target.c_str(), &st) == 0;

    // The temporary lies beside the target, named after it; the part taken
    // from the target's own name is cut so that the whole stays within the
    // longest name a folder holds (on a character, for a UTF-8 name).
    const std::size_t slash = target.rfind('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        const std::string suffix = ".tmp" + std::to_string(random() % 1000000000);
        std::size_t end = std::min(target.size(), nameAt + (NAME_MAX - suffix.size()));
        while (end > nameAt && end < target.size() && (static_cast<unsigned char>(target[end]) & 0xC0) == 0x80)
            --end;
        temp_ = target.substr(0, end) + suffix;
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0)
        throw FileError(FileError::Kind::Failed, "Cannot create " + nameWithFolder(path_) + ": " + reasonOf(errno));
    target_ = target;
    if (existed && ::fchmod(fd_, st.st_mode & 07777) != 0)
        abandon("Cannot create", errno);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.c_str());
    }
}

void OutputFile::abandon(const char *what, int error) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
    throw FileError(FileError::Kind::Failed, std::string(what) + " " + quotedPath(path_) + ": " + reasonOf(error));
}

void OutputFile::write(std::string_view data) {
    if (fd_ < 0)
        throw FileError(FileError::Kind::Failed, "Cannot write " + quotedPath(path_) + ": it is closed");
    if (!writeAll(fd_, data))
        abandon("Cannot write", errno);
}

void OutputFile::commit() {
    if (fd_ < 0)
        throw FileError(FileError::Kind::Failed, "Cannot write " + quotedPath(path_) + ": it is closed");
    if (::fsync(fd_) != 0)
        abandon("Cannot write", errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(temp_.c_str());
        throw FileError(FileError::Kind::Failed, "Cannot write " + quotedPath(path_) + ": " + reasonOf(e));
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp_.c_str());
        throw FileError(FileError::Kind::Failed, "Cannot write " + quotedPath(path_) + ": " + reasonOf(e));
    }
}

void saveFile(const std::string &path, std::string_view data) {
    OutputFile out(path);
    out.write(data);
    out.commit();
}

}  // namespace util
