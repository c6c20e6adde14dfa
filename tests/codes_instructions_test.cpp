#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "codes/instructions.h"
#include "common/errors.h"
#include "common/hex.h"

namespace ins = instructions;

namespace {

// Works for each of the tables because it needs only entries with a name, whatever type their
// value has.
template <class Table>
bool hasName(const Table &table, std::string_view name) {
    return std::any_of(table.begin(), table.end(), [&](const auto &e) { return e.name == name; });
}

template <class Table>
std::vector<std::string> namesOf(const Table &table) {
    std::vector<std::string> names;
    for (const auto &e : table) names.emplace_back(e.name);
    return names;
}

// The empty text is excluded explicitly, since std::all_of is true when there is nothing to test.
// Lower-case digits fail.
bool isUpperHex(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    });
}

// Only the low eight bits survive the cast, so the code must lie between 0 and 0xFF, as the first
// test checks for the unit's table. 17 gives "11" and 0x0F gives "0F".
std::string twoDigits(int code) {
    std::string h;
    util::appendHexByte(h, static_cast<std::uint8_t>(code));
    return h;
}

// Tells at compile time whether a type has this member. The type must be a template parameter:
// naming a missing member then makes the concept false instead of stopping the build.
template <class T>
concept HasSfhit = requires { T::ISC_ADDR_SFHIT; };
template <class T>
concept HasSecurity = requires { T::ISC_SECURITY; };

}  // namespace

TEST(Instructions, UnitCodesAreDistinctAscendingBytes) {
    ins::init();
    ins::init();
    ASSERT_EQ(ins::codes.size(), 42u);
    EXPECT_EQ(ins::codes.front().name, "BYPASS");
    EXPECT_EQ(ins::codes.back().name, "DEFAULT");
    // The codes are listed in ascending order, so order and uniqueness are one check.
    for (std::size_t i = 1; i < ins::codes.size(); ++i)
        EXPECT_LT(ins::codes[i - 1].value, ins::codes[i].value) << ins::codes[i].name;
    // Because the codes ascend, checking the first and the last bounds all those between them.
    EXPECT_GE(ins::codes.front().value, 0);
    EXPECT_LE(ins::codes.back().value, 0xFF);

    EXPECT_EQ(ins::READ_ID_CODE, 17);
    EXPECT_EQ(ins::ISC_ENABLE, 0x15);
    EXPECT_EQ(ins::ISC_ADDR_SFHIT, 0x0F);
    EXPECT_EQ(ins::E_PROGRAM_KEY_SECUIRITY, 0x23);
    EXPECT_EQ(ins::SCAN_2_SPI, 0x3D);
    EXPECT_EQ(ins::JTAG_EF_PROGRAM, 0x71);
    EXPECT_EQ(ins::JTAG_EF_ERASE, 0x75);
    EXPECT_EQ(ins::DEFAULT, 0xFF);
}

// The class repeats the unit's codes as texts, in the same order, with
// ISC_SECURITY added after ERASE_DONE and 0x0F spelled ISC_ADDR_SHFIT.
TEST(Instructions, JtagTextsMirrorUnitCodes) {
    ASSERT_EQ(ins::JTAG::constants.size(), 43u);
    // Leaves out the one entry the unit's table lacks, so 43 entries become 42 and both tables can
    // be compared index by index.
    std::vector<ins::TextCode> rest;
    for (const auto &e : ins::JTAG::constants)
        if (e.name != "ISC_SECURITY") rest.push_back(e);
    ASSERT_EQ(rest.size(), ins::codes.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // Translates the one name spelled differently; the others must match exactly.
        std::string_view unitName = rest[i].name == "ISC_ADDR_SHFIT" ? "ISC_ADDR_SFHIT" : rest[i].name;
        EXPECT_EQ(unitName, ins::codes[i].name);
        EXPECT_EQ(rest[i].value, twoDigits(ins::codes[i].value)) << rest[i].name;
    }
    // The position is fixed because the comparison above skips this entry and would not notice if
    // it moved.
    EXPECT_EQ(ins::JTAG::constants[8].name, "ISC_SECURITY");
    EXPECT_EQ(ins::JTAG::ISC_SECURITY, "0B");
    EXPECT_EQ(ins::JTAG::ISC_ADDR_SHFIT, "0F");
    EXPECT_EQ(ins::JTAG::ISC_DISABLE, "3A");
    EXPECT_EQ(ins::JTAG::DEFAULT, "FF");

    // Each spelling exists only in its own place.
    static_assert(!HasSfhit<ins::JTAG> && HasSecurity<ins::JTAG>);
    EXPECT_FALSE(hasName(ins::JTAG::constants, "ISC_ADDR_SFHIT"));
    EXPECT_FALSE(hasName(ins::codes, "ISC_ADDR_SHFIT"));
    EXPECT_FALSE(hasName(ins::codes, "ISC_SECURITY"));
}

