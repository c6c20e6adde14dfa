// The SPI NOR flash model, driven through its pins as a mode-0 master would.
#include "sim/spi_nor_flash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using sim::Bytes;
using sim::SpiFlashModel;

// A mode-0 master: CS low, per clock MISO read before the rising edge, CS
// high at the end.
struct Master {
    // Keeps a reference, not a copy, so the model must outlive the master. Several masters may
    // drive one model, but a transaction must be finished by one before another starts.
    explicit Master(SpiFlashModel &f) : flash(f) {}

    // Sends `out`, then clocks `readBytes` more bytes (MOSI low) and
    // returns them.
    Bytes xfer(const Bytes &out, size_t readBytes = 0) {
        // One call is one whole transaction: the falling select starts it and the rising select at
        // the end makes a program or erase take effect. Splitting a command over two calls would
        // give two transactions.
        flash.cs(false);
        for (uint8_t b : out)
            clockByte(b);
        Bytes in;
        for (size_t i = 0; i < readBytes; ++i)
            in.push_back(clockByte(0));
        flash.cs(true);
        return in;
    }
    // Exchanges one byte, most significant bit first in both directions. For 0x9F the bits sent
    // are 1, 0, 0, 1, 1, 1, 1, 1. The returned value is 0xFF while the flash drives nothing,
    // because an undriven MISO reads high.
    uint8_t clockByte(uint8_t b) {
        uint8_t in = 0;
        for (int k = 7; k >= 0; --k) {
            in = static_cast<uint8_t>(in << 1 | (flash.miso() ? 1 : 0));
            flash.rising((b >> k) & 1);
            flash.falling();
        }
        return in;
    }
    // Every call is a transaction of its own, so it shows up as an extra "05" in the flash's
    // records.
    uint8_t status() { return xfer({0x05}, 1)[0]; }
    void wren() { xfer({0x06}); }
    // The address goes out as three bytes, highest first: 0x12FE becomes 00 12 FE. No write enable
    // is sent here, so the caller must call wren() before it, as for sectorErase().
    void program(uint32_t a, const Bytes &data) {
        Bytes b = {0x02, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
        b.insert(b.end(), data.begin(), data.end());
        xfer(b);
    }
    // Takes a byte address, not a sector number. Any address within a sector selects that sector.
    void sectorErase(uint32_t a) { xfer({0x20, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}); }
    Bytes read(uint32_t a, size_t n) { return xfer({0x03, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}, n); }

    SpiFlashModel &flash;
};

struct Fixture {
    // The flash is built from the clock and the master from the flash, so these three members must
    // stay in this order.
    std::shared_ptr<sim::SimClock> clock = std::make_shared<sim::SimClock>();
    SpiFlashModel flash{clock};
    Master spi{flash};
    // Advances the clock past the flash's busy time.
    void settle() {
        // Asks the model directly instead of reading the status over the pins, which leaves the
        // transaction records as they are. The loop ends only when busy() turns false, so it does
        // not suit a flash set to setNeverReady(true).
        while (flash.busy())
            clock->advance(0.001);
    }
};

// Counts up from `first` and wraps at 256: with first = 7, index 248 holds 0xFF and index 249
// holds 0x00.
Bytes seq(size_t n, uint8_t first = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(first + i);
    return b;
}

TEST(SimSpiFlash, JedecIdIsClockedOutMsbFirstAfterTheCommandAndRepeats) {
    Fixture f;
    // Six bytes are read to see the three-byte ID start over while the chip stays selected.
    EXPECT_EQ(f.spi.xfer({0x9F}, 6), (Bytes{0xEF, 0x40, 0x17, 0xEF, 0x40, 0x17}));
    sim::SpiFlashChip chip;
    chip.jedecId = {0x12, 0x34, 0x56};
    // Reading the ID involves no busy time, so this model can do without a clock.
    SpiFlashModel other(nullptr, chip);
    EXPECT_EQ(Master(other).xfer({0x9F}, 3), (Bytes{0x12, 0x34, 0x56}));
    EXPECT_EQ(f.flash.transactionTexts(), (std::vector<std::string>{"9F"}));
    EXPECT_EQ(f.flash.violationsText(), "");
}

TEST(SimSpiFlash, MisoIsHighWhileDeselectedAndWhileTheCommandIsClockedIn) {
    Fixture f;
    // A zero byte is stored because it differs from the high level of an undriven MISO; an erased
    // 0xFF would look the same as no answer.
    f.flash.load(0, Bytes{0x00});
    EXPECT_TRUE(f.flash.miso());
    // Chip select is handled by hand because the test looks at MISO in the middle of a
    // transaction, which xfer() does not allow.
    f.flash.cs(false);
    EXPECT_TRUE(f.flash.miso());
    for (uint8_t b : Bytes{0x03, 0, 0, 0})
        EXPECT_EQ(f.spi.clockByte(b), 0xFF) << "nothing driven before the data phase";
    EXPECT_EQ(f.spi.clockByte(0), 0x00);
    f.flash.cs(true);
    EXPECT_TRUE(f.flash.miso());
}

TEST(SimSpiFlash, ClocksWithChipSelectHighAreIgnored) {
    Fixture f;
    for (int i = 0; i < 16; ++i) {
        // The arguments are chip select, clock and MOSI. High then low clock makes sixteen pulses
        // in total, two bytes' worth, and none may be left over as bits of the next command.
        f.flash.drive(true, true, true);
        f.flash.drive(true, false, true);
    }
    EXPECT_TRUE(f.flash.transactions().empty());
    EXPECT_EQ(f.spi.xfer({0x9F}, 1), Bytes{0xEF}) << "the next transaction starts clean";
}

TEST(SimSpiFlash, WriteEnableAndDisableSetAndClearTheLatch) {
    Fixture f;
    EXPECT_EQ(f.spi.status(), 0x00);
    f.spi.wren();
    EXPECT_EQ(f.spi.status(), SpiFlashModel::WEL);
    EXPECT_EQ(f.spi.xfer({0x05}, 3), (Bytes{0x02, 0x02, 0x02})) << "status reads on while selected";
    f.spi.xfer({0x04});
    EXPECT_EQ(f.spi.status(), 0x00);
    // The write-in-progress bit is put in on purpose to show that it is masked out: 0x1D is set,
    // 0x1C is read.
    f.flash.setStickyStatusBits(0x1C | SpiFlashModel::WIP);
    EXPECT_EQ(f.spi.status(), 0x1C) << "sticky bits read set; WIP and WEL stay the chip's own";
    EXPECT_EQ(f.flash.violationsText(), "");
}

// Busy times: one case per operation and figure of the chip's table.
struct BusyCase {
    const char *name;
    sim::SpiBusyCase which;
    uint8_t op;  // 0x02, 0x20, 0x60, 0xC7
    double seconds;
};

// Googletest calls this to print the parameter, which keeps failure output to the case name.
void PrintTo(const BusyCase &c, std::ostream *os) { *os << c.name; }

class SimSpiFlashBusy : public ::testing::TestWithParam<BusyCase> {};

TEST_P(SimSpiFlashBusy, WipAndWelStaySetForTheChipsFigureInVirtualTime) {
    const BusyCase &c = GetParam();
    Fixture f;
    f.flash.setBusyCase(c.which);
    f.spi.wren();
    // Taken before the command, so the busy time can be measured from one fixed point.
    const double start = f.clock->now();
    if (c.op == 0x02)
        f.spi.program(0x1000, {0x00});
    else if (c.op == 0x20)
        f.spi.sectorErase(0x1000);
    else
        f.spi.xfer({c.op});
    EXPECT_EQ(f.spi.status(), SpiFlashModel::WIP | SpiFlashModel::WEL);
    f.clock->advance(c.seconds * 0.999);
    EXPECT_EQ(f.spi.status(), SpiFlashModel::WIP | SpiFlashModel::WEL) << "still busy just before the figure";
    // Moves the clock to one nanosecond past start + seconds, whatever it shows now. For 45 ms the
    // first step covers 44.955 ms and this one the remaining 0.045 ms; the extra nanosecond keeps
    // rounding from landing just short of the end.
    f.clock->advance(start + c.seconds - f.clock->now() + 1e-9);
    EXPECT_EQ(f.spi.status(), 0x00) << "ready and the latch cleared once the time is up";
    EXPECT_EQ(f.flash.violationsText(), "");
}

// The two chip erase opcodes share one busy figure, so one row checks the typical time with 0x60
// and the other the maximum with 0xC7.
INSTANTIATE_TEST_SUITE_P(
    Table, SimSpiFlashBusy,
    ::testing::Values(BusyCase{"PageProgramTypical", sim::SpiBusyCase::Typical, 0x02, 0.4e-3},
                      BusyCase{"PageProgramMaximum", sim::SpiBusyCase::Maximum, 0x02, 3e-3},
                      BusyCase{"SectorEraseTypical", sim::SpiBusyCase::Typical, 0x20, 45e-3},
                      BusyCase{"SectorEraseMaximum", sim::SpiBusyCase::Maximum, 0x20, 0.4},
                      BusyCase{"ChipErase60Typical", sim::SpiBusyCase::Typical, 0x60, 20},
                      BusyCase{"ChipEraseC7Maximum", sim::SpiBusyCase::Maximum, 0xC7, 100}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SimSpiFlash, TheBusTimeLineEndsTheBusyTime) {
    sim::SimBus bus;
    SpiFlashModel flash(bus.sharedClock());
    Master spi(flash);
    spi.wren();
    spi.sectorErase(0);
    EXPECT_TRUE(flash.busy());
    // 50 ms is just beyond the typical sector erase of 45 ms, the figure used when no busy case is
    // set.
    bus.sleep(0.05);
    EXPECT_FALSE(flash.busy());
}

TEST(SimSpiFlash, NeverReadyKeepsWipSet) {
    Fixture f;
    f.flash.setNeverReady(true);
    f.spi.wren();
    f.spi.program(0, {0x00});
    // 1000 s is ten times the longest busy time in the table above, so an ordinary operation would
    // have ended.
    f.clock->advance(1000);
    EXPECT_EQ(f.spi.status() & SpiFlashModel::WIP, SpiFlashModel::WIP);
}

TEST(SimSpiFlash, PageProgramAndsWithinThePageAndCountsPerPage) {
    Fixture f;
    // Leaves one byte of the page not erased, so that the program below has something to AND with.
    f.flash.load(0x1200, Bytes{0xF0});
    f.flash.clearRecords();
    f.spi.wren();
    // Starts 2 bytes before the end of page 0x12: wraps to its start.
    f.spi.program(0x12FE, {0x11, 0x22, 0x33, 0x44});
    f.settle();
    // The four bytes land at 0x12FE, 0x12FF, 0x1200 and 0x1201.
    EXPECT_EQ(f.flash.read(0x12FE, 2), (Bytes{0x11, 0x22}));
    EXPECT_EQ(f.flash.read(0x1200, 3), (Bytes{0x30, 0x44, 0xFF})) << "0x33 AND 0xF0 at the page start";
    EXPECT_EQ(f.flash.read(0x1300, 1), Bytes{0xFF}) << "the next page is untouched";
    EXPECT_EQ(f.flash.pageProgramCount(0x12), 1u);
    EXPECT_EQ(f.flash.programmedPages(), std::vector<uint32_t>{0x12});
    // Only 0x1200 held something other than 0xFF, hence one byte. The violation is a record; the
    // programming still takes place.
    EXPECT_EQ(f.flash.violationsText(), "page program @0012FE over 1 bytes already programmed\n");
    EXPECT_EQ(f.flash.transactionTexts(), (std::vector<std::string>{"06", "02 @0012FE 4"}));
}

TEST(SimSpiFlash, AFullPageReadsBackThroughContinuousRead) {
    Fixture f;
    const Bytes data = seq(256, 7);
    f.spi.wren();
    f.spi.program(0x3400, data);
    f.settle();
    EXPECT_EQ(f.spi.read(0x3400, 256), data);
    EXPECT_EQ(f.flash.transactionTexts().back(), "03 @003400 256");
    EXPECT_EQ(f.flash.violationsText(), "");
}

TEST(SimSpiFlash, MoreThanAPageKeepsTheLastPageAndIsRecorded) {
    Fixture f;
    f.spi.wren();
    // The filler 0xFF leaves the erased flash unchanged, so only the bytes set below matter.
    Bytes data(258, 0xFF);
    // If bytes 256 and 257 were ANDed with these zeros, the result would be 00 00. Reading 12 34
    // proves that they replaced them before programming.
    data[0] = data[1] = 0x00;
    data[2] = 0x56;
    data[256] = 0x12;
    data[257] = 0x34;
    f.spi.program(0x100, data);
    f.settle();
    // Bytes 256 and 257 replaced offsets 0 and 1 in the page buffer.
    EXPECT_EQ(f.flash.read(0x100, 3), (Bytes{0x12, 0x34, 0x56}));
    EXPECT_EQ(f.flash.violationsText(), "page program @000100 of 258 bytes, more than a page\n");
}

TEST(SimSpiFlash, ReadIsContinuousAndWrapsAtTheEndOfTheChip) {
    Fixture f;
    const uint32_t end = f.flash.chip().size;
    f.flash.load(end - 2, Bytes{0xA1, 0xA2});
    f.flash.load(0, Bytes{0xB0});
    EXPECT_EQ(f.spi.read(end - 2, 3), (Bytes{0xA1, 0xA2, 0xB0}));
}

TEST(SimSpiFlash, SectorEraseClearsExactlyItsSectorAndIsRecorded) {
    Fixture f;
    f.flash.fill(0x00);
    f.spi.wren();
    // The low 12 bits are dropped: 0x2345 erases from 0x2000 up to 0x2FFF. The reads at 0x1FFF and
    // 0x3000 check the bytes just outside.
    f.spi.sectorErase(0x2345);  // inside sector 2
    f.settle();
    EXPECT_EQ(f.flash.read(0x1FFF, 1), Bytes{0x00});
    EXPECT_EQ(f.flash.read(0x2000, SpiFlashModel::SECTOR), Bytes(SpiFlashModel::SECTOR, 0xFF));
    EXPECT_EQ(f.flash.read(0x3000, 1), Bytes{0x00});
    ASSERT_EQ(f.flash.eraseHistory().size(), 1u);
    EXPECT_EQ(f.flash.eraseHistory()[0].address, 0x2000u);
    EXPECT_EQ(f.flash.sectorEraseCount(2), 1u);
    EXPECT_EQ(f.flash.sectorEraseCount(3), 0u);
    f.spi.wren();
    f.spi.xfer({0xC7});
    f.settle();
    EXPECT_EQ(f.flash.read(0, 1), Bytes{0xFF});
    EXPECT_TRUE(f.flash.eraseHistory().back().chip);
    EXPECT_EQ(f.flash.sectorEraseCount(2), 2u) << "a chip erase counts for every sector";
    EXPECT_EQ(f.flash.sectorEraseCount(3), 1u);
}

// Program and erase commands without the write-enable latch do nothing.
struct NoWelCase {
    const char *name;
    Bytes command;
    const char *violation;
};

void PrintTo(const NoWelCase &c, std::ostream *os) { *os << c.name; }

class SimSpiFlashNoWel : public ::testing::TestWithParam<NoWelCase> {};

TEST_P(SimSpiFlashNoWel, IsIgnoredAndRecorded) {
    const NoWelCase &c = GetParam();
    Fixture f;
    // 0x5A shows either kind of change: programming the 0x00 would clear it and an erase would
    // turn it into 0xFF.
    f.flash.fill(0x5A);
    f.spi.xfer(c.command);
    EXPECT_FALSE(f.flash.busy());
    EXPECT_EQ(f.flash.read(0x1000, 1), Bytes{0x5A});
    EXPECT_EQ(f.flash.violationsText(), std::string(c.violation) + "\n");
    // A refused command is still recorded as a transaction, marked as ignored.
    EXPECT_TRUE(f.flash.transactions().back().ignored);
    EXPECT_TRUE(f.flash.eraseHistory().empty());
    EXPECT_EQ(f.flash.pageProgramCount(0x10), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimSpiFlashNoWel,
    ::testing::Values(NoWelCase{"PageProgram", {0x02, 0x00, 0x10, 0x00, 0x00}, "page program @001000 without write enable"},
                      NoWelCase{"SectorErase", {0x20, 0x00, 0x10, 0x00}, "sector erase @001000 without write enable"},
                      NoWelCase{"ChipErase", {0x60}, "chip erase without write enable"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SimSpiFlash, CommandsWhileBusyAreIgnoredButStatusReads) {
    Fixture f;
    f.spi.wren();
    f.spi.sectorErase(0);
    // Sent while the erase runs. The latch seen below comes from the first write enable; had this
    // one been taken, it would still be set after settle().
    f.spi.wren();
    EXPECT_EQ(f.spi.xfer({0x9F}, 1), Bytes{0xFF}) << "a busy chip does not answer";
    EXPECT_EQ(f.spi.status(), SpiFlashModel::WIP | SpiFlashModel::WEL);
    f.settle();
    EXPECT_EQ(f.spi.status(), 0x00) << "the write enable sent while busy was dropped";
    EXPECT_EQ(f.flash.violationsText(), "command 06 while busy\ncommand 9F while busy\n");
}

TEST(SimSpiFlash, ACommandEndedOffItsLengthIsIgnored) {
    Fixture f;
    // Write enable with one clock too many; then a command byte cut short.
    f.flash.cs(false);
    f.spi.clockByte(0x06);
    // A ninth clock. Write enable counts only when the select rises after exactly eight bits, and
    // the zero status below shows the latch was not set.
    f.flash.rising(false);
    f.flash.falling();
    f.flash.cs(true);
    f.flash.cs(false);
    f.flash.rising(true);
    f.flash.falling();
    f.flash.cs(true);
    EXPECT_EQ(f.spi.status(), 0x00);
    EXPECT_EQ(f.flash.violationsText(),
              "command 06 ended after 9 bits\nchip select raised after 1 bits, inside the command byte\n");
    f.flash.clearRecords();
    f.spi.xfer({0xAB});
    EXPECT_EQ(f.flash.violationsText(), "unknown command AB\n");
}

TEST(SimSpiFlash, AStuckByteNeverProgramsButErases) {
    Fixture f;
    f.flash.stickByte(0x101);
    f.spi.wren();
    f.spi.program(0x100, {0x00, 0x00, 0x00});
    f.settle();
    EXPECT_EQ(f.spi.read(0x100, 3), (Bytes{0x00, 0xFF, 0x00}));
    // Puts a zero into the stuck byte directly, since programming cannot; without it the erase
    // would have nothing to clear.
    f.flash.load(0x101, Bytes{0x00});
    f.spi.wren();
    f.spi.sectorErase(0);
    f.settle();
    EXPECT_EQ(f.flash.read(0x101, 1), Bytes{0xFF});
}

TEST(SimSpiFlash, PinLevelsDriveTheSameTransactions) {
    Fixture f;
    // 9F by pin levels: CS falls with the first clock low, rises with the last.
    auto bit = [&](bool cs, bool mosi) {
        // Select and MOSI change while the clock is low, MISO is sampled there, and the next call
        // gives the rising edge. This is the order clockByte() uses.
        f.flash.drive(cs, false, mosi);
        const bool level = f.flash.miso();
        f.flash.drive(cs, true, mosi);
        return level;
    };
    // One clock with the select high, so that the first bit of the command brings a falling edge
    // of the select.
    bit(true, false);
    for (int k = 7; k >= 0; --k)
        bit(false, (0x9F >> k) & 1);
    uint32_t id = 0;
    for (int i = 0; i < 24; ++i)
        id = id << 1 | (bit(false, false) ? 1 : 0);
    // The select has to rise for the transaction to end and be recorded: 8 command bits and 24 ID
    // bits make the 32 below.
    bit(true, false);
    EXPECT_EQ(id, 0xEF4017u);
    EXPECT_EQ(f.flash.transactionTexts(), std::vector<std::string>{"9F"});
    EXPECT_EQ(f.flash.transactions()[0].bits, 32u);
}

}  // namespace
