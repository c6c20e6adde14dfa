// SVF files with long waits on a cable that clocks in real time (the
// simulator's latency model, in virtual time): the reads and writes after a
// long RUNTEST wait for the cable's clocks, and a dead cable still fails
// within the base bound plus the time it was owed.
#include "tests/jtag_test_util.h"
#include "tests/svf_test_util.h"

#include "common/errors.h"
#include "svf/svf_player.h"

#include <gmock/gmock.h>


namespace {

using namespace jtag_test;
using assp_mode::SvfPlayer;
using sim::BusEvent;
using testing::HasSubstr;

constexpr double CLOCK = 750e-9;
constexpr uint64_t DR_FRAME_CLOCKS = 3 + 24 + 7 + 1 + 2;

// A player on a cable with the latency model and the real base bound of
// 2 s. The chain is a loopback (TDO is TDI): the wait is the cable's.
struct RealTime : svf_test::SvfFiles {
    RealTime() {
        b.cable->setTarget(nullptr);
        b.open();
        b.sim->setLatency(sim::LatencyModel{});
        assp_mode::setReadWaitLimitForTesting(std::chrono::seconds(2));  // the bus restores its own
    }
    // When the last count poll that found nothing began, and the first that
    // found the bytes.
    std::pair<double, double> lastEmptyAndFirstCountPolls() const {
        double empty = -1;
        for (const auto &e : b.sim->log()) {
            if (e.kind != BusEvent::Kind::In || e.endpoint != assp_mode::EP_COUNT_IN)
                continue;
            if (e.data != Bytes{0, 0, 0, 0})
                return {empty, e.time};
            empty = e.time;  // a folded entry: its last poll is later still
        }
        return {empty, -1};
    }
    Bench<SvfPlayer> b;
};

struct RunCase {
    const char *name;
    const char *runtest;
    double seconds;
    uint64_t clocks;
};

class LongRun : public testing::TestWithParam<RunCase> {};

TEST_P(LongRun, ThenATdoCheckPassesInTheModelledTime) {
    const RunCase &c = GetParam();
    RealTime w;
    const std::string file = w.write(std::string(c.runtest) + "\nSDR 32 TDI(12345678) TDO(12345678);\n");
    const uint64_t tck0 = w.b.cable->tckCount();
    const double t0 = w.b.sim->now();
    w.b.engine.play(file);
    const double took = w.b.sim->now() - t0;
    EXPECT_NEAR(c.clocks * CLOCK, c.seconds, 1e-9);
    EXPECT_GE(took, c.seconds);
    EXPECT_LT(took, c.seconds + 0.01);
    // The cable ran the whole wait, then the scan, and handed its bits over.
    EXPECT_EQ(w.b.cable->tckCount() - tck0, c.clocks + DR_FRAME_CLOCKS);
    EXPECT_EQ(w.b.events(),
              (std::vector<std::string>{"TCK " + std::to_string(c.clocks), "DR32 in=0x12345678 out=0x12345678"}));
    // The count stayed at nothing far past the base bound, and showed once
    // the clocks before the captured bits had run.
    const auto [empty, shown] = w.lastEmptyAndFirstCountPolls();
    ASSERT_GE(empty, 0);
    EXPECT_GT(shown - t0, c.seconds - 0.06);  // a poll waits at most 50 ms
    EXPECT_GT(shown - t0, 2.0);
    EXPECT_LT(shown - t0, c.seconds);
    EXPECT_EQ(w.b.cable->errorsText(), "");
}

INSTANTIATE_TEST_SUITE_P(Waits, LongRun,
                         testing::Values(RunCase{"Count3s", "RUNTEST 4000000 TCK;", 3.0, 4000000},
                                         RunCase{"Time3s", "RUNTEST 3.0E+00 SEC;", 3.0, 4000000},
                                         RunCase{"Count60s", "RUNTEST 80000000 TCK;", 60.0, 80000000},
                                         RunCase{"Time60s", "RUNTEST 6.0E+01 SEC;", 60.0, 80000000}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LongRunThenScans, MoreThanTheSendThresholdOfScansGoInAsTheCableRunsAndTheCheckPasses) {
    RealTime w;
    std::string text = "RUNTEST 4000000 TCK;\n";
    const size_t scans = SvfPlayer::SEND_AT / 17 + 100;  // a scan without TDO is 17 bytes
    for (size_t i = 0; i < scans; ++i)
        text += "SDR 32 TDI(A5A5A5A5);\n";
    text += "SDR 32 TDI(0F0F0F0F) TDO(0F0F0F0F);\n";
    const double t0 = w.b.sim->now();
    w.b.engine.play(w.write(text));
    const double took = w.b.sim->now() - t0;
    // The big transfer: the run and the scans queued after it.
    const auto &log = w.b.sim->log();
    size_t big = log.size();
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].kind == BusEvent::Kind::Out && log[i].data.size() > SvfPlayer::SEND_AT)
            big = i;
    ASSERT_LT(big + 1, log.size());
    // The cable took it only as its 4 KiB buffer had room: longer than the
    // base bound, within the bound that counts the run.
    EXPECT_GT(log[big + 1].time - log[big].time, 3.0);
    ASSERT_TRUE(log[big].timeoutMs);
    EXPECT_GT(*log[big].timeoutMs, 5000u);
    EXPECT_EQ(log[big].status, sim::Status::Ok);
    size_t dr = 0;
    for (const auto &e : w.b.cable->events())
        dr += e.kind == sim::JtagEvent::Kind::Dr;
    EXPECT_EQ(dr, scans + 1);
    EXPECT_EQ(w.b.events().back(), "DR32 in=0x0F0F0F0F out=0x0F0F0F0F");
    const double wire = (4000000 + (scans + 1) * DR_FRAME_CLOCKS) * CLOCK;
    EXPECT_GE(took, wire);
    EXPECT_LT(took, wire + 0.05);
    EXPECT_EQ(w.b.cable->errorsText(), "");
}

