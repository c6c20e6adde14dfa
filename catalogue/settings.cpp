#include "catalogue/settings.h"

#include "common/console.h"
#include "common/errors.h"
#include "catalogue/init.h"

#include "common/file_access.h"
#include "common/quoting.h"

#include <QCborParserError>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <optional>

#include <sys/stat.h>

namespace sq {

namespace {
// Bound on the formatted text: field widths in a format can ask for any size.
constexpr std::size_t MAX_FORMATTED_TIME = std::size_t(1) << 24;

std::unique_ptr<QSettings> g_settings;
std::vector<MsgData> g_msgList;
}  // namespace

namespace detail {
namespace {
// Why ".settings.ini" cannot serve as the store's file, or "" when it can
// (or is missing). The store opens the file itself and reports nothing for
// one it cannot read (a FIFO or device would even block it), so the file is
// opened here first, without blocking, checked against the bound and for a
// byte-order mark, which the store does not read.
std::string unusableSettingsFile() {
    try {
        const util::InputFile file(SETTINGS_FILE, util::MAX_SMALL_FILE);
        char head[3] = {};
        if (file.readAt(0, head, 3) == 3 && std::string_view(head, 3) == "\xEF\xBB\xBF")
            return "A byte-order mark, which the settings store does not read, begins " + util::quotedPath(SETTINGS_FILE);
    } catch (const util::FileError &e) {
        if (e.kind == util::FileError::Kind::Missing)
            return "";
        return e.what();
    }
    return "";
}

// The settings file as it is now (the link itself when it cannot be
// followed), or none when nothing of that name is there.
std::optional<struct stat> settingsFileNow() {
    struct stat st {};
    if (::stat(SETTINGS_FILE, &st) == 0 || ::lstat(SETTINGS_FILE, &st) == 0)
        return st;
    return std::nullopt;
}

bool sameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The file last found unusable, as it was then. The store parses a file once
// per process and serves it from a cache after, without the error, so an
// unchanged file opened again (a start-up tried again) is judged by this.
std::optional<struct stat> g_unusable;
}  // namespace

void openSettings() {
    // A relative name is fixed against the working directory here. A file
    // that is there but cannot be read or parsed is said on standard error
    // once and reads as absent; what is set is kept in a private folder for
    // the process instead of being written over it.
    static QTemporaryDir aside;
    const auto openAside = [] {
        g_settings =
            std::make_unique<QSettings>(aside.filePath(QString::fromUtf8(SETTINGS_FILE)), QSettings::IniFormat);
    };
    if (const auto now = settingsFileNow(); now && g_unusable && sameFile(*now, *g_unusable))
        return openAside();  // said already
    g_unusable.reset();
    std::string problem = unusableSettingsFile();
    if (problem.empty()) {
        g_settings = std::make_unique<QSettings>(QString::fromUtf8(SETTINGS_FILE), QSettings::IniFormat);
        g_settings->allKeys();  // reads the file, which sets the status
        if (g_settings->status() != QSettings::FormatError)
            return;
        problem = "Not a settings file in INI format: " + util::quotedPath(SETTINGS_FILE);
    }
    g_unusable = settingsFileNow();
    util::warn("settings: " + problem + "; it reads as absent and is not written");
    openAside();
}
void clearMsgList() { g_msgList.clear(); }
}  // namespace detail

QSettings &settings() {
    init();
    return *g_settings;
}

std::vector<MsgData> &msgList() {
    init();
    return g_msgList;
}

std::string storedObjectPath(const std::string &name) {
    if (name == "." || name == ".." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        throw util::ValueError("invalid stored object name " + util::quoted(name) + ": it must not name a path");
    return std::string(STORED_OBJECT_DIR) + "/" + name + ".uidb";
}

void save_to_local(const std::string &name, const QCborValue &data) {
    const std::string path = storedObjectPath(name);
    QCborValue copy = data;  // toCbor() is not const in Qt 5
    const QByteArray bytes = copy.toCbor();
    // What read_from_local would refuse is not stored in the first place.
    if (static_cast<std::uint64_t>(bytes.size()) > util::MAX_SMALL_FILE)
        util::failFile(util::FileError::Kind::TooLarge,
                       "Stored object too large to read back (" + std::to_string(bytes.size()) + " bytes; at most " +
                           util::sizeText(util::MAX_SMALL_FILE) + ")",
                       path);
    util::saveFile(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QCborValue read_from_local(const std::string &name, const QCborValue &res) {
    const std::string path = storedObjectPath(name);
    return util::guardMemory(path, [&] {
        std::string bytes;
        try {
            bytes = util::readFile(path, util::MAX_SMALL_FILE);
        } catch (const util::FileError &e) {
            if (e.kind == util::FileError::Kind::Missing)
                return res;
            throw;
        }
        return decodeStoredObject(QByteArray::fromRawData(bytes.data(), static_cast<int>(bytes.size())),
                                  util::quotedPath(path));
    });
}

QCborValue decodeStoredObject(const QByteArray &bytes, const std::string &what) {
    QCborParserError error;
    QCborValue value = QCborValue::fromCbor(bytes, &error);
    if (error.error != QCborError::NoError)
        throw util::ValueError(what + " is not a stored object: " + error.errorString().toStdString());
    if (error.offset != bytes.size())
        throw util::ValueError(what + " is not a stored object: data after the end of the object");
    return value;
}

std::string timestamp_to_format(std::optional<double> timestamp, const std::string &_format) {
    std::time_t when;
    if (!timestamp || *timestamp == 0) {
        when = std::time(nullptr);
    } else {
        const double t = std::floor(*timestamp);
        // Bounds kept well inside time_t so the conversion below is defined.
        if (!std::isfinite(t) || t < -9.0e15 || t > 9.0e15)
            throw util::ValueError("timestamp out of range for local time");
        when = static_cast<std::time_t>(t);
    }
    std::tm local{};
    if (!localtime_r(&when, &local))
        throw util::ValueError("timestamp out of range for local time");
    // strftime gives 0 both for an empty result and for a buffer too small; a
    // leading blank (removed again) makes every fitting result non-empty.
    const std::string format = " " + _format;
    std::string out(format.size() * 4 + 64, '\0');
    for (;;) {
        const std::size_t n = std::strftime(out.data(), out.size(), format.c_str(), &local);
        if (n > 0)
            return out.substr(1, n - 1);
        if (out.size() >= MAX_FORMATTED_TIME)
            throw util::ValueError("formatted time too long");
        out.resize(std::min(out.size() * 4, MAX_FORMATTED_TIME));
    }
}

}  // namespace sq
