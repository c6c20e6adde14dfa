#include "file_io.h"

#include "errors.h"
#include "hex.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

namespace bitstream::detail {

namespace {

QString qpath(const std::string &path) { return QString::fromStdString(path); }

// Opens a file for reading; a directory or a missing file is an I/O error.
void openForReading(QFile &f, const std::string &path) {
    QFileInfo info(f.fileName());
    if (!info.exists())
        throw util::IOError("No such file or directory: '" + path + "'");
    if (info.isDir())
        throw util::IOError("Is a directory: '" + path + "'");
    if (!f.open(QIODevice::ReadOnly))
        throw util::IOError("Cannot open '" + path + "': " + f.errorString().toStdString());
}

template <typename Buffer>
Buffer readAllInto(const std::string &path, std::size_t spare) {
    QFile f(qpath(path));
    openForReading(f, path);
    Buffer buf;
    const qint64 expected = f.size();
    if (expected > 0) {
        buf.reserve(static_cast<std::size_t>(expected) + spare);
        buf.resize(static_cast<std::size_t>(expected));
        qint64 done = 0;
        while (done < expected) {
            const qint64 got = f.read(reinterpret_cast<char *>(buf.data()) + done, expected - done);
            if (got < 0)
                throw util::IOError("Cannot read '" + path + "': " + f.errorString().toStdString());
            if (got == 0)
                break;
            done += got;
        }
        buf.resize(static_cast<std::size_t>(done));
    }
    // The size is only a hint (the file may have grown, or be a special file
    // that reports 0): read on to the real end.
    char chunk[65536];
    for (;;) {
        const qint64 got = f.read(chunk, sizeof chunk);
        if (got < 0)
            throw util::IOError("Cannot read '" + path + "': " + f.errorString().toStdString());
        if (got == 0)
            break;
        buf.insert(buf.end(), chunk, chunk + got);
    }
    return buf;
}

}  // namespace

std::string mergedName(const std::string &source, std::string_view ext, std::string_view suffix) {
    if (!endsWith(source, ext))
        throw util::ValueError("'" + source + "' does not end in \"" + std::string(ext) +
                               "\"; cannot name the merged file");
    return source.substr(0, source.size() - ext.size()) + std::string(suffix);
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string asciiUpper(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string hexText(const std::uint8_t *bytes, std::size_t count) {
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i)
        util::appendHexByte(out, bytes[i]);
    return out;
}

bool exists(const std::string &path) { return !path.empty() && QFileInfo::exists(qpath(path)); }

std::vector<std::uint8_t> readBytes(const std::string &path, std::size_t spare) {
    return readAllInto<std::vector<std::uint8_t>>(path, spare);
}


std::vector<std::uint8_t> readRange(const std::string &path, long long offset, std::size_t count) {
    QFile f(qpath(path));
    openForReading(f, path);
    if (offset < 0)
        throw util::IOError("Invalid argument: cannot seek before the start of '" + path + "'");
    std::vector<std::uint8_t> buf;
    if (offset >= f.size())
        return buf;
    if (!f.seek(offset))
        throw util::IOError("Cannot seek in '" + path + "': " + f.errorString().toStdString());
    buf.resize(count);
    const qint64 got = f.read(reinterpret_cast<char *>(buf.data()), static_cast<qint64>(count));
    if (got < 0)
        throw util::IOError("Cannot read '" + path + "': " + f.errorString().toStdString());
    buf.resize(static_cast<std::size_t>(got));
    return buf;
}

long long fileSize(const std::string &path) {
    QFileInfo info(qpath(path));
    if (!info.exists())
        throw util::IOError("No such file or directory: '" + path + "'");
    return info.size();
}

void saveFile(const std::string &path, std::string_view data) {
    QSaveFile f(qpath(path));
    if (!f.open(QIODevice::WriteOnly))
        throw util::IOError("Cannot create '" + path + "': " + f.errorString().toStdString());
    const char *p = data.data();
    qint64 left = static_cast<qint64>(data.size());
    while (left > 0) {
        const qint64 n = f.write(p, left);
        if (n <= 0) {
            f.cancelWriting();
            throw util::IOError("Cannot write '" + path + "': " + f.errorString().toStdString());
        }
        p += n;
        left -= n;
    }
    if (!f.commit())
        throw util::IOError("Cannot write '" + path + "': " + f.errorString().toStdString());
}

}  // namespace bitstream::detail
