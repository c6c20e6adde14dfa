// Device families (derived from the device table) and package lists.
#include "catalogue/families.h"

#include "catalogue/devices.h"
#include "catalogue/operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Walks the family dictionary beside a fixed list, so order, names and sizes are pinned together.
// The order is the stored one, not the alphabetical one: SQ5KSER stands before SQ5KRF.
TEST(Families, KeysInStoredOrderWithTheirDeviceCounts) {
    struct Case {
        const char *family;
        std::size_t count;
    };
    const Case cases[] = {{"General JTAG Device", 1}, {"SQ5K", 13}, {"SQ5KZ", 2},  {"SQ5KS", 4},   {"SQ5KSR", 4},
                          {"SQ5KSE", 1},              {"SQ5KSER", 1}, {"SQ5KRF", 1}, {"SQ5KR", 9},  {"SQ7M", 4},
                          {"SQ7MN", 3},               {"SQ7MR", 2},  {"SQ7MNR", 1}};
    const auto &families = sq::familiesDict();
    // Has to stop the test on a mismatch, since the loop below indexes cases with i and a longer
    // dictionary would run past the end of the array.
    ASSERT_EQ(families.size(), std::size(cases));
    std::size_t i = 0, total = 0;
    for (const auto &[family, names] : families) {
        SCOPED_TRACE(family);
        EXPECT_EQ(family, cases[i].family);
        EXPECT_EQ(names.size(), cases[i].count);
        total += names.size();
        ++i;
    }
    // The 13 counts add up to 46, one less than the 47 device rows, because EM9304 belongs to no
    // family list.
    EXPECT_EQ(total, 46u);
}

// SQ5K must not pick up the SQ5KZ or SQ5KS devices, although their family names begin with the
// same text.
TEST(Families, ListsFollowTableOrderAndWholeTextMatch) {
    const auto &families = sq::familiesDict();
    EXPECT_EQ(families.at("SQ5K"), (Names{"SQ5K-1", "SQ5K-1S", "SQ5K-1P5", "SQ5K-1P5B", "SQ5K-1P5C", "SQ5K-2",
                                          "SQ5K-2B", "SQ5K-2C", "SQ5K-4D", "SQ5K-4B", "SQ5K-4", "SQ5K-9", "SQ5K-9C"}));
    EXPECT_EQ(families.at("SQ7M"), (Names{"SQ7M-55", "SQ7M-55C", "SQ7M-18", "SQ7M-18C"}));
    EXPECT_EQ(families.at("SQ7MN"), (Names{"SQ7MN-55C", "SQ7MN-9X", "SQ7MN-18X"}));
    EXPECT_EQ(families.at("SQ5KR"), (Names{"SQ5KR-1", "SQ5KR-2", "SQ5KR-2B", "SQ5KR-2C", "SQ5KR-4D", "SQ5KR-4B",
                                           "SQ5KR-4", "SQ5KR-9", "SQ5KR-9C"}));
    EXPECT_EQ(families.at(sq::GENERAL_JTAG_DEVICE), (Names{"JTAG_NOP"}));
    // No list is made for SQ5KZR, although the package table holds a device named SQ5KZR-2.
    // Looking it up throws instead of giving an empty list.
    EXPECT_FALSE(families.contains(sq::SQ5KZR));
    EXPECT_FALSE(families.contains("EM9304"));
    EXPECT_THROW(families.at("SQ5KZR"), util::KeyError);
}

// Checks the link both ways: a listed name leads to a device row that names the same family, and
// the rows in turn are looked up in the lists.
TEST(Families, EveryNameIsADeviceAndStandsOnce) {
    std::set<std::string> seen;
    for (const auto &[family, names] : sq::familiesDict())
        for (const auto &name : names) {
            EXPECT_TRUE(sq::devices().contains(name)) << name;
            EXPECT_EQ(sq::devices().at(name)->family_name, family) << name;
            // insert() gives false in second when the name was seen before, which catches a device
            // listed under two families or twice under one.
            EXPECT_TRUE(seen.insert(name).second) << name << " in two lists";
        }
    EXPECT_EQ(seen.count("EM9304"), 0u);
    // Every row but EM9304 is in some list.
    for (const auto &[name, device] : sq::devices())
        EXPECT_EQ(seen.count(name), name == "EM9304" ? 0u : 1u) << name;
}

