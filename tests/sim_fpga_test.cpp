// The FPGA model's own checks, the latency model and the sink backend.
#include "tests/jtag_test_util.h"

#include "sim/sink.h"

namespace {

using namespace jtag_test;
using assp_mode::TAP;

// A broken sequence, and the violation the model must record for it.
struct BrokenCase {
    const char *name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. A case
    // that needs captured state would not convert to it.
    void (*run)(assp_mode::JTAG &);
    const char *violation;  // a part of the text
};

class BrokenSequence : public testing::TestWithParam<BrokenCase> {};

// Each case gets a fresh bench, so violations do not carry over from one sequence to the next. The
// check is a substring search over the whole violation text, so a case still passes if the
// sequence sets off further violations.
TEST_P(BrokenSequence, IsCaught) {
    Bench<> b;
    b.open();
    GetParam().run(b.engine);
    EXPECT_NE(b.fpga->violationsText().find(GetParam().violation), std::string::npos) << b.fpga->violationsText();
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenSequence,
    testing::Values(
        BrokenCase{"LoadWithoutIscEnable",
                   [](assp_mode::JTAG &j) {
                       // This case leaves out 0x15 and the next one leaves out 0x12. The violation
                       // expected from each names the step it skips, and the load through 0x17 is
                       // the same in both.
                       j.writeInst(0x12);
                       j.writeInst(0x17);
                       j.writeDR(std::vector<int>{1, 2, 3, 4}, false);
                   },
                   "SRAM load without ISC_ENABLE"},
        BrokenCase{"LoadWithoutInitAddress",
                   [](assp_mode::JTAG &j) {
                       j.writeInst(0x15);
                       j.writeInst(0x17);
                       j.writeDR(std::vector<int>{1, 2, 3, 4}, false);
                   },
                   "SRAM load without INIT_ADDRESS"},
        BrokenCase{"EraseCutShort",
                   [](assp_mode::JTAG &j) {
                       j.writeInst(0x15);
                       j.writeInst(0x05);
                       j.writeInst(0x02);
                       // The erase is still running after these 7000 clocks, so the 0x09 that
                       // follows interrupts it. The expected text names that interrupting
                       // instruction.
                       j.run_tck(7000);
                       j.writeInst(0x09);
                   },
                   "SRAM erase cut short by instruction 0x09"},
        BrokenCase{"EraseWithoutIscEnable", [](assp_mode::JTAG &j) { j.writeInst(0x05); }, "ISC_ERASE without ISC_ENABLE"},
        BrokenCase{"ScanStartedOutsideIdle",
                   [](assp_mode::JTAG &j) {
                       // Update-IR straight on to Select-DR-Scan.
                       const Bytes b = hx("5B 03 03 6B 06 11 5B 00 01 5B 02 03 7B 00 00 5B 01 01");
                       // The commands are appended raw, because the path they take through the TAP
                       // states is the thing under test. Nothing reaches the cable until _write.
                       j.send_buffer.extend(b.data(), b.size());
                       j._write();
                   },
                   "scan started from IRUPDATE"},
        BrokenCase{"ClockRunOutsideIdle",
                   [](assp_mode::JTAG &j) {
                       // Leaves the TAP in Shift-DR on purpose. The violation quotes both the
                       // clock count and the state, so changing the 10 below means changing the
                       // expected text.
                       j.moveTAPState(TAP::IDLE, TAP::DRSHIFT);
                       j.run_tck(10);
                   },
                   "clock run of 10 in DRSHIFT"}),
    [](const testing::TestParamInfo<BrokenCase> &i) { return std::string(i.param.name); });

TEST(FpgaModel, IdCodesComeFromTheCatalogue) {
    EXPECT_EQ(sim::FpgaConfig::forDevice("SQ5KS-4C").idcode, 0x0100981Bu);
    EXPECT_EQ(sim::FpgaConfig::forDevice("SQ5K-2").idcode, 0x0120681Bu);
    // An unknown part name throws, and no default configuration is handed back.
    EXPECT_THROW(sim::FpgaConfig::forDevice("no such part"), std::invalid_argument);
}

TEST(FpgaModel, ScriptedAndInjectedStatus) {
    Bench<> b;
    b.open();
    // Scripted values answer one read each, in order, and are returned as given: the first read
    // gives 00000001 and not 00000009, although bit 0x8 is injected. When the script is used up,
    // the model's own status comes back with the injected bit set in it, as in 00011028.
    b.fpga->scriptStatus({0x1, 0x2000});
    b.fpga->injectStatusBits(0x8);
    EXPECT_EQ(b.engine.readStatusRegister().first, "00000001");
    EXPECT_EQ(b.engine.readStatusRegister().first, "00002000");
    EXPECT_EQ(b.engine.readStatusRegister().first, "00011028");
}

TEST(FpgaModel, EveryOtherInstructionIsBypass) {
    Bench<> b;
    b.open();
    b.engine.writeInst(0x00);
    // The bypass register puts a 0 ahead of the data. That 0 arrives first and lands in bit 0, so
    // 32 ones come back as 0xFFFFFFFE.
    EXPECT_EQ(b.engine.writeDR(std::vector<int>{0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFEu);  // one bit of delay
    b.expectClean();
}

// ---------------------------------------------------------------------------
// Latency model

TEST(LatencyModel, TransfersCostMicroframesAndClocksOverlapThem) {
    sim::ScopedSimBus bus;
    auto cable = bus->addCable();
    assp_mode::LibUSB usb;
    ASSERT_TRUE(usb.open_device());
    // The latency is set after the open, and t0 is taken after that, so the transfers of the open
    // do not count in the measured times.
    bus->setLatency(sim::LatencyModel{});
    const double t0 = bus->now();
    // Each call is one _write and so one transfer, which the count at the end of the test relies
    // on.
    auto send = [&](const char *bytes) {
        const Bytes b = hx(bytes);
        usb.send_buffer.extend(b.data(), b.size());
        usb._write();
    };
    send("9B 00 00");  // one clock
    // One microframe of 125 us plus 3 bytes at 40 MB/s, which is 75 ns. The tolerance of 1 ns also
    // shows that the clock itself, 0.75 us long, is not charged to the host.
    EXPECT_NEAR(bus->now() - t0, 125e-6 + 3 / 40e6, 1e-9);
    // A long run: the next transfer goes out while it runs, the one after waits.
    const double t1 = bus->now();
    for (int i = 0; i < 3; ++i) {
        send("9B FF FF");  // 65536 clocks = 49.152 ms
    }
    // The three runs take 147.456 ms on the cable, but the host loses the time of about one: the
    // second transfer goes out during the first run, and the third has to wait for that run to
    // end.
    EXPECT_GT(bus->now() - t1, 0.049);
    EXPECT_LT(bus->now() - t1, 0.05);
    // A read: the count shows the byte once the clocks before it have run,
    // and each poll and the data read cost two microframes.
    send("7C 00 00");  // 8 captured clocks
    (void)usb._read(1);
    EXPECT_NEAR(bus->clock().cableDoneAt() - t1, 3 * 0.049152 + 125e-6 + 3 / 40e6, 1e-4);
    // The 250 us are the two microframes of 125 us each.
    EXPECT_GE(bus->now(), bus->clock().cableDoneAt() + 250e-6);
    // The five are the single clock, the three long runs and the capture. The _read itself adds no
    // outgoing transfer.
    EXPECT_EQ(bus->stats().outs, 9u);  // the open's 4 and these 5
}

// ---------------------------------------------------------------------------
// Sink backend

TEST(SinkBus, AnswersCapturesWithZerosAndNeverWaits) {
    sim::ScopedSinkBus sink;
    assp_mode::JTAG j;
    ASSERT_TRUE(j.open_device());
    EXPECT_EQ(j.readIDCode().first, "00000000");
    std::vector<int> page(256, 0xA5);
    j.moveTAPState(TAP::IDLE, TAP::DRSHIFT);
    j.write(std::nullopt, page, 256, false, true);  // a capturing page: 256 bytes wait
    // The sink has to return all 256 bytes, not merely zeros: a shorter answer would fail the
    // comparison too.
    EXPECT_EQ(j._read(256, 0).data(), Bytes(256, 0));
    EXPECT_GT(sink.bus().outs(), 5u);
}

}  // namespace
