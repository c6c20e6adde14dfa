#include "common/file_access.h"

#include "common/quoting.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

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

std::string sizeText(std::uint64_t bytes) {
    if (bytes % MiB == 0)
        return std::to_string(bytes / MiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Writes all of `data` to fd; false with errno set when a write fails.
bool writeAll(int fd, std::string_view data) {
    const char *p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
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

void failFile(FileError::Kind kind, const std::string &reason, const std::string &path) {
    throw FileError(kind, reason + ": " + quotedPath(path));
}

InputFile::InputFile(const std::string &path, std::uint64_t limit) : path_(path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer: the kind is
    // only known after the open.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        const int e = errno;
        failFile(e == ENOENT || e == ENOTDIR ? FileError::Kind::Missing : FileError::Kind::Unopenable, reasonOf(e),
                 path);
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        const int e = errno;
        ::close(fd_);
        failFile(FileError::Kind::Failed, reasonOf(e), path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        if (S_ISDIR(st.st_mode))
            failFile(FileError::Kind::Directory, reasonOf(EISDIR), path);
        failFile(FileError::Kind::NotRegular, std::string("Not a regular file (") + kindName(st.st_mode) + ")", path);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (size_ > limit) {
        ::close(fd_);
        failFile(FileError::Kind::TooLarge,
                 "File too large to read (" + std::to_string(size_) + " bytes; at most " + sizeText(limit) + ")",
                 path);
    }
}

InputFile::~InputFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

void InputFile::fail(FileError::Kind kind, const std::string &reason) const { failFile(kind, reason, path_); }

std::size_t InputFile::readAt(std::uint64_t offset, void *out, std::size_t count) const {
    auto *p = static_cast<char *>(out);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, p + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(FileError::Kind::Failed, reasonOf(errno));
        }
        if (n == 0)
            break;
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

void saveFile(const std::string &path, std::string_view data) {
    auto fail = [&](const char *what, int error) {
        throw FileError(FileError::Kind::Failed,
                        std::string(what) + " " + quotedPath(path) + ": " + reasonOf(error));
    };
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

    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + ".tmp" + std::to_string(random() % 1000000000);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        fail("Cannot create", errno);
    auto abandon = [&](const char *what, int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        fail(what, error);
    };
    if (existed && ::fchmod(fd, st.st_mode & 07777) != 0)
        abandon("Cannot create", errno);
    if (!writeAll(fd, data) || ::fsync(fd) != 0)
        abandon("Cannot write", errno);
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        fail("Cannot write", e);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        fail("Cannot write", e);
    }
}

}  // namespace util
