// The device table, the device lookups, the part-number file and the JEP106
// names.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "catalogue/sq.h"  // the umbrella must compile on its own
#include "catalogue/devices.h"
#include "catalogue/jep106.h"
#include "catalogue/lookups.h"
#include "common/errors.h"
#include "common/textlines.h"

using namespace sq;

namespace {

std::vector<std::string> names(const std::vector<DevicePtr> &list) {
    std::vector<std::string> out;
    for (const DevicePtr &d : list)
        out.push_back(d ? d->device_name : "<null>");
    return out;
}

std::string nameOf(const DevicePtr &d) { return d ? d->device_name : "<null>"; }

// Runs the body in an empty temporary working directory, then goes back.
class InTempDir {
public:
    // The old directory is taken in the initialiser, before the body changes it. The working
    // directory belongs to the whole process, so without the way back later tests would look for
    // their data files in the wrong place.
    InTempDir() : old_(QDir::currentPath()) {
        EXPECT_TRUE(dir_.isValid());
        QDir::setCurrent(dir_.path());
    }
    // Runs before the members are destroyed, so the process has left the temporary directory by
    // the time QTemporaryDir removes it.
    ~InTempDir() { QDir::setCurrent(old_); }
    std::string path() const { return dir_.path().toStdString(); }

private:
    QString old_;
    QTemporaryDir dir_;
};

}  // namespace

// ------------------------------------------------------------------ table

