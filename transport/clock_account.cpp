#include "transport/clock_account.h"

#include "transport/assp_mode.h"

#include <algorithm>

namespace assp_mode {

// ---------------------------------------------------------------------------
// StreamTally

namespace {
// COMMAND_SET in the form the counting loop wants: clocks = mult x (count),
// count = (operand 2 & hiMask) << 8 | operand 1, plus one.
struct FastShape {
    uint8_t head;
    uint8_t mult;
    uint8_t hiMask;
    bool captures;
    bool data;  // `count` data bytes follow the head
};
constexpr std::array<FastShape, 256> FAST = [] {
    std::array<FastShape, 256> t{};
    for (size_t op = 0; op < 256; ++op) {
        const CommandShape &c = COMMAND_SET[op];
        using K = CommandShape::Clocks;
        t[op].head = c.head;
        t[op].mult = c.clocks == K::None ? 0 : (c.clocks == K::Bytes || c.clocks == K::Bytes16) ? 8 : 1;
        t[op].hiMask = (c.clocks == K::Run || c.clocks == K::Bytes16) ? 0xFF : 0;
        t[op].captures = c.captures;
        t[op].data = c.clocks == K::Bytes || c.clocks == K::Bytes16;
    }
    return t;
}();
constexpr size_t LONGEST_HEAD = 4;
}  // namespace

void StreamTally::add(const uint8_t *p, size_t n) {
    const uint8_t *const end = p + n;
    // Kept in locals: the compiler cannot tell the members from the bytes.
    uint64_t clocks = clocks_, captured = captured_, lastCapture = lastCapture_;
    uint64_t skip = skip_;
    uint8_t have = have_;
    auto command = [&](const uint8_t *h) {  // three bytes readable at h
        const FastShape f = FAST[h[0]];
        const uint32_t count = ((h[2] & f.hiMask) << 8 | h[1]) + 1u;
        const uint64_t c = static_cast<uint64_t>(f.mult) * count;
        clocks += c;
        if (f.captures) {
            captured += c;
            lastCapture = clocks;
        }
        if (f.data)
            skip = count;
        return f.head;
    };
    auto skipData = [&] {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(skip, static_cast<uint64_t>(end - p)));
        skip -= k;
        p += k;
    };
    auto headByte = [&] {  // a head cut between pieces, gathered until whole
        if (have < head_.size())
            head_[have] = *p;
        ++have;
        ++p;
        if (have == FAST[head_[0]].head) {
            for (size_t k = have; k < head_.size(); ++k)
                head_[k] = 0;
            have = 0;
            command(head_.data());
        }
    };
    // What the last piece left unfinished.
    while (have && p < end)
        headByte();
    skipData();
    // Whole heads: counted in place, their data skipped.
    while (static_cast<size_t>(end - p) >= LONGEST_HEAD) {
        p += command(p);
        if (skip)
            skipData();
    }
    // The last bytes, where a head may go on in the next piece.
    while (p < end) {
        if (skip)
            skipData();
        else
            headByte();
    }
    clocks_ = clocks;
    captured_ = captured;
    lastCapture_ = lastCapture;
    skip_ = static_cast<uint32_t>(skip);
    have_ = have;
}

// ---------------------------------------------------------------------------
// ClockAccount

void ClockAccount::mark(const StreamTally &counted, unsigned divisor) {
    marks_.emplace_back(counted.capturedBits(), ticks_ + (counted.clocksToLastCapture() - written_.clocks()) * divisor);
}

void ClockAccount::read(uint64_t bytes) {
    const uint64_t whole = written_.capturedBits() / 8 * 8;
    readBits_ = std::min(readBits_ + 8 * bytes, whole);
    while (!marks_.empty() && marks_.front().first <= readBits_) {
        settled_ = std::max(settled_, marks_.front().second);
        marks_.pop_front();
    }
}

}  // namespace assp_mode
