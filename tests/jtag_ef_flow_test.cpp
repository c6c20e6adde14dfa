// The embedded-flash programming flows against the flash model: the image
// alone, the image with MCU firmware, the shared finish, refused inputs and
// the fault sweep.
#include "tests/jtag_ef_test_util.h"

#include "catalogue/messages.h"
#include "common/quoting.h"

namespace {

using namespace jtag_ef_test;
using E = sq::EXITCODE;
using Order = std::vector<std::string>;

// Each bit set here is also set in PROVISIONAL, so programming FINAL over it works without an
// erase. The flash keeps the AND of old and new: F7 & 53 = 53, F7 & 51 = 51, 3F & 35 = 35, 4F & 4B
// = 4B. A new value for either constant has to keep that relation, or the second write of row 0
// would leave a damaged header.
const Bytes FINAL = {0x53, 0x51, 0x35, 0x4B};
// Stands at the start of row 0 until the verify has passed. The model does not boot from it, so a
// failed run leaves the device without a user design.
const Bytes PROVISIONAL = {0xF7, 0xF7, 0x3F, 0x4F};

// Works on its own copy, so the caller's image keeps its first bytes. The image must be at least
// as long as the header, because the copy does not check for the end.
Bytes withHeader(Bytes image, const Bytes &header) {
    std::copy(header.begin(), header.end(), image.begin());
    return image;
}
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Needs a row of at least four bytes; it is compared with FINAL or PROVISIONAL to tell how far a
// run got.
Bytes head(const Bytes &row) { return Bytes(row.begin(), row.begin() + 4); }

// The flow's transfers as the device saw them, one line each: instructions,
// prefixes, address loads, counts of programmed words, captured reads and
// the long clock runs (the row waits are checked with the row program).
// A run of equal lines is written once with its count.
Order transfers(const FlashBench &b) {
    using K = sim::JtagEvent::Kind;
    // Pairs a transfer number with its text. Tokens of one transfer share a line, so the expected
    // lists also pin which operations travel together and which need a round trip of their own.
    std::vector<std::pair<size_t, std::string>> lines;
    // A 32-bit data shift looks the same whether it carries an address or a flash word. This flag
    // tells them apart by what came before.
    bool addressNext = false;
    size_t words = 0;
    // Comparing with the last line is enough because events arrive in transfer order; a new number
    // opens a new line.
    auto add = [&](size_t t, const std::string &token) {
        if (lines.empty() || lines.back().first != t)
            lines.emplace_back(t, token);
        else
            lines.back().second += " " + token;
    };
    // Words are counted, not listed, and the count is written when the next instruction arrives,
    // under that instruction's transfer. A row therefore shows as "WORDS 64 IR 3A".
    auto flushWords = [&](size_t t) {
        if (words)
            add(t, "WORDS " + std::to_string(words));
        words = 0;
    };
    for (const auto &e : b.cable->events()) {
        char t[32];
        switch (e.kind) {
        case K::Ir:
            flushWords(e.transfer);
            std::snprintf(t, sizeof t, "IR %02X", static_cast<unsigned>(e.tdiValue()));
            add(e.transfer, t);
            // Program and read are both followed by a row address. Other instructions clear the
            // flag, so the erase's data shift is not mistaken for an address.
            addressNext = e.tdiValue() == instructions::JTAG_EF_PROGRAM || e.tdiValue() == instructions::JTAG_EF_READ;
            break;
        case K::RowPrefix: add(e.transfer, "PREFIX"); break;
        // The order of the tests matters: a captured shift is a read whatever its width, then odd
        // widths such as the erase's DR7 are named, and what is left is an address or a word. The
        // address is shifted back by six, so 0xE000 prints as ADDR 896.
        case K::Dr:
            if (e.captured)
                add(e.transfer, "READ");
            else if (e.bits != 32)
                add(e.transfer, "DR" + std::to_string(e.bits));
            else if (addressNext)
                add(e.transfer, "ADDR " + std::to_string(e.tdiValue() >> 6));
            else
                ++words;
            // The first shift after the instruction takes the address role; the following 32-bit
            // shifts count as words.
            addressNext = false;
            break;
        // The limit of 100 drops the row waits of 16, 20 and 24 clocks and keeps the runs of 8000
        // and 200000.
        case K::Tck:
            if (e.value >= 100)
                add(e.transfer, "TCK " + std::to_string(e.value));
            break;
        default: break;
        }
    }
    Order out;
    // Counts the copies after the first, hence the + 1 when it is printed: 127 equal lines give
    // repeat = 126 and "x127".
    size_t repeat = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0 && lines[i].second == lines[i - 1].second) {
            ++repeat;
            continue;
        }
        if (repeat)
            out.back() += " x" + std::to_string(repeat + 1);
        repeat = 0;
        out.push_back(lines[i].second);
    }
    // A run that reaches the end of the list has no different line after it to trigger the suffix
    // inside the loop.
    if (repeat)
        out.back() += " x" + std::to_string(repeat + 1);
    return out;
}

