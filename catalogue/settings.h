#pragma once
// The catalogue's settings store and key names, the message list, the store
// of named objects in "./data/output/{name}.uidb", and the time formatter.
#include "catalogue/messages.h"

#include <QByteArray>
#include <QCborValue>
#include <QSettings>

#include <optional>
#include <string>
#include <vector>

namespace sq {

// Names of the settings keys. Only cable_data is read by the library.
struct SQKeys {
    static constexpr char fsFilename[] = "fsFile";
    static constexpr char spiDevice[] = "spiDevice";
    static constexpr char spiStartAddr[] = "spiStartAddr";
    static constexpr char accessMode[] = "accessMode";
    static constexpr char operation[] = "operation";
    static constexpr char enable[] = "enable";
    static constexpr char family[] = "family";
    static constexpr char device[] = "device";
    static constexpr char package[] = "package";
    static constexpr char shiftIR_len[] = "shiftIR_len";
    static constexpr char bsdlFilename[] = "bsdlFilename";
    static constexpr char acbinfilename[] = "acbinfilename";
    static constexpr char mcufwfilename[] = "mcufwfilename";
    static constexpr char outputfilename[] = "outputfilename";
    static constexpr char uflashfilename[] = "uflashfilename";
    static constexpr char pwdofflineprogramer[] = "pwdop";
    static constexpr char spiexportfilename[] = "";
    static constexpr char spiimportfilename[] = "";
    static constexpr char cable_data[] = "orvex_cable_data";
};

// The settings file, relative to the working directory (the program's).
inline constexpr char SETTINGS_FILE[] = ".settings.ini";

// The process's settings store, opened on ".settings.ini" (INI format) at the
// catalogue's start-up. A missing file or key reads as no value. A file that
// is there but cannot be read (not a regular file, no access, over 256 KiB) or
// parsed (junk, a byte-order mark) is said on standard error once and reads
// as absent; what is set then stays in the process instead of replacing it.
QSettings &settings();

// A list of messages, empty at start-up.
std::vector<MsgData> &msgList();

// Stored objects. A name is used as written; one that could reach outside
// "data/output" (a path separator, "." or "..", a NUL) is refused with
// util::ValueError. The stored form is CBOR: data only, nothing is run when
// it is read back.
inline constexpr char STORED_OBJECT_DIR[] = "./data/output";

// "./data/output/{name}.uidb"; throws util::ValueError for a refused name.
std::string storedObjectPath(const std::string &name);

// Writes `data` whole into the file for `name`, replacing an earlier one
// atomically. The directory must exist; it is not created. Throws
// util::IOError when the file cannot be written (nothing is left behind) or
// its stored form passes 256 KiB, the most read_from_local reads.
void save_to_local(const std::string &name, const QCborValue &data);

// The object stored under `name`, or `res` when there is no such file.
// Throws util::IOError when the file cannot be read, is not a regular file
// or passes 256 KiB, and util::ValueError when it does not hold exactly one
// complete stored object.
QCborValue read_from_local(const std::string &name, const QCborValue &res = QCborValue());

// Decodes the contents of a ".uidb" file: exactly one CBOR value, nothing
// after it. Throws util::ValueError otherwise; `what` names the source.
QCborValue decodeStoredObject(const QByteArray &bytes, const std::string &what = "stored object");

// Formats `timestamp` (seconds since the epoch, a fraction allowed) as local
// time with strftime directives; when it is absent or 0, the current time.
// Throws util::ValueError for a time that local time cannot represent, or
// when the text would pass 16 MiB (field widths can ask for any size).
std::string timestamp_to_format(std::optional<double> timestamp = std::nullopt,
                                const std::string &_format = "%Y-%m-%d %H:%M:%S");

}  // namespace sq
