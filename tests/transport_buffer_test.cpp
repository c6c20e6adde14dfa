// The send queue, the TAP numbers and the command constants.
#include "transport/assp_mode.h"
#include "common/errors.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

using assp_mode::Buffer;
using assp_mode::Bytes;
using assp_mode::TAP;

namespace {

// Checks the building blocks under the transport without any device. Two tables append values of
// many types to a Buffer: one expects exact bytes after what was queued before, the other expects
// a ValueError and an untouched queue. The remaining tests pin the TAP numbers to their names, the
// command constants and UID frames to their lengths, and check default UIDs, USB location numbers
// and bit access in long read results.
struct AppendCase {
    const char *what;
    // A function rather than a value, because the type of the argument decides what append does
    // and each case needs to pass a different one.
    std::function<void(Buffer &)> append;
    // Only what the case adds; the test puts the leading 0x11 in front itself.
    Bytes expected;
};

class BufferAppend : public ::testing::TestWithParam<AppendCase> {};

TEST_P(BufferAppend, AppendsTheBytes) {
    Buffer b;
    b.append(0x11);  // bytes queued earlier stay in front
    GetParam().append(b);
    Bytes want{0x11};
    want.insert(want.end(), GetParam().expected.begin(), GetParam().expected.end());
    EXPECT_EQ(b.bytes(), want);
}

// Text is read as hexadecimal pairs from the left, so "8B" and the integer 0x8B queue the same
// byte. A digit left over at the end becomes a byte of its own: "ABC" gives AB and 0C, not 0A and
// BC.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BufferAppend,
    ::testing::Values(
        AppendCase{"integer", [](Buffer &b) { b.append(0x8B); }, {0x8B}},
        AppendCase{"unsigned char", [](Buffer &b) { b.append(uint8_t{0xFF}); }, {0xFF}},
        AppendCase{"zero", [](Buffer &b) { b.append(0); }, {0x00}},
        AppendCase{"text", [](Buffer &b) { b.append("8B"); }, {0x8B}},
        AppendCase{"text of pairs", [](Buffer &b) { b.append("09BBBD"); }, {0x09, 0xBB, 0xBD}},
        AppendCase{"odd text", [](Buffer &b) { b.append("ABC"); }, {0xAB, 0x0C}},
        AppendCase{"lower case", [](Buffer &b) { b.append(std::string("ab0f")); }, {0xAB, 0x0F}},
        AppendCase{"empty text", [](Buffer &b) { b.append(""); }, {}},
        AppendCase{"braced list", [](Buffer &b) { b.append({1, 2}); }, {0x01, 0x02}},
        AppendCase{"vector", [](Buffer &b) { b.append(std::vector<int>{0x5B, 0x00, 0x00}); }, {0x5B, 0x00, 0x00}},
        AppendCase{"byte list", [](Buffer &b) { b.append(Bytes{0xAB, 0x2D}); }, {0xAB, 0x2D}},
        AppendCase{"constant sequence", [](Buffer &b) { b.append(assp_mode::TAP_RESET_SEQ); },
                   {0x5B, 0x06, 0x7F, 0x5B, 0x00, 0x00}},
        AppendCase{"extend", [](Buffer &b) { b.extend(std::vector<int>{255, 0}); }, {0xFF, 0x00}}),
    [](const auto &info) {
        std::string n = info.param.what;
        // GoogleTest does not accept spaces in test names, so the readable descriptions are
        // converted here.
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

struct AppendErrorCase {
    const char *what;
    std::function<void(Buffer &)> append;
    const char *message;  // exact what(), or nullptr for "any value error"
};

class BufferAppendError : public ::testing::TestWithParam<AppendErrorCase> {};

TEST_P(BufferAppendError, FailsAndLeavesTheQueue) {
    Buffer b;
    // Something must be queued already, or the final check could not tell an untouched queue from
    // one that the failure had emptied.
    b.append("20");
    try {
        GetParam().append(b);
        FAIL() << "no error";
    } catch (const util::ValueError &e) {
        // Cases without a message only require the exception type, so the wording of those errors
        // may change freely.
        if (GetParam().message) {
            EXPECT_STREQ(e.what(), GetParam().message);
        }
    }
    // An append takes effect completely or not at all: "0102zz" and {1, 2, 256} fail on their last
    // element and must not leave 01 02 behind.
    EXPECT_EQ(b.bytes(), Bytes{0x20});
}

// Unsupported types compile and are refused at run time, and so is a null text pointer. Bytes must
// lie from 0 to 255, including those inside lists. The space and sign cases matter because common
// number parsers such as strtol accept " 8" and "+1", while the queue must not.
INSTANTIATE_TEST_SUITE_P(
    Errors, BufferAppendError,
    ::testing::Values(
        AppendErrorCase{"tuple", [](Buffer &b) { b.append(std::make_tuple(1, 2)); }, "Unknown value type"},
        AppendErrorCase{"pair", [](Buffer &b) { b.append(std::make_pair(1, 2)); }, "Unknown value type"},
        AppendErrorCase{"byte string", [](Buffer &b) { b.append(QByteArray("\x01\x02")); }, "Unknown value type"},
        AppendErrorCase{"none", [](Buffer &b) { b.append(std::nullopt); }, "Unknown value type"},
        AppendErrorCase{"null pointer", [](Buffer &b) { b.append(nullptr); }, "Unknown value type"},
        AppendErrorCase{"null text", [](Buffer &b) { b.append(static_cast<const char *>(nullptr)); },
                        "Unknown value type"},
        AppendErrorCase{"double", [](Buffer &b) { b.append(1.0); }, "Unknown value type"},
        AppendErrorCase{"integer 256", [](Buffer &b) { b.append(256); }, nullptr},
        AppendErrorCase{"negative integer", [](Buffer &b) { b.append(-1); }, nullptr},
        AppendErrorCase{"list with 256 at the end", [](Buffer &b) { b.append({1, 2, 256}); }, nullptr},
        AppendErrorCase{"list with a negative", [](Buffer &b) { b.append(std::vector<int>{7, -3}); }, nullptr},
        AppendErrorCase{"extend out of range", [](Buffer &b) { b.extend(std::vector<long>{1, 1000}); }, nullptr},
        AppendErrorCase{"non hex pair", [](Buffer &b) { b.append("0G"); },
                        "invalid literal for int() with base 16: '0G'"},
        AppendErrorCase{"bad pair after good ones", [](Buffer &b) { b.append("0102zz"); }, nullptr},
        AppendErrorCase{"space", [](Buffer &b) { b.append("8B 8B"); }, nullptr},
        AppendErrorCase{"sign", [](Buffer &b) { b.append("+1"); }, nullptr}),
    [](const auto &info) {
        std::string n = info.param.what;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

TEST(Buffer, HexedGivesTwoUpperCaseDigitsPerByte) {
    Buffer b;
    // 0x0A and 0x00 show that leading zeros are kept, so every byte takes exactly two digits.
    b.append({0x0A, 0xFF, 0x00});
    EXPECT_EQ(b.hexed(), (std::vector<std::string>{"0A", "FF", "00"}));
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_TRUE(b.hexed().empty());
}

TEST(Tap, NumbersAndStates) {
    EXPECT_EQ(TAP::UNKNOWN_STATE, -1);
    EXPECT_EQ(TAP::RESET, 0);
    EXPECT_EQ(TAP::IDLE, 1);
    EXPECT_EQ(TAP::DRSHIFT, 4);
    EXPECT_EQ(TAP::IRSELECT, 9);
    // The two special run-test values and UNKNOWN_STATE lie outside 0 to 15, so they can never be
    // mistaken for one of the sixteen named states, nor be used as an index into the table.
    EXPECT_EQ(TAP::RUN_TEST_IDLE_STATE_0_LOOP, 16);
    EXPECT_EQ(TAP::RUN_TEST_IDLE_STATE_SELF, 17);
    ASSERT_EQ(TAP::states.size(), 16u);
    auto pos = [](std::string_view name) {
        // Gives the index of a name, or 16 if it is absent, which matches no state number. The
        // constants and the name table are separate lists, and these checks keep them in the same
        // order.
        return std::find(TAP::states.begin(), TAP::states.end(), name) - TAP::states.begin();
    };
    EXPECT_EQ(pos("IRUPDATE"), TAP::IRUPDATE);
    EXPECT_EQ(pos("DRPAUSE"), TAP::DRPAUSE);
    EXPECT_EQ(pos("RESET"), TAP::RESET);
    EXPECT_EQ(pos("IREXIT2"), TAP::IREXIT2);
}

TEST(CommandSet, ReadVariantsArePlainPlusOne) {
    using namespace assp_mode;
    const std::pair<uint8_t, uint8_t> pairs[] = {{CLOCK_TMS_CMD, CLOCK_TMS_READ_CMD},
                                                 {SHIFT_BITS_LSB_CMD, SHIFT_BITS_LSB_READ_CMD},
                                                 {SHIFT_BITS_MSB_CMD, SHIFT_BITS_MSB_READ_CMD},
                                                 {SHIFT_BYTES_LSB_CMD, SHIFT_BYTES_LSB_READ_CMD},
                                                 {SHIFT_BYTES_MSB_CMD, SHIFT_BYTES_MSB_READ_CMD}};
    // The sum is computed as int, so a plain command of 0xFF would fail here instead of wrapping
    // to 0.
    for (auto [plain, read] : pairs)
        EXPECT_EQ(plain + 1, read);
}

TEST(UidCommands, FramesHaveTheirLengthsAndDistinctPreambles) {
    using namespace assp_mode;
    EXPECT_EQ(uidReadWord(1), (Bytes{UID_PREAMBLE.read[0], UID_PREAMBLE.read[1], UID_PREAMBLE.read[2],
                                     UID_PREAMBLE.read[3], 0x09, 0x01}));
    // The declared length of each command must equal the size of the frame its builder produces,
    // so a change to one has to be made in the other.
    EXPECT_EQ(uidPrepareRow().size(), UID_PREPARE_ROW_CMD.length);
    EXPECT_EQ(uidWriteWord(0, {1, 2, 3, 4}).size(), UID_WRITE_WORD_CMD.length);
    EXPECT_EQ(uidReadWord(0).size(), UID_READ_WORD_CMD.length);
    EXPECT_NE(UID_PREAMBLE.read, UID_PREAMBLE.prepare);
    EXPECT_NE(UID_PREAMBLE.read, UID_PREAMBLE.write);
    EXPECT_NE(UID_PREAMBLE.prepare, UID_PREAMBLE.write);
}

TEST(UidCommands, DefaultUidIsUAndSevenDistinctDigitsOrCapitals) {
    // Repeated because a value that can differ from call to call might break the rules only now
    // and then, and a single draw could miss a repeated character.
    for (int round = 0; round < 200; ++round) {
        Bytes u = assp_mode::defaultUid();
        ASSERT_EQ(u.size(), 8u);
        EXPECT_EQ(u[0], 'U');
        // The leading U is left out, so the seven may contain another U; they only have to differ
        // from each other.
        std::string seven(u.begin() + 1, u.end());
        for (char c : seven)
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << seven;
        // Sorting brings equal characters next to each other, which is the only place
        // adjacent_find looks.
        std::sort(seven.begin(), seven.end());
        EXPECT_EQ(std::adjacent_find(seven.begin(), seven.end()), seven.end()) << seven;
    }
}

struct LocationCase {
    int bus;
    std::vector<int> ports;
    const char *digits;
    uint64_t number;
};

// Bus and ports are written in decimal one after another, and the digits are then read as
// hexadecimal: bus 1, ports 2 and 3 give "123", which is 0x123 or 291. Port 10 adds two digits,
// "310". The number is not unique: bus 1 port 12 and bus 11 port 2 both give "112", or 274.
TEST(Location, DigitsReadAsHex) {
    const LocationCase cases[] = {
        {1, {2, 3}, "123", 291},
        {3, {10}, "310", 784},
        {1, {12}, "112", 274},
        {11, {2}, "112", 274},
        {2, {}, "2", 2},
        {1, {1, 4, 2}, "1142", 0x1142},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(assp_mode::locationDigits(c.bus, c.ports), c.digits);
        // A device whose transfers do nothing, so a match can rest only on the bus and port
        // numbers set below.
        struct Dev : assp_mode::UsbDevice {
            size_t write(uint8_t, const Bytes &, std::optional<unsigned>) override { return 0; }
            Bytes read(uint8_t, size_t, std::optional<unsigned>) override { return {}; }
            void reset() override {}
            void release() override {}
        } d;
        d.bus = c.bus;
        d.port_numbers = c.ports;
        EXPECT_TRUE(assp_mode::locationMatches(d, c.number)) << c.digits;
        EXPECT_FALSE(assp_mode::locationMatches(d, c.number + 1)) << c.digits;
    }
}

TEST(ReadResult, BitsAreExactBeyondSixtyFourBits) {
    // 0x0102...10 as a 16-byte integer.
    Bytes mag;
    for (int i = 1; i <= 16; ++i)
        mag.push_back(static_cast<uint8_t>(i));
    // The first byte is the most significant, so 0x01 sits at bits 120 to 127 and 0x10 at bits 0
    // to 7.
    auto r = assp_mode::ReadResult::integer(mag);
    EXPECT_EQ(r.bits(0, 8), 0x10u);
    EXPECT_EQ(r.bits(120, 8), 0x01u);
    // The value ends in 0E0F10. Skipping four bits drops the last digit, and the next sixteen bits
    // are E0F1.
    EXPECT_EQ(r.bits(4, 16), 0xE0F1u);
    EXPECT_EQ(r.bits(124, 16), 0x0u);  // above the top: zero bits
    EXPECT_EQ(r.hex(), "0102030405060708090A0B0C0D0E0F10");
    // Sixteen bytes do not fit the 64-bit result, so value() refuses rather than cutting the
    // number short. The next check shows that the size of the number counts, not its bytes: ten
    // bytes with eight leading zeros are accepted.
    EXPECT_THROW(r.value(), util::ValueError);
    EXPECT_EQ(assp_mode::ReadResult::integer({0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34}).value(), 0x1234u);
}

}  // namespace
