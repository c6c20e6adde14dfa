// The hex byte list and the ".fs" data-line rule.
#include "files/bitstream.h"
#include "files/file_io.h"
#include "files/fs_data.h"

#include "codes/base_transform.h"
#include "common/errors.h"
#include "common/textlines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using bitstream::HexByteList;
using Texts = std::vector<std::string>;

Texts lineEntries(const std::string &line) {
    HexByteList out;
    bitstream::detail::appendDataLine(line, out);
    return out.texts();
}

TEST(HexByteList, KeepsBytesAndExceptionalTexts) {
    HexByteList l(std::vector<std::uint8_t>{0x0A, 0xFF, 0x00});
    l.appendText("A");   // one-digit tail: value 10, text kept
    l.appendText("G1");  // unchecked firmware text: no number
    l.appendText("7f");  // lower case: a number, text kept
    l.appendText("C3");  // plain
    EXPECT_EQ(l.texts(), (Texts{"0A", "FF", "00", "A", "G1", "7f", "C3"}));
    EXPECT_EQ(l.specialCount(), 3u);
    EXPECT_FALSE(l.allNumbers());
    EXPECT_EQ(l.value(3), 10u);
    EXPECT_EQ(l.value(5), 0x7Fu);
    EXPECT_THROW(l.value(4), util::ValueError);
    EXPECT_THROW(l.text(7), util::IndexError);
    EXPECT_THROW(l.values(0, 7), util::ValueError);
    EXPECT_EQ(l.values(5, 2).size(), 2u);
    EXPECT_THROW(l.values(6, 2), util::IndexError);

    // Replacing entries moves them in and out of the side table.
    l.set(4, 0x12);
    l.setText(0, "f7");
    EXPECT_TRUE(l.allNumbers());
    EXPECT_EQ(l.texts(), (Texts{"f7", "FF", "00", "A", "12", "7f", "C3"}));
    EXPECT_EQ(l.value(0), 0xF7u);
    l.setText(0, "F7");
    EXPECT_EQ(l.specialCount(), 2u);
    EXPECT_THROW(l.appendText(""), util::ValueError);
    EXPECT_THROW(l.appendText("ABC"), util::ValueError);

    l.truncate(4);
    EXPECT_EQ(l.texts(), (Texts{"F7", "FF", "00", "A"}));
    EXPECT_EQ(l, HexByteList::fromTexts({"F7", "FF", "00", "A"}));
    EXPECT_NE(l, HexByteList::fromTexts({"F7", "FF", "00", "0A"}));
}

// One-digit entries, which a file of short ".fs" lines has on every line,
// keep their text through every change of the list, past a word of the
// bitmap too.
TEST(HexByteList, OneDigitEntriesKeepTheirText) {
    HexByteList l;
    for (int i = 0; i < 130; ++i)
        l.appendText(i % 2 ? "C" : "3C");
    EXPECT_EQ(l.specialCount(), 65u);
    EXPECT_FALSE(l.allCanonical());
    EXPECT_TRUE(l.allNumbers());
    EXPECT_EQ(l.text(129), "C");
    EXPECT_EQ(l.text(128), "3C");
    EXPECT_EQ(l.value(129), 12u);
    EXPECT_EQ(l.values(127, 2)[0], 12u);

    l.set(129, 0x0C);  // the two-digit form
    EXPECT_EQ(l.text(129), "0C");
    l.setText(128, "5");
    l.setText(127, "c");  // lower case: kept in the side table
    EXPECT_EQ(l.text(128), "5");
    EXPECT_EQ(l.text(127), "c");
    EXPECT_EQ(l.specialCount(), 65u);

    l.truncate(66);
    EXPECT_EQ(l.specialCount(), 33u);
    l.padToPage();
    EXPECT_EQ(l.text(66), "FF");
    EXPECT_EQ(l.text(65), "C");

    // Equal lists compare equal however their bitmaps grew.
    HexByteList a = HexByteList::fromTexts({"1", "22", "3"});
    HexByteList b = HexByteList::fromTexts({"1", "22", "3"});
    for (int i = 0; i < 100; ++i)
        b.appendText("4");
    b.truncate(3);
    EXPECT_EQ(a, b);
    b.setText(2, "03");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.texts(), (Texts{"1", "22", "3"}));
}