// Gives the flow tests their input files. The contents are computed, so a test can build the same
// bytes again and compare them with the flash instead of reading the file back.
class EfFlow : public files_test::FilesFixture {
protected:
    static Bytes image(size_t rows) { return files_test::sequence(rows * 256, 3, 7); }
    std::string imageFile(size_t rows) { return write("image.bin", image(rows)); }
    // Uses another start and step than image(), so firmware rows written at the image's place, or
    // the reverse, would show up in the comparison.
    std::string firmwareFile(size_t rows) { return write("fw.bin", files_test::sequence(rows * 256, 11, 5)); }
    // What the firmware reader makes of the file: the rows as programmed.
    static Bytes firmwareRows(const std::string &file) { return bitstream::ArmFwFile::contents(file).bytes(); }
};

// ---------------------------------------------------------------------------
// The image alone

TEST_F(EfFlow, ProgramAndVerifyLeavesTheImageWithTheFinalHeaderAndWakesTheDevice) {
    FlashBench b;
    // The flow has to store no_error itself; without the stale value a flow that left the code
    // alone would pass too.
    sq::exit_code = 0x77;  // a stale code from an earlier run
    EXPECT_TRUE(b.engine.jtag_ef_prog(std::nullopt, imageFile(3)));
    EXPECT_EQ(sq::exit_code, E::no_error);
    // The fourth row must still be erased, which shows that programming stopped at the image's
    // end.
    EXPECT_EQ(b.flash->rows(0, 4), cat(withHeader(image(3), FINAL), Bytes(256, 0xFF)));
    // Row 0 is written with the provisional header and again with the final one after the verify;
    // the other rows need one write.
    EXPECT_EQ(b.flash->rowProgramCount(0), 2);
    EXPECT_EQ(b.flash->rowProgramCount(1), 1);
    EXPECT_EQ(b.flash->rowProgramCount(2), 1);
    EXPECT_EQ(b.flash->rowProgramCount(3), 0);
    // 256 bytes are 64 words, so this count means one full pass over the row. The final header is
    // written after that pass and is not read back.
    for (size_t r = 0; r < 3; ++r)
        EXPECT_EQ(b.flash->readCount(r), 64u) << r;
    EXPECT_EQ(b.flash->readCount(3), 0u);
    EXPECT_NE(b.fpga->status() & sim::status_bits::DONE_FINAL, 0u);
    EXPECT_EQ(b.fpga->design(), sim::Design::User);
    // The percentage is row * 100 / rows, rounded down: 0, 100 / 3 = 33 and 200 / 3 = 66. The
    // image's progress ends below 100 and the success message follows.
    EXPECT_EQ(b.reports.order, (Order{"P Programming... 0", "P Programming... 33", "P Programming... 66",
                                      "P Verifying... 0", "P Verifying... 33", "P Verifying... 66",
                                      "M 0 Program and verify successfully!", "M 0 Status Code: 0x0001F020",
                                      "M 0 User Code: 0x12345678"}));
    for (const auto &m : b.reports.messages)
        EXPECT_EQ(m.second, 0);
    EXPECT_EQ(b.sleeps(), (std::vector<double>{0.5}));
    // The console gets output for a failed comparison, so a good run leaves it empty.
    EXPECT_TRUE(b.console.lines().empty());
    b.expectClean();
}

TEST_F(EfFlow, ImageFlowTransfersInOrder) {
    FlashBench b;
    EXPECT_TRUE(b.engine.jtag_ef_prog(std::nullopt, imageFile(2)));
    // Used twice below: replacing the header means sending the whole of row 0 again, with its
    // prefix.
    const std::string row0 = "IR 15 IR 71 ADDR 0 WORDS 64 IR 3A IR 11";
    // Two rows are 128 word reads. The first shares a transfer with the instructions and the
    // address, which leaves "READ x127" for the others.
    EXPECT_EQ(transfers(b), (Order{"IR 41", "READ",                                       // opening read
                                   "PREFIX", row0, "PREFIX", "IR 15 IR 71 ADDR 1 WORDS 64 IR 3A IR 11",
                                   "IR 15 IR 73 ADDR 0 READ", "READ x127",                // one word a round trip
                                   "IR 3A", "IR 02", "PREFIX", row0,                      // the final header
                                   "IR 11", "IR 3C", "IR 02",                             // reconfigure
                                   "IR 41", "READ", "IR 41", "READ", "IR 13", "READ"}));
    b.expectClean();
}

