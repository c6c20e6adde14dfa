// The part-number search over arbitrary file text (the first line of the
// input is the part number searched for), and the ID-code and name lookups
// over arbitrary text. The search never fails; a result is always one of the
// table's own rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalogue/lookups.h"
#include "common/errors.h"

namespace {
void require(bool ok) {
    if (!ok)
        std::abort();
}
bool isRow(const sq::DevicePtr &d) { if (!d)
        return false;
    const sq::DevicePtr *row = sq::devices().find(d->device_name);
    return row && *row == d; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    size_t nl = input.find('\n');
    std::string_view partNum = input.substr(0, nl);
    std::string_view csv = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

    sq::DevicePtr d = sq::findDeviceByPN(csv, partNum);
    require(!d || isRow(d));

    require(isRow(sq::getDeviceByIdcode(partNum)));
    sq::DevicePtr byName = sq::getDeviceByName(partNum);
    require(!byName || isRow(byName));
    const std::string id = sq::getIdcodeByName(partNum);
    require(id == sq::JTAG_NOP_ID || sq::devices().contains(partNum));
    try {
        auto all = sq::getDevicesByIdcode(partNum);
        for (size_t i = 0; i + 1 < all.size(); ++i)
            require(isRow(all[i]));
    } catch (const util::ValueError &) {
    }
    require(sq::devices().size() == 47);
    return 0;
}
