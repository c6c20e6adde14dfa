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

#include <sys/stat.h>

namespace sq {

namespace {
// Bound on the formatted text: field widths in a format can ask for any size.
constexpr std::size_t MAX_FORMATTED_TIME = std::size_t(1) << 24;

std::unique_ptr<QSettings> g_settings;
std::vector<MsgData> g_msgList;
}  // namespace

namespace detail {
void openSettings() {
    // A relative name is fixed against the working directory here. The store
    // opens its file itself, so it is checked first without opening it: a
    // FIFO or device would block start-up, an oversized file fill memory.
    // Such a file reads as absent, and what is set is kept in a private
    // folder for the process instead of being written into it.
    struct stat st {};
    const bool there = ::stat(SETTINGS_FILE, &st) == 0;
    if (there && (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > util::MAX_TEXT_FILE)) {
        static QTemporaryDir aside;
        util::console("settings: " + util::quotedPath(SETTINGS_FILE) + " is " +
                      (S_ISREG(st.st_mode) ? "larger than 64 MiB" : "not a regular file") +
                      "; it reads as absent and is not written");
        g_settings = std::make_unique<QSettings>(aside.filePath(QString::fromUtf8(SETTINGS_FILE)), QSettings::IniFormat);
        return;
    }
    g_settings = std::make_unique<QSettings>(QString::fromUtf8(SETTINGS_FILE), QSettings::IniFormat);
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
    util::saveFile(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QCborValue read_from_local(const std::string &name, const QCborValue &res) {
    const std::string path = storedObjectPath(name);
    return util::guardMemory(path, [&] {
        std::string bytes;
        try {
            bytes = util::readFile(path, util::MAX_TEXT_FILE);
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