TEST(Packages, FixedTable) {
    const auto &packages = sq::packages();
    ASSERT_EQ(packages.size(), 27u);
    EXPECT_EQ(packages.begin()->first, "JTAG_NOP");
    EXPECT_EQ(packages.at("JTAG_NOP"), (Names{"All"}));
    for (const auto &[device, list] : packages) {
        // front() of an empty vector is undefined, so an empty list must end the test before the
        // next check.
        ASSERT_FALSE(list.empty()) << device;
        EXPECT_EQ(list.front(), "All") << device;
    }
    struct Case {
        const char *device;
        Names list;
    };
    const Case cases[] = {
        {"SQ5KR-4B", {"All", "PBGA256", "MBGA160", "LQFP144", "LQFP100", "WLCSP72", "QFN32"}},
        {"SQ5K-1P5", {"All", "PBGA256", "MBGA160", "LQFP144", "LQFP100", "WLCSP72", "QFN32"}},
        {"SQ5K-1", {"All", "PBGA204", "MBGA160", "LQFP144", "LQFP100", "QFN32", "WLCSP30"}},
        {"SQ5K-1S", {"All", "PBGA204", "MBGA160", "LQFP144", "LQFP100", "QFN32", "WLCSP30"}},
        {"SQ7MN-55C", {"All", "PBGA1156", "PBGA484"}},
        {"SQ5KZR-2", {"All", "QFN32", "WLCSP30"}},
        {"SQ7M-18", {"All", "PBGA484", "PBGA256", "LQFP144"}},
        {"SQ7M-18C", {"All", "PBGA484", "PBGA256", "LQFP144"}},
        {"SQ7MR-18", {"All", "QFN88", "LQFP144"}},
        {"SQ7MNR-18C", {"All", "QFN88", "LQFP144"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(packages.at(c.device), c.list) << c.device;
    // The order is the stored one here too: sorted by text, SQ7MR-18 would come after SQ7MNR-18C.
    EXPECT_EQ(packages.keys().back(), "SQ7MNR-18C");
}

TEST(Packages, KeysAndDeviceRowsDifferWhereTheTableSays) {
    const auto &packages = sq::packages();
    for (const char *noRow : {"SQ5KZ-2", "SQ5KZR-2"}) {
        EXPECT_TRUE(packages.contains(noRow)) << noRow;
        EXPECT_FALSE(sq::devices().contains(noRow)) << noRow;
    }
    // The 47 device rows less these 22 leave 25 with a package entry, and the two package keys
    // without a row bring the table to 27.
    const std::set<std::string> withoutEntry = {
        "SQ7MN-9X", "SQ7MN-18X", "SQ5KS-2",   "SQ5KSR-2",  "SQ5K-1P5B", "SQ5K-1P5C", "SQ5K-2B", "SQ5K-2C",
        "SQ5KR-2B", "SQ5KR-2C",  "SQ5KS-4",   "SQ5KSR-4",  "SQ5KSER-4C", "SQ5KS-4C", "SQ5KSR-4C", "SQ5K-4D",
        "SQ5KR-4D", "SQ5K-9",    "SQ5KR-9",   "SQ5K-9C",   "SQ5KR-9C",  "EM9304"};
    ASSERT_EQ(withoutEntry.size(), 22u);
    for (const auto &[name, device] : sq::devices())
        EXPECT_EQ(packages.contains(name), withoutEntry.count(name) == 0) << name;
    // Both constants are defined but stand in no package list. std::count compares them with the
    // std::string entries by text, not by address.
    for (const char *unused : {sq::UBGA332, sq::QFN48})
        for (const auto &[device, list] : packages)
            EXPECT_EQ(std::count(list.begin(), list.end(), unused), 0) << device;
}

TEST(Families, ChainDeviceDefaultsAreTheFirstEntries) {
    // A DeviceLine's defaults: the first family, its only device, that device's only package.
    sq::DeviceLine line;
    EXPECT_EQ(sq::familiesDict().begin()->first, line.family);
    // Equality with a one-name list shows that the default device is the only one of its family,
    // so a new line starts from a choice found in both tables.
    EXPECT_EQ(sq::familiesDict().at(line.family), Names{line.devName});
    EXPECT_EQ(sq::packages().at(line.devName), Names{line.package});
}

}  // namespace