TEST(DeviceTable, EveryRowCarriesItsGroupValues) {
    // The members of a group share every field but idcode, family and name.
    struct Group {
        int addr_length, addr_count, ebr_addr_count;
        const char *embflash_type;  // nullptr: none, and no patterns either
        const char *read_pattern;
        int bsdl_length, efuse_length;
        std::optional<int> info_x;
        std::optional<FlashType> userflash;
    };
    // Some groups differ in one value only: D and E in bsdl_length (232 against 80), F and G in
    // the second userflash number (128 against 2). A and B have no info_x at all, whereas L has
    // one that is 0; the optional comparison below tells these apart.
    const std::map<char, Group> groups = {
        {'A', {5536, 2038, 1280, nullptr, nullptr, 1208, 128, std::nullopt, std::nullopt}},
        {'B', {3376, 1342, 768, nullptr, nullptr, 760, 128, std::nullopt, std::nullopt}},
        {'C', {1216, 274, 256, "TSMC", "F7 F7 3F 4F", 88, 0, 4, FlashType{352, 32, 1, 1, 1}}},
        {'D', {1216, 274, 256, "HUALI", "07 07 30 40", 232, 0, 4, FlashType{336, 32, 1, 1, 0}}},
        {'E', {1216, 274, 256, "HUALI", "07 07 30 40", 80, 0, 4, FlashType{336, 32, 1, 1, 0}}},
        {'F', {1216, 370, 256, "SMIC", "F7 F7 3F 4F", 196, 0, 8, FlashType{767, 128, 1, 1, 1}}},
        {'G', {1216, 370, 256, "SMIC", "F7 F7 3F 4F", 196, 0, 8, FlashType{767, 2, 1, 1, 1}}},
        {'H', {1216, 466, 256, "TSMC", "F7 F7 3F 4F", 236, 0, 8, FlashType{464, 48, 1, 1, 1}}},
        {'J', {2296, 494, 256, "TSMC", "F7 F7 3F 4F", 428, 0, 8, FlashType{896, 128, 1, 1, 1}}},
        {'K', {2836, 712, 512, "TSMC", "F7 F7 3F 4F", 544, 0, 8, FlashType{1744, 304, 1, 1, 1}}},
        {'L', {0, 0, 0, nullptr, nullptr, 0, 0, 0, std::nullopt}},
    };
    struct Row {
        const char *name;
        const char *idcode;
        const char *family;
        char group;
    };
    // Every row, in stored order.
    const Row rows[] = {
        {"SQ7M-55", "0000281B", "SQ7M", 'A'},         {"SQ7M-55C", "0000281B", "SQ7M", 'A'},
        {"SQ7MN-55C", "0000281B", "SQ7MN", 'A'},      {"SQ7M-18", "0000081B", "SQ7M", 'B'},
        {"SQ7M-18C", "0000081B", "SQ7M", 'B'},        {"SQ7MR-18", "0000081B", "SQ7MR", 'B'},
        {"SQ7MR-18C", "0000081B", "SQ7MR", 'B'},      {"SQ7MNR-18C", "0000081B", "SQ7MNR", 'B'},
        {"SQ7MN-9X", "0000581B", "SQ7MN", 'B'},       {"SQ7MN-18X", "0000481B", "SQ7MN", 'B'},
        {"SQ5KZ-1", "0100681B", "SQ5KZ", 'C'},        {"SQ5KZ-1C", "0100681B", "SQ5KZ", 'C'},
        {"SQ5K-1", "0900281B", "SQ5K", 'D'},          {"SQ5KR-1", "0900281B", "SQ5KR", 'D'},
        {"SQ5K-1S", "0900381B", "SQ5K", 'E'},         {"SQ5KS-2", "0300081B", "SQ5KS", 'F'},
        {"SQ5KSR-2", "0300081B", "SQ5KSR", 'F'},      {"SQ5KS-2C", "0300181B", "SQ5KS", 'F'},
        {"SQ5KSR-2C", "0300181B", "SQ5KSR", 'G'},     {"SQ5KSE-2C", "0300181B", "SQ5KSE", 'G'},
        {"SQ5K-1P5", "0120681B", "SQ5K", 'H'},        {"SQ5K-1P5B", "0120681B", "SQ5K", 'H'},
        {"SQ5K-1P5C", "0120681B", "SQ5K", 'H'},       {"SQ5K-2", "0120681B", "SQ5K", 'H'},
        {"SQ5K-2B", "0120681B", "SQ5K", 'H'},         {"SQ5K-2C", "0120681B", "SQ5K", 'H'},
        {"SQ5KR-2", "0120681B", "SQ5KR", 'H'},        {"SQ5KR-2B", "0120681B", "SQ5KR", 'H'},
        {"SQ5KR-2C", "0120681B", "SQ5KR", 'H'},       {"SQ5KS-4", "0100881B", "SQ5KS", 'J'},
        {"SQ5KSR-4", "0100881B", "SQ5KSR", 'J'},      {"SQ5KSER-4C", "0100981B", "SQ5KSER", 'J'},
        {"SQ5KS-4C", "0100981B", "SQ5KS", 'J'},       {"SQ5KSR-4C", "0100981B", "SQ5KSR", 'J'},
        {"SQ5K-4D", "1100381B", "SQ5K", 'J'},         {"SQ5KR-4D", "1100381B", "SQ5KR", 'J'},
        {"SQ5K-4B", "1100381B", "SQ5K", 'J'},         {"SQ5KR-4B", "1100381B", "SQ5KR", 'J'},
        {"SQ5KRF-4B", "1100381B", "SQ5KRF", 'J'},     {"SQ5K-4", "0100381B", "SQ5K", 'J'},
        {"SQ5KR-4", "0100381B", "SQ5KR", 'J'},        {"SQ5K-9", "1100581B", "SQ5K", 'K'},
        {"SQ5KR-9", "1100581B", "SQ5KR", 'K'},        {"SQ5K-9C", "1100481B", "SQ5K", 'K'},
        {"SQ5KR-9C", "1100481B", "SQ5KR", 'K'},       {"JTAG_NOP", "00000000", "General JTAG Device", 'L'},
        {"EM9304", "200444B1", "EM9304", 'L'},
    };
    ASSERT_EQ(std::size(rows), devices().size());
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row &r = rows[i];
        const Group &g = groups.at(r.group);
        // Taken by position, so the order of the table is checked too. The order has meaning:
        // getDeviceByIdcode returns the first row with an idcode, and 1100381B, for one, stands in
        // five rows.
        const auto &[key, d] = devices().entry(i);
        SCOPED_TRACE(key);
        EXPECT_EQ(key, r.name);
        EXPECT_EQ(d->device_name, r.name);
        EXPECT_EQ(d->idcode, r.idcode);
        EXPECT_EQ(d->family_name, r.family);
        EXPECT_EQ(d->addr_length, g.addr_length);
        EXPECT_EQ(d->addr_count, g.addr_count);
        EXPECT_EQ(d->ebr_addr_count, g.ebr_addr_count);
        EXPECT_EQ(d->bsdl_length, g.bsdl_length);
        EXPECT_EQ(d->efuse_length, g.efuse_length);
        EXPECT_EQ(d->info_x_address_count, g.info_x);
        EXPECT_EQ(d->userflash, g.userflash);
        if (g.embflash_type) {
            EXPECT_EQ(d->embflash_type, g.embflash_type);
            EXPECT_EQ(d->embflash_autoboot_pattern, "53 51 35 4B");
            EXPECT_EQ(d->embflash_read_pattern, g.read_pattern);
        } else {
            EXPECT_FALSE(d->embflash_type || d->embflash_autoboot_pattern || d->embflash_read_pattern);
        }
        // No row has a package. RecordsAreSharedNotCopied sets one on SQ5K-4 and clears it again,
        // which keeps this true whichever test runs first.
        EXPECT_FALSE(d->package.has_value());
    }
    // Each row has a geometry record of its own.
    EXPECT_NE(&*devices()["SQ5K-4"]->userflash, &*devices()["SQ5KR-4"]->userflash);
    EXPECT_THROW(devices()["SQ5K-6"], util::KeyError);
    EXPECT_THROW(devices()["sq5k-4"], util::KeyError);
}