// A cable that never captures: the read fails at the base bound past the
// moment its clocks would have run. After a long run the write went in as
// the cable ran most of it, so the read counts only what was left, not the
// whole run again.
TEST(DeadCable, FailsWithinTheBaseBoundOfWhenItsClocksWouldHaveRun) {
    struct Case {
        const char *what, *svf, *message;
        double end;  // s of cable time from the start
    } cases[] = {
        {"4,000,000 clocks", "RUNTEST 4000000 TCK;\nSDR 32 TDI(00000000) TDO(00000000);\n",
         "_read: waited 5.0 s: 2.0 s, plus 3.0 s of clocks queued ahead, for the count of 4 read-back bytes, the "
         "cable holds 0",
         (8 + 4000000 + DR_FRAME_CLOCKS) * CLOCK},
        {"a ten-minute run", "RUNTEST 6.0E+02 SEC;\nSDR 32 TDI(00000000) TDO(00000000);\n",
         "for the count of 4 read-back bytes, the cable holds 0", (4000000.0 * 200 + DR_FRAME_CLOCKS) * CLOCK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RealTime w;
        w.b.cable->setCountLimit(0);
        const std::string file = w.write(c.svf);
        const double t0 = w.b.sim->now();
        try {
            w.b.engine.play(file);
            ADD_FAILURE() << "no error";
        } catch (const util::UsbError &e) {
            EXPECT_EQ(e.kind, util::UsbError::Kind::Timeout);
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
        EXPECT_GE(w.b.sim->now() - t0, 2.0 + c.end);
        EXPECT_LT(w.b.sim->now() - t0, 2.0 + c.end + 0.06);  // within one poll
    }
}

TEST(DeadCable, OneUnpluggedInTheMiddleOfALongWaitFailsThenWithTheUnplug) {
    RealTime w;
    const std::string file = w.write("RUNTEST 80000000 TCK;\nSDR 32 TDI(00000000) TDO(00000000);\n");
    w.b.cable->disconnectAfter(600);  // about 30 s into the wait, at 50 ms a poll
    const double t0 = w.b.sim->now();
    try {
        w.b.engine.play(file);
        ADD_FAILURE() << "no error";
    } catch (const util::UsbError &e) {
        EXPECT_EQ(e.kind, util::UsbError::Kind::NoDevice) << e.what();
    }
    EXPECT_GT(w.b.sim->now() - t0, 25.0);
    EXPECT_LT(w.b.sim->now() - t0, 35.0);
    EXPECT_FALSE(w.b.cable->connected());
}

// Every transfer of a long wait and its check failing in turn, on the cable
// that clocks in real time.
struct RealTimeWorld : fault_sweep::World {
    explicit RealTimeWorld(const std::string &text) : file(w.write(text)) {}
    sim::SimCable &cable() override { return *w.b.cable; }
    bool flow() override {
        w.b.engine.play(file);
        return true;
    }
    RealTime w;
    std::string file;
};

TEST(RealTimeSweep, EveryFaultOfALongWaitAndItsCheckEndsInAnError) {
    const std::string text = "RUNTEST 3.0E+00 SEC;\nSDR 32 TDI(89ABCDEF) TDO(89ABCDEF);\n";
    auto s = fault_sweep::sweep([&] { return std::make_unique<RealTimeWorld>(text); });
    EXPECT_GT(s.transfers, 2u);
    EXPECT_EQ(s.errors, 2 * s.transfers);
}

}  // namespace
