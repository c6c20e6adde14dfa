#include "catalogue/devices.h"

#include "catalogue/families.h"  // the family texts of the rows

namespace sq {

namespace {

// The values that the members of a group share; only idcode, family and name
// differ within a group.
struct Group {
    int addr_length;
    int addr_count;
    int ebr_addr_count;
    const char *embflash_type;  // nullptr: no embedded flash
    const char *autoboot_pattern;
    const char *read_pattern;
    int bsdl_length;
    int efuse_length;
    // Groups A and B leave this absent while group L holds a present 0, so a reader can tell the
    // two cases apart.
    std::optional<int> info_x_address_count;
    std::optional<FlashType> userflash;
};

// A null pointer becomes an absent value, because building a std::string from nullptr is undefined
// behaviour; an empty literal would count as present.
std::optional<std::string> text(const char *s) {
    if (!s)
        return std::nullopt;
    return std::string(s);
}

// Values are given by position, in the order of the struct's fields. Neighbouring fields are plain
// ints, so two swapped numbers compile without complaint.
const Group groupA{5536, 2038, 1280, nullptr, nullptr, nullptr, 1208, 128, std::nullopt, std::nullopt};
const Group groupB{3376, 1342, 768, nullptr, nullptr, nullptr, 760, 128, std::nullopt, std::nullopt};
// The user flash takes 32 pages from page 352, that is pages 352 to 383, and row X sits at page
// 352+X.
const Group groupC{1216, 274, 256, EFlash::TSMC, "53 51 35 4B", "F7 F7 3F 4F", 88, 0, 4,
                   USERFLASH_(352, 32, 1, 1, 1)};
const Group groupD{1216, 274, 256, EFlash::HUALI, "53 51 35 4B", "07 07 30 40", 232, 0, 4,
                   USERFLASH_(336, 32, 1, 1, 0)};
// Differs from groupD in bsdl_length alone, 80 against 232.
const Group groupE{1216, 274, 256, EFlash::HUALI, "53 51 35 4B", "07 07 30 40", 80, 0, 4,
                   USERFLASH_(336, 32, 1, 1, 0)};
const Group groupF{1216, 370, 256, EFlash::SMIC, "53 51 35 4B", "F7 F7 3F 4F", 196, 0, 8,
                   USERFLASH_(767, 128, 1, 1, 1)};
// Differs from groupF in the user-flash page count alone: 2 pages, 767 and 768, against 128.
const Group groupG{1216, 370, 256, EFlash::SMIC, "53 51 35 4B", "F7 F7 3F 4F", 196, 0, 8,
                   USERFLASH_(767, 2, 1, 1, 1)};
const Group groupH{1216, 466, 256, EFlash::TSMC, "53 51 35 4B", "F7 F7 3F 4F", 236, 0, 8,
                   USERFLASH_(464, 48, 1, 1, 1)};
const Group groupJ{2296, 494, 256, EFlash::TSMC, "53 51 35 4B", "F7 F7 3F 4F", 428, 0, 8,
                   USERFLASH_(896, 128, 1, 1, 1)};
const Group groupK{2836, 712, 512, EFlash::TSMC, "53 51 35 4B", "F7 F7 3F 4F", 544, 0, 8,
                   USERFLASH_(1744, 304, 1, 1, 1)};
const Group groupL{0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, std::nullopt};

// One (key, record) pair; the key is the same constant as the device name.
DeviceTable::Entry row(const char *name, const char *idcode, const char *family, const Group &g) {
    // A new record is made per call, so rows of one group share no state and a package written
    // into one row leaves its siblings untouched.
    return {name, std::make_shared<DEVICE_>(idcode, family, name, g.addr_length, g.addr_count, g.ebr_addr_count,
                                            text(g.embflash_type), text(g.autoboot_pattern), text(g.read_pattern),
                                            g.bsdl_length, g.efuse_length, g.info_x_address_count, g.userflash)};
}

// ID codes repeat across rows, so a first-match search by code depends on this sequence:
// "1100381B" is carried by five rows, and SQ5K-4D stands first.
std::vector<DeviceTable::Entry> buildRows() {
    // The order is binding: lookups return the first match.
    return {
        row(SQ7M_55, SQ7M_55_ID, SQ7M, groupA),
        row(SQ7M_55C, SQ7M_55_ID, SQ7M, groupA),
        row(SQ7MN_55C, SQ7M_55_ID, SQ7MN, groupA),
        row(SQ7M_18, SQ7M_18_ID, SQ7M, groupB),
        row(SQ7M_18C, SQ7M_18_ID, SQ7M, groupB),
        row(SQ7MR_18, SQ7M_18_ID, SQ7MR, groupB),
        row(SQ7MR_18C, SQ7M_18_ID, SQ7MR, groupB),
        row(SQ7MNR_18C, SQ7M_18_ID, SQ7MNR, groupB),
        row(SQ7MN_9X, SQ7M_9X_ID, SQ7MN, groupB),
        row(SQ7MN_18X, SQ7M_18X_ID, SQ7MN, groupB),
        row(SQ5KZ_1, SQ5KZ_1_ID, SQ5KZ, groupC),
        row(SQ5KZ_1C, SQ5KZ_1_ID, SQ5KZ, groupC),
        row(SQ5K_1, SQ5K_1_ID, SQ5K, groupD),
        row(SQ5KR_1, SQ5K_1_ID, SQ5KR, groupD),
        row(SQ5K_1S, SQ5K_1S_ID, SQ5K, groupE),
        row(SQ5KS_2, SQ5KS_2_ID, SQ5KS, groupF),
        row(SQ5KSR_2, SQ5KS_2_ID, SQ5KSR, groupF),
        row(SQ5KS_2C, SQ5KS_2C_ID, SQ5KS, groupF),
        row(SQ5KSR_2C, SQ5KS_2C_ID, SQ5KSR, groupG),
        row(SQ5KSE_2C, SQ5KS_2C_ID, SQ5KSE, groupG),
        row(SQ5K_1P5, SQ5K_2_ID, SQ5K, groupH),
        row(SQ5K_1P5B, SQ5K_2_ID, SQ5K, groupH),
        row(SQ5K_1P5C, SQ5K_2_ID, SQ5K, groupH),
        row(SQ5K_2, SQ5K_2_ID, SQ5K, groupH),
        row(SQ5K_2B, SQ5K_2_ID, SQ5K, groupH),
        row(SQ5K_2C, SQ5K_2_ID, SQ5K, groupH),
        row(SQ5KR_2, SQ5K_2_ID, SQ5KR, groupH),
        row(SQ5KR_2B, SQ5K_2_ID, SQ5KR, groupH),
        row(SQ5KR_2C, SQ5K_2_ID, SQ5KR, groupH),
        row(SQ5KS_4, SQ5KS_4_ID, SQ5KS, groupJ),
        row(SQ5KSR_4, SQ5KS_4_ID, SQ5KSR, groupJ),
        row(SQ5KSER_4C, SQ5KS_4C_ID, SQ5KSER, groupJ),
        row(SQ5KS_4C, SQ5KS_4C_ID, SQ5KS, groupJ),
        row(SQ5KSR_4C, SQ5KS_4C_ID, SQ5KSR, groupJ),
        row(SQ5K_4D, SQ5K_4B_ID, SQ5K, groupJ),
        row(SQ5KR_4D, SQ5K_4B_ID, SQ5KR, groupJ),
        row(SQ5K_4B, SQ5K_4B_ID, SQ5K, groupJ),
        row(SQ5KR_4B, SQ5K_4B_ID, SQ5KR, groupJ),
        row(SQ5KRF_4B, SQ5K_4B_ID, SQ5KRF, groupJ),
        row(SQ5K_4, SQ5K_4_ID, SQ5K, groupJ),
        row(SQ5KR_4, SQ5K_4_ID, SQ5KR, groupJ),
        row(SQ5K_9, SQ5K_9_ID, SQ5K, groupK),
        row(SQ5KR_9, SQ5K_9_ID, SQ5KR, groupK),
        row(SQ5K_9C, SQ5K_9C_ID, SQ5K, groupK),
        row(SQ5KR_9C, SQ5K_9C_ID, SQ5KR, groupK),
        row(JTAG_NOP, JTAG_NOP_ID, GENERAL_JTAG_DEVICE, groupL),
        row(EM9304, EM9304_ID, EM9304, groupL),
    };
}

}  // namespace

const DeviceTable &devices() {
    // Initialised on the first call, and by one thread if several arrive together, as the language
    // guarantees. The table is const, but its shared pointers lead to mutable records.
    static const DeviceTable table(buildRows());
    return table;
}

}  // namespace sq
