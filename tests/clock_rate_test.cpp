// The waits the flows give in time, at the clock rates the divisor sets
// (TCK = 60 MHz / divisor), on a cable that clocks in real time (the
// simulator's latency model, in virtual time): each lasts at least its time
// on the cable, and the time the transport counts owed for it is the
// cable's own.
#include "tests/jtag_test_util.h"
#include "tests/svf_test_util.h"

#include "sim/embedded_flash.h"
#include "svf/svf_player.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace jtag_test;
using assp_mode::SvfPlayer;

enum class Wait { Runtest, SramErase, FlashErase };

struct RateCase {
    const char *name;
    Wait wait;
    int divisor;
    double seconds;  // the time the flow asks for
};

class WaitAtRate : public testing::TestWithParam<RateCase> {
protected:
    WaitAtRate() {
        flash = sim::EmbeddedFlash::attach(*b.fpga);
        b.open();
        b.sim->setLatency(sim::LatencyModel{});
        assp_mode::setReadWaitLimitForTesting(std::chrono::seconds(2));  // the bus restores its own
    }
    // The longest clock run the cable saw: the wait.
    const sim::JtagEvent &longestRun() const {
        const sim::JtagEvent *run = nullptr;
        for (const auto &e : b.cable->events())
            if (e.kind == sim::JtagEvent::Kind::Tck && (!run || e.value > run->value))
                run = &e;
        EXPECT_NE(run, nullptr);
        return *run;
    }
    // The bus log's entry for the command-stream transfer the cable numbered `number`.
    const sim::BusEvent &streamTransfer(size_t number) const {
        size_t k = 0;
        for (const auto &t : b.cable->transcript()) {
            if (t.number == number)
                break;
            k += t.out && t.endpoint == assp_mode::EP_COMMAND_OUT;
        }
        for (const auto &e : b.sim->log())
            if (e.kind == sim::BusEvent::Kind::Out && e.endpoint == assp_mode::EP_COMMAND_OUT && k-- == 0)
                return e;
        ADD_FAILURE() << "no transfer " << number;
        return b.sim->log().back();
    }

    Bench<SvfPlayer> b;
    std::shared_ptr<sim::EmbeddedFlash> flash;
    svf_test::SvfFiles files;
};

TEST_P(WaitAtRate, LastsItsTimeOnTheCableAndIsOwedAtTheCablesRate) {
    const RateCase &c = GetParam();
    b.engine.set_frequency(c.divisor);
    EXPECT_EQ(b.cable->divisor(), static_cast<unsigned>(c.divisor));
    switch (c.wait) {
    case Wait::Runtest:
        b.engine.play(files.write("RUNTEST 1.0E+00 SEC;\n"));
        break;
    case Wait::SramErase:
        b.engine.reconfigSRAM();
        EXPECT_EQ(b.fpga->sramErases(), 1u);
        break;
    case Wait::FlashErase:
        EXPECT_TRUE(b.engine.jtag_ef_erase_tsmc());
        EXPECT_EQ(flash->erases(), 1u);
        break;
    }
    const sim::JtagEvent &run = longestRun();
    // Never short of the time asked; longer only by rounding to whole clocks
    // of whole-ns periods.
    const double took = run.to - run.from;
    EXPECT_GE(took, c.seconds - 1e-12);
    EXPECT_LT(took, c.seconds * 1.01);
    EXPECT_NEAR(took, static_cast<double>(run.value) * c.divisor / 60e6, 1e-12);
    // The write that carried it was bounded by the cable time still ahead
    // of its end (to the millisecond the time-out is given in).
    const sim::BusEvent &write = streamTransfer(run.transfer);
    ASSERT_TRUE(write.timeoutMs);
    const double owedMs = *write.timeoutMs - 2000.0;
    EXPECT_NEAR(owedMs, (run.to - write.time) * 1000, 1.5);
    b.expectClean();
}

INSTANTIATE_TEST_SUITE_P(
    Waits, WaitAtRate,
    testing::Values(RateCase{"Runtest1sAt9", Wait::Runtest, 9, 1.0}, RateCase{"Runtest1sAt10", Wait::Runtest, 10, 1.0},
                    RateCase{"Runtest1sAt45", Wait::Runtest, 45, 1.0},
                    RateCase{"Runtest1sAt120", Wait::Runtest, 120, 1.0},
                    RateCase{"SramEraseAt9", Wait::SramErase, 9, 6e-3},
                    RateCase{"SramEraseAt10", Wait::SramErase, 10, 6e-3},
                    RateCase{"SramEraseAt45", Wait::SramErase, 45, 6e-3},
                    RateCase{"SramEraseAt120", Wait::SramErase, 120, 6e-3},
                    RateCase{"FlashEraseAt9", Wait::FlashErase, 9, 0.15},
                    RateCase{"FlashEraseAt10", Wait::FlashErase, 10, 0.15},
                    RateCase{"FlashEraseAt45", Wait::FlashErase, 45, 0.15},
                    RateCase{"FlashEraseAt120", Wait::FlashErase, 120, 0.15}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