TEST(DeviceTable, NameConstantsWithoutRowsAndIdLists) {
    for (const char *name : {SQ5K_6, SQ5KSE_4C, SQ5KZ_2, SQ5KZR_2, EM_DEVICE})
        EXPECT_FALSE(devices().contains(name)) << name;
    for (const auto &[key, record] : devices())
        EXPECT_NE(record->family_name, "SQ5KZR");

    // 1100381B stands in the list twice, as the seventh and the tenth entry. The vectors are
    // compared with order and repeats, so removing the second one or sorting the list fails.
    const std::vector<std::string_view> known = {
        "0100681B", "0900281B", "0900381B", "0300081B", "0300181B", "0100381B", "1100381B", "0100881B",
        "0100981B", "1100381B", "0120681B", "1100581B", "1100481B", "0000081B", "0000281B", "200444B1"};
    EXPECT_EQ(std::vector<std::string_view>(known_device_ids.begin(), known_device_ids.end()), known);
    EXPECT_EQ(std::string_view(SQ5K_4C_ID), SQ5K_4B_ID);
    EXPECT_EQ(std::vector<std::string_view>(outdated_devices.begin(), outdated_devices.end()),
              (std::vector<std::string_view>{"0100581B", "0100481B"}));
    for (std::string_view id : outdated_devices)
        for (const auto &[key, record] : devices())
            EXPECT_NE(record->idcode, id);
}

TEST(DeviceTable, FinalHeaderProgramsOverTheProvisionalOne) {
    // Splitting the header pattern gives its four bytes, none with a bit set
    // that is clear in the provisional "F7 F7 3F 4F".
    const DEVICE_ &d = *getDeviceByIdcode(SQ5KS_4C_ID);
    // Three rows share this idcode (SQ5KSER-4C, SQ5KS-4C, SQ5KSR-4C) and the first in the table is
    // returned. The reference stays valid after the returned pointer is gone, because the table
    // holds the same record.
    EXPECT_EQ(d.device_name, "SQ5KSER-4C");
    std::vector<unsigned> header;
    size_t pos = 0;
    const std::string &p = *d.embflash_autoboot_pattern;
    // For "53 51 35 4B", pos goes 0, 3, 6, 9. The last search finds no blank: end is npos, substr
    // cuts the overlong length to the rest of the text, and pos is set to the size, 11, which ends
    // the loop.
    while (pos < p.size()) {
        size_t end = p.find(' ', pos);
        header.push_back(std::stoul(p.substr(pos, end - pos), nullptr, 16));
        pos = end == std::string::npos ? p.size() : end + 1;
    }
    EXPECT_EQ(header, (std::vector<unsigned>{0x53, 0x51, 0x35, 0x4B}));
    const unsigned provisional[] = {0xF7, 0xF7, 0x3F, 0x4F};
    // Programming flash clears bits and cannot set them, so each final byte must lie within the
    // bits of the provisional one. For the first byte, 0xF7 has only bit 3 clear, and 0x53 & 0x08
    // is 0.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(header[i] & ~provisional[i], 0u) << i;
}

TEST(DeviceTable, RecordsAreSharedNotCopied) {
    DevicePtr byName = getDeviceByName("sq5k-4");
    ASSERT_TRUE(byName);
    // Compared as pointers: both lookups must hand out the very record of the table, not an equal
    // copy, so a caller who changes it changes it for everyone.
    EXPECT_EQ(byName, devices()["SQ5K-4"]);
    EXPECT_EQ(byName, getDeviceByIdcode("0100381b"));
    byName->package = "LQFP144";
    EXPECT_EQ(devices()["SQ5K-4"]->package, "LQFP144");
    // This must be undone, as the table lives on for the other tests in the process and
    // EveryRowCarriesItsGroupValues expects no package.
    byName->package.reset();
}

