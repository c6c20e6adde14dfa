#pragma once
// What the cable is asked to clock, and the TCK time it is still owed: the
// counter of the command stream and the account the transport's waits are
// bounded by.
#include "transport/usb_backend.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace assp_mode {

// The cable's base clock: TCK = TCK_BASE_HZ / divisor.
inline constexpr uint32_t TCK_BASE_HZ = 60'000'000;

// Counts what a command stream asks of the cable, from its bytes in order
// and in pieces of any size (a command may go on in the next piece).
class StreamTally {
public:
    void add(const uint8_t *data, size_t n);
    void add(const Bytes &data) { add(data.data(), data.size()); }
    uint64_t clocks() const { return clocks_; }
    uint64_t capturedBits() const { return captured_; }
    // The clocks up to the end of the last command that captured TDO.
    uint64_t clocksToLastCapture() const { return lastCapture_; }

private:
    uint64_t clocks_ = 0;
    uint64_t captured_ = 0;
    uint64_t lastCapture_ = 0;
    uint32_t skip_ = 0;  // data bytes of a byte shift still to come
    std::array<uint8_t, 3> head_{};
    uint8_t have_ = 0;
};

// The TCK time handed to a cable and not yet seen done. Time is kept in
// ticks of the cable's 60 MHz base clock: a TCK clock at divisor D lasts D
// ticks, so clocks sent at different divisors add up exactly.
class ClockAccount {
public:
    static constexpr double TICKS_PER_SECOND = TCK_BASE_HZ;
    static constexpr double SECONDS_PER_TICK = 1 / TICKS_PER_SECOND;

    // The stream as counted so far.
    const StreamTally &written() const { return written_; }
    // The ticks of what `more` adds to written(), at `divisor`.
    uint64_t ticksOf(const StreamTally &more, unsigned divisor) const {
        return (more.clocks() - written_.clocks()) * divisor;
    }
    // Takes `counted` as written() (it went on from it with bytes that went
    // to the cable), their clocks at `divisor`, sent by a write that began
    // at `moment`.
    void wrote(const StreamTally &counted, unsigned divisor, double moment) {
        const uint64_t ticks = ticksOf(counted, divisor);
        if (counted.capturedBits() != written_.capturedBits())
            mark(counted, divisor);
        ticks_ += ticks;
        doneBy_ = (doneBy_ > moment ? doneBy_ : moment) + static_cast<double>(ticks) * SECONDS_PER_TICK;
        written_ = counted;
    }
    // Read-back bytes read (or drained): settles every transfer whose
    // captured bits are all read, their reading shows what came before them
    // has run. Never past the bits captured, so stray bytes settle nothing.
    void read(uint64_t bytes);
    // The ticks owed at `now`: written and not seen done, and never past the
    // moment a cable clocking at its rate would be done with everything
    // written (the clocks the host has waited through have run).
    uint64_t owedTicks(double now) const {
        const uint64_t unsettled = ticks_ > settled_ ? ticks_ - settled_ : 0;
        // To the nearest tick: the sums of seconds behind it are not exact.
        const double left = (doneBy_ - now) * TICKS_PER_SECOND + 0.5;
        if (!(left >= 1))
            return 0;
        return left < static_cast<double>(unsettled) ? static_cast<uint64_t>(left) : unsettled;
    }
    double owedSeconds(double now) const { return static_cast<double>(owedTicks(now)) / TICKS_PER_SECOND; }

private:
    // A mark for the transfer that captured, before written_ takes `counted`.
    void mark(const StreamTally &counted, unsigned divisor);

    StreamTally written_;
    uint64_t ticks_ = 0;     // of everything written
    uint64_t settled_ = 0;   // of it, seen done
    uint64_t readBits_ = 0;  // captured bits read back (or drained)
    // When a cable clocking at its rate would be done: each write's moment
    // plus its ticks, never before the end of the one before.
    double doneBy_ = 0;
    // After each transfer that captured: the captured bits written by then,
    // and the ticks up to the last of them.
    std::deque<std::pair<uint64_t, uint64_t>> marks_;
};

}  // namespace assp_mode
