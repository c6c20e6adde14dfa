// The engine's flows on a cable that clocks in real time (the simulator's
// latency model with its 4 KiB command buffer, in virtual time): SRAM
// loading, the embedded-flash erase and the firmware flow.
#include "tests/jtag_ef_test_util.h"

#include "catalogue/messages.h"

#include <algorithm>

namespace {

using namespace jtag_ef_test;

constexpr double CLOCK = 750e-9;

// The longest time-out the engine gave a write of the command stream.
unsigned longestWriteTimeout(const sim::SimBus &bus) {
    unsigned most = 0;
    for (const auto &e : bus.log())
        if (e.kind == sim::BusEvent::Kind::Out && e.endpoint == assp_mode::EP_COMMAND_OUT && e.timeoutMs)
            most = std::max(most, *e.timeoutMs);
    return most;
}

class RealTime : public files_test::FilesFixture {};

TEST_F(RealTime, FastProgramOfA14MBImageLoadsItAtTheClockRate) {
    const Bytes image = files_test::sequence(1400 * 1024, 3, 7);
    const std::string file = write("image.bin", image);
    Bench<> b;
    b.open();
    b.sim->setLatency(sim::LatencyModel{});
    b.cable->setRecordData(false);
    assp_mode::setReadWaitLimitForTesting(std::chrono::seconds(2));  // the bus restores its own
    const double t0 = b.sim->now();
    b.engine.fast_program(file);
    const double took = b.sim->now() - t0;
    EXPECT_EQ(b.fpga->sramImage(), image);
    EXPECT_EQ(b.fpga->sramLoads(), 1u);
    EXPECT_EQ(b.fpga->design(), sim::Design::User);
    // The image's clocks and the flow's pauses (0.1 s, 1 s), and little else.
    const double wire = static_cast<double>(image.size()) * 8 * CLOCK;
    EXPECT_GE(took, wire + 1.1);
    EXPECT_LT(took, wire * 1.01 + 1.1);
    // Nothing was read until the end, yet no write's bound counted the
    // clocks the host had waited through: each had the base bound plus the
    // page or two the cable still held (1.5 ms a page), and none cut it off.
    EXPECT_GT(longestWriteTimeout(b.sim.bus()), 2000u);
    EXPECT_LT(longestWriteTimeout(b.sim.bus()), 2010u);
    b.expectClean();
}

TEST(RealTimeEf, TheEraseRunsItsClocksBeforeAnythingElseReachesTheFlash) {
    FlashBench b(sim::EmbeddedFlashConfig{});
    b.sim->setLatency(sim::LatencyModel{});
    assp_mode::setReadWaitLimitForTesting(std::chrono::seconds(2));
    const double t0 = b.sim->now();
    EXPECT_TRUE(b.engine.jtag_ef_erase_tsmc());
    EXPECT_EQ(b.flash->erases(), 1u);
    EXPECT_EQ(b.flash->row(0), Bytes(256, 0xFF));
    // 200,000 clocks of erase (150 ms), SRAM erase 8,000, pauses 0.1 s and 1 s.
    EXPECT_GE(b.sim->clock().cableDoneAt() - t0, (200000 + 8000) * CLOCK);
    EXPECT_GE(b.sim->now() - t0, 1.1);
    b.expectClean();
}

class RealTimeEfFlow : public files_test::FilesFixture {};

TEST_F(RealTimeEfFlow, FirmwareFlowErasesProgramsAndVerifies) {
    const Bytes image = files_test::sequence(2 * 256, 3, 7);
    const std::string imageFile = write("image.bin", image);
    const std::string fw = write("fw.bin", files_test::sequence(3 * 256, 11, 5));
    FlashBench b(sim::EmbeddedFlashConfig{});  // not erased: the flow must erase
    b.sim->setLatency(sim::LatencyModel{});
    assp_mode::setReadWaitLimitForTesting(std::chrono::seconds(2));
    EXPECT_TRUE(b.engine.jtag_ef_prog_mcubin_4C(imageFile, fw));
    EXPECT_EQ(sq::exit_code, sq::EXITCODE::no_error);
    EXPECT_EQ(b.flash->erases(), 1u);
    EXPECT_EQ(b.flash->row(1), Bytes(image.begin() + 256, image.end()));
    EXPECT_EQ(b.flash->wordsRead(), 5u * 64);
    EXPECT_NE(b.fpga->status() & sim::status_bits::DONE_FINAL, 0u);
    EXPECT_EQ(b.reports.messageTexts().front(), "Program and Verify firmware successfully.");
    b.expectClean();
}

}  // namespace
