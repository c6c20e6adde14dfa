#include <gmpxx.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codes/base_transform.h"
#include "common/errors.h"

using namespace base_transform;

namespace {

// want == nullopt: the conversion must throw util::ValueError.
struct Case {
    std::string arg;
    // Being optional, it can tell an empty result from a failure: dec2bin turns "0" into "", which
    // is a success.
    std::optional<std::string> want;
};
const std::nullopt_t fails = std::nullopt;

std::string rep(std::size_t n, char c) { return std::string(n, c); }

// The pointer type selects the form that takes text; dec2bin and dec2hex are also called with
// integers elsewhere in these tests.
void checkAll(const char *what, std::string (*fn)(std::string_view), const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(what) + "(\"" + c.arg + "\")");
        if (c.want) {
            EXPECT_EQ(fn(c.arg), *c.want);
        } else {
            EXPECT_THROW(fn(c.arg), util::ValueError);
        }
    }
}

}  // namespace

TEST(BaseTransform, DigitTable) {
    ASSERT_EQ(base.size(), 16u);
    std::string joined;
    for (auto d : base) joined += d;
    // A digit's position is its value, so A must stand at index 10.
    EXPECT_EQ(joined, "0123456789ABCDEF");
    init();
    init();  // idempotent
}

TEST(BaseTransform, ReaderKeepsSignAndDigits) {
    // Blanks, sign and prefix are removed, while leading zeros and letter case stay as written:
    // "-0x00fF" leaves "00fF".
    ReadInteger r = readInteger(" \t-0x00fF\r\n", 16);
    EXPECT_TRUE(r.negative);
    EXPECT_EQ(r.digits, "00fF");
    r = readInteger("+0b1", 2);
    EXPECT_FALSE(r.negative);
    EXPECT_EQ(r.digits, "1");
    EXPECT_EQ(readInteger("0b1", 16).digits, "0b1");  // b is a digit in base 16
    // The digit is valid in base 8, so it is the base itself that is refused.
    EXPECT_THROW(readInteger("1", 8), util::ValueError);
}

TEST(BaseTransform, Bin2dec) {
    // Sixty-four ones are the largest unsigned 64-bit value, and the next row is one more, so
    // results may not pass through a machine integer. A sign is accepted only before the prefix,
    // and the prefix must belong to base 2.
    checkAll("bin2dec", bin2dec,
             {{"101", "5"},
              {" 0b101 ", "5"},
              {"-101", "-5"},
              {"+0B101", "5"},
              {"\t000101\n", "5"},
              {"-0", "0"},
              {"0", "0"},
              {rep(64, '1'), "18446744073709551615"},
              {"1" + rep(64, '0'), "18446744073709551616"},
              {"-1" + rep(100, '0'), "-1267650600228229401496703205376"},
              {"102", fails},
              {"", fails},
              {" ", fails},
              {"0x101", fails},
              {"0b", fails},
              {"1 01", fails},
              {"1_01", fails},
              {"-", fails},
              {"--1", fails},
              {"- 1", fails},
              {"0b-1", fails},
              {"b101", fails}});
}

TEST(BaseTransform, Hex2dec) {
    // "0b1" is no binary prefix here but three hexadecimal digits: 0 * 256 + 11 * 16 + 1 = 177.
    checkAll("hex2dec", hex2dec,
             {{"ff", "255"},
              {"0xFF", "255"},
              {" 0XfF ", "255"},
              {"-0x10", "-16"},
              {"0b1", "177"},
              {rep(16, 'F'), "18446744073709551615"},
              {"1" + rep(16, '0'), "18446744073709551616"},
              {"G", fails},
              {"0x", fails},
              {"", fails},
              {"1 0", fails},
              {"0x-1", fails},
              {"x1", fails}});
}

TEST(BaseTransform, Dec2binText) {
    // Zero gives an empty text because halving stops at once and yields no digit; dec2hex below
    // gives "0" instead. Callers that need a digit must handle this case.
    checkAll("dec2bin", dec2bin,
             {{"5", "101"},
              {"0", ""},
              {"-0", ""},
              {" +007 ", "111"},
              {"18446744073709551615", rep(64, '1')},
              {"18446744073709551616", "1" + rep(64, '0')},
              {"0x10", fails},
              {"0b101", fails},
              {"1.5", fails},
              {"5e3", fails},
              {"", fails},
              {"-5", fails}});  // the halving loop never ends below zero
}

TEST(BaseTransform, Dec2hexText) {
    checkAll("dec2hex", dec2hex,
             {{"4096", "1000"},
              {"0", "0"},
              {"-0", "0"},
              {"255", "FF"},
              {"340282366920938463463374607431768211455", rep(32, 'F')},
              {"340282366920938463463374607431768211456", "1" + rep(32, '0')},
              {"0x10", fails},
              {"ff", fails},
              {" ", fails},
              {"-1", fails}});
}