TEST(Instructions, BinaryInst) {
    struct {
        const char *data;
        const char *bits;
    } cases[] = {{"0B", "00001011"}, {"FF", "11111111"}, {"ff", "11111111"}, {"3a", "00111010"}};
    // Each digit becomes four bits and leading zeros are kept, so "3a" gives 0011 followed by
    // 1010. Both letter cases are accepted.
    for (const auto &c : cases) EXPECT_EQ(ins::JTAG::binaryInst(c.data), c.bits) << c.data;
    EXPECT_THROW(ins::JTAG::binaryInst(""), util::ValueError);
}

TEST(Instructions, FtdiTable) {
    ASSERT_EQ(ins::FTDI::constants.size(), 43u);
    EXPECT_EQ(ins::FTDI::constants.front().name, "TURN_ON_DIVIDE_BY_FIVE_CLOCKING_CMD");
    EXPECT_EQ(ins::FTDI::constants.back().name, "CLK_FOR_TIMES_EIGHT_CLOCKS_GPIOL2_LOW_NO_DATA_BYTES_CMD");
    EXPECT_EQ(ins::FTDI::constants[9].name, "BASE_CLOCK_FREQUENCY_12_MHZ");
    // The values are variants, and this entry alone holds an integer, which is why the loop below
    // skips index 9.
    EXPECT_EQ(std::get<int>(ins::FTDI::constants[9].value), 12000000);
    EXPECT_EQ(ins::FTDI::BASE_CLOCK_FREQUENCY_12_MHZ, 12000000);
    // Every other value is a hexadecimal text: two digits, four for the flag.
    for (std::size_t i = 0; i < ins::FTDI::constants.size(); ++i) {
        if (i == 9) continue;
        const auto &e = ins::FTDI::constants[i];
        // Fatal on purpose: std::get on the next line would throw if the variant held the other
        // type.
        ASSERT_TRUE(std::holds_alternative<std::string_view>(e.value)) << e.name;
        auto text = std::get<std::string_view>(e.value);
        EXPECT_TRUE(isUpperHex(text)) << e.name;
        EXPECT_EQ(text.size(), e.name == "DEVICE_OPENED_FLAG" ? 4u : 2u) << e.name;
    }
    EXPECT_EQ(ins::FTDI::DEVICE_OPENED_FLAG, "0001");
    EXPECT_EQ(ins::FTDI::CLK_DATA_BYTES_IN_ON_NEG_CLK_MSB_FIRST_CMD, "24");
    EXPECT_EQ(ins::FTDI::CLK_DATA_TMS_READ_CMD, "6B");
    EXPECT_EQ(ins::FTDI::SEND_ANSWER_BACK_IMMEDIATELY_CMD, "87");
    auto names = namesOf(ins::FTDI::constants);
    // A set drops duplicates, so equal sizes mean that no name occurs twice.
    EXPECT_EQ(names.size(), std::set<std::string>(names.begin(), names.end()).size());
}

TEST(Instructions, SspiCodesAreUnitCodesAsText) {
    struct {
        const char *name;
        int code;
    } expected[] = {{"clear_sram", ins::ISC_ERASE},
                    {"read_id", ins::READ_ID_CODE},
                    {"init_addr", ins::INIT_ADDRESS},
                    {"read_user_code", ins::READ_USER_CODE},
                    {"read_status", ins::READ_STATUS_REGISTER},
                    {"qual", ins::ISC_ENABLE},
                    {"program_spi", ins::JTAG_PROGRAM_SPI_FLASH},
                    {"unqual", ins::ISC_DISABLE},
                    {"write_setup", ins::PROGRAM_INC_RTL},
                    {"reprogram", ins::REPROGRAM},
                    {"noop", ins::DEFAULT}};
    // Must stop the test on a mismatch, as the loop indexes both tables with the same counter.
    ASSERT_EQ(ins::SSPI::constants.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(ins::SSPI::constants[i].name, expected[i].name);
        // The expected text is worked out from the unit's constant, so the two cannot drift apart:
        // ISC_ENABLE is 0x15, and "qual" must be "15".
        EXPECT_EQ(ins::SSPI::constants[i].value, twoDigits(expected[i].code)) << expected[i].name;
    }
    // The SSPI no-operation is the text of DEFAULT, not of ISC_NOOP, which has the different value
    // 0x02.
    EXPECT_EQ(ins::SSPI::noop, "FF");
    EXPECT_EQ(ins::ISC_NOOP, 0x02);
    EXPECT_EQ(ins::SSPI::qual, "15");
}
