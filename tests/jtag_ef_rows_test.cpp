// Embedded-flash row access against the flash model, and the model's own checks.
#include "tests/jtag_ef_test_util.h"

#include "common/errors.h"
#include "codes/instructions.h"

namespace {

using namespace jtag_ef_test;
namespace I = instructions;

// ---------------------------------------------------------------------------
// Row program

// The row program's transfer built from its parts: instructions, an optional
// wait, the address, 20 clocks, each word (last byte first) with 16 clocks,
// 8 clocks, ISC_DISABLE and READ_ID_CODE.
Bytes rowTransfer(const Bytes &row, int64_t address) {
    Bytes v;
    auto add = [&v](const std::vector<uint8_t> &b) { v.insert(v.end(), b.begin(), b.end()); };
    // Names the four bytes in the order they enter the frame, so the callers below decide about
    // byte order.
    auto dr = [](uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
        const std::array<uint8_t, 4> b = {b0, b1, b2, b3};
        return assp_mode::drFrame(b, false);
    };
    add(assp_mode::irFrame(0x15));
    add(assp_mode::irFrame(0x71));
    // Row 0 goes without this wait. In the 9B command the count is stored less one, low byte
    // first: 13 00 is 19 and means 20 clocks, 0F 00 means 16 and 07 00 means 8.
    if (address > 0)
        add(hx("9B 13 00"));
    // The row number sits above six low bits. Row 896 becomes 0xE000 and is handed over low byte
    // first as 00 E0 00 00.
    const auto a = static_cast<uint32_t>(address << 6);
    add(dr(static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a >> 16),
           static_cast<uint8_t>(a >> 24)));
    add(hx("9B 13 00"));
    // Takes whole words, so the row's length must be a multiple of four; otherwise the accesses up
    // to i + 3 would run past its end.
    for (size_t i = 0; i < row.size(); i += 4) {
        add(dr(row[i + 3], row[i + 2], row[i + 1], row[i]));
        add(hx("9B 0F 00"));
    }
    // Adds to the 16 clocks after the last word, so the device sees 24 before the row is left.
    add(hx("9B 07 00"));
    add(assp_mode::irFrame(0x3A));
    add(assp_mode::irFrame(0x11));
    return v;
}

TEST(EfRowProgram, RowZeroIsOneTransferWithItsWaitsAndByteOrder) {
    FlashBench b;
    // Start 0x12 and step 0x22 give 12 34 56 78 as the first word, four different bytes that show
    // the order. The slice checked below skips two instruction frames (24 bytes), the address
    // frame (17) and the settle clocks (3), which leads to that word.
    const Bytes row = files_test::sequence(256, 0x12, 0x22);
    b.programRow(row, 0);
    const auto outs = b.outs();
    ASSERT_EQ(outs.size(), 2u);  // the prefix, then the row
    EXPECT_EQ(outs[0], hx("BB F0 00 00"));
    // Image bytes 12 34 56 78 go to the frame as 78 56 34 12.
    EXPECT_EQ(Bytes(outs[1].begin() + 24 + 17 + 3, outs[1].begin() + 24 + 17 + 3 + 11),
              hx("5B 02 01 7B 02 78 56 34 6B 06 12"));
    // The same transfer as the device decodes it. Checking the events as well as the bytes catches
    // a frame that has the expected bytes but moves the device wrongly.
    std::vector<std::string> expected = {"ROWPREFIX", "IR 0x15", "IR 0x71", "DR32 in=0x00000000", "TCK 20"};
    for (size_t y = 0; y < 64; ++y) {
        expected.push_back(wordEvent(row, y));
        // The two clock commands have no shift between them, so the device sees one run of 16 + 8
        // = 24.
        expected.push_back(y < 63 ? "TCK 16" : "TCK 24");  // the last word's 16 and the row's 8
    }
    expected.push_back("IR 0x3A");
    expected.push_back("IR 0x11");
    EXPECT_EQ(b.eventShapes(), expected);
    EXPECT_EQ(outs[1], rowTransfer(row, 0));
    EXPECT_EQ(b.flash->row(0), row);
    EXPECT_EQ(b.flash->rowProgramCount(0), 1);
    EXPECT_EQ(b.flash->rowProgramCount(1), 0);
    // The row closes its own ISC mode, which is why each row program starts by enabling it again.
    EXPECT_FALSE(b.fpga->iscEnabled());
    // Nothing may stay queued, since leftovers would travel with the next transfer.
    EXPECT_TRUE(b.engine.send_buffer.empty());
    b.expectClean();
}