TEST(BaseTransform, IntegerArguments) {
    EXPECT_EQ(dec2bin(5), "101");
    EXPECT_EQ(dec2bin(0), "");
    // Must be taken as unsigned: passed through a signed type it would become -1 and be refused.
    EXPECT_EQ(dec2bin(ULLONG_MAX), rep(64, '1'));
    EXPECT_EQ(dec2hex(0), "0");
    EXPECT_EQ(dec2hex(255), "FF");
    // std::uint8_t is a character type, and 0x3A is the code of a colon, so this checks that the
    // argument is treated as a number.
    EXPECT_EQ(dec2hex(std::uint8_t{0x3A}), "3A");
    EXPECT_EQ(dec2hex(std::size_t{0xDEADBEEF}), "DEADBEEF");
    EXPECT_EQ(dec2hex(LLONG_MAX), "7FFFFFFFFFFFFFFF");
    EXPECT_THROW(dec2bin(-1), util::ValueError);
    EXPECT_THROW(dec2hex(-5), util::ValueError);
    // The lowest value has no positive counterpart in its type, so it cannot be negated before the
    // sign is checked.
    EXPECT_THROW(dec2hex(LLONG_MIN), util::ValueError);
}

TEST(BaseTransform, Hex2bin) {
    // The result has four bits for each character of the argument, with blanks, sign and prefix
    // counted: " a " has 3 characters and gives 12 bits, and "-0" gives 8.
    checkAll("hex2bin", hex2bin,
             {{"0", "0000"},
              {"00", rep(8, '0')},
              {"a", "1010"},
              {"A5", "10100101"},
              {"1F", "00011111"},
              {"000F", rep(12, '0') + "1111"},
              {"0x1F", rep(11, '0') + "11111"},  // the prefix counts in the width
              {" a ", rep(8, '0') + "1010"},
              {"-0", rep(8, '0')},
              {rep(17, 'f'), rep(68, '1')},
              {"", fails},
              {"G", fails},
              {"0x", fails},
              {"-1F", fails}});
}

TEST(BaseTransform, Bin2hex) {
    // The minimum width is the argument's length divided by four, rounded down, and the value is
    // padded with zeros to reach it. Sixteen characters give width 4 and "01FE"; seven give width
    // 1, so "0000001" becomes "1". A longer value keeps its digits: "10101" has width 1 but gives
    // "15".
    checkAll("bin2hex", bin2hex,
             {{"1111", "F"},
              {"00001111", "0F"},
              {rep(8, '0'), "00"},
              {"0", "0"},
              {"10101", "15"},
              {"11111", "1F"},  // width 1, never cut
              {"1" + rep(8, '0'), "100"},
              {"0000001", "1"},  // width 1: fewer digits than grouping by fours
              {"0000000111111110", "01FE"},
              {"111100001010", "F0A"},
              {"10000", "10"},
              {"0b1111", "F"},
              {" 1111 ", "F"},
              {"-0", "0"},
              {"", fails},
              {"2", fails},
              {"1 1", fails},
              {"0x1", fails},
              {"-101", fails}});
}

TEST(BaseTransform, RejectionNamesTheBaseAndStaysShort) {
    try {
        bin2dec("102");
        FAIL() << "no error";
    } catch (const util::ValueError &e) {
        EXPECT_NE(std::string(e.what()).find("base 2"), std::string::npos) << e.what();
    }
    try {
        // The bad digit follows 6000 good ones, so a message quoting the whole argument would
        // exceed the limit checked below.
        bin2hex(rep(6000, '1') + "2");
        FAIL() << "no error";
    } catch (const util::ValueError &e) {
        EXPECT_LT(std::string(e.what()).size(), 200u) << e.what();
    }
}

// The digit-by-digit conversions agree with exact big-integer arithmetic on
// data-line lengths, including lengths that are not a multiple of four.
TEST(BaseTransform, LongLinesMatchBigIntegers) {
    // The fixed seed gives the same lines on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (std::size_t bits : {5536u, 5537u, 5539u, 4096u}) {
        std::string line(bits, '0');
        for (char &c : line) c = static_cast<char>('0' + (rng() & 1));
        // A leading 1 is needed because converting through a number drops leading zeros, and the
        // line could then not be restored exactly.
        line[0] = '1';
        SCOPED_TRACE(bits);
        std::string hex = bin2hex(line);
        // Rounded up, since no leading zeros hide the top digit: 5537 bits need 1385 digits.
        EXPECT_EQ(hex.size(), (bits + 3) / 4);
        // The negative base makes GMP write upper-case digits, matching the digit table.
        EXPECT_EQ(hex, mpz_class(line, 2).get_str(-16));
        EXPECT_EQ(hex2dec(hex), bin2dec(line));
        std::string back = hex2bin(hex);
        // hex2bin gives whole groups of four, so 5537 bits come back as 1385 * 4 = 5540. The three
        // zeros added in front are skipped by comparing only the end.
        EXPECT_EQ(back.substr(back.size() - bits), line);
        EXPECT_EQ(dec2bin(bin2dec(line)), line);
        EXPECT_EQ(dec2hex(bin2dec(line)), hex);
    }
}
