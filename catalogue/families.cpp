/*
 * Provides two lookup tables, each built on its first use and then handed out by reference. The
 * family table is derived: for each key the device table is scanned, and the names of the rows
 * with that family are collected. The package table is written out by hand from a few lists shared
 * between rows, so a change to one list reaches each device that uses it.
 */
#include "catalogue/families.h"

#include "catalogue/devices.h"

namespace sq {

const OrderedTextMap<std::vector<std::string>> &familiesDict() {
    // One pass over the device table per family, in this key order.
    static const OrderedTextMap<std::vector<std::string>> map = [] {
        // The map holds just the families listed here. A device row whose family is missing from
        // this list shows up under no key, so a new family needs an entry here as well as its
        // device rows.
        const char *const keys[] = {GENERAL_JTAG_DEVICE, SQ5K,  SQ5KZ, SQ5KS, SQ5KSR, SQ5KSE, SQ5KSER,
                                    SQ5KRF,              SQ5KR, SQ7M,  SQ7MN, SQ7MR,  SQ7MNR};
        std::vector<OrderedTextMap<std::vector<std::string>>::Entry> entries;
        for (const char *key : keys) {
            std::vector<std::string> names;
            for (const auto &[name, device] : devices())
                if (device->family_name == key)
                    names.push_back(device->device_name);
            // A key without matching rows still gets an entry, with an empty list, which keeps it
            // distinct from an unknown family.
            entries.emplace_back(key, std::move(names));
        }
        return OrderedTextMap<std::vector<std::string>>(std::move(entries));
    }();
    return map;
}

const OrderedTextMap<std::vector<std::string>> &packages() {
    static const OrderedTextMap<std::vector<std::string>> map = [] {
        const std::vector<std::string> pkg4 = {ALL, PBGA256, MBGA160, LQFP144, LQFP100, WLCSP72, QFN32};
        const std::vector<std::string> pkg1 = {ALL, PBGA204, MBGA160, LQFP144, LQFP100, QFN32, WLCSP30};
        const std::vector<std::string> pkg55 = {ALL, PBGA1156, PBGA484};
        const std::vector<std::string> pkgZ = {ALL, QFN32, WLCSP30};
        const std::vector<std::string> pkg18 = {ALL, PBGA484, PBGA256, LQFP144};
        const std::vector<std::string> pkg18R = {ALL, QFN88, LQFP144};
        return OrderedTextMap<std::vector<std::string>>({
            {JTAG_NOP, {ALL}},
            {SQ5KR_4B, pkg4},
            {SQ5K_4B, pkg4},
            {SQ5KRF_4B, pkg4},
            {SQ5KR_4, pkg4},
            {SQ5K_4, pkg4},
            {SQ5K_2, pkg4},
            {SQ5K_1P5, pkg4},
            {SQ5K_1, pkg1},
            {SQ5KR_1, pkg1},
            {SQ5KR_2, pkg1},
            {SQ5KSE_2C, pkg1},
            {SQ5KSR_2C, pkg1},
            {SQ5KS_2C, pkg1},
            {SQ5K_1S, pkg1},
            {SQ7M_55, pkg55},
            {SQ7M_55C, pkg55},
            {SQ7MN_55C, pkg55},
            {SQ5KZ_1, pkgZ},
            {SQ5KZ_1C, pkgZ},
            {SQ5KZ_2, pkgZ},
            {SQ5KZR_2, pkgZ},
            {SQ7M_18, pkg18},
            {SQ7MR_18, pkg18R},
            {SQ7M_18C, pkg18},
            {SQ7MR_18C, pkg18R},
            {SQ7MNR_18C, pkg18R},
        });
    }();
    return map;
}

}  // namespace sq
