// Bridge scans and the flash commands on them, against the bridge and flash models.
#include "tests/spiflash_test_util.h"

#include <functional>

namespace {

using namespace spiflash_test;

// --- Scan bytes ------------------------------------------------------------------

struct ScanCase {
    const char *name;
    // Calls one or more engine methods that only queue bytes. The expected text is in the form
    // sim::hexBytes gives: upper case, separated by spaces.
    std::function<void(Engine &)> queue;
    const char *bytes;
};

class BridgeScanBytes : public testing::TestWithParam<ScanCase> {};

TEST_P(BridgeScanBytes, QueuedAndNotSent) {
    FlashWorld w;
    // The bridge is not selected first, because these methods fill the send buffer without talking
    // to the cable.
    GetParam().queue(w.b.engine);
    EXPECT_EQ(sim::hexBytes(w.b.engine.send_buffer.bytes()), GetParam().bytes);
    EXPECT_TRUE(w.b.outs().empty());
}

// One complete scan. A count byte holds the length less one: 02 stands before the three header
// bytes 09 BB BD, and 00 before the single payload byte 06. The third header byte is the
// operation, which the bridge model lists in operations().
const char *const SCAN_8BIT_06 = "5B 02 01 7D 02 09 BB BD 7D 00 06 5B 00 01 5B 03 01";

// The operation byte follows the payload width: D2 for 2 bits, BD for 8, DD for 16 and C4 for four
// bytes. An integer, a hex text and a list with the same value must queue the same bytes.
INSTANTIATE_TEST_SUITE_P(
    Primitives, BridgeScanBytes,
    testing::Values(
        ScanCase{"TwoBitsFF", [](Engine &e) { e.transfer2bits("FF"); },
                 "5B 02 01 7D 02 09 BB D2 7D 00 FF 5B 00 01 5B 03 01"},
        ScanCase{"EightBitsInteger", [](Engine &e) { e.transfer8bits(6); }, SCAN_8BIT_06},
        ScanCase{"EightBitsText", [](Engine &e) { e.transfer8bits("06"); }, SCAN_8BIT_06},
        ScanCase{"EightBitsList", [](Engine &e) { e.transfer8bits(std::vector<int>{6}); }, SCAN_8BIT_06},
        ScanCase{"EightBitsLowerCase", [](Engine &e) { e.transfer8bits("ff"); },
                 "5B 02 01 7D 02 09 BB BD 7D 00 FF 5B 00 01 5B 03 01"},
        ScanCase{"WriteEnable", [](Engine &e) { e.writeEnable(); }, SCAN_8BIT_06},
        ScanCase{"WriteDisable", [](Engine &e) { e.writeDisable(); },
                 "5B 02 01 7D 02 09 BB BD 7D 00 04 5B 00 01 5B 03 01"},
        ScanCase{"SixteenBits", [](Engine &e) { e.transfer16bits("0500"); },
                 "5B 02 01 7D 02 09 BB DD 7D 01 05 00 5B 00 01 5B 03 01"},
        ScanCase{"FourBytes", [](Engine &e) { e.transfer4bytes("20001000"); },
                 "5B 02 01 7D 02 09 BB C4 7D 03 20 00 10 00 5B 00 01 5B 03 01"},
        ScanCase{"TwoInARow",
                 [](Engine &e) {
                     // Two scans in a row are not merged; each keeps its own header and closing
                     // moves.
                     e.writeEnable();
                     e.writeDisable();
                 },
                 "5B 02 01 7D 02 09 BB BD 7D 00 06 5B 00 01 5B 03 01 "
                 "5B 02 01 7D 02 09 BB BD 7D 00 04 5B 00 01 5B 03 01"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BridgeScan, QueuedScansLeaveWithTheNextSendInOrder) {
    FlashWorld w;
    w.selectBridge();
    // Drops what selecting the bridge sent, so that the count below covers this test's transfer
    // alone.
    w.b.cable->clearTranscript();
    w.b.engine.writeEnable();
    w.b.engine.transfer4bytes("20001000");
    w.b.engine._write();
    ASSERT_EQ(w.b.outs().size(), 1u);
    EXPECT_EQ(w.bridge->operations(), (std::vector<uint8_t>{0xBD, 0xC4}));
    // The four payload bytes 20 00 10 00 reach the flash as command 20 with address 0x001000.
    EXPECT_EQ(w.flash->transactionTexts(), (std::vector<std::string>{"06", "20 @001000"}));
    w.expectClean();
}

TEST(BridgeScan, PayloadOfAnotherLengthQueuesNothing) {
    FlashWorld w;
    // Four ways to be refused: too many bytes, too few, a value above 0xFF (300) and a digit that
    // is not hex. The check comes before anything is queued, so a refused call cannot leave half a
    // scan in the buffer.
    EXPECT_THROW(w.b.engine.transfer8bits("0600"), util::ValueError);
    EXPECT_THROW(w.b.engine.transfer4bytes(std::vector<int>{0x20, 0}), util::ValueError);
    EXPECT_THROW(w.b.engine.transfer2bits(300), util::ValueError);
    EXPECT_THROW(w.b.engine.transfer16bits("0G00"), util::ValueError);
    EXPECT_TRUE(w.b.engine.send_buffer.empty());
}

// --- The bridge model ------------------------------------------------------------

TEST(BridgeModel, BadHeaderIsAViolationAndReachesNoFlash) {
    FlashWorld w;
    w.selectBridge();
    // 09 BB with an operation byte the bridge does not know.
    w.b.engine.moveTAPState(assp_mode::TAP::IDLE, assp_mode::TAP::DRSHIFT);
    // Written out by hand because the transfer methods put in the correct header themselves. The
    // text starts after the opening move, which moveTAPState has already queued.
    w.b.engine.send_buffer.append("7D020ABBBD7D00065B00015B0301");
    w.b.engine._write();
    EXPECT_NE(w.b.fpga->violationsText().find("bad bridge header 0A BB BD"), std::string::npos);
    EXPECT_TRUE(w.flash->transactions().empty());
}

// Every header byte must be exact: a lead-in bit set could make a bridge
// find its 01001 early and read the rest shifted.
struct HeaderCase {
    const char *name;
    // Six hex digits, since the scan built from it announces three header bytes.
    const char *header;
    const char *violation;
};
class BridgeHeaderByte : public testing::TestWithParam<HeaderCase> {};

TEST_P(BridgeHeaderByte, WrongByteIsAViolationAndReachesNoFlash) {
    FlashWorld w;
    w.selectBridge();
    w.b.engine.moveTAPState(assp_mode::TAP::IDLE, assp_mode::TAP::DRSHIFT);
    // Apart from the header this is the 8-bit write enable scan. A bridge that let the header pass
    // would send 06 to the flash, and the transaction check would see it.
    w.b.engine.send_buffer.append(std::string("7D02") + GetParam().header + "7D00065B00015B0301");
    w.b.engine._write();
    EXPECT_NE(w.b.fpga->violationsText().find(GetParam().violation), std::string::npos) << w.b.fpga->violationsText();
    EXPECT_TRUE(w.flash->transactions().empty());
    // A refused header is not entered in the list of operations either.
    EXPECT_TRUE(w.bridge->operations().empty());
}

// Each row spoils one byte of a valid 09 BB BD. The row with 0x49 is the telling one: it is 0100
// 1001, so 01001 already appears in its first five bits, three bits earlier than in 0x09, which is
// 0000 1001.
INSTANTIATE_TEST_SUITE_P(Bytes, BridgeHeaderByte,
                         testing::Values(HeaderCase{"LeadInBitSet", "49BBBD", "bad bridge header 49 BB BD"},
                                         HeaderCase{"LeadInTopBit", "89BBBD", "bad bridge header 89 BB BD"},
                                         HeaderCase{"HeaderBits", "0ABBBD", "bad bridge header 0A BB BD"},
                                         HeaderCase{"SecondByte", "09BABD", "bad bridge header 09 BA BD"},
                                         HeaderCase{"UnknownOperation", "09BBBE", "bad bridge header 09 BB BE"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BridgeModel, ScanShorterThanItsTransactionIsAViolation) {
    FlashWorld w;
    w.selectBridge();
    w.b.engine.moveTAPState(assp_mode::TAP::IDLE, assp_mode::TAP::DRSHIFT);
    // Operation C4 expects 32 bits, but the payload is only the two bytes 20 00. They give 16
    // bits, and the clock that leaves the shift state gives the 17th. The two literals join into
    // one text, with the break inside the byte 00.
    w.b.engine.send_buffer.append("7D0209BBC47D01200" "05B00015B0301");
    w.b.engine._write();
    EXPECT_NE(w.b.fpga->violationsText().find("ended after 17 of 32 SPI bits"), std::string::npos);
}

TEST(BridgeModel, WithoutTheBridgeDesignTheInstructionIsBypass) {
    FlashWorld w;
    // The instruction is loaded without a bridge design in the FPGA, so the bypass register
    // answers. It only hands back the scan's own bits one clock late, and where the ID is expected
    // those are the zeros sent after the command. No violation is recorded for this.
    w.b.engine.writeInst(assp_mode::JTAG_BRIDGE_SEL);
    EXPECT_EQ(w.b.engine.readSpiId(), "000000");
    EXPECT_TRUE(w.flash->transactions().empty());
    w.expectClean();
}

// --- Identification and status -----------------------------------------------------

struct IdCase {
    const char *name;
    std::array<uint8_t, 3> id;
    const char *text;
};
class ReadSpiId : public testing::TestWithParam<IdCase> {};

TEST_P(ReadSpiId, TextOfTheFlashAnswer) {
    sim::SpiFlashChip chip;
    chip.jedecId = GetParam().id;
    FlashWorld w(chip);
    w.selectBridge();
    // Queued but not sent, to show that readSpiId() does not drop scans that are already waiting.
    w.b.engine.transfer2bits("FF");
    EXPECT_EQ(w.b.engine.readSpiId(), GetParam().text);
    // The 2-bit scan left with the identification's clear, ahead of it.
    EXPECT_EQ(w.bridge->operations(), (std::vector<uint8_t>{0xD2, 0xC4}));
    EXPECT_EQ(w.flash->transactionTexts().back(), "9F");
    w.expectClean();
}

// The rows aim at formatting and alignment: 012018 must keep its leading zero, and 800001 has a
// one at both ends, so a shift by one place in either direction would lose it.
INSTANTIATE_TEST_SUITE_P(Ids, ReadSpiId,
                         testing::Values(IdCase{"Winbond", {0xEF, 0x40, 0x17}, "EF4017"},
                                         IdCase{"LeadingZero", {0x01, 0x20, 0x18}, "012018"},
                                         IdCase{"OneBitEachEnd", {0x80, 0x00, 0x01}, "800001"},
                                         IdCase{"AllOnes", {0xFF, 0xFF, 0xFF}, "FFFFFF"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ReadSpiId, StuckTdoGivesAllZerosOrAllOnes) {
    FlashWorld w;
    w.selectBridge();
    // The argument is the level at which the line is stuck. A dead line gives an ID text and no
    // exception, so a caller has to recognise 000000 and FFFFFF itself.
    w.b.cable->setTdoStuck(false);
    EXPECT_EQ(w.b.engine.readSpiId(), "000000");
    w.b.cable->setTdoStuck(true);
    EXPECT_EQ(w.b.engine.readSpiId(), "FFFFFF");
}

// Status bits that read set on a ready chip: only write-in-progress (bit 0,
// the last bit the flash sends) means busy.
class SpiBusyStatus : public testing::TestWithParam<uint8_t> {};

TEST_P(SpiBusyStatus, ReadyChipWithOtherBitsSetEndsThePoll) {
    FlashWorld w;
    w.flash->setStickyStatusBits(GetParam());
    w.selectBridge();
    // Erases and then polls, so returning at all shows that the sticky bits were not taken for
    // busy.
    w.b.engine.sector_erase(1);
    EXPECT_FALSE(w.flash->busy());
    EXPECT_EQ(w.flash->sectorEraseCount(1), 1u);
    w.expectClean();
}

// The name is built from the value, for example Sticky1C, because the parameter has no name of its
// own.
INSTANTIATE_TEST_SUITE_P(Bits, SpiBusyStatus, testing::Values(0x80, 0x1C, 0xFC),
                         [](const auto &info) { return "Sticky" + sim::hexBytes(Bytes{info.param}); });

// Every status bit set but write-in-progress: a poll that read the bits one
// place off, or took the write-enable latch for busy, would not end.
TEST(SpiBusy, OnlyTheLastStatusBitMeansBusy) {
    FlashWorld w;
    w.flash->setStickyStatusBits(0xFC);
    w.selectBridge();
    w.b.engine.busyLimits.chipErase = 0.01;
    w.b.engine.writeEnable();
    w.b.engine.spiBusy();
    // 0xFC with the write-enable latch, 0x02, gives 0xFE: write-in-progress is the only bit left
    // clear.
    EXPECT_EQ(w.flash->status(), 0xFE);
    // A single 05 means the first poll was enough.
    EXPECT_EQ(w.flash->transactionTexts(), (std::vector<std::string>{"06", "05"}));
    w.expectClean();
}

TEST(SpiBusy, PollsUntilWriteInProgressClears) {
    FlashWorld w;
    w.selectBridge();
    w.b.cable->clearTranscript();
    w.b.engine.sector_erase(0);
    // The erase scans left with the poll's clear; polls came until ready.
    const auto texts = w.flash->transactionTexts();
    // Guards the indexing below. Four is the least possible: write enable, erase, a poll that
    // finds the chip busy and a poll that finds it ready.
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], "06");
    EXPECT_EQ(texts[1], "20 @000000");
    EXPECT_EQ(texts.back(), "05");
    EXPECT_FALSE(w.flash->busy());
    // Typical sector erase 45 ms; the polls ran about that long in virtual time.
    EXPECT_GE(w.b.sim->now(), 45e-3);
    // The write-disable is still queued.
    EXPECT_EQ(sim::hexBytes(w.b.engine.send_buffer.bytes()), "5B 02 01 7D 02 09 BB BD 7D 00 04 5B 00 01 5B 03 01");
    w.expectClean();
}

struct BoundCase {
    const char *name;
    // Starts an operation that polls; the text after it must appear in the error message.
    std::function<void(Engine &)> run;
    const char *operation;
};
class BusyBound : public testing::TestWithParam<BoundCase> {};

TEST_P(BusyBound, NeverReadyFlashFailsNamingTheOperation) {
    FlashWorld w;
    // The default erase bounds would poll for long; the page bound is the default.
    w.b.engine.busyLimits.sectorErase = 0.2;
    w.b.engine.busyLimits.chipErase = 0.2;
    w.flash->setNeverReady(true);
    w.selectBridge();
    // EXPECT_THROW would check only the type of the error. The catch block is needed to look at
    // its text.
    try {
        GetParam().run(w.b.engine);
        FAIL() << "no error";
    } catch (const util::IOError &e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().operation), std::string::npos) << e.what();
    }
    // Confirms that the error came from a chip that was still busy.
    EXPECT_TRUE(w.flash->busy());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, BusyBound,
    testing::Values(BoundCase{"PageProgram", [](Engine &e) { e.programOnePage260(0, Bytes(256, 0)); }, "page program"},
                    BoundCase{"SectorErase", [](Engine &e) { e.sector_erase(0); }, "sector erase"},
                    BoundCase{"ChipErase", [](Engine &e) { e.bulkErase(); }, "chip erase"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BusyBound, DefaultsLieWellAboveTheDatasheetMaxima) {
    const assp_mode::BusyLimits l;
    const sim::SpiFlashChip chip;
    // With the model's figures the bounds must be at least 30 ms for a page (10 times 3 ms), 1.6 s
    // for a sector (4 times 0.4 s) and 200 s for the chip (2 times 100 s).
    EXPECT_GE(l.pageProgram, 10 * chip.pageProgram.maximum);
    EXPECT_GE(l.sectorErase, 4 * chip.sectorErase.maximum);
    EXPECT_GE(l.chipErase, 2 * chip.chipErase.maximum);
}

TEST(SpiBusy, SlowestChipStillWithinTheBounds) {
    FlashWorld w;
    // Sector erase now takes 0.4 s and page program 3 ms. The engine's default bounds stay in
    // place, and exceeding one would throw.
    w.flash->setBusyCase(sim::SpiBusyCase::Maximum);
    w.selectBridge();
    w.b.engine.sector_erase(2);
    // Page 0x20 starts at 0x2000, the first address of sector 2, which was erased just before.
    w.b.engine.programOnePage260(0x20, Bytes(256, 0x5A));
    EXPECT_EQ(w.flash->read(0x2000, 4), (Bytes{0x5A, 0x5A, 0x5A, 0x5A}));
    w.expectClean();
}

// --- Pages and sectors ---------------------------------------------------------------

TEST(Page, ProgramAndReadBackByListOrText) {
    FlashWorld w;
    w.selectBridge();
    const Bytes data = sequence(256, 3, 7);
    // The first argument is a page number. The flash address is 256 times that, so page 0x1234 is
    // written at 0x123400.
    w.b.engine.programOnePage260(0x1234, data);
    const std::string text = w.b.engine.readOnePage260(0x1234);
    // Two hex digits for each of the 256 bytes.
    EXPECT_EQ(text.size(), 512u);
    std::string expected;
    for (uint8_t v : data)
        util::appendHexByte(expected, v);
    EXPECT_EQ(text, expected);
    // The same bytes given as text program the same way.
    w.b.engine.programOnePage260(0x12, expected);
    EXPECT_EQ(w.flash->read(0x1200, 256), data);
    EXPECT_EQ(w.flash->read(0x123400, 256), data);
    const auto texts = w.flash->transactionTexts();
    // Searched for instead of compared by position, because the number of status polls between the
    // commands depends on timing.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "02 @123400 256"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "02 @001200 256"), texts.end());
    EXPECT_EQ(w.flash->pageProgramCount(0x1234), 1u);
    w.expectClean();
}

TEST(Page, ErasedAndZeroPagesReadInFull) {
    FlashWorld w;
    w.selectBridge();
    EXPECT_EQ(w.b.engine.readOnePage260(7), std::string(512, 'F'));
    w.b.engine.programOnePage260(0, Bytes(256, 0));
    // The text keeps its full length even when the page holds nothing but zeros.
    EXPECT_EQ(w.b.engine.readOnePage260(0), std::string(512, '0'));
    w.expectClean();
}

TEST(Page, ReadScanBytes) {
    FlashWorld w;
    w.selectBridge();
    w.b.cable->clearTranscript();
    w.b.engine.readOnePage260(0x1A);
    const auto outs = w.b.outs();
    ASSERT_EQ(outs.size(), 2u);  // the clear, then the read
    // The command 03 carries the address 001A00 for page 0x1A. The FF after 7E is again a length
    // less one, and the loop adds the 256 zero bytes sent while the page is read.
    std::string expected = "5B 02 01 7D 02 09 BB CC 7D 03 03 00 1A 00 6B 02 00 7E FF";
    for (int i = 0; i < 256; ++i)
        expected += " 00";
    expected += " 5B 00 01 5B 03 01 8B";
    EXPECT_EQ(sim::hexBytes(outs[1]), expected);
}

// The transfers each flash command sends, as the cable received them.
struct CommandCase {
    const char *name;
    std::function<void(Engine &)> run;
    // Only the beginning of the traffic is listed. Further polls may follow, and how many depends
    // on the busy time.
    std::vector<std::string> firstTransfers;
};
class FlashCommandTransfers : public testing::TestWithParam<CommandCase> {};

TEST_P(FlashCommandTransfers, BytesOnTheWire) {
    sim::SpiFlashChip chip;
    chip.chipErase = {0.05, 0.1};  // keep the poll short
    FlashWorld w(chip);
    w.selectBridge();
    w.b.cable->clearTranscript();
    GetParam().run(w.b.engine);
    const auto outs = w.b.outs();
    const auto &want = GetParam().firstTransfers;
    ASSERT_GE(outs.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(sim::hexBytes(outs[i]), want[i]) << "transfer " << i;
    w.expectClean();
}

// Joins n copies with single spaces and none at the ends, to match sim::hexBytes: three times "A5"
// gives "A5 A5 A5".
std::string repeated(const char *byte, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += std::string(i ? " " : "") + byte;
    return s;
}

// One status poll: the 16-bit operation DD with the command byte 05, followed by a read during the
// second byte.
const std::string POLL_05 = "5B 02 01 7D 02 09 BB DD 7D 00 05 6B 02 00 7E 00 00 5B 00 01 5B 03 01 8B";

// The clear, 8B, travels behind whatever is queued. With nothing queued it goes alone, as for the
// identification, and after an erase it ends the transfer that carries the erase scans. A page
// program is sent by itself first, so there the clear forms a second transfer.
INSTANTIATE_TEST_SUITE_P(
    Commands, FlashCommandTransfers,
    testing::Values(
        CommandCase{"Identification",
                    [](Engine &e) { e.readSpiId(); },
                    {"8B", "5B 02 01 7D 02 09 BB C4 7E 05 9F 00 00 00 00 00 5B 00 01 5B 03 01 8B"}},
        CommandCase{"SectorEraseAndPoll",
                    [](Engine &e) { e.sector_erase(1); },
                    {std::string(SCAN_8BIT_06) + " 5B 02 01 7D 02 09 BB C4 7D 03 20 00 10 00 5B 00 01 5B 03 01 8B",
                     POLL_05}},
        CommandCase{"PageProgram",
                    [](Engine &e) { e.programOnePage260(0x1234, Bytes(256, 0xA5)); },
                    {std::string(SCAN_8BIT_06) + " 5B 02 01 7D 02 09 BB CC 7D 03 02 12 34 00 7D FF " +
                         repeated("A5", 256) + " 5B 00 01 5B 03 01",
                     "8B", POLL_05}},
        CommandCase{"ChipErase",
                    [](Engine &e) { e.bulkErase(); },
                    {std::string(SCAN_8BIT_06) + " 5B 02 01 7D 02 09 BB BD 7D 00 60 5B 00 01 5B 03 01 8B", POLL_05}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Page, OutOfRangeAddressesAreRefused) {
    FlashWorld w;
    // Page numbers end at 0xFFFF and sector numbers at 0xFFF, the last ones a 24-bit address can
    // reach. These calls are one past the end, one below zero, or one byte short of a page.
    EXPECT_THROW(w.b.engine.programOnePage260(0x10000, Bytes(256, 0)), util::ValueError);
    EXPECT_THROW(w.b.engine.programOnePage260(0, Bytes(255, 0)), util::ValueError);
    EXPECT_THROW(w.b.engine.readOnePage260(-1), util::ValueError);
    EXPECT_THROW(w.b.engine.sector_erase(0x1000), util::ValueError);
    // Refused calls must not leave a write enable in the queue either, since it would go out with
    // the next send.
    EXPECT_TRUE(w.b.engine.send_buffer.empty());
    EXPECT_TRUE(w.b.outs().empty());
}

TEST(Sector, EraseCommandBytes) {
    sim::SpiFlashChip chip;
    chip.size = 16u << 20;  // the whole 24-bit range
    FlashWorld w(chip);
    w.selectBridge();
    // The argument is a sector number, and the address is 4096 times that: 0xFFF gives FFF000 and
    // 0x10 gives 010000.
    w.b.engine.sector_erase(0xFFF);
    w.b.engine.sector_erase(0x10);
    // Sends the write disable that the last erase left in the queue.
    w.b.engine._write();
    // Index 0 is the write enable, so the erase is the second transaction.
    EXPECT_EQ(w.flash->transactions()[1].text(), "20 @FFF000");
    std::vector<std::string> erases;
    // Picks out the erases, because the write enables, write disables and a varying number of
    // polls lie between them.
    for (const auto &t : w.flash->transactionTexts())
        if (t.starts_with("20"))
            erases.push_back(t);
    EXPECT_EQ(erases, (std::vector<std::string>{"20 @FFF000", "20 @010000"}));
    w.expectClean();
}

TEST(Chip, BulkEraseErasesAllAndQueuesWriteDisable) {
    sim::SpiFlashChip chip;
    chip.chipErase = {0.05, 0.1};  // keep the poll short
    FlashWorld w(chip);
    // Without some zeros the erase would leave no visible change.
    w.flash->load(0x1000, Bytes(16, 0));
    w.selectBridge();
    w.b.engine.bulkErase();
    EXPECT_EQ(w.flash->read(0x1000, 16), Bytes(16, 0xFF));
    ASSERT_EQ(w.flash->eraseHistory().size(), 1u);
    EXPECT_TRUE(w.flash->eraseHistory()[0].chip);
    // The write disable goes out only with the next send, as after a sector erase.
    EXPECT_EQ(sim::hexBytes(w.b.engine.send_buffer.bytes()), "5B 02 01 7D 02 09 BB BD 7D 00 04 5B 00 01 5B 03 01");
    w.expectClean();
}

}  // namespace