TEST(EfRowProgram, RowsAboveZeroWaitBeforeTheAddress) {
    FlashBench b;
    // Equal bytes throughout, because byte order is settled by the row 0 test; this one is about
    // the wait.
    b.programRow(Bytes(256, 0xA5), 1);
    const auto shapes = b.eventShapes();
    ASSERT_GE(shapes.size(), 6u);
    // Skips the prefix event. The address 0x40 is row 1 shifted by six, and it has 20 clocks on
    // both sides where row 0 has them only after it.
    EXPECT_EQ(std::vector<std::string>(shapes.begin() + 1, shapes.begin() + 6),
              (std::vector<std::string>{"IR 0x15", "IR 0x71", "TCK 20", "DR32 in=0x00000040", "TCK 20"}));
    const auto outs = b.outs();
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[1], rowTransfer(Bytes(256, 0xA5), 1));
    EXPECT_EQ(b.flash->row(1), Bytes(256, 0xA5));
    EXPECT_EQ(b.flash->row(0), Bytes(256, 0xFF));
    b.expectClean();
}

TEST(EfRowProgram, ProgramsByAndOverWhatTheFlashHolds) {
    FlashBench b;
    b.programRow(Bytes(256, 0xF0), 3);
    b.programRow(Bytes(256, 0x3C), 3);
    // F0 & 3C = 30: a program can clear bits but not set them. The flows rely on this when they
    // write the final header over the provisional one.
    EXPECT_EQ(b.flash->row(3), Bytes(256, 0x30));
    EXPECT_EQ(b.flash->rowProgramCount(3), 2);
    b.expectClean();
}

TEST(EfRowProgram, ALengthNotWholeWordsIsRefusedBeforeQueueing) {
    FlashBench b;
    // One and a half words. The check comes before the first instruction is queued, so a refused
    // row leaves nothing behind for a later send.
    const Bytes six(6, 0);
    EXPECT_THROW(b.engine.jtag_ef_prog_one_X(six, 0), util::ValueError);
    EXPECT_TRUE(b.engine.send_buffer.empty());
    EXPECT_TRUE(b.outs().empty());
}

struct AddressCase {
    const char *name;
    int64_t row;
    const char *bytes;
};

class EfAddress : public testing::TestWithParam<AddressCase> {};

// The address is one part of a longer transfer, so the method only adds to the queue and its
// caller decides when to send.
TEST_P(EfAddress, QueuesTheRowShiftedBySixAndSendsNothing) {
    FlashBench b;
    b.engine.jtag_ef_prog_write_one_X_address(GetParam().row);
    EXPECT_TRUE(b.outs().empty());
    // The vector made by hx lives until the end of this statement, which keeps the span valid
    // during the call. A named span over it would point to freed memory.
    EXPECT_EQ(b.engine.send_buffer.bytes(), assp_mode::drFrame(std::span<const uint8_t, 4>(hx(GetParam().bytes).data(), 4), false));
}