// ---------------------------------------------------------------- lookups

TEST(DeviceLookups, ByIdcodeFirstMatchInEitherCase) {
    struct Case {
        const char *idcode;
        const char *first;
    };
    // A miss is not null here: an idcode without a row gives the JTAG_NOP record, and so do an
    // empty text and one with a leading blank, so a caller has to look at the record to notice.
    // Where rows share an idcode the first wins: 0300181B gives SQ5KS-2C, not SQ5KSR-2C.
    const Case cases[] = {
        {"1100381B", "SQ5K-4D"},   {"1100381b", "SQ5K-4D"},  {"0100981B", "SQ5KSER-4C"}, {"0100981b", "SQ5KSER-4C"},
        {"0120681B", "SQ5K-1P5"},  {"0300181B", "SQ5KS-2C"}, {"0000281B", "SQ7M-55"},    {"200444b1", "EM9304"},
        {"00000000", "JTAG_NOP"},  {"0100F81B", "JTAG_NOP"}, {"4BA00477", "JTAG_NOP"},   {"", "JTAG_NOP"},
        {" 0100981B", "JTAG_NOP"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nameOf(getDeviceByIdcode(c.idcode)), c.first) << c.idcode;
}

TEST(DeviceLookups, AllByIdcodeListsRowsInTableOrder) {
    const std::vector<std::string> all4b = {"SQ5K-4D", "SQ5KR-4D", "SQ5K-4B", "SQ5KR-4B", "SQ5KRF-4B"};
    EXPECT_EQ(names(getDevicesByIdcode("1100381B")), all4b);
    EXPECT_EQ(names(getDevicesByIdcode("1100381b")), all4b);
    EXPECT_EQ(names(getDevicesByIdcode("0300181b")), (std::vector<std::string>{"SQ5KS-2C", "SQ5KSR-2C", "SQ5KSE-2C"}));
    // The maker's own codes never reach the JEP106 lookup: no row, no record,
    // and not even a conversion of a text that is no number.
    EXPECT_TRUE(getDevicesByIdcode("0100F81B").empty());
    // zz81b is not a hexadecimal number, yet the result is empty and nothing is thrown, while XYZ
    // in the next test throws ValueError.
    EXPECT_TRUE(getDevicesByIdcode("zz81b").empty());
}

TEST(DeviceLookups, ForeignIdcodeGetsAJep106Record) {
    struct Case {
        const char *idcode;
        std::vector<std::string> rows;  // table rows before the built record
        std::string maker;
    };
    // The built record comes after the table rows, even for an idcode that has one: 200444B1 gives
    // EM9304 and then the maker's record. For 4ba00477 the list holds the built record alone. A 0x
    // prefix is accepted.
    const Case cases[] = {
        {"200444B1", {"EM9304"}, jep106::jep106_manufacturer(0x200444B1)},
        {"200444b1", {"EM9304"}, jep106::jep106_manufacturer(0x200444B1)},
        {"00000000", {"JTAG_NOP"}, jep106::jep106_manufacturer(0)},
        {"4ba00477", {}, "ARM"},
        {"13631093", {}, "Xilinx"},
        {"0x020F30DD", {}, "Altera"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.idcode);
        std::vector<DevicePtr> found = getDevicesByIdcode(c.idcode);
        ASSERT_EQ(found.size(), c.rows.size() + 1);
        found.pop_back();
        EXPECT_EQ(names(found), c.rows);
        const DevicePtr built = getDevicesByIdcode(c.idcode).back();
        EXPECT_EQ(built->idcode, c.idcode);  // as passed, case kept
        EXPECT_EQ(built->family_name, c.maker);
        EXPECT_EQ(built->device_name, c.maker);
        EXPECT_EQ(built->addr_length + built->addr_count + built->ebr_addr_count + built->bsdl_length +
                      built->efuse_length,
                  0);
        EXPECT_EQ(built->info_x_address_count, 0);
        EXPECT_FALSE(built->embflash_type || built->embflash_autoboot_pattern || built->embflash_read_pattern ||
                     built->userflash || built->package);
        // The built record is not kept in the table, which still has its 47 rows after all the
        // cases.
        EXPECT_FALSE(devices().contains(c.maker));
    }
    EXPECT_EQ(devices().size(), 47u);
    // A text that is not a number is an error here, whereas getDeviceByIdcode answers the empty
    // text with JTAG_NOP. The last one has the prefix but no digits.
    for (const char *bad : {"", "XYZ", "12 34", "0x"})
        EXPECT_THROW(getDevicesByIdcode(bad), util::ValueError) << bad;
}

TEST(DeviceLookups, ByNameUpperCasesOnlyTheArgument) {
    struct Case {
        const char *arg;
        const char *found;  // nullptr: none
    };
    // sq5k-4 is raised to SQ5K-4 before it is compared, but blanks stay, so a trailing one misses.
    // General JTAG Device misses because it is a family name, not a device name. A miss is null,
    // unlike in the lookup by idcode.
    const Case cases[] = {{"SQ5K-4", "SQ5K-4"}, {"sq5k-4", "SQ5K-4"},   {"Sq5kSer-4c", "SQ5KSER-4C"},
                          {"jtag_nop", "JTAG_NOP"}, {"em9304", "EM9304"}, {"SQ5K-6", nullptr},
                          {"", nullptr},         {"SQ5K-4 ", nullptr},  {"General JTAG Device", nullptr}};
    for (const Case &c : cases) {
        DevicePtr d = getDeviceByName(c.arg);
        if (c.found)
            EXPECT_EQ(nameOf(d), c.found) << c.arg;
        else
            EXPECT_FALSE(d) << c.arg;
    }
}

TEST(DeviceLookups, IdcodeByNameIsExact) {
    struct Case {
        const char *name;
        const char *idcode;
    };
    // The case is not changed here: sq5k-4 misses, though getDeviceByName finds it. A miss gives
    // 00000000, which is also the idcode of JTAG_NOP, so the result does not tell an unknown name
    // from that row.
    const Case cases[] = {{"SQ5KSER-4C", "0100981B"}, {"SQ5K-4B", "1100381B"}, {"EM9304", "200444B1"},
                          {"JTAG_NOP", "00000000"},   {"sq5k-4", "00000000"},  {"SQ5K-6", "00000000"},
                          {"", "00000000"}};
    for (const Case &c : cases)
        EXPECT_EQ(getIdcodeByName(c.name), c.idcode) << c.name;
}

// ------------------------------------------------------ part-number file

TEST(DeviceByPN, CsvRules) {
    // The second field is the part number and the fourth the device name; a further field, such as
    // x, is ignored. LF, CR LF and a lone CR each end a line: if the lone CR did not, "short line"
    // would become part of the device name for PN-CR-ONLY and that lookup would fail. The order of
    // the lines matters, as the first match with enough fields decides.
    const std::string csv =
        "SQ5K,PN-FIRST,LQFP144,SQ5K-4,x\n"
        "\n"
        "   \t\n"
        "SQ5K,PN-LAST-FIELD,LQFP144,SQ5KR-9\r\n"
        "SQ5K,PN-CR-ONLY,LQFP144,SQ5KS-2\r"
        "short line\n"
        "a,PN-SHORT,b\n"
        "a,PN-SHORT,b,SQ5K-1\n"
        "SQ5K, PN-BLANK,LQFP144,SQ5K-2\n"
        "SQ5K,PN-BLANK ,LQFP144,SQ5K-2\n"
        "SQ5K,PN-UNKNOWN,LQFP144,NO-SUCH-DEVICE\n"
        "SQ5K,PN-UNKNOWN,LQFP144,SQ5K-9\n"
        "SQ5K,PN-LOWER,LQFP144,sq5kz-1\n"
        "SQ5K,PN-DEV-BLANK,LQFP144, SQ5K-4\n"
        "SQ5K,pn-first,LQFP144,SQ5K-9\n";
    struct Case {
        const char *pn;
        const char *found;  // nullptr: none
    };
    const Case cases[] = {
        {"PN-FIRST", "SQ5K-4"},          // the first line is searched like the others
        {"PN-LAST-FIELD", "SQ5KR-9"},    // the line end is not part of the last field
        {"PN-CR-ONLY", "SQ5KS-2"},
        {"PN-SHORT", "SQ5K-1"},          // a short line is skipped, a later one decides
        {"PN-BLANK", nullptr},           // blanks in the file's field do not match
        {" PN-BLANK", "SQ5K-2"},
        {"PN-UNKNOWN", nullptr},         // the first matching line decides
        {"PN-LOWER", "SQ5KZ-1"},         // the device name goes through the name lookup
        {"PN-DEV-BLANK", nullptr},       // fields are not trimmed
        {"pn-first", "SQ5K-9"},          // part numbers match with their case
        {"PN-NONE", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        DevicePtr d = findDeviceByPN(csv, c.pn);
        if (c.found)
            EXPECT_EQ(nameOf(d), c.found) << c.pn;
        else
            EXPECT_FALSE(d) << nameOf(d) << " for " << c.pn;
    }
    EXPECT_FALSE(findDeviceByPN("", "PN-FIRST"));
}

TEST(DeviceByPN, ReadsTheShippedFile) {
    // The tests run in the program directory, where the data files are.
    const std::string text = util::readFile(DEVICE_INFO_CSV);
    int lines = 0;
    for (std::string_view line : util::splitLines(text)) {
        if (util::strip(line).empty())
            continue;
        std::vector<std::string> fields;
        size_t start = 0, comma;
        // Cuts at each comma and keeps empty fields. The text after the last comma is added behind
        // the loop, so a line with three commas has four fields.
        while ((comma = line.find(',', start)) != std::string_view::npos) {
            fields.emplace_back(line.substr(start, comma - start));
            start = comma + 1;
        }
        fields.emplace_back(line.substr(start));
        ASSERT_GE(fields.size(), 4u) << line;
        ++lines;
        // Every part number leads to the device its line names.
        DevicePtr d = getDeviceByPN(fields[1]);
        ASSERT_TRUE(d) << line;
        // Compared exactly, so the file must write device names in the table's upper case. As the
        // first line with a part number decides, a repeated part number with another device fails
        // here as well.
        EXPECT_EQ(d->device_name, fields[3]);
    }
    // Without this a file that is empty or nearly so would pass, as the loop would check little or
    // nothing.
    EXPECT_GT(lines, 20);
    EXPECT_FALSE(getDeviceByPN("NOT-A-PART-NUMBER"));
}

TEST(DeviceByPN, MissingFileFailsWithTheOpenError) {
    // The file name is relative, so from an empty directory there is nothing to open. That must
    // throw, because a null result means that the file was read and has no such part number.
    InTempDir tmp;
    EXPECT_THROW(getDeviceByPN("PN"), util::IOError);
    // A directory in its place fails as well, instead of reading as empty.
    QDir().mkpath(DEVICE_INFO_CSV);
    EXPECT_THROW(getDeviceByPN("PN"), util::IOError);
}

// ------------------------------------------------------------------ JEP106

TEST(Jep106, NamesTheMakerOfAnIdcode) {
    struct Case {
        std::uint64_t idcode;
        const char *maker;
    };
    // The low 12 bits decide. Bits 1 to 7 are the id and bits 8 to 11 the bank less one:
    // 0x13631093 ends in 0x093, so the id is 0x93 >> 1 = 0x49 and the bank 0 + 1 = 1, Xilinx.
    // 0x4BA00477 gives id 0x3B in bank 5, ARM. The table's idcodes ending in 81B come out as bank
    // 9, id 0x0D, which has no name.
    const Case cases[] = {
        {0x13631093, "Xilinx"},
        {0x4BA00477, "ARM"},
        {0x020F30DD, "Altera"},
        {0x012BA043, "Lattice Semiconductor"},
        {0x0B7B302F, "Texas Instruments"},
        {0x06413041, "STMicroelectronics"},
        {0x20000913, "SiFive"},
        {0x0000017F, "Broadcom"},
        {0x0000081B, "Unknown manufacturer (bank 9, id 0x0D)"},
        {0x00000000, "Unknown manufacturer (bank 1, id 0x00)"},
        {0xFFFFFFFF, "Unknown manufacturer (bank 16, id 0x7F)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jep106::jep106_manufacturer(c.idcode), c.maker) << std::hex << c.idcode;
    // Takes the bank, counted from 1, and the 7-bit id. Where there is no name the result is
    // empty, while jep106_manufacturer gives a text with the two numbers instead.
    EXPECT_EQ(jep106::manufacturerName(1, 0x49), "Xilinx");
    EXPECT_FALSE(jep106::manufacturerName(1, 0x7F));
}
