#include "common/console.h"
#include "common/sleeper.h"
#include "common/textlines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct SplitCase {
    const char *name;
    std::string text;
    std::vector<std::string> lines;
};

TEST(TextLines, SplitsOnEveryLineEnd) {
    const SplitCase cases[] = {
        {"empty", "", {}},
        {"no end", "abc", {"abc"}},
        {"lf", "a\nb\n", {"a", "b"}},
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"lone cr", "a\rb\r", {"a", "b"}},
        {"mixed", "a\r\n\rb\nc", {"a", "", "b", "c"}},
        {"blank lines kept", "\n\n", {"", ""}},
        {"cr then lf pair split across", "a\r\r\nb", {"a", "", "b"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> got;
        // The pieces are copied into strings so that they compare with the expected vector.
        for (auto l : util::splitLines(c.text))
            got.emplace_back(l);
        EXPECT_EQ(got, c.lines) << c.name;
    }
}

TEST(TextLines, WalkerGivesTheSameLinesAsSplitLines) {
    std::mt19937 rng(7);
    const char alphabet[] = {'a', '\n', '\r', ' ', '0'};
    for (int n = 0; n < 2000; ++n) {
        std::string text;
        const std::size_t len = rng() % 24;
        for (std::size_t i = 0; i < len; ++i)
            text.push_back(alphabet[rng() % 5]);
        std::vector<std::string> want, got;
        for (auto l : util::splitLines(text))
            want.emplace_back(l);
        util::forEachLine(text, [&](std::string_view l) { got.emplace_back(l); });
        ASSERT_EQ(got, want) << testing::PrintToString(text);
    }
}

TEST(TextLines, StripRemovesAsciiWhiteSpaceOnly) {
    EXPECT_EQ(util::strip(" \t\v\f\r\nab c \r\n"), "ab c");
    EXPECT_EQ(util::strip("   "), "");
    EXPECT_EQ(util::strip("\xc2\xa0x"), "\xc2\xa0x");  // no-break space is not ASCII white space
}

TEST(Console, CaptureCollectsLinesAndNests) {
    util::ConsoleCapture outer;
    util::console("one");
    {
        util::ConsoleCapture inner;
        util::console("two");
        EXPECT_EQ(inner.lines(), std::vector<std::string>{"two"});
    }
    util::console("three");
    EXPECT_EQ(outer.lines(), (std::vector<std::string>{"one", "three"}));
}

TEST(Sleeper, TestSleeperReplacesRealSleep) {
    double total = 0;
    auto old = util::setSleeperForTesting([&](double s) { total += s; });
    util::sleepSeconds(0.5);
    util::sleepSeconds(100);
    // The lambda refers to total, so it must be uninstalled before total goes out of scope.
    util::setSleeperForTesting(old);
    EXPECT_DOUBLE_EQ(total, 100.5);
}

}  // namespace
