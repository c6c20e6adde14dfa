#include "common/console.h"
#include "common/sleeper.h"
#include "common/textlines.h"

#include <chrono>
#include <iostream>
#include <thread>

namespace util {

namespace {
ConsoleCapture *g_capture = nullptr;
Sleeper g_sleeper;
MonotonicClock g_clock;
}  // namespace

void console(const std::string &line) {
    if (g_capture) {
        g_capture->lines_.push_back(line);
        return;
    }
    std::cout << line << '\n' << std::flush;
}

void warn(const std::string &line) {
    if (g_capture) {
        g_capture->warnings_.push_back(line);
        return;
    }
    std::cerr << line << '\n' << std::flush;
}

// Captures nest: the newest receives the lines and its destructor reinstates the previous one, so
// destroy them in reverse order.
ConsoleCapture::ConsoleCapture() : previous_(g_capture) { g_capture = this; }
ConsoleCapture::~ConsoleCapture() { g_capture = previous_; }

void sleepSeconds(double seconds) {
    if (g_sleeper) {
        g_sleeper(seconds);
        return;
    }
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Returns the replaced hook for the caller to restore; an empty one brings back real sleeping.
Sleeper setSleeperForTesting(Sleeper sleeper) {
    Sleeper old = std::move(g_sleeper);
    g_sleeper = std::move(sleeper);
    return old;
}

double monotonicSeconds() {
    if (g_clock)
        return g_clock();
    // Counted from an arbitrary epoch, so only differences mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

MonotonicClock setMonotonicForTesting(MonotonicClock clock) {
    MonotonicClock old = std::move(g_clock);
    g_clock = std::move(clock);
    return old;
}

// A final line end adds no empty line: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c == '\n' || c == '\r') {
            out.push_back(text.substr(start, i - start));
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        out.push_back(text.substr(start));
    return out;
}

std::string_view strip(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    size_t b = 0, e = s.size();
    while (b < e && ws(s[b]))
        ++b;
    while (e > b && ws(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

}  // namespace util