TEST_F(EfFlow, WithoutVerifyTheFinalHeaderGoesInOnceAndNothingIsRead) {
    FlashBench b;
    // The last argument turns the verify off. With nothing to wait for, there is no provisional
    // stage and the header is final from the first write.
    EXPECT_TRUE(b.engine.jtag_ef_prog("0100981B", imageFile(2), false, false));
    EXPECT_EQ(b.flash->rows(0, 2), withHeader(image(2), FINAL));
    EXPECT_EQ(b.flash->rowProgramCount(0), 1);
    EXPECT_EQ(b.flash->wordsRead(), 0u);
    EXPECT_EQ(b.reports.order, (Order{"P Programming... 0", "P Programming... 50", "M 0 Status Code: 0x0001F020",
                                      "M 0 User Code: 0x12345678"}));
    b.expectClean();
}

TEST_F(EfFlow, AStuckWordAtRowKFailsTheVerifyThereAndTheHeaderStaysProvisional) {
    FlashBench b;
    // Word 3 of row 2 keeps its erased FF bytes, so the readback differs from the image although
    // the programming itself reports nothing.
    b.flash->stickWord(2, 3);
    EXPECT_FALSE(b.engine.jtag_ef_prog(std::nullopt, imageFile(4)));
    // A row's progress is reported after it has matched: rows 0 and 1 give 0 and 25, and row 2
    // gives the failure in place of 50.
    EXPECT_EQ(b.reports.order, (Order{"P Programming... 0", "P Programming... 25", "P Programming... 50",
                                      "P Programming... 75", "P Verifying... 0", "P Verifying... 25",
                                      "M 2 Verify Failed at 2", "M 0 Status Code: 0x00011020",
                                      "M 2 Finished, but wakes up failed"}));
    ASSERT_EQ(b.console.lines().size(), 3u);
    // The flash's content is printed first and the expected row second, both in full. Row 2 of the
    // image is bytes 512 to 767.
    EXPECT_EQ(b.console.lines()[0], upperHex(b.flash->row(2)));
    const Bytes img = image(4);
    EXPECT_EQ(b.console.lines()[1], upperHex(Bytes(img.begin() + 512, img.begin() + 768)));
    // The hex number is the row index shifted left by six: 2 * 64 = 0x80.
    EXPECT_EQ(b.console.lines()[2], "2 0x80  x_values != values ");
    // The verify failure names the run; what the status showed follows from it.
    EXPECT_EQ(sq::exit_code, E::error_flash_program_verify_failed);
    // The second write of row 0 is what would make the flash bootable, so one write and the
    // provisional header together show that it was held back.
    EXPECT_EQ(head(b.flash->row(0)), PROVISIONAL);
    EXPECT_EQ(b.flash->rowProgramCount(0), 1);
    EXPECT_EQ(b.flash->readCount(2), 64u);
    EXPECT_EQ(b.flash->readCount(3), 0u);
    // No ISC_DISABLE before the reconfigure; the finish still runs.
    const auto ir = b.loaded();
    // Starts at the verify's read instruction. The two 0x41 are the finish's status reads; no 0x13
    // follows because the user code is read after a successful wake-up only.
    EXPECT_EQ(std::vector<uint32_t>(ir.end() - 6, ir.end()), (std::vector<uint32_t>{0x73, 0x11, 0x3C, 0x02, 0x41, 0x41}));
    b.expectClean();
}

TEST_F(EfFlow, WithMcuSetTheFilesOwnFirstBytesAreProgrammedAndCompared) {
    FlashBench b;
    Bytes img = image(1);
    // In this mode the first write takes the file's own bytes, and the final header is then ANDed
    // onto them. FF & 53 gives 53, while the usual image starts with 03, and 03 & 53 would leave
    // 03.
    std::fill(img.begin(), img.begin() + 4, uint8_t{0xFF});
    img[5] = 0x00;
    EXPECT_TRUE(b.engine.jtag_ef_prog(std::nullopt, write("mcu.bin", img), true));
    EXPECT_EQ(b.flash->row(0), withHeader(img, FINAL));
    // Two writes again: the mode changes what the first one carries, not the number of stages.
    EXPECT_EQ(b.flash->rowProgramCount(0), 2);
    b.expectClean();
}

// A row whose last word does not program, in data whose last word is
// FF FF FF 00: the flash then differs from it in the row's last byte alone.
struct LastByteCase {
    const char *name;
    bool firmwareFlow;
    size_t flashRow;
    std::vector<std::string> messages;
};

class EfLastByte : public EfFlow, public testing::WithParamInterface<LastByteCase> {
protected:
    // `reversed`: the word as a firmware file holds it.
    static Bytes endingInOneZero(Bytes data, size_t row, bool reversed = false) {
        const size_t last = row * 256 + 252;
        std::fill(data.begin() + static_cast<long>(last), data.begin() + static_cast<long>(last + 4), uint8_t{0xFF});
        data[reversed ? last : last + 3] = 0x00;
        return data;
    }
};

