// Boundary-scan access to an SPI flash: the chain scans as bytes, and the
// identification read against the FPGA model's chain and the flash model.
#include "sim/bscan_spi.h"
#include "codes/instructions.h"
#include "tests/jtag_test_util.h"
#include "sim/spi_nor_flash.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using assp_mode::JTAG;
using jtag_test::Bytes;
using jtag_test::hx;
namespace I = instructions;

// One chain scan as the cable receives it: chain value v, TMS byte t.
Bytes scan(uint8_t v, uint8_t t) {
    // The chain value sits at index 5 and the TMS byte at index 8 of the 12 bytes. Index 6 is the
    // command byte that the read test swaps for the capturing one.
    Bytes b = hx("5B 02 01 6D 06 00 5B 00 00 5B 03 01");
    b[5] = v;
    b[8] = t;
    return b;
}
// Scans for a list of (chain, tms) pairs.
Bytes scans(const std::vector<std::pair<uint8_t, uint8_t>> &list) {
    Bytes b;
    for (auto [v, t] : list) {
        const Bytes s = scan(v, t);
        b.insert(b.end(), s.begin(), s.end());
    }
    return b;
}
// The two scans of one byte's bits with do = 1, cs = 0.
std::vector<std::pair<uint8_t, uint8_t>> byteScans(uint8_t byte) {
    // Bits go out most significant first, each as two scans that differ in 0x40, the clock level:
    // low, then high. In the chain value 0x01 is do, 0x04 is di and 0x10 is cs, and do appears
    // again as 0x80 of the TMS byte. For 0x9F the first bit gives 07 and 47, the second 03 and 43.
    std::vector<std::pair<uint8_t, uint8_t>> v;
    for (int k = 7; k >= 0; --k) {
        const uint8_t di = (byte >> k) & 1 ? 0x04 : 0x00;
        v.push_back({uint8_t(0x03 | di), 0x81});
        v.push_back({uint8_t(0x43 | di), 0x81});
    }
    return v;
}

// A world with the chain, and a flash behind it unless none is wanted.
struct World {
    // Passing nullopt leaves flash null and the chain with nothing behind it. What is then read
    // depends on floatingMiso.
    explicit World(std::optional<sim::SpiFlashChip> chip = sim::SpiFlashChip{}, bool floatingMiso = true) {
        if (chip)
            flash = std::make_shared<sim::SpiFlashModel>(bench.sim->sharedClock(), *chip);
        chain = std::make_shared<sim::BscanSpiChain>(*bench.fpga, flash);
        chain->floatingMiso = floatingMiso;
        bench.fpga->addBlock(chain);
    }
    // Opens the cable and selects the chain.
    JTAG &openChain() {
        // The order matters: scans made under SCAN_2_SPI before ISC_ENABLE are recorded by the
        // model as violations.
        bench.open();
        bench.engine.writeInst(I::ISC_ENABLE);
        bench.engine.writeInst(I::SCAN_2_SPI);
        return bench.engine;
    }
    // Checks both models, since the FPGA and the flash keep separate violation lists. The flash is
    // skipped when the world has none.
    void expectClean() const {
        bench.expectClean();
        if (flash) {
            EXPECT_EQ(flash->violationsText(), "");
        }
    }
    // Must stay the first member: the flash takes its clock and the chain its FPGA from the bench,
    // and members are destroyed in reverse order, so the bench outlives both.
    jtag_test::Bench<> bench;
    std::shared_ptr<sim::SpiFlashModel> flash;
    std::shared_ptr<sim::BscanSpiChain> chain;
};

// ---------------------------------------------------------------------------
// The frames as bytes.

