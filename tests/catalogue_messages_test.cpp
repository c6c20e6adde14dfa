// Message records, the result codes and the status-register tests.
#include "catalogue/messages.h"

#include <gtest/gtest.h>

#include <QVariant>

#include <functional>
#include <set>
#include <string>

namespace {

// Expected flag list of a new record. The first three texts stand at the index of the level that
// the matching builder sets: 0, 1 and 2.
const std::vector<std::string> kFlags{"Info", "Warn", "Error", ""};

// msg() and msg_info() both give level 0, so their records compare equal. The lambdas settle the
// argument type, because the builders take numbers and QStrings as well as std::string.
TEST(MsgData, BuildersSetTextAndLevelOnly) {
    struct Case {
        const char *name;
        std::function<sq::MsgData(const std::string &)> build;
        int level;
    };
    const Case cases[] = {
        {"msg", [](const std::string &m) { return sq::msg(m); }, 0},
        {"msg_info", [](const std::string &m) { return sq::msg_info(m); }, 0},
        {"msg_warn", [](const std::string &m) { return sq::msg_warn(m); }, 1},
        {"msg_error", [](const std::string &m) { return sq::msg_error(m); }, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sq::MsgData m = c.build("Program done");
        EXPECT_EQ(m.msg, "Program done");
        EXPECT_EQ(m.level, c.level);
        EXPECT_EQ(m.flag, kFlags);
        EXPECT_FALSE(m.detail);
    }
    EXPECT_EQ(sq::msg("same"), sq::msg_info("same"));
}

// Numbers become their decimal text, sign included, while the level still comes from the builder.
// The QString case has a non-ASCII letter to show that the change to std::string keeps it.
TEST(MsgData, NonTextMessagesAreStoredAsTheirText) {
    sq::MsgData m = sq::msg_error(42);
    EXPECT_EQ(m.msg, "42");
    EXPECT_EQ(m.level, 2);
    EXPECT_EQ(sq::msg(-7).msg, "-7");
    EXPECT_EQ(sq::msg(QStringLiteral("über")).msg, "über");
    EXPECT_EQ(sq::msg("literal").msg, "literal");
}

TEST(MsgData, DefaultsAndUncheckedLevel) {
    sq::MsgData blank;
    EXPECT_EQ(blank.msg, "");
    EXPECT_EQ(blank.level, 0);
    EXPECT_FALSE(blank.detail);
    EXPECT_EQ(blank.flag, kFlags);

    // 9 has no entry in the four-item flag list, so code that uses level as an index into flag
    // must check it first.
    sq::MsgData odd("x", 9, true);  // levels are not range checked
    EXPECT_EQ(odd.level, 9);
    EXPECT_TRUE(odd.detail);
}

TEST(MsgData, EachRecordOwnsItsFlagList) {
    sq::MsgData a = sq::msg("a");
    sq::MsgData b = sq::msg("b");
    // Changes both an existing entry and the length of one list. Neither the record built before
    // the change nor one built after it may see this, so the list can't be shared between records
    // or with the default.
    a.flag[0] = "Changed";
    a.flag.push_back("more");
    EXPECT_EQ(b.flag, kFlags);
    EXPECT_EQ(sq::msg("c").flag, kFlags);
}

TEST(MsgData, TravelsInAQVariant) {
    // The transport carries records through a signal as a QVariant payload.
    QVariant v = QVariant::fromValue(sq::msg_warn("careful"));
    // value() gives a default-built record when the conversion isn't possible, so this is tested
    // first to tell a type problem from wrong contents.
    ASSERT_TRUE(v.canConvert<sq::MsgData>());
    EXPECT_EQ(v.value<sq::MsgData>(), sq::msg_warn("careful"));
}

// The texts are compared to the last character, so a change of wording has to be made here as
// well.
TEST(Messages, FixedTexts) {
    EXPECT_STREQ(sq::Messages::no_cable_connection, "No USB Cable Connection");
    EXPECT_STREQ(sq::Messages::no_devices_found, "No Orvex devices found!");
    EXPECT_STREQ(sq::Messages::device_open_failed, "USB Cable open failed!");
}

TEST(BoundedQueue, FirstInFirstOutWithinItsRoom) {
    sq::BoundedQueue<int> q(2);
    // Room for two items, so the third put() is the first one that can fail.
    q.put(1);
    q.put(2);
    EXPECT_TRUE(q.full());
    // The refused item must not push out or reorder the stored ones: 1 and 2 still come out in
    // that order below.
    EXPECT_THROW(q.put(3), util::IndexError);  // never waits: nothing else could take an item
    EXPECT_EQ(q.get(), 1);
    EXPECT_EQ(q.get(), 2);
    // An empty queue throws at once too, with the same error type as a full one.
    EXPECT_THROW(q.get(), util::IndexError);
    EXPECT_TRUE(q.empty());
}

// With room for a single item, a second put() on the quit queue throws until the first has been
// taken.
TEST(BoundedQueue, CatalogueQueuesHaveTheirRoom) {
    EXPECT_EQ(sq::QuitQueue().maxsize(), 1u);
    EXPECT_EQ(sq::MsgQueue().maxsize(), 1000u);
}

TEST(ExitCodes, FortyOneDistinctCodesInAscendingOrder) {
    const auto &codes = sq::EXITCODE::codes();
    // Ends the test on a wrong size, since front() and back() below need a list that isn't empty.
    ASSERT_EQ(codes.size(), 41u);
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        names.insert(codes[i].name);
        // The first entry has no neighbour below it, and i - 1 would wrap round for the unsigned
        // 0. Strictly rising values also rule out equal ones, so only the names need the set.
        if (i > 0) {
            EXPECT_LT(codes[i - 1].value, codes[i].value) << codes[i].name;
        }
    }
    EXPECT_EQ(names.size(), 41u);
    EXPECT_EQ(codes.front().name, "no_error");
    EXPECT_EQ(codes.back().name, "error_unkown_error");
    EXPECT_STREQ(sq::EXITCODE::description, "version 0.1\nupdate on 2021.9.2");
}

// Ties three things together for each sample: the named constant, its number, and the entry of
// that name in codes(). Changing a constant without its table row fails here.
TEST(ExitCodes, SampleValuesAndBlocks) {
    struct Case {
        std::string_view name;
        int constant;
        int value;
    };
    const Case cases[] = {
        {"no_error", sq::EXITCODE::no_error, 0},
        {"error_crc", sq::EXITCODE::error_crc, 1},
        {"error_bad_cmd", sq::EXITCODE::error_bad_cmd, 2},
        {"error_id_failed", sq::EXITCODE::error_id_failed, 3},
        {"error_timeout", sq::EXITCODE::error_timeout, 4},
        {"error_usercode_all01", sq::EXITCODE::error_usercode_all01, 5},
        {"error_sram_erase_failed", sq::EXITCODE::error_sram_erase_failed, 0x10},
        {"error_flash_program_verify_failed", sq::EXITCODE::error_flash_program_verify_failed, 33},
        {"error_flash_program_no_wakeup", sq::EXITCODE::error_flash_program_no_wakeup, 34},
        {"error_ftdi_ee_not_programmed", sq::EXITCODE::error_ftdi_ee_not_programmed, 0x36},
        {"error_output_setting_failed", sq::EXITCODE::error_output_setting_failed, 0x58},
        {"error_sip_spi_not_found", sq::EXITCODE::error_sip_spi_not_found, 0x60},
        {"error_por_down", sq::EXITCODE::error_por_down, 0xA1},
        {"error_daisy_chain_setting_failed", sq::EXITCODE::error_daisy_chain_setting_failed, 0xE0},
        {"operation_print_usage", sq::EXITCODE::operation_print_usage, 0xF1},
        {"error_unkown_error", sq::EXITCODE::error_unkown_error, 254},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(c.constant, c.value);
        // Tells a name that is absent from the table apart from one listed with another value;
        // without it the loop would pass silently when nothing matches.
        bool listed = false;
        for (const auto &code : sq::EXITCODE::codes())
            if (code.name == c.name) {
                listed = true;
                EXPECT_EQ(code.value, c.value);
            }
        EXPECT_TRUE(listed);
    }
}

TEST(ExitCodes, VariableHoldsTheLastStoredCode) {
    // exit_code is shared by the whole process, so the old value is kept and put back for the
    // tests that follow.
    const int saved = sq::exit_code;
    sq::exit_code = sq::EXITCODE::error_timeout;
    EXPECT_EQ(sq::exit_code, 4);
    sq::exit_code = sq::EXITCODE::error_crc;
    EXPECT_EQ(sq::exit_code, 1);
    sq::exit_code = saved;
}

// Each test looks at its own bits of a hexadecimal text, counted from the right. "2001" sets bits
// 13 and 0, so it gives both an error and the final done, but neither of the others.
TEST(StatusCodes, BitTests) {
    struct Case {
        const char *status;
        bool err, vld, por, doneFinal;
    };
    // The 24-digit text stands for 96 bits. Its last four digits are 0 and bit 16 is set, so only
    // hasPOR() answers true; a reader that cut or capped the number at 64 bits could get this
    // wrong.
    const Case cases[] = {
        {"00000004", true, false, false, false},   // bit 2 only
        {"0000FFFF", true, true, false, true},     // bits 0-15
        {"0000ffff", true, true, false, true},     // lower-case digits
        {"00010000", false, false, true, false},   // bit 16 only
        {"00000010", false, false, false, false},  // bit 4 only
        {"00001000", false, true, false, false},   // bit 12 only
        {"00002000", false, false, false, true},   // bit 13 only
        {"00000001", true, false, false, false},   // bit 0
        {"00000008", true, false, false, false},   // bit 3
        {"0", false, false, false, false},
        {"2001", true, false, false, true},        // short texts are fine
        {"FFFFFFFFFFFFFFFFFFFF0000", false, false, true, false},  // longer than 64 bits
        {"00000000000000000000000000000F", true, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(sq::StatusCodes::hasErr(c.status), c.err);
        EXPECT_EQ(sq::StatusCodes::hasVld(c.status), c.vld);
        EXPECT_EQ(sq::StatusCodes::hasPOR(c.status), c.por);
        EXPECT_EQ(sq::StatusCodes::hasDoneFinal(c.status), c.doneFinal);
    }
}

TEST(StatusCodes, NonHexTextFailsWithValueError) {
    // Holds forms that common number parsers let through: a sign, a 0x prefix, blanks around the
    // digits. The last entry gives its length because a plain C string would end at the zero byte
    // and leave the valid text "1".
    const std::string bad[] = {"", "xyz", "0000 004", "0x10", "-1", "+1", " 10", "10\n", "G", std::string("1\0", 2)};
    for (const auto &text : bad) {
        SCOPED_TRACE(text);
        // All four tests must refuse the text, so a caller can't take unreadable status for a bit
        // that is clear.
        EXPECT_THROW(sq::StatusCodes::hasErr(text), util::ValueError);
        EXPECT_THROW(sq::StatusCodes::hasVld(text), util::ValueError);
        EXPECT_THROW(sq::StatusCodes::hasPOR(text), util::ValueError);
        EXPECT_THROW(sq::StatusCodes::hasDoneFinal(text), util::ValueError);
    }
}

}  // namespace