TEST_P(EfLastByte, FailsTheVerify) {
    const auto &c = GetParam();
    FlashBench b;
    b.flash->stickWord(c.flashRow, 63);
    Bytes expected;
    bool ok;
    if (c.firmwareFlow && c.flashRow >= 896) {
        // The firmware reader reverses each word of the file.
        const std::string fw = write("fw.bin", endingInOneZero(files_test::sequence(2 * 256, 11, 5), 1, true));
        const Bytes rows = firmwareRows(fw);
        expected.assign(rows.begin() + 256, rows.end());
        ok = b.engine.jtag_ef_prog_mcubin_4C(imageFile(1), fw);
    } else {
        const Bytes img = endingInOneZero(image(2), 1);
        expected.assign(img.begin() + 256, img.end());
        const std::string file = write("image.bin", img);
        ok = c.firmwareFlow ? b.engine.jtag_ef_prog_mcubin_4C(file, firmwareFile(1))
                            : b.engine.jtag_ef_prog(std::nullopt, file);
    }
    ASSERT_EQ(Bytes(expected.end() - 4, expected.end()), (Bytes{0xFF, 0xFF, 0xFF, 0x00}));
    // What the flash holds differs from the data in the last byte alone.
    const Bytes held = b.flash->row(c.flashRow);
    EXPECT_EQ(Bytes(held.begin(), held.end() - 1), Bytes(expected.begin(), expected.end() - 1));
    EXPECT_EQ(held.back(), 0xFF);
    EXPECT_FALSE(ok);
    EXPECT_EQ(sq::exit_code, E::error_flash_program_verify_failed);
    EXPECT_EQ(b.reports.messageTexts(), c.messages);
    EXPECT_EQ(head(b.flash->row(0)), PROVISIONAL);  // not booted
    b.expectClean();
}

