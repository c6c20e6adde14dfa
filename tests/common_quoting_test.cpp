// Outside text shown in messages: escaped and cut.
#include "common/quoting.h"

#include "tests/test_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// limit counts bytes, not characters. A text of exactly limit bytes is shown whole, and a longer
// one ends in dots followed by its full length: "abcdefgh" with limit 3 gives 'abc...' (8 bytes).
struct QuoteCase {
    const char *what;
    std::string text;
    std::size_t limit;
    std::string shown;
};

// GoogleTest finds this by argument lookup and prints the case name in place of a byte dump of the
// struct.
void PrintTo(const QuoteCase &c, std::ostream *os) { *os << c.what; }

class Quoted : public testing::TestWithParam<QuoteCase> {};

// A cut never splits a UTF-8 character: in "ab\xC3\xA9z" three bytes would end inside the two-byte
// character, so two are kept.
TEST_P(Quoted, EscapesAndCuts) { EXPECT_EQ(util::quoted(GetParam().text, GetParam().limit), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Quoted,
    testing::Values(QuoteCase{"plain", "abc", 64, "'abc'"},
                    QuoteCase{"empty", "", 64, "''"},
                    QuoteCase{"nul_kept_whole", std::string("a\0b", 3), 64, "'a\\0b'"},
                    QuoteCase{"line_ends_and_tab", "a\r\n\tb", 64, "'a\\r\\n\\tb'"},
                    QuoteCase{"other_control_and_del", "\x01\x1B\x7F", 64, "'\\x01\\x1B\\x7F'"},
                    QuoteCase{"utf8_kept", "caf\xC3\xA9", 64, "'caf\xC3\xA9'"},
                    // U+009B is CSI and U+0085 a line end to many terminals.
                    QuoteCase{"c1_controls_escaped", "a\xC2\x9B" "2J\xC2\x85" "b\xC2\xA0", 64,
                              "'a\\xC2\\x9B2J\\xC2\\x85b\xC2\xA0'"},
                    // A byte-order mark in a line would hide before the text.
                    QuoteCase{"invisible_characters_escaped",
                              "\xEF\xBB\xBF" "01\xE2\x80\x8B" "1\xE2\x80\xAE" "x\xE2\x81\xA6" "y\xE2\x80\xA8" "z\xE2\x80\x94",
                              64,
                              "'\\xEF\\xBB\\xBF01\\xE2\\x80\\x8B1\\xE2\\x80\\xAEx\\xE2\\x81\\xA6y\\xE2\\x80\\xA8z\xE2\x80\x94'"},
                    QuoteCase{"latin1_escaped", "caf\xE9", 64, "'caf\\xE9'"},
                    QuoteCase{"overlong_escaped", "\xC0\xAF", 64, "'\\xC0\\xAF'"},
                    // "/" and U+07FF written in three bytes.
                    QuoteCase{"overlong_3_byte_escaped", "\xE0\x80\xAF" "a\xE0\x9F\xBF", 64,
                              "'\\xE0\\x80\\xAFa\\xE0\\x9F\\xBF'"},
                    QuoteCase{"cut_with_length", "abcdefgh", 3, "'abc...' (8 bytes)"},
                    QuoteCase{"cut_before_a_split_character", "ab\xC3\xA9z", 3, "'ab...' (5 bytes)"},
                    QuoteCase{"at_the_limit_not_cut", "abc", 3, "'abc'"}),
    test_names::ByWhat());

TEST(QuotedPath, ALongNameKeepsBothEndsAndItsLength) {
    const std::string name = std::string(600, 'a') + "\n" + std::string(399, 'b') + "image.fs";
    const std::string shown = util::quotedPath(name);
    EXPECT_EQ(shown, "'" + std::string(256, 'a') + "..." + std::string(248, 'b') + "image.fs' (1008 bytes)");
    EXPECT_EQ(util::quotedPath(std::string(512, 'x')), "'" + std::string(512, 'x') + "'");
}

TEST(QuotedPath, TheKeptEndStartsOnACharacter) {
    // 2-byte characters put the cut at 256 bytes from the end inside one.
    std::string name = std::string(300, 'a');
    for (int i = 0; i < 150; ++i)
        name += "\xC3\xA9";
    name += "z";
    const std::string shown = util::quotedPath(name);
    std::string tail;
    for (int i = 0; i < 127; ++i)
        tail += "\xC3\xA9";
    EXPECT_EQ(shown, "'" + std::string(256, 'a') + "..." + tail + "z' (601 bytes)");
}

}  // namespace
