#include "catalogue/lookups.h"

#include "codes/base_transform.h"
#include "common/hex.h"
#include "common/file_access.h"
#include "catalogue/ini.h"
#include "catalogue/jep106.h"
#include "common/textlines.h"

#include <QString>

#include <cstdint>

namespace sq {

namespace {

// Upper case as text, not just ASCII: an argument is compared with the
// stored fields only after this.
std::string upper(std::string_view s) {
    bool ascii = true;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
    if (ascii) {
        std::string out(s);
        for (char &c : out)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    return QString::fromUtf8(s.data(), static_cast<int>(s.size())).toUpper().toStdString();
}

// The ID code read as a hexadecimal integer, kept modulo 2^64 (the maker's
// identity sits in the low 12 bits). util::ValueError when it is not a number.
std::uint64_t idcodeValue(std::string_view idcode) {
    base_transform::ReadInteger n = base_transform::readInteger(idcode, 16);
    std::uint64_t v = 0;
    for (char c : n.digits)
        v = (v << 4) | static_cast<std::uint64_t>(util::hexDigit(c));
    return n.negative ? (~v + 1) : v;
}

}  // namespace

std::vector<DevicePtr> getDevicesByIdcode(std::string_view idcode) {
    const std::string key = upper(idcode);
    std::vector<DevicePtr> found;
    for (const auto &[name, record] : devices())
        if (record->idcode == key)
            found.push_back(record);
    if (!key.ends_with("81B")) {
        std::string maker = jep106::jep106_manufacturer(idcodeValue(idcode));
        found.push_back(std::make_shared<DEVICE_>(std::string(idcode), maker, maker, 0, 0, 0, std::nullopt,
                                                  std::nullopt, std::nullopt, 0, 0, 0, std::nullopt));
    }
    return found;
}

DevicePtr getDeviceByIdcode(std::string_view idcode) {
    const std::string key = upper(idcode);
    DevicePtr fallback;
    for (const auto &[name, record] : devices()) {
        if (record->idcode == key)
            return record;
        if (record->idcode == JTAG_NOP_ID)
            fallback = record;
    }
    return fallback;
}

DevicePtr getDeviceByName(std::string_view devName) {
    const std::string key = upper(devName);
    for (const auto &[name, record] : devices())
        if (record->device_name == key)
            return record;
    return nullptr;
}

DevicePtr findDeviceByPN(std::string_view csvText, std::string_view partNum) {
    DevicePtr found;
    util::forEachLine(csvText, [&](std::string_view line) {
        if (util::strip(line).empty())
            return true;
        // Fields 1 and 3 are all the lookup reads; the rest is not split.
        std::string_view fields[4];
        std::size_t count = 0, start = 0;
        while (count < 4) {
            const std::size_t comma = line.find(',', start);
            fields[count++] = line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
        // A line too short to hold a device name is malformed: skip it rather
        // than let it spoil every lookup.
        if (count < 4 || fields[1] != partNum)
            return true;
        found = getDeviceByName(fields[3]);
        return false;
    });
    return found;
}

DevicePtr getDeviceByPN(std::string_view partNum) {
    return util::guardMemory(DEVICE_INFO_CSV, [&] {
        return findDeviceByPN(util::readFile(DEVICE_INFO_CSV, util::MAX_SMALL_FILE), partNum);
    });
}

std::string getIdcodeByName(std::string_view devName) {
    if (const DevicePtr *d = devices().find(devName))
        return (*d)->idcode;
    return JTAG_NOP_ID;
}

}  // namespace sq