// 896 * 64 = 0xE000 and 1023 * 64 = 0xFFC0. These are the first firmware row and the last row of
// the flash, and both fit the two low bytes.
INSTANTIATE_TEST_SUITE_P(Rows, EfAddress,
                         testing::Values(AddressCase{"Row0", 0, "00 00 00 00"}, AddressCase{"Row1", 1, "40 00 00 00"},
                                         AddressCase{"Row896", 896, "00 E0 00 00"},
                                         AddressCase{"Row1023", 1023, "C0 FF 00 00"}),
                         [](const testing::TestParamInfo<AddressCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Reads

TEST(EfRead, AWordReadsBackInImageOrder) {
    FlashBench b;
    // Puts the bytes into the model directly, so a read error cannot be hidden by a matching error
    // in the row program.
    b.flash->load(0, hx("12 34 56 78"));
    b.enterRead(0);
    EXPECT_EQ(b.engine.jtag_ef_read_one_Y(), (std::array<uint8_t, 4>{0x12, 0x34, 0x56, 0x78}));
    b.expectClean();
}

TEST(EfRead, ARowIsOneRoundTripPerWordAndReadsRunOnIntoTheNextRow) {
    FlashBench b;
    const Bytes two = files_test::sequence(512, 5, 3);
    b.flash->load(6, two);
    b.enterRead(6);
    // The argument sets how much is read, by its size; its zero bytes do not appear in the result.
    const Bytes first = b.engine.jtag_ef_read_one_X(Bytes(256, 0));
    // No new address is sent between the two calls. The device goes on after the last word, so
    // rows must be read in order after one enterRead.
    const Bytes second = b.engine.jtag_ef_read_one_X(Bytes(256, 0));
    EXPECT_EQ(first, Bytes(two.begin(), two.begin() + 256));
    EXPECT_EQ(second, Bytes(two.begin() + 256, two.end()));
    // Two rows of 64 words. There is no extra transfer for entering the read, because its
    // instructions wait in the queue for the first word.
    EXPECT_EQ(b.outs().size(), 128u);
    EXPECT_EQ(b.flash->readCount(6), 64u);
    EXPECT_EQ(b.flash->readCount(7), 64u);
    // A started word is read whole; nothing to read sends nothing.
    EXPECT_EQ(b.engine.jtag_ef_read_one_X(Bytes(5, 0)).size(), 8u);
    // Taken after the five-byte read, which needed two words and returned eight bytes, so its
    // transfers are not counted against the empty read.
    const size_t sent = b.outs().size();
    EXPECT_TRUE(b.engine.jtag_ef_read_one_X({}).empty());
    EXPECT_EQ(b.outs().size(), sent);
    b.expectClean();
}

// ---------------------------------------------------------------------------
// Verify

TEST(EfVerify, EqualRowsGiveTrueWithProgressThatNeverReaches100) {
    FlashBench b;
    const Bytes img = files_test::sequence(3 * 256, 9, 5);
    b.flash->load(2, img);
    // The second argument is the flash row where the list begins: list rows 0 to 2 are compared
    // with flash rows 2 to 4.
    EXPECT_TRUE(b.engine.jtag_ef_verify(bitstream::HexByteList(img), 2));
    EXPECT_EQ(b.reports.order, (std::vector<std::string>{"P Verifying... 0", "P Verifying... 33", "P Verifying... 66"}));
    EXPECT_EQ(b.instructions(), (std::vector<uint32_t>{0x15, 0x73}));
    EXPECT_EQ(b.flash->wordsRead(), 3u * 64);
    // The verify sends ISC_ENABLE and the read instruction but nothing to end the mode. The image
    // flow sends ISC_DISABLE itself after a verify that passed.
    EXPECT_TRUE(b.fpga->iscEnabled());  // left on for the caller
    EXPECT_TRUE(b.console.lines().empty());
    b.expectClean();
}

// The list is compared by whole rows: 255 bytes make none, so the result is true without a look at
// the flash. A remainder shorter than a row does not count as a difference.
TEST(EfVerify, LessThanARowComparesAndSendsNothing) {
    FlashBench b;
    EXPECT_TRUE(b.engine.jtag_ef_verify(bitstream::HexByteList(Bytes(255, 0))));
    EXPECT_TRUE(b.outs().empty());
    EXPECT_FALSE(b.engine.send_buffer.empty());  // leaves with the next send
    EXPECT_TRUE(b.reports.order.empty());
}

TEST(EfVerify, TheFirstDifferenceIsReportedByRowIndexAndReadingStops) {
    FlashBench b;
    Bytes img = files_test::sequence(4 * 256, 1, 7);
    b.flash->load(896, img);
    // Changed after the load, so the flash keeps the old byte. One flipped bit is the smallest
    // difference the comparison has to find.
    img[256 + 10] ^= 0x01;  // row 1 of the list, flash row 897
    EXPECT_FALSE(b.engine.jtag_ef_verify(bitstream::HexByteList(img), 896));
    // Row 0 matched and reported its progress. Row 1 differs and is named by its place in the
    // list, not as flash row 897.
    EXPECT_EQ(b.reports.order, (std::vector<std::string>{"P Verifying... 0", "M 2 Verify Failed at 1"}));
    const auto flashRow = b.flash->row(897);
    ASSERT_EQ(b.console.lines().size(), 3u);
    EXPECT_EQ(b.console.lines()[0], upperHex(flashRow));
    EXPECT_EQ(b.console.lines()[1], upperHex(Bytes(img.begin() + 256, img.begin() + 512)));
    // 256 bytes at two hex digits each: the row is printed in full.
    EXPECT_EQ(b.console.lines()[0].size(), 512u);
    // 0x40 is the list index 1 * 64. It leaves out the base row 896, so it is not a flash address.
    EXPECT_EQ(b.console.lines()[2], "1 0x40  x_values != values ");
    EXPECT_EQ(b.flash->readCount(897), 64u);
    EXPECT_EQ(b.flash->readCount(898), 0u);
    b.expectClean();
}

TEST(EfVerify, EveryByteOfARowIsCompared) {
    // The first, a middle one and each of the last word's four.
    for (size_t offset : {0, 130, 252, 253, 254, 255}) {
        SCOPED_TRACE(offset);
        FlashBench b;
        Bytes img = files_test::sequence(3 * 256, 1, 7);
        b.flash->load(896, img);
        img[256 + offset] ^= 0x80;
        EXPECT_FALSE(b.engine.jtag_ef_verify(bitstream::HexByteList(img), 896));
        EXPECT_EQ(b.reports.messageTexts(), (std::vector<std::string>{"Verify Failed at 1"}));
        EXPECT_EQ(b.flash->readCount(897), 64u);
        EXPECT_EQ(b.flash->readCount(898), 0u);
        b.expectClean();
    }
}

TEST(EfVerify, AFailureAtTheFirstRowPrintsZero) {
    FlashBench b;
    EXPECT_FALSE(b.engine.jtag_ef_verify(bitstream::HexByteList(Bytes(256, 0)), 896));
    ASSERT_EQ(b.console.lines().size(), 3u);
    // Erased FF bytes against an image of zeros differ at once, before a progress report. Index 0
    // must still be printed with its 0x.
    EXPECT_EQ(b.console.lines()[2], "0 0x0  x_values != values ");
    EXPECT_EQ(b.reports.messageTexts(), (std::vector<std::string>{"Verify Failed at 0"}));
}

// ---------------------------------------------------------------------------
// Erase

TEST(EfErase, ErasesTheWholeFlashAfterItsClockRun) {
    // Starting from 00 makes the erase visible, since erased flash reads FF. Eight rows keep the
    // comparison short.
    FlashBench b(sim::EmbeddedFlashConfig{.rows = 8, .initial = 0x00});
    EXPECT_TRUE(b.engine.jtag_ef_erase_tsmc());
    EXPECT_EQ(b.flash->erases(), 1u);
    EXPECT_EQ(b.flash->rows(0, 8), Bytes(8 * 256, 0xFF));
    const std::vector<uint32_t> all = b.instructions();
    // The SRAM erase runs first and sends seven instructions: 11, 15, 05, 02, 09, 3A and 02.
    const std::vector<uint32_t> after(all.begin() + 7, all.end());  // behind the SRAM erase
    EXPECT_EQ(after, (std::vector<uint32_t>{0x15, 0x75, 0x3A, 0x02, 0x3C, 0x02, 0x11, 0x11, 0x02}));
    // Seven 0 bits with a pause after the sixth, the 150 ms run, then ISC off:
    // one transfer, then REPROGRAM with its NOOP, then three single instructions.
    const auto outs = b.outs();
    ASSERT_GE(outs.size(), 5u);
    // Joins instruction frames into one transfer, so the expected list can tell instructions sent
    // together from those sent singly.
    auto frames = [](std::initializer_list<int> irs) {
        Bytes v;
        for (int ir : irs) {
            const auto f = assp_mode::irFrame(ir);
            v.insert(v.end(), f.begin(), f.end());
        }
        return v;
    };
    Bytes erase = frames({0x15, 0x75});
    // The clock commands add up: three times FF FF is 3 * 65536 = 196608, and 3F 0D is 0x0D3F + 1
    // = 3392, together 200000 clocks.
    for (const Bytes &part : {hx("5B 04 00 5B 02 01 5B 04 00 5B 01 01 5B 04 0D"), hx("9B FF FF 9B FF FF 9B FF FF 9B 3F 0D"),
                              frames({0x3A, 0x02})})
        erase.insert(erase.end(), part.begin(), part.end());
    const std::vector<Bytes> tail(outs.end() - 5, outs.end());
    EXPECT_EQ(tail, (std::vector<Bytes>{erase, frames({0x3C, 0x02}), frames({0x11}), frames({0x11}), frames({0x02})}));
    // Looks for the whole run as one event. The four commands must reach the device without a gap,
    // or the events would show shorter runs.
    bool run = false;
    for (const auto &t : b.events())
        run = run || t == "TCK 200000";
    EXPECT_TRUE(run);
    EXPECT_EQ(b.sleeps(), (std::vector<double>{0.1, 1}));
    // The erased flash holds no header: the device does not boot from it.
    EXPECT_EQ(b.fpga->status() & sim::status_bits::DONE_FINAL, 0u);
    b.expectClean();
}

TEST(EfErase, ReportsTrueAlsoWhenTheDeviceTookNothing) {
    FlashBench b;
    // The loopback target stands in for the device. True therefore means that the sequence was
    // sent, and a caller that needs to know whether the flash is empty has to read it.
    b.cable->setTarget(std::make_shared<sim::LoopbackTarget>());
    EXPECT_TRUE(b.engine.jtag_ef_erase_tsmc());
    EXPECT_EQ(b.flash->erases(), 0u);
}

// ---------------------------------------------------------------------------
// The model's checks

TEST(EfModel, FlagsARowProgramWithoutItsPrefix) {
    FlashBench b;
    // Calls the engine directly; programRow would send the prefix first.
    b.engine.jtag_ef_prog_one_X(Bytes(256, 0), 0);
    EXPECT_NE(b.fpga->violationsText().find("row 0 programmed without the row prefix"), std::string::npos);
    // Clears the first finding, so the second search cannot be satisfied by old text.
    b.fpga->clearViolations();
    b.programRow(Bytes(256, 0), 1);
    b.engine.jtag_ef_prog_one_X(Bytes(256, 0), 2);  // one prefix serves one row only
    EXPECT_NE(b.fpga->violationsText().find("row 2 programmed without the row prefix"), std::string::npos);
}

TEST(EfModel, FlagsWordsBeforeTheirWaitAndAnEraseCutShort) {
    FlashBench b;
    b.prefix();
    b.engine.writeInst(I::ISC_ENABLE, false);
    b.engine.writeInst(I::JTAG_EF_PROGRAM, false);
    b.engine.jtag_ef_prog_write_one_X_address(0);
    b.engine.writeDR(std::vector<int>{0, 0, 0, 0}, false, false);  // no 20-clock settle
    b.engine.run_tck(3, false);
    b.engine.writeDR(std::vector<int>{0, 0, 0, 0}, false, false);  // 4 of 16
    b.engine.writeInst(I::ISC_DISABLE);                               // no tail
    const std::string v = b.fpga->violationsText();
    // The model keeps time: clocks of 750 ns at the open's divisor.
    EXPECT_NE(v.find("word 0 of row 0 programmed after 0.75 us of 15 us"), std::string::npos) << v;
    EXPECT_NE(v.find("word 1 of row 0 programmed after 3 us of 12 us"), std::string::npos) << v;
    EXPECT_NE(v.find("row 0 left after 0.75 us of 18 us"), std::string::npos) << v;

    b.fpga->clearViolations();
    b.engine.writeInst(I::ISC_ENABLE, false);
    b.engine.writeInst(I::JTAG_EF_ERASE, false);
    b.engine.writeDR(std::vector<int>{0, 0, 0, 0}, false, false);
    b.engine.run_tck(1000, false);
    b.engine.writeInst(I::ISC_DISABLE);
    EXPECT_NE(b.fpga->violationsText().find("flash erase cut short"), std::string::npos);
    EXPECT_EQ(b.flash->erases(), 0u);
}

TEST(EfModel, FlagsAccessOutsideIscModeAndOutsideTheFlash) {
    // With two rows, 0 and 1, the address 2 is the first one outside.
    FlashBench b(sim::EmbeddedFlashConfig{.rows = 2, .initial = 0xFF});
    // ISC_ENABLE is left out on purpose; the single read below then breaks both rules at once. It
    // still returns a word, FF in all four bytes, so the violation text is what reveals the
    // mistake.
    b.engine.writeInst(I::JTAG_EF_READ, false);
    b.engine.jtag_ef_prog_write_one_X_address(2);
    EXPECT_EQ(b.engine.jtag_ef_read_one_Y(), (std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
    const std::string v = b.fpga->violationsText();
    EXPECT_NE(v.find("flash read without ISC_ENABLE"), std::string::npos) << v;
    EXPECT_NE(v.find("word 0 of row 2 read outside the flash of 2 rows"), std::string::npos) << v;
}

TEST(EfModel, AStuckWordKeepsItsContents) {
    FlashBench b;
    b.flash->stickWord(1, 5);
    b.programRow(Bytes(256, 0x00), 1);
    const Bytes row = b.flash->row(1);
    // Word 5 covers bytes 20 to 23. They keep FF while the other 256 - 4 = 252 bytes become 00.
    EXPECT_EQ(Bytes(row.begin() + 20, row.begin() + 24), Bytes(4, 0xFF));
    EXPECT_EQ(std::count(row.begin(), row.end(), 0x00), 252);
    EXPECT_EQ(b.flash->programCount(1, 5), 1u);  // the attempt still counts
}

TEST(EfModel, BootsOnlyFromARowZeroThatBeginsWithTheFinalHeader) {
    // The final header, the provisional one, and the final one with its last bit cleared, 4B to
    // 4A. The last shows that the whole header is compared.
    for (const char *head : {"53 51 35 4B", "F7 F7 3F 4F", "53 51 35 4A"}) {
        SCOPED_TRACE(head);
        // A new bench for each header, so a design started in one pass cannot be mistaken for the
        // result of the next.
        FlashBench b;
        b.flash->load(0, hx(head));
        // Booting is tried on this instruction; loading the flash alone does not change the
        // design.
        b.engine.writeInst(I::REPROGRAM);
        const bool final = std::string(head) == "53 51 35 4B";
        EXPECT_EQ((b.fpga->status() & sim::status_bits::DONE_FINAL) != 0, final);
        EXPECT_EQ(b.fpga->design(), final ? sim::Design::User : sim::Design::None);
    }
}

TEST(EfModel, StartsNotErasedByDefault) {
    // Built without the bench, because the bench starts with an erased flash unless told
    // otherwise. The bare model holds 00, which makes a forgotten erase visible in a flow test.
    sim::FpgaModel fpga;
    sim::EmbeddedFlash flash(fpga);
    EXPECT_EQ(flash.rows(), 1024u);
    EXPECT_EQ(flash.row(1023), Bytes(256, 0x00));
}

}  // namespace
