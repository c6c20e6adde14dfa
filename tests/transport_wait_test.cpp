// What the transport counts of the command stream (clocks, captured bits),
// the cable time it is owed, and the bounds of its waits built on that.
#include "tests/transport_test_util.h"

#include "common/errors.h"
#include "common/sleeper.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cmath>
#include <string>
#include <utility>

namespace {

using namespace transport_test;
using assp_mode::StreamTally;
using sim::BusEvent;
using testing::HasSubstr;

// ---------------------------------------------------------------------------
// Counting the stream

std::string repeated(const std::string &piece, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i)
        s += piece;
    return s;
}

struct TallyCase {
    const char *name;
    std::string stream;
    uint64_t clocks;
    uint64_t captured;
    uint64_t toLastCapture;
};

class Tally : public testing::TestWithParam<TallyCase> {};

TEST_P(Tally, ClocksAndCapturesWholeOrInAnyPieces) {
    const auto &c = GetParam();
    const Bytes b = hx(c.stream);
    for (size_t piece : {b.size(), size_t{1}, size_t{2}, size_t{5}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        StreamTally t;
        for (size_t i = 0; i < b.size(); i += piece)
            t.add(b.data() + i, std::min(piece, b.size() - i));
        EXPECT_EQ(t.clocks(), c.clocks);
        EXPECT_EQ(t.capturedBits(), c.captured);
        EXPECT_EQ(t.clocksToLastCapture(), c.toLastCapture);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Tally,
    testing::Values(
        TallyCase{"pins_divisor_flush_prefix", "20 07 00 AB 2D 8B BB F0 00 00", 0, 0, 0},
        TallyCase{"tms", "5B 06 7F 5B 00 00", 8, 0, 0},
        TallyCase{"tms_read", "5C 02 01", 3, 3, 3},
        TallyCase{"bit_shifts", "6B 06 AA 6D 00 80", 8, 0, 0},
        TallyCase{"bit_shifts_read", "6C 06 AA 6E 03 80", 11, 11, 11},
        TallyCase{"byte_shift", "7B 02 11 22 33 7D 00 44", 32, 0, 0},
        TallyCase{"byte_shift_read_data_that_looks_like_commands", "7C 02 9B FF FF 7E 00 9B", 32, 32, 32},
        TallyCase{"len16_read", "31 01 00 AA BB", 16, 16, 16},
        // 257 data bytes that look like clock runs: the high count byte counts.
        TallyCase{"len16_read_high_count", "31 00 01 " + repeated("9B ", 257) + "9B 00 00", 8 * 257 + 1, 8 * 257, 8 * 257},
        TallyCase{"clock_runs", "9B 00 00 9B FF FF 9B 0F 27", 1 + 65536 + 10000, 0, 0},
        TallyCase{"capture_then_run", "5B 02 01 7C 02 00 00 00 6C 06 00 5C 00 01 5B 01 01 9B FF FF",
                  3 + 24 + 7 + 1 + 2 + 65536, 32, 3 + 24 + 7 + 1}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The time owed

// The host's clock is `hostTime` here, still unless a test moves it or lets
// it run: the host is not seen to wait while the cable clocks, so the
// account shows the clocks alone, not the cap of when they would be done.
class Owed : public SimFixture {
protected:
    Owed() : busClock_(util::setMonotonicForTesting([this] { return hostTime; })) {}
    ~Owed() override { letTimeRun(); }
    // The host's clock is the bus's virtual time again.
    void letTimeRun() {
        if (busClock_)
            util::setMonotonicForTesting(std::exchange(busClock_, nullptr));
    }
    void send(const char *bytes) {
        usb.send_buffer.append(hx(bytes));
        usb._write();
    }
    // 62 runs of 65536 clocks (3.05 s at 750 ns), then `tail`, in one write.
    void writeLongRuns(const Bytes &tail = {}) {
        Bytes runs;
        for (int i = 0; i < 62; ++i)
            runs.insert(runs.end(), {0x9B, 0xFF, 0xFF});
        runs.insert(runs.end(), tail.begin(), tail.end());
        usb.send_buffer.extend(runs.data(), runs.size());
        usb._write();
    }
    static constexpr double CLOCK = 750e-9;
    static constexpr double RUN = 65536 * CLOCK;  // 9B FF FF at divisor 45
    double hostTime = 0;

private:
    util::MonotonicClock busClock_;
};

TEST_F(Owed, WrittenClocksAreOwedUntilTheBytesAfterThemAreRead) {
    auto c = openOne();
    usb.period = 750;
    // The open's TAP reset: 8 clocks, never followed by a capture.
    EXPECT_NEAR(usb.cableTimeOwed(), 8 * CLOCK, 1e-12);
    send("9B FF FF 9B FF FF");
    EXPECT_NEAR(usb.cableTimeOwed(), (8 + 2 * 65536) * CLOCK, 1e-12);
    // A capture, then another run: reading the byte settles what came
    // before it, not the run after it.
    send("7C 00 00 9B 0F 27");
    EXPECT_NEAR(usb.cableTimeOwed(), (8 + 2 * 65536 + 8 + 10000) * CLOCK, 1e-12);
    EXPECT_EQ(usb._read(1, 0).data().size(), 1u);
    EXPECT_NEAR(usb.cableTimeOwed(), 10000 * CLOCK, 1e-12);
    EXPECT_EQ(c->errorsText(), "");
}

TEST_F(Owed, APartReadSettlesOnlyTransfersWhoseCapturesAreAllRead) {
    openOne();
    send("7C 00 00");
    send("9B FF FF 7C 00 00");
    EXPECT_EQ(usb._read(1, 0).data().size(), 1u);  // the first transfer's byte
    EXPECT_NEAR(usb.cableTimeOwed(), (65536 + 8) * CLOCK, 1e-12);
    EXPECT_EQ(usb._read(1, 0).data().size(), 1u);
    EXPECT_NEAR(usb.cableTimeOwed(), 0, 1e-12);
}

TEST_F(Owed, ADrainSettlesAndOpeningStartsAfresh) {
    auto c = openOne();
    send("9B FF FF 7C 00 00");
    usb.clearUSBBuffer();
    EXPECT_NEAR(usb.cableTimeOwed(), 0, 1e-12);
    console.clear();
    send("9B FF FF 9B FF FF");
    c->queueReadback(hx("01 02"));  // stale bytes no command of this session captured
    ASSERT_TRUE(usb.open_device());
    EXPECT_NEAR(usb.cableTimeOwed(), 8 * CLOCK, 1e-12);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"_x: 01 02"});
}

TEST_F(Owed, StaleBytesReadDoNotSettleClocksStillToRun) {
    auto c = openOne();
    send("9B FF FF");
    c->queueReadback(hx("01"));
    EXPECT_EQ(usb._read(1, 0).data(), hx("01"));
    EXPECT_NEAR(usb.cableTimeOwed(), (8 + 65536) * CLOCK, 1e-12);
}

TEST_F(Owed, StrayBytesBeyondWhatWasCapturedNeverSettleLaterClocks) {
    auto c = openOne();
    // A stray byte before anything was captured, then two more than the
    // capture asked for.
    c->queueReadback(hx("EE"));
    EXPECT_EQ(usb._read(1, 0).data(), hx("EE"));
    send("7C 00 00");
    c->queueReadback(hx("EE EE"));
    EXPECT_EQ(usb._read(3, 0).data().size(), 3u);
    EXPECT_NEAR(usb.cableTimeOwed(), 0, 1e-12);
    // Two runs, each with a capture behind it: the first one's byte read
    // settles its run, not the second's.
    send("9B FF FF 7C 00 00");
    send("9B FF FF 7C 00 00");
    EXPECT_EQ(usb._read(1, 0).data().size(), 1u);
    EXPECT_NEAR(usb.cableTimeOwed(), RUN + 8 * CLOCK, 1e-12);
    EXPECT_EQ(c->errorsText(), "");
}

// Three runs in one write, the cable taking only part of each transfer.
struct ShortCase {
    const char *name;
    size_t taken;  // bytes the cable takes of a cut transfer
    size_t times;  // transfers cut (0: every one)
    size_t transfers;
};

class OwedShort : public Owed, public testing::WithParamInterface<ShortCase> {};

TEST_P(OwedShort, TheRestOfAWriteTakenInPartIsOwedOnce) {
    const ShortCase &k = GetParam();
    auto c = openOne();
    c->addFault(shortOut(0x02, 0, k.taken, k.times));
    send("9B FF FF 9B FF FF 9B FF FF");
    EXPECT_EQ(transfers(0x02).size(), k.transfers);
    EXPECT_NEAR(usb.cableTimeOwed(), 8 * CLOCK + 3 * RUN, 1e-12);
    EXPECT_EQ(c->tckCount(), 8 + 3 * 65536u);
    EXPECT_EQ(c->errorsText(), "");
}

INSTANTIATE_TEST_SUITE_P(Cuts, OwedShort,
                         testing::Values(ShortCase{"AfterTheFirstRun", 3, 1, 2},
                                         ShortCase{"InsideTheSecondRun", 4, 1, 2},
                                         ShortCase{"EveryTransferOneByte", 1, 0, 9}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Owed, AWriteThatFailedBeforeAnyByteWentLeavesNothingOwed) {
    for (auto status : {sim::Status::Timeout, sim::Status::Io, sim::Status::Pipe, sim::Status::NoDevice}) {
        SCOPED_TRACE(sim::statusName(status));
        auto c = openOne();
        const uint64_t tck0 = c->tckCount();
        c->failNextOut(0x02, status);
        EXPECT_THROW(send("9B FF FF 9B FF FF"), util::UsbError);
        EXPECT_NEAR(usb.cableTimeOwed(), 8 * CLOCK, 1e-12);
        usb.send_buffer.clear();
        send("9B 0F 27");
        EXPECT_NEAR(usb.cableTimeOwed(), (8 + 10000) * CLOCK, 1e-12);
        EXPECT_EQ(c->tckCount() - tck0, 10000u);
    }
}

TEST_F(Owed, TheTimeOwedEndsWhenACableAtItsRateWouldBeDoneWithEverythingWritten) {
    openOne();  // its 8 clocks of TAP reset at 0 s
    hostTime = 10;
    send("9B FF FF");
    hostTime = 10.02;  // 20 ms of the run have passed
    EXPECT_NEAR(usb.cableTimeOwed(), RUN - 0.02, 1e-9);
    // Written before the first is done: it follows the first's end.
    send("9B FF FF");
    EXPECT_NEAR(usb.cableTimeOwed(), 2 * RUN - 0.02, 1e-9);
    hostTime = 11;
    EXPECT_NEAR(usb.cableTimeOwed(), 0, 1e-12);
    // Written after that: from its own moment.
    send("9B FF FF");
    EXPECT_NEAR(usb.cableTimeOwed(), RUN, 1e-9);
}

TEST_F(Owed, ClocksAreOwedAtTheRateOfTheDivisorTheyWentAt) {
    openOne();
    usb.set_frequency(120);  // 2 us a clock
    send("9B FF FF");
    usb.set_frequency(9);  // 150 ns
    send("9B 0F 27");
    EXPECT_NEAR(usb.cableTimeOwed(), 8 * CLOCK + 65536 * 2e-6 + 10000 * 150e-9, 1e-12);
    // A capture at 9 settles everything before it, whatever its rate.
    send("7C 00 00 9B FF FF");
    EXPECT_EQ(usb._read(1, 0).data().size(), 1u);
    EXPECT_NEAR(usb.cableTimeOwed(), 65536 * 150e-9, 1e-12);
}

// ---------------------------------------------------------------------------
// Bounds

TEST_F(Owed, EachWriteOfTheStreamHasTheBaseBoundPlusTheClocksAheadOfItsLastByte) {
    openOne();
    const auto old = assp_mode::setReadWaitLimitForTesting(std::chrono::seconds(2));
    // 3.05 s of clocks, this transfer's own.
    writeLongRuns();
    send("8B");
    assp_mode::setReadWaitLimitForTesting(old);
    const auto outs = transfers(0x02);
    ASSERT_EQ(outs.size(), 2u);
    const unsigned owedMs = static_cast<unsigned>(std::ceil((8 + 62 * 65536) * CLOCK * 1000));
    EXPECT_EQ(outs[0].timeoutMs, std::optional<unsigned>(2000 + owedMs));
    EXPECT_EQ(outs[1].timeoutMs, std::optional<unsigned>(2000 + owedMs));
    // UID commands keep their own time-outs: no clocks go there.
    EXPECT_EQ(usb.getUid().size(), 8u);
    EXPECT_EQ(transfers(0x03).at(0).timeoutMs, std::optional<unsigned>(1000));
}

TEST_F(Owed, AWriteThatTimesOutSaysWhatItsBoundWasMadeOf) {
    auto c = openOne();
    const auto old = assp_mode::setReadWaitLimitForTesting(std::chrono::seconds(2));
    writeLongRuns();
    c->failNextOut(0x02, sim::Status::Timeout);
    try {
        send("8B");
        ADD_FAILURE() << "no error";
    } catch (const util::UsbError &e) {
        EXPECT_EQ(e.kind, util::UsbError::Kind::Timeout);
        EXPECT_THAT(e.what(), HasSubstr("timed out after 5048 ms (5.0 s: 2.0 s, plus 3.0 s of clocks queued ahead)"));
    }
    assp_mode::setReadWaitLimitForTesting(old);
}

TEST_F(Owed, TheLaterPartsOfAWriteTakenInPartShareTheFirstPartsBound) {
    letTimeRun();  // the host waits for the clocks, as without a latency model
    auto c = openOne();
    const auto old = assp_mode::setReadWaitLimitForTesting(std::chrono::seconds(2));
    c->addFault(shortOut(0x02, 0, 3, 0));  // one run per transfer, 49 ms each
    send("9B FF FF 9B FF FF 9B FF FF 9B FF FF");
    assp_mode::setReadWaitLimitForTesting(old);
    const auto outs = transfers(0x02);
    ASSERT_EQ(outs.size(), 4u);
    EXPECT_EQ(outs[0].timeoutMs, std::optional<unsigned>(2000 + static_cast<unsigned>(std::ceil(4 * RUN * 1000))));
    // Each later part has what is left of one bound from the first part's
    // return, so all end together.
    const double end = outs[1].time + 2.0 + 4 * RUN;
    for (size_t k = 1; k < outs.size(); ++k) {
        ASSERT_TRUE(outs[k].timeoutMs);
        EXPECT_NEAR(outs[k].time + *outs[k].timeoutMs / 1000.0, end, 1e-3) << k;
    }
}

TEST_F(Owed, AReadWaitsTheBaseBoundPlusTheTimeOwedInVirtualTime) {
    letTimeRun();
    auto c = openOne();
    sim->setLatency(sim::LatencyModel{});
    const auto old = assp_mode::setReadWaitLimitForTesting(std::chrono::seconds(2));
    writeLongRuns({0x7C, 0x00, 0x5A});
    c->setCountLimit(0);  // a cable that never shows what it captured
    const double t0 = sim->now();
    const double owed = usb.cableTimeOwed();
    try {
        usb._read(1);
        ADD_FAILURE() << "no error";
    } catch (const util::UsbError &e) {
        EXPECT_EQ(e.kind, util::UsbError::Kind::Timeout);
        EXPECT_THAT(e.what(), HasSubstr("_read: waited 5.0 s: 2.0 s, plus 3.0 s of clocks queued ahead, for the count of "
                                        "1 read-back bytes, the cable holds 0"));
    }
    // Within the bound and one poll (at most 50 ms) of it.
    EXPECT_GE(sim->now() - t0, 2.0 + owed);
    EXPECT_LT(sim->now() - t0, 2.0 + owed + 0.06);
    assp_mode::setReadWaitLimitForTesting(old);
}

}  // namespace
