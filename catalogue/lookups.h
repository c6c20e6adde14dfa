#pragma once
// Finding device records by JTAG ID code, by name and by part number. Every
// lookup scans devices() from its first row and hands out the table's own
// records (shared, never copies); the first match wins.
#include "catalogue/devices.h"

#include <string>
#include <string_view>
#include <vector>

namespace sq {

// The part-number file, relative to the working directory (the program's).
inline constexpr char DEVICE_INFO_CSV[] = "data/devices/device_info.csv";

// Every row whose idcode equals the argument upper-cased, in table order. For
// an ID code that does not end in "81B" (another maker's), a new record named
// after the JEP106 manufacturer is appended last; it keeps the ID code as
// passed and is not added to the table. util::ValueError when such an ID code
// is not a hexadecimal number.
std::vector<DevicePtr> getDevicesByIdcode(std::string_view idcode);

// The first row whose idcode equals the argument upper-cased; failing that,
// the general JTAG row (ID code "00000000").
DevicePtr getDeviceByIdcode(std::string_view idcode);

// The first row whose device_name equals the argument upper-cased, or null.
DevicePtr getDeviceByName(std::string_view devName);

// The device of a part number, through DEVICE_INFO_CSV (read anew each call):
// the first line whose second field equals partNum exactly decides, with
// getDeviceByName of its fourth field (null when that names no device).
// util::IOError when the file cannot be read.
DevicePtr getDeviceByPN(std::string_view partNum);

// The same search over the text of a part-number file. Lines end at LF, CRLF
// or CR; blank lines and lines of fewer than four comma-separated fields are
// skipped; fields are not trimmed.
DevicePtr findDeviceByPN(std::string_view csvText, std::string_view partNum);

// The idcode of the row stored under exactly devName (no change of case), or
// "00000000" when there is none.
std::string getIdcodeByName(std::string_view devName);

}  // namespace sq