struct FrameCase {
    const char *name;
    std::function<void(JTAG &)> call;
    Bytes expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a dump of
// the object, so it has to live in the same namespace as the type.
void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

class JtagBscanFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(JtagBscanFrames, QueuesExactlyTheseBytesAndSendsNothing) {
    const FrameCase &c = GetParam();
    jtag_test::Bench<> b;
    b.open();
    c.call(b.engine);
    EXPECT_EQ(b.engine.send_buffer.bytes(), c.expected);
    EXPECT_TRUE(b.outs().empty()) << "the bit operations only queue";
}

// The first row spells out its bytes in full, which checks the scan() helper as well as the
// engine. The 9F row does the same for byteScans(). Raising chip select takes two whole bits with
// do = 1, di = 0 and cs = 1, hence four scans.
INSTANTIATE_TEST_SUITE_P(
    Table, JtagBscanFrames,
    ::testing::Values(
        FrameCase{"OneBitDo1Di1Cs0", [](JTAG &j) { j.pjtag_bscan_to_spi_one_bit(1, 1, 0); },
                  hx("5B 02 01 6D 06 07 5B 00 81 5B 03 01 5B 02 01 6D 06 47 5B 00 81 5B 03 01")},
        FrameCase{"OneBitDo0Di0Cs0", [](JTAG &j) { j.pjtag_bscan_to_spi_one_bit(0, 0, 0); },
                  scans({{0x02, 0x01}, {0x42, 0x01}})},
        FrameCase{"OneBitDo0Di1Cs1", [](JTAG &j) { j.pjtag_bscan_to_spi_one_bit(0, 1, 1); },
                  scans({{0x16, 0x01}, {0x56, 0x01}})},
        FrameCase{"SetCsHigh", [](JTAG &j) { j.pjtag_bscan_to_spi_set_CS_high(); },
                  scans({{0x13, 0x81}, {0x53, 0x81}, {0x13, 0x81}, {0x53, 0x81}})},
        FrameCase{"OneByte9F", [](JTAG &j) { j.pjtag_bscan_to_spi_one_byte(0x9F); },
                  scans({{0x07, 0x81}, {0x47, 0x81}, {0x03, 0x81}, {0x43, 0x81}, {0x03, 0x81}, {0x43, 0x81},
                         {0x07, 0x81}, {0x47, 0x81}, {0x07, 0x81}, {0x47, 0x81}, {0x07, 0x81}, {0x47, 0x81},
                         {0x07, 0x81}, {0x47, 0x81}, {0x07, 0x81}, {0x47, 0x81}})},
        FrameCase{"OneByte00", [](JTAG &j) { j.pjtag_bscan_to_spi_one_byte(0x00); }, scans(byteScans(0x00))},
        FrameCase{"OneByteFF", [](JTAG &j) { j.pjtag_bscan_to_spi_one_byte(0xFF); }, scans(byteScans(0xFF))},
        FrameCase{"Inst06", [](JTAG &j) { j.pjtag_bscan_to_spi_inst(0x06); }, scans(byteScans(0x06))}),
    [](const auto &info) { return std::string(info.param.name); });

// The buffer is checked once at the end, so none of the five refused calls may have queued even
// part of a frame.
TEST(JtagBscan, LevelsOtherThanZeroOrOneAndBytesOutOfRangeAreRefusedBeforeQueueing) {
    jtag_test::Bench<> b;
    b.open();
    EXPECT_THROW(b.engine.pjtag_bscan_to_spi_one_bit(2, 0, 0), util::ValueError);
    EXPECT_THROW(b.engine.pjtag_bscan_to_spi_one_bit(0, -1, 0), util::ValueError);
    EXPECT_THROW(b.engine.pjtag_bscan_to_spi_one_bit(0, 0, 16), util::ValueError);
    EXPECT_THROW(b.engine.pjtag_bscan_to_spi_one_byte(256), util::ValueError);
    EXPECT_THROW(b.engine.pjtag_bscan_to_spi_inst(-1), util::ValueError);
    EXPECT_TRUE(b.engine.send_buffer.empty());
}

TEST(JtagBscan, BitsDriveTheFlashAndLeaveTheTapInRunTestIdle) {
    World w;
    JTAG &j = w.openChain();
    // Chip select is raised first so that the command starts from a deselected flash, and raised
    // again after it to end the transaction.
    j.pjtag_bscan_to_spi_set_CS_high();
    j.pjtag_bscan_to_spi_inst(0x06);
    j.pjtag_bscan_to_spi_set_CS_high();
    j.writeInst(I::ISC_DISABLE);  // sends the queued bits ahead of it
    EXPECT_EQ(w.bench.cable->tapState(), sim::TapState::Idle);
    EXPECT_EQ(w.flash->transactionTexts(), std::vector<std::string>{"06"});
    // 06 is the write enable command of SPI flashes, so the latch bit being set shows that the
    // flash carried it out and did not merely receive it.
    EXPECT_EQ(w.flash->status(), sim::SpiFlashModel::WEL);
    // Two bits to deselect, eight for the command and two to deselect again make 12 bits, at two
    // scans each 24 chain updates.
    EXPECT_EQ(w.chain->updates().size(), 2u * (2 + 8 + 2));
    EXPECT_EQ(w.bench.instructions(), (std::vector<uint32_t>{I::ISC_ENABLE, I::SCAN_2_SPI, I::ISC_DISABLE}));
    w.expectClean();
}

TEST(JtagBscan, LeavingTheChainWithTheFlashSelectedIsRecorded) {
    World w;
    JTAG &j = w.openChain();
    // The closing pjtag_bscan_to_spi_set_CS_high() is left out on purpose, so the chain is dropped
    // while chip select is still low.
    j.pjtag_bscan_to_spi_inst(0x06);
    j.writeInst(I::ISC_DISABLE);
    EXPECT_EQ(w.bench.fpga->violationsText(), "SCAN_2_SPI left with the flash selected (chip select low)\n");
    EXPECT_TRUE(w.flash->csLevel()) << "the released pin floats high";
}

TEST(JtagBscan, TheChainRecordsScansTheDeviceWouldNotTakeWell) {
    World w;
    w.bench.open();
    JTAG &j = w.bench.engine;
    j.writeInst(I::SCAN_2_SPI);
    j.pjtag_bscan_to_spi_set_CS_high();
    // Sending this instruction also flushes the four queued scans ahead of it, so they reach the
    // chain while it is not yet enabled. It enables the chain for the second half of the test.
    j.writeInst(I::ISC_ENABLE);
    std::string four;
    for (int i = 0; i < 4; ++i)
        four += "boundary scan to SPI without ISC_ENABLE\n";
    EXPECT_EQ(w.bench.fpga->violationsText(), four) << "each of the four scans";
    w.bench.fpga->clearViolations();
    j.writeInst(I::SCAN_2_SPI);
    // The pjtag_bscan_to_spi calls keep bit 0x02 set in the chain value, so this scan is queued by
    // hand: 0x10 is cs alone, where a normal deselected value would be 0x12.
    j.send_buffer.extend(scan(0x10, 0x01).data(), 12);  // cell 1 at 0, flash deselected
    j.writeInst(I::ISC_DISABLE);
    EXPECT_EQ(w.bench.fpga->violationsText(), "boundary scan drives the flash's output pin (cell 1 at 0)\n");
}

// ---------------------------------------------------------------------------
// The identification read.

struct IdCase {
    const char *name;
    std::optional<std::array<uint8_t, 3>> jedec;  // none: no flash
    bool floatingMiso;
    const char *hex;
    const char *bin;
};

void PrintTo(const IdCase &c, std::ostream *os) { *os << c.name; }

class JtagBscanReadId : public ::testing::TestWithParam<IdCase> {};

// Both strings carry the same 24 bits, the first bit received being the leftmost. For the bytes 12
// 34 56 the binary text starts 0001 0010.
TEST_P(JtagBscanReadId, ReadsTheFlashsAnswerFirstBitMostSignificant) {
    const IdCase &c = GetParam();
    std::optional<sim::SpiFlashChip> chip;
    if (c.jedec) {
        chip.emplace();
        chip->jedecId = *c.jedec;
    }
    World w(chip, c.floatingMiso);
    w.bench.open();
    const auto [hex, bin] = w.bench.engine.pjtag_bscan_read_spi_id();
    EXPECT_EQ(hex, c.hex);
    EXPECT_EQ(bin, c.bin);
    w.expectClean();
    // The chain is entered once and left through ISC_DISABLE and ISC_NOOP, with no further
    // instruction between the command and the answer.
    EXPECT_EQ(w.bench.instructions(),
              (std::vector<uint32_t>{I::ISC_ENABLE, I::SCAN_2_SPI, I::ISC_DISABLE, I::ISC_NOOP}));
    // Leftover bytes or bits would be taken as part of the next reply.
    EXPECT_EQ(w.bench.cable->waitingBytes(), 0u);
    EXPECT_EQ(w.bench.cable->pendingBits(), 0u) << "exactly the 24 bits were captured";
    if (w.flash) {
        EXPECT_EQ(w.flash->transactionTexts(), std::vector<std::string>{"9F"});
        EXPECT_EQ(w.flash->transactions()[0].bits, 32u) << "8 command clocks, 24 answer clocks";
        EXPECT_TRUE(w.flash->csLevel()) << "deselected before the chain was let go";
    }
}

// A missing flash is not an error: the read returns whatever level the undriven pin rests at, 24
// ones when pulled up and 24 zeros when pulled down.
INSTANTIATE_TEST_SUITE_P(
    Table, JtagBscanReadId,
    ::testing::Values(
        IdCase{"Winbond", std::array<uint8_t, 3>{0xEF, 0x40, 0x17}, true, "EF4017", "111011110100000000010111"},
        IdCase{"Worked123456", std::array<uint8_t, 3>{0x12, 0x34, 0x56}, true, "123456", "000100100011010001010110"},
        IdCase{"NoFlashPulledUp", std::nullopt, true, "FFFFFF", "111111111111111111111111"},
        IdCase{"NoFlashPulledDown", std::nullopt, false, "000000", "000000000000000000000000"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(JtagBscan, ReadIdPutsItsScansOnTheCableInOrderInOneBatch) {
    World w;
    w.bench.open();
    w.bench.engine.pjtag_bscan_read_spi_id();
    const auto outs = w.bench.outs();
    // Drain, TAP reset, two instructions, the batch, two instructions.
    ASSERT_EQ(outs.size(), 7u);
    EXPECT_EQ(outs[0], hx("8B"));
    EXPECT_EQ(outs[1], hx("5B 06 7F 5B 00 00"));
    EXPECT_EQ(outs[2], assp_mode::irFrame(I::ISC_ENABLE));
    EXPECT_EQ(outs[3], assp_mode::irFrame(I::SCAN_2_SPI));
    // The batch is 4 scans to deselect, 16 for the command, 48 for the answer and 4 to deselect
    // again: 72 scans of 12 bytes, 864 bytes in a single write.
    std::vector<std::pair<uint8_t, uint8_t>> batch = {{0x13, 0x81}, {0x53, 0x81}, {0x13, 0x81}, {0x53, 0x81}};
    for (auto s : byteScans(0x9F))
        batch.push_back(s);
    Bytes expected = scans(batch);
    for (int i = 0; i < 24; ++i) {
        const Bytes low = scan(0x02, 0x01);
        Bytes high = scan(0x42, 0x01);
        // Only the clock-high scan of each bit captures, which gives one reply bit per clock and
        // 24 in total. The low scan stays write-only.
        high[6] = assp_mode::CLOCK_TMS_READ_CMD;
        expected.insert(expected.end(), low.begin(), low.end());
        expected.insert(expected.end(), high.begin(), high.end());
    }
    const Bytes raise = scans({{0x13, 0x81}, {0x53, 0x81}, {0x13, 0x81}, {0x53, 0x81}});
    expected.insert(expected.end(), raise.begin(), raise.end());
    EXPECT_EQ(outs[4], expected);
    EXPECT_EQ(outs[5], assp_mode::irFrame(I::ISC_DISABLE));
    EXPECT_EQ(outs[6], assp_mode::irFrame(I::ISC_NOOP));
    w.expectClean();
}

TEST(JtagBscan, ReadIdIsNotMisledByStaleReplies) {
    World w;
    w.bench.open();
    // If these zeros were taken as the answer the result would be 000000. The drain at the start
    // of the read has to discard them.
    w.bench.cable->queueReadback(hx("00 00 00 00"));
    EXPECT_EQ(w.bench.engine.pjtag_bscan_read_spi_id().first, "EF4017");
    w.expectClean();
}

TEST(JtagBscan, ReadIdWithoutAnOpenCableFailsBeforeAnythingIsSent) {
    World w;
    // The bench is built but open() is not called, and not even the drain or TAP reset may go out.
    EXPECT_THROW(w.bench.engine.pjtag_bscan_read_spi_id(), util::IOError);
    EXPECT_TRUE(w.bench.outs().empty());
}

TEST(JtagBscan, ReadIdFaultSweep) {
    const auto summary = fault_sweep::sweep([] {
        struct Sweep : jtag_test::SweepWorld<> {
            // The bench comes from the base class, so it exists before the flash and chain are
            // attached to it here.
            Sweep() {
                flash = std::make_shared<sim::SpiFlashModel>(bench.sim->sharedClock());
                bench.fpga->addBlock(std::make_shared<sim::BscanSpiChain>(*bench.fpga, flash));
                bench.open();
            }
            // A run counts as successful only with the right identification, so a wrong answer
            // returned without an exception is reported as false.
            bool flow() override {
                id = bench.engine.pjtag_bscan_read_spi_id().first;
                return id == "EF4017";
            }
            // Joins the value read with the flash's own complaints, so two runs differing in
            // either have different fingerprints.
            std::string fingerprint() override { return id + " " + flash->violationsText(); }
            std::shared_ptr<sim::SpiFlashModel> flash;
            std::string id;
        };
        // The sweep receives a factory, so each call gives it a fresh cable, FPGA and flash with
        // no state from an earlier fault.
        return std::make_unique<Sweep>();
    });
    // Guards against a sweep in which no injected fault led to an error, which would prove nothing
    // about the error paths.
    EXPECT_GT(summary.errors, 0u);
}

}  // namespace