INSTANTIATE_TEST_SUITE_P(
    Flows, EfLastByte,
    testing::Values(LastByteCase{"ImageFlow", false, 1,
                                 {"Verify Failed at 1", "Status Code: 0x00011020", "Finished, but wakes up failed"}},
                    LastByteCase{"FirmwareFlowImage", true, 1,
                                 {"Verify Failed at 1", "Program and Verify firmware Failed!", "Status Code: 0x00011020",
                                  "Finished, but wakes up failed"}},
                    LastByteCase{"FirmwareFlowFirmware", true, 897,
                                 {"Verify Failed at 1", "Program and Verify firmware Failed!", "Status Code: 0x00011020",
                                  "Finished, but wakes up failed"}}),
    [](const testing::TestParamInfo<LastByteCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The finish: which status reads lead to which report and code

struct StatusCase {
    const char *name;
    // The two reads of the finish. The first is also the value printed as "Status Code".
    uint32_t first, second;
    int code;
    std::vector<std::string> messages;
};

// EfFlow already brings in testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add that base a second time.
class EfStatus : public EfFlow, public testing::WithParamInterface<StatusCase> {};

TEST_P(EfStatus, TheFinishReportsAndStoresItsCode) {
    const auto &c = GetParam();
    FlashBench b;
    // The script is used up in order, so the leading 0 is needed for the opening read; without it
    // both values would shift by one read.
    b.fpga->scriptStatus({0, c.first, c.second});  // the opening read, then the finish's two
    // One row and no verify, so the scripted status alone decides the outcome and no verify
    // failure can claim the exit code.
    const bool ok = b.engine.jtag_ef_prog(std::nullopt, imageFile(1), false, false);
    EXPECT_EQ(ok, c.code == E::no_error);
    EXPECT_EQ(sq::exit_code, c.code);
    const auto all = b.reports.messageTexts();
    EXPECT_EQ(all, c.messages);
    // rfind with position 0 tests for a prefix. The expected messages thus also say whether the
    // user code is read.
    const bool readUser = !c.messages.empty() && c.messages.back().rfind("User Code", 0) == 0;
    const auto ir = b.loaded();
    // Success ends with the user code read, 0x13. Every other case stops after the second status
    // read, 0x41.
    EXPECT_EQ(ir.back(), readUser ? 0x13u : 0x41u);
    b.expectClean();
}

// Traced: 0x1F025 has error bits 0 and 2 set and gives error_crc, so the lowest bit wins. 0x11020
// lacks bits 13 to 15 of 0x1F020 and counts as no wake-up, unless the second read has an error
// bit, as 0x11028 does with bit 3.
INSTANTIATE_TEST_SUITE_P(
    Table, EfStatus,
    testing::Values(
        StatusCase{"CrcBit0", 0x1F020, 0x1F021, E::error_crc, {"Status Code: 0x0001F020", "Program failed"}},
        StatusCase{"BadCommandBit1", 0x1F020, 0x1F022, E::error_bad_cmd, {"Status Code: 0x0001F020", "Program failed"}},
        StatusCase{"IdFailedBit2", 0x1F020, 0x1F024, E::error_id_failed, {"Status Code: 0x0001F020", "Program failed"}},
        StatusCase{"TimeoutBit3", 0x1F020, 0x1F028, E::error_timeout, {"Status Code: 0x0001F020", "Program failed"}},
        StatusCase{"Bits0And2TheLowestWins", 0x1F020, 0x1F025, E::error_crc, {"Status Code: 0x0001F020", "Program failed"}},
        StatusCase{"ErrorBeatsDoneClear", 0x11020, 0x11028, E::error_timeout, {"Status Code: 0x00011020", "Program failed"}},
        StatusCase{"DoneClearOnTheFirstRead", 0x11020, 0x1F020, E::error_flash_program_no_wakeup,
                   {"Status Code: 0x00011020", "Finished, but wakes up failed"}},
        StatusCase{"DoneClearOnlyOnTheSecondRead", 0x1F020, 0x11020, E::no_error,
                   {"Status Code: 0x0001F020", "User Code: 0x12345678"}},
        StatusCase{"ErrorBitsOnlyOnTheFirstRead", 0x1F02F, 0x1F020, E::no_error,
                   {"Status Code: 0x0001F02F", "User Code: 0x12345678"}}),
    [](const testing::TestParamInfo<StatusCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The image with MCU firmware

TEST_F(EfFlow, FirmwareFlowErasesProgramsVerifiesBothAndWritesTheAutobootRow) {
    // The default model holds 00 everywhere, and 00 ANDed with data stays 00. A flow that skipped
    // the erase could not leave the expected rows.
    FlashBench b(sim::EmbeddedFlashConfig{});  // not erased: the flow must erase
    const std::string fw = firmwareFile(3);
    EXPECT_TRUE(b.engine.jtag_ef_prog_mcubin_4C(imageFile(2), fw));
    EXPECT_EQ(sq::exit_code, E::no_error);
    EXPECT_EQ(b.engine.eflash, std::optional<std::string>("TSMC"));
    EXPECT_EQ(b.flash->erases(), 1u);
    EXPECT_EQ(b.flash->rows(0, 3), cat(withHeader(image(2), FINAL), Bytes(256, 0xFF)));
    // Rows 895 and 899 are the neighbours of the three firmware rows 896 to 898. Both must be
    // erased, so a base that is off by one row fails here.
    EXPECT_EQ(b.flash->row(895), Bytes(256, 0xFF));
    EXPECT_EQ(b.flash->rows(896, 4), cat(firmwareRows(fw), Bytes(256, 0xFF)));
    // Only row 0 is written twice; the second write is the autoboot row, which repeats the image's
    // first row with the final header.
    EXPECT_EQ(b.flash->rowProgramCount(0), 2);
    for (size_t r : {1, 896, 897, 898})
        EXPECT_EQ(b.flash->rowProgramCount(r), 1) << r;
    for (size_t r : {0, 1, 896, 897, 898})
        EXPECT_EQ(b.flash->readCount(r), 64u) << r;
    // Two image rows and three firmware rows make 320 words, so no row outside the two areas was
    // read.
    EXPECT_EQ(b.flash->wordsRead(), 5u * 64);
    EXPECT_NE(b.fpga->status() & sim::status_bits::DONE_FINAL, 0u);
    // Image and firmware count their progress separately, each from 0. The firmware's programming
    // also reports 100, which the image's does not.
    EXPECT_EQ(b.reports.order,
              (Order{"P Programming MCU Firmware 1", "P Programming... 0", "P Programming... 50", "P Programming... 0",
                     "P Programming... 33", "P Programming... 66", "P Programming... 100", "P Preparing... 1",
                     "P Verifying... 0", "P Verifying... 50", "P Verifying... 0", "P Verifying... 33",
                     "P Verifying... 66", "M 0 Program and Verify firmware successfully.",
                     "M 0 Status Code: 0x0001F020", "M 0 User Code: 0x12345678"}));
    // 0.1 and 1 belong to the erase, the second 1 comes with the verify, and 0.5 with the finish.
    // Without verify the second 1 is absent.
    EXPECT_EQ(b.sleeps(), (std::vector<double>{0.1, 1, 1, 0.5}));
    b.expectClean();
}

TEST_F(EfFlow, FirmwareFlowTransfersInOrder) {
    FlashBench b;
    EXPECT_TRUE(b.engine.jtag_ef_prog_mcubin_4C(imageFile(1), firmwareFile(1)));
    const std::string row0 = "IR 15 IR 71 ADDR 0 WORDS 64 IR 3A IR 11";
    // Between programming and verifying, the device is reprogrammed once while row 0 still has the
    // provisional header, so it does not boot in between. Each area then sets its own address: one
    // read travels with it and 63 follow.
    EXPECT_EQ(transfers(b),
              (Order{"IR 11", "IR 15", "IR 05", "IR 02", "TCK 8000", "IR 09", "IR 3A", "IR 02",  // SRAM cleared
                     "IR 15 IR 75 DR7 TCK 200000 IR 3A IR 02", "IR 3C IR 02", "IR 11 x2", "IR 02",  // mass erase
                     "PREFIX", row0, "PREFIX", "IR 15 IR 71 ADDR 896 WORDS 64 IR 3A IR 11",
                     "IR 3A", "IR 02", "IR 3C", "IR 02",                                          // before the verifies
                     "IR 15 IR 73 ADDR 0 READ", "READ x63", "IR 15 IR 73 ADDR 896 READ", "READ x63",
                     "IR 15", "PREFIX", row0, "IR 3A",                                            // the autoboot row
                     "IR 02", "IR 3C", "IR 02",                                                   // reconfigure
                     "IR 41", "READ", "IR 41", "READ", "IR 13", "READ"}));
    b.expectClean();
}

TEST_F(EfFlow, FirmwareThatDoesNotVerifyIsNotBootedButTheFinishRuns) {
    FlashBench b;
    // Row 898 is the third firmware row, 898 - 896 = 2, and the message counts from the firmware's
    // start. The image itself verifies, so the firmware alone holds back the final header.
    b.flash->stickWord(898, 0);
    EXPECT_FALSE(b.engine.jtag_ef_prog_mcubin_4C(imageFile(1), firmwareFile(4)));
    const auto msgs = b.reports.messageTexts();
    EXPECT_EQ(msgs, (std::vector<std::string>{"Verify Failed at 2", "Program and Verify firmware Failed!",
                                              "Status Code: 0x00011020", "Finished, but wakes up failed"}));
    EXPECT_EQ(sq::exit_code, E::error_flash_program_verify_failed);
    EXPECT_EQ(head(b.flash->row(0)), PROVISIONAL);
    EXPECT_EQ(b.flash->rowProgramCount(0), 1);
    EXPECT_EQ(b.flash->readCount(898), 64u);
    // Reading stops with the row that differs, so the fourth firmware row is not read.
    EXPECT_EQ(b.flash->readCount(899), 0u);
    EXPECT_EQ(b.fpga->status() & sim::status_bits::DONE_FINAL, 0u);
    const auto ir = b.loaded();
    // The reconfigure 0x3C and two status reads end the run. A row program, 0x15 and 0x71, would
    // stand before them if the autoboot row had been written.
    EXPECT_EQ(std::vector<uint32_t>(ir.end() - 5, ir.end()), (std::vector<uint32_t>{0x02, 0x3C, 0x02, 0x41, 0x41}));
    b.expectClean();
}

TEST_F(EfFlow, FirmwareFlowRunsTheFirmwareVerifyAlsoAfterTheImageFailed) {
    FlashBench b;
    // One stuck word in each area, at index 1 of both. The two equal messages mean flash rows 1
    // and 897.
    b.flash->stickWord(1, 0);
    b.flash->stickWord(897, 0);
    EXPECT_FALSE(b.engine.jtag_ef_prog_mcubin_4C(imageFile(3), firmwareFile(3)));
    EXPECT_EQ(b.reports.messageTexts(),
              (std::vector<std::string>{"Verify Failed at 1", "Verify Failed at 1", "Program and Verify firmware Failed!",
                                        "Status Code: 0x00011020", "Finished, but wakes up failed"}));
    // Three lines for each failed comparison: flash row, expected row and the summary line. Six
    // lines show that both verifies ran to their failure.
    EXPECT_EQ(b.console.lines().size(), 6u);
    for (size_t r : {0, 1, 896, 897})
        EXPECT_EQ(b.flash->readCount(r), 64u) << r;
    EXPECT_EQ(b.flash->readCount(2), 0u);
    EXPECT_EQ(b.flash->readCount(898), 0u);
    EXPECT_EQ(sq::exit_code, E::error_flash_program_verify_failed);
    EXPECT_EQ(b.flash->rowProgramCount(0), 1);
    b.expectClean();
}

TEST_F(EfFlow, FirmwareFlowWithoutVerifyWritesTheFinalHeaderOnceAndReadsNothing) {
    FlashBench b;
    const std::string fw = firmwareFile(1);
    EXPECT_TRUE(b.engine.jtag_ef_prog_mcubin_4C(imageFile(1), fw, false, false));
    EXPECT_EQ(b.flash->row(0), withHeader(image(1), FINAL));
    // The firmware lands at row 896 as in the verified flow; what falls away is the reading and
    // the second write of row 0.
    EXPECT_EQ(b.flash->row(896), firmwareRows(fw));
    EXPECT_EQ(b.flash->rowProgramCount(0), 1);
    EXPECT_EQ(b.flash->wordsRead(), 0u);
    EXPECT_EQ(b.sleeps(), (std::vector<double>{0.1, 1, 0.5}));
    EXPECT_NE(b.fpga->status() & sim::status_bits::DONE_FINAL, 0u);
    b.expectClean();
}

// ---------------------------------------------------------------------------
// Inputs are read and checked before anything reaches the flash

// A file by rows, by content, or missing (neither).
struct InputFile {
    const char *name;
    // A row count other than zero wins over content. With 0 and nullptr nothing is created, and
    // the test gets a path to a missing file.
    size_t rows;
    const char *content;
};

struct InputCase {
    const char *name;
    bool firmwareFlow, mcu;
    InputFile image, firmware;
    int code;
};

// Turns a case's description into a file just before the flow runs, so the table itself can hold
// plain constants.
class EfInput : public EfFlow, public testing::WithParamInterface<InputCase> {
protected:
    std::string file(const InputFile &f) {
        if (f.rows)
            return write(f.name, files_test::sequence(f.rows * 256, 1, 3));
        if (f.content)
            return write(f.name, std::string(f.content));
        // The path is built without writing the file, which is how the missing inputs are made.
        return path(f.name);
    }
};

TEST_P(EfInput, IsRefusedWithAFileErrorAndNothingSent) {
    const auto &c = GetParam();
    FlashBench b;
    const std::string img = file(c.image);
    const std::string fw = c.firmwareFlow ? file(c.firmware) : "";
    const bool ok = c.firmwareFlow ? b.engine.jtag_ef_prog_mcubin_4C(img, fw)
                                   : b.engine.jtag_ef_prog(std::nullopt, img, c.mcu);
    EXPECT_FALSE(ok);
    EXPECT_EQ(sq::exit_code, c.code);
    ASSERT_FALSE(b.reports.messages.empty());
    EXPECT_EQ(b.reports.messages.back().first.level, 2);
    expectNamesFileOnce(b.reports.messages.back().first.msg, c.code == E::error_fw_file_not_found ? fw : img);
    // The image flow reads the status first; the firmware flow begins with its erase.
    if (c.firmwareFlow)
        EXPECT_TRUE(b.cable->transcript().empty());
    else
        EXPECT_EQ(transfers(b), (Order{"IR 41", "READ"}));
    EXPECT_EQ(b.flash->erases(), 0u);
    EXPECT_EQ(b.flash->rowPrograms(), 0u);
    b.expectClean();
}

constexpr InputFile ONE_ROW_IMAGE{"image.bin", 1, nullptr}, ONE_ROW_FIRMWARE{"fw.bin", 1, nullptr},
    NONE{"", 0, nullptr};

INSTANTIATE_TEST_SUITE_P(
    Table, EfInput,
    testing::Values(
        InputCase{"ImageMissing", false, false, {"missing.bin", 0, nullptr}, NONE, E::error_fs_file_not_found},
        InputCase{"NoImageInAFileOfAnotherKind", false, false, {"notes.txt", 0, "hello"}, NONE,
                  E::error_fs_file_not_found},
        InputCase{"NoImageAlsoWithMcuSet", false, true, {"notes.txt", 0, "hello"}, NONE, E::error_fs_file_not_found},
        InputCase{"ImageWithABadDataLine", false, false, {"bad.fs", 0, "//x\n0101x\n"}, NONE,
                  E::error_fs_file_not_found},
        InputCase{"ImageLongerThanTheFlash", false, false, {"big.bin", 1025, nullptr}, NONE,
                  E::error_fs_file_not_found},
        InputCase{"FirmwareFlowImageMissing", true, false, {"missing.bin", 0, nullptr}, ONE_ROW_FIRMWARE,
                  E::error_fs_file_not_found},
        InputCase{"FirmwareFlowImageReachingRow896", true, false, {"big.bin", 897, nullptr}, ONE_ROW_FIRMWARE,
                  E::error_fs_file_not_found},
        // An image of 896 rows passes its own check: the firmware is what is refused.
        InputCase{"FirmwareFlowImageOf896RowsThenFirmwareTooLong", true, false, {"full.bin", 896, nullptr},
                  {"fw.bin", 129, nullptr}, E::error_fw_file_not_found},
        InputCase{"FirmwareMissing", true, false, ONE_ROW_IMAGE, {"missing.bin", 0, nullptr},
                  E::error_fw_file_not_found},
        InputCase{"FirmwareLongerThanTheFlash", true, false, ONE_ROW_IMAGE, {"fw.bin", 129, nullptr},
                  E::error_fw_file_not_found},
        // Names the readers do not know give no firmware, not an empty one.
        InputCase{"FirmwareOfAnotherKind", true, false, ONE_ROW_IMAGE, {"fw.hex", 1, nullptr},
                  E::error_fw_file_not_found},
        InputCase{"FirmwareNameInCapitals", true, false, ONE_ROW_IMAGE, {"fw.BIN", 1, nullptr},
                  E::error_fw_file_not_found},
        InputCase{"FirmwareEmpty", true, false, ONE_ROW_IMAGE, {"empty.bin", 0, ""}, E::error_fw_file_not_found},
        InputCase{"FirmwareTextWithoutData", true, false, ONE_ROW_IMAGE, {"fw.ini", 0, "\n  \n"},
                  E::error_fw_file_not_found},
        InputCase{"FirmwareTextThatIsNotHex", true, false, ONE_ROW_IMAGE,
                  {"fw.ini", 0, "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ\n"}, E::error_fw_file_not_found}),
    [](const testing::TestParamInfo<InputCase> &i) { return std::string(i.param.name); });

TEST_F(EfFlow, AnImageThatFillsTheFlashToItsLastRowIsAccepted) {
    FlashBench b;
    EXPECT_TRUE(b.engine.jtag_ef_prog(std::nullopt, imageFile(1024), false, false));
    EXPECT_EQ(b.flash->rowProgramCount(1023), 1);
    EXPECT_EQ(b.flash->rowPrograms(), 1024u);
    b.expectClean();
}

TEST_F(EfFlow, MessagesNameTheFileOnceAndShowNothingRaw) {
    for (const std::string &odd : oddlyNamedInputs(mkdir("odd"))) {
        SCOPED_TRACE(util::quotedPath(odd));
        for (int flow = 0; flow < 3; ++flow) {
            SCOPED_TRACE(flow);
            FlashBench b;
            const bool ok = flow == 0   ? b.engine.jtag_ef_prog(std::nullopt, odd)
                            : flow == 1 ? b.engine.jtag_ef_prog_mcubin_4C(odd, firmwareFile(1))
                                        : b.engine.jtag_ef_prog_mcubin_4C(imageFile(1), odd);
            EXPECT_FALSE(ok);
            ASSERT_FALSE(b.reports.messages.empty());
            expectNamesFileOnce(b.reports.messages.back().first.msg, odd);
            EXPECT_EQ(b.flash->erases(), 0u);
            EXPECT_EQ(b.flash->rowPrograms(), 0u);
            b.expectClean();
        }
    }
}

// The accepted side of the 129-row refusals: 128 rows from 896 end at row 1023.
TEST_F(EfFlow, AFirmwareThatFillsTheFlashToItsLastRowIsAccepted) {
    FlashBench b;
    EXPECT_TRUE(b.engine.jtag_ef_prog_mcubin_4C(imageFile(1), firmwareFile(128), true, false));
    EXPECT_EQ(b.flash->rowProgramCount(1023), 1);
    // 128 firmware rows and one image row. The last argument turns the verify off, so row 0 is not
    // written again.
    EXPECT_EQ(b.flash->rowPrograms(), 129u);
    b.expectClean();
}

// ---------------------------------------------------------------------------
// Fault sweep: every transfer of the flow failing in turn

struct EfProgWorld : fault_sweep::World {
    // Four rows are enough for the one-row image and keep the model small. In the initializer, the
    // file inside std::move is the parameter, not the member of that name.
    explicit EfProgWorld(std::string file) : bench(erased(4)), file(std::move(file)) {}
    sim::SimCable &cable() override { return *bench.cable; }
    bool flow() override { return bench.engine.jtag_ef_prog(std::nullopt, file); }
    // Sums up what a run left behind: row 0 with its header, the stored exit code and the model's
    // violations.
    std::string fingerprint() override {
        return upperHex(bench.flash->row(0)) + " " + std::to_string(sq::exit_code) + " " + bench.fpga->violationsText();
    }
    FlashBench bench;
    std::string file;
};

TEST_F(EfFlow, FaultSweepOfTheImageFlow) {
    const std::string file = imageFile(1);
    // The factory captures the path by reference, which works because the worlds are created while
    // sweep runs and the string outlives it.
    auto s = fault_sweep::sweep([&] { return std::make_unique<EfProgWorld>(file); });
    // The opening read, prefix and row, 64 word reads, the header row, reconfigure and finish.
    EXPECT_GT(s.transfers, 200u);
    // Without this a sweep in which no fault surfaced as an error would count as a pass.
    EXPECT_GT(s.errors, 0u);
}

}  // namespace