TEST(HexByteList, PadsToWholePages) {
    struct Case {
        std::size_t n, padded;
    } cases[] = {{0, 0}, {1, 256}, {255, 256}, {256, 256}, {257, 512}, {512, 512}};
    for (const auto &c : cases) {
        HexByteList l(std::vector<std::uint8_t>(c.n, 0x11));
        l.padToPage();
        ASSERT_EQ(l.size(), c.padded) << c.n;
        for (std::size_t i = c.n; i < c.padded; ++i)
            ASSERT_EQ(l.text(i), "FF");
        EXPECT_EQ(l.pageCount(), c.padded / 256);
    }
}

TEST(DataLine, FollowsTheRuleForEveryLength) {
    struct Case {
        const char *line;
        Texts entries;
    } cases[] = {
        {"0000000111111110", {"01", "FE"}},
        {"111100001010", {"F0", "A"}},         // one-digit tail
        {"10000", {"10"}},                     // leading bit gives a digit
        {"00001", {"1"}},                      // leading zero bit gives none
        {"000000000", {"00"}},                 // nine zeros
        {"0", {"0"}},                          // width 0: the value's digit
        {"1", {"1"}},
        {"110", {"6"}},
        {"0000", {"0"}},
        {"1111", {"F"}},
        {"110000000011", {"C0", "3"}},
        {"1000000001", {"20", "1"}},          // 10 bits: 2 + 8, lead 10 -> digits 2,0,1
        {"101111111111", {"BF", "F"}},
        {"1110000000000000", {"E0", "00"}},
        {"11000000000000000", {"18", "00", "0"}},  // 17 bits: lead 1, then 4 groups
        {"0110101010101010101", {"35", "55", "5"}},  // 19 bits: lead 011 = 3
    };
    for (const auto &c : cases) {
        EXPECT_EQ(lineEntries(c.line), c.entries) << c.line;
        EXPECT_EQ(bitstream::detail::dataLineEntries(c.line), c.entries.size()) << c.line;
    }
    // Lines the conversion reads although they are no plain run of bits.
    for (const char *line : {"+0101", "0b1111000011", "0B11"})
        EXPECT_EQ(bitstream::detail::dataLineEntries(line), lineEntries(line).size()) << line;
}

TEST(DataLine, MatchesTheConversionOnRandomLines) {
    // The fast path must give exactly what base_transform::bin2hex and the
    // pair cut give, for lines of every length and offset.
    std::mt19937 rng(12345);
    for (int n = 0; n < 3000; ++n) {
        const std::size_t len = 1 + rng() % 90;
        std::string line;
        const bool sparse = rng() % 3 == 0;  // many leading zeros
        for (std::size_t i = 0; i < len; ++i)
            line.push_back(sparse ? (rng() % 11 == 0 ? '1' : '0') : static_cast<char>('0' + rng() % 2));
        const std::string hex = base_transform::bin2hex(line);
        Texts expected;
        for (std::size_t i = 0; i < hex.size(); i += 2)
            expected.push_back(hex.substr(i, 2));
        ASSERT_EQ(lineEntries(line), expected) << line;
        ASSERT_EQ(bitstream::detail::dataLineEntries(line), expected.size()) << line;
    }
}

TEST(DataLine, RefusesWhatIsNotABase2Number) {
    for (const char *line : {"0101 0101", "01010102", "1111000x", "01010101//c", "-0101", "abc"}) {
        EXPECT_THROW(lineEntries(line), util::ValueError) << line;
        EXPECT_THROW(bitstream::detail::dataLineEntries(line), util::ValueError) << line;
    }
    // A failing line leaves the list as it was.
    HexByteList out(std::vector<std::uint8_t>{1, 2});
    EXPECT_THROW(bitstream::detail::appendDataLine("1111111111111111111x", out), util::ValueError);
    EXPECT_EQ(out.texts(), (Texts{"01", "02"}));
}

}  // namespace
