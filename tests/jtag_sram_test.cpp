// Register reads, the relays and SRAM configuration against the FPGA model.
#include "tests/jtag_test_util.h"

#include "common/errors.h"
#include "tests/files_test_util.h"
#include "codes/instructions.h"

#include <QMetaType>

#include <gtest/gtest-spi.h>

namespace {

using namespace jtag_test;
namespace I = instructions;

// ---------------------------------------------------------------------------
// Register reads

struct PairCase {
    const char *name;
    uint32_t value;
    const char *hex, *bin;
};

class RegisterPair : public testing::TestWithParam<PairCase> {};

TEST_P(RegisterPair, HexAndBinaryTexts) {
    const auto &c = GetParam();
    EXPECT_EQ(assp_mode::registerPair(c.value), (assp_mode::RegisterPair{c.hex, c.bin}));
}

INSTANTIATE_TEST_SUITE_P(Table, RegisterPair,
                         testing::Values(PairCase{"Small", 0x1A2B, "00001A2B", "00000000000000000001101000101011"},
                                         PairCase{"Zero", 0, "00000000", "00000000000000000000000000000000"},
                                         PairCase{"AllOnes", 0xFFFFFFFF, "FFFFFFFF", "11111111111111111111111111111111"},
                                         PairCase{"Status", 0x1F020, "0001F020", "00000000000000011111000000100000"}),
                         [](const testing::TestParamInfo<PairCase> &i) { return std::string(i.param.name); });

TEST(RegisterRead, EachReadLoadsItsInstructionAndGivesTheModelsValue) {
    Bench<> b(sim::FpgaConfig::forDevice("SQ5K-4"));
    // The status and user code the model must answer with. The ID code comes from the device name
    // passed to the bench instead.
    b.fpga->setDesign(sim::Design::User, 0x0001F020, 0xCAFE0042);
    b.open();
    EXPECT_EQ(b.engine.readIDCode().first, "0100381B");
    EXPECT_EQ(b.engine.readUserCode().first, "CAFE0042");
    EXPECT_EQ(b.engine.readStatusRegister(), assp_mode::registerPair(0x0001F020));
    EXPECT_EQ(b.fpga->instructions(), (std::vector<uint32_t>{0x11, 0x13, 0x41}));
    // Three transfers each (drain, IR frame, DR frame), then one 4-byte read.
    const auto outs = b.outs();
    ASSERT_EQ(outs.size(), 9u);
    // Transfers 0 to 5 belong to the first two reads. The status read is 6 to 8: the drain
    // command, the frame that loads 0x41, and a capturing scan that shifts in zeros.
    EXPECT_EQ(outs[6], hx("8B"));
    EXPECT_EQ(outs[7], hx("5B 03 03 6B 06 41 5B 00 01 5B 04 01"));
    EXPECT_EQ(outs[8], hx("5B 02 01 7C 02 00 00 00 6C 06 00 5C 00 01 5B 01 01"));
    EXPECT_TRUE(b.engine.send_buffer.empty());
    EXPECT_EQ(b.cable->tapState(), sim::TapState::Idle);
    b.expectClean();
}

TEST(RegisterRead, StaleRepliesAreDrainedFirst) {
    Bench<> b;
    b.open();
    // Five bytes that no read asked for. Left in place, the first four would be taken for the
    // status. The drain prints what it discards, which the console check relies on.
    b.cable->queueReadback(hx("DE AD BE EF 01"));
    EXPECT_EQ(b.engine.readStatusRegister().first, "00011020");
    EXPECT_EQ(b.console.lines(), (std::vector<std::string>{"_x: DE AD BE EF 01"}));
    b.expectClean();
}

TEST(RegisterRead, AnAbsentBoardReadsAllOnes) {
    Bench<> b;
    b.open();
    // TDO held high gives a 1 for each of the 32 bits, so the read succeeds and the caller has to
    // judge the value.
    b.cable->setTdoStuck(true);
    EXPECT_EQ(b.engine.readIDCode(), assp_mode::registerPair(0xFFFFFFFF));
}

TEST(RegisterRead, WithoutACableEveryReadFails) {
    assp_mode::JTAG j;
    for (auto read : {&assp_mode::JTAG::readIDCode, &assp_mode::JTAG::readUserCode,
                      &assp_mode::JTAG::readStatusRegister}) {
        try {
            (j.*read)();
            FAIL() << "no error";
        } catch (const util::IOError &e) {
            EXPECT_STREQ(e.what(), "USB Not Opened");
        }
        // A failed send keeps its bytes queued, so the queue is emptied before the next read is
        // tried.
        j.send_buffer.clear();
    }
}

// ---------------------------------------------------------------------------
// Relays

TEST(Relays, EmitTheirRecordsAndValues) {
    assp_mode::JTAG j;
    Reports r;
    r.attach(j);
    // A number is relayed as its text, and a message given without a mask arrives with 0. Errors
    // come through the same list of messages but with their own record.
    j.setMsg(5);
    j.setMsg("with a mask", 3);
    j.setErrorMsg(std::string("bad"));
    j.setProgress("Programming...", 42);
    ASSERT_EQ(r.messages.size(), 3u);
    EXPECT_EQ(r.messages[0].first, sq::msg("5"));
    EXPECT_EQ(r.messages[0].second, 0);
    EXPECT_EQ(r.messages[1].first, sq::msg("with a mask"));
    EXPECT_EQ(r.messages[1].second, 3);
    EXPECT_EQ(r.messages[2].first, sq::msg_error("bad"));
    EXPECT_EQ(r.messages[2].second, 0);
    EXPECT_EQ(r.progress, (std::vector<std::pair<std::string, int>>{{"Programming...", 42}}));
    // Receivers elsewhere (queued connections) find the record's type.
    EXPECT_NE(QMetaType::type("sq::MsgData"), 0);
}

// ---------------------------------------------------------------------------
// SRAM configuration

// A bitstream file of `pages` pages of distinct bytes, as ".bin" or ".fs".
class Sram : public files_test::FilesFixture {
protected:
    // A whole number of 256-byte pages, the unit fast_program sends, so a test's page count is
    // also its number of page transfers.
    Bytes image(size_t pages) const { return files_test::sequence(pages * 256, 3, 7); }
    std::string bin(size_t pages) { return write("image.bin", image(pages)); }
    // Writes the same image as text: two comment lines, then each byte as eight digits, top bit
    // first, sixteen bytes to a line. The inner loop stays inside the image because its size is a
    // multiple of 256.
    std::string fs(size_t pages) {
        std::string text = "//Orvex test image\n//Device: SQ5KS-4C\n";
        const Bytes img = image(pages);
        for (size_t i = 0; i < img.size(); i += 16) {
            for (size_t k = i; k < i + 16; ++k)
                for (int bit = 7; bit >= 0; --bit)
                    text += (img[k] >> bit) & 1 ? '1' : '0';
            text += '\n';
        }
        return write("image.fs", text);
    }
};

TEST_F(Sram, ReconfigSendsTheEraseSequenceAndPauses) {
    Bench<> b;
    b.open();
    b.engine.reconfigSRAM();
    const auto outs = b.outs();
    ASSERT_EQ(outs.size(), 8u);
    // Seven instructions and this clock run make the eight transfers. The 8000 clocks (7999 is
    // 0x1F3F) must come after the first 0x02 and before 0x09.
    EXPECT_EQ(outs[4], hx("9B 3F 1F"));
    EXPECT_EQ(b.instructions(), (std::vector<uint32_t>{0x11, 0x15, 0x05, 0x02, 0x09, 0x3A, 0x02}));
    EXPECT_EQ(b.events()[4], "TCK 8000");
    EXPECT_EQ(b.sleeps(), (std::vector<double>{0.1}));
    EXPECT_EQ(b.fpga->sramErases(), 1u);
    EXPECT_FALSE(b.fpga->iscEnabled());
    b.expectClean();
}

TEST_F(Sram, FastProgramLoadsTheFilesImageByteForByte) {
    for (bool asFs : {false, true}) {
        SCOPED_TRACE(asFs ? ".fs" : ".bin");
        Bench<> b;
        b.open();
        const std::string file = asFs ? fs(4) : bin(4);
        b.engine.fast_program(file, "0100981B", "1234", true, false);
        EXPECT_EQ(b.fpga->sramImage(), image(4));
        EXPECT_EQ(b.fpga->sramLoads(), 1u);
        EXPECT_EQ(b.fpga->design(), sim::Design::User);
        // Progress is the share of pages before the current one: four pages give 0, 25, 50 and 75,
        // and 100 is not reported. The two registers read after the load follow as messages.
        EXPECT_EQ(b.reports.order, (std::vector<std::string>{"P Programming... 0", "P Programming... 25",
                                                             "P Programming... 50", "P Programming... 75",
                                                             "M 0 User Code: 0x12345678",
                                                             "M 0 Status Code: 0x0001F020"}));
        EXPECT_EQ(b.reports.messages[0].second, 0);
        EXPECT_EQ(b.sleeps(), (std::vector<double>{0.1, 1}));
        // The first seven are the erase sequence of reconfigSRAM. 0x15, 0x12 and 0x17 precede the
        // image, 0x3A and 0x02 follow it, and 0x13 and 0x41 read the user code and the status.
        EXPECT_EQ(b.instructions(), (std::vector<uint32_t>{0x11, 0x15, 0x05, 0x02, 0x09, 0x3A, 0x02, 0x15, 0x12, 0x17,
                                                           0x3A, 0x02, 0x13, 0x41}));
        EXPECT_TRUE(b.engine.send_buffer.empty());
        b.expectClean();
    }
}

TEST_F(Sram, FastProgramFramesOnePagePerTransfer) {
    Bench<> b;
    b.open();
    b.engine.fast_program(bin(3));
    const auto outs = b.outs();
    // 8 erase, 3 IR frames, 3 pages, leave + ISC_DISABLE, NOOP, then two reads of 3.
    ASSERT_EQ(outs.size(), 8u + 3 + 3 + 2 + 6);
    // The first page shares its transfer with the move to Shift-DR. The next one is only a
    // two-byte command header and 256 bytes, 258 in all, because the TAP is still shifting.
    Bytes first = hx("5B 02 01 7D FF");
    const Bytes img = image(3);
    first.insert(first.end(), img.begin(), img.begin() + 256);
    EXPECT_EQ(outs[11], first);
    EXPECT_EQ(outs[12].size(), 258u);
    // TMS 1, 1, 0 leads from Shift-DR through Exit1-DR and Update-DR to idle, and the ISC_DISABLE
    // frame follows in the same transfer.
    EXPECT_EQ(outs[14], hx("5B 02 03 5B 03 03 6B 06 3A 5B 00 01 5B 04 01"));
    // One scan of the whole image and its exit bit.
    size_t scans = 0;
    // Three pages are 6144 bits, and the clock that leaves Shift-DR shifts one more: 6145. Leaving
    // the state between pages would show as several shorter scans.
    for (const auto &e : b.cable->events())
        if (e.kind == sim::JtagEvent::Kind::Dr && e.bits == 3 * 256 * 8 + 1)
            ++scans;
    EXPECT_EQ(scans, 1u);
    EXPECT_TRUE(b.reports.order.empty());  // hideprocess by default
    b.expectClean();
}

TEST_F(Sram, DeviceIdChecksumAndVerifyChangeNothing) {
    const std::string file = bin(2);
    std::vector<Bytes> outs[2];
    std::vector<std::string> reports[2];
    // Also the index of the result slot: 0 is the run without the optional arguments, 1 the run
    // with them. The ID FFFFFFFF differs from the model's 0100981B, yet transfers and reports must
    // be the same.
    for (int extras : {0, 1}) {
        Bench<> b;  // one at a time: each installs its bus
        b.open();
        if (extras)
            b.engine.fast_program(file, "FFFFFFFF", "0000", true, false);
        else
            b.engine.fast_program(file, std::nullopt, std::nullopt, false, false);
        EXPECT_EQ(b.fpga->sramImage(), image(2));
        b.expectClean();
        outs[extras] = b.outs();
        reports[extras] = b.reports.order;
    }
    EXPECT_EQ(outs[1], outs[0]);
    EXPECT_EQ(reports[1], reports[0]);
}

TEST_F(Sram, AFailedWakeUpShowsInTheStatus) {
    Bench<> b;
    // Replaces the model's judgement of the image: whatever is loaded fails to start, with this
    // status and user code 0. fast_program still returns normally, so the reported status is the
    // only sign of the failure.
    b.fpga->setValidator([](const Bytes &) { return sim::WakeResult{sim::Design::Invalid, 0x00011021, 0}; });
    b.open();
    b.engine.fast_program(bin(1), std::nullopt, std::nullopt, false, false);
    EXPECT_EQ(b.reports.messageTexts().back(), "Status Code: 0x00011021");
    EXPECT_EQ(b.fpga->design(), sim::Design::Invalid);
}

TEST_F(Sram, AFileThatGivesNoImageFailsBeforeTheCableIsTouched) {
    // Four ways to give no image: no such file, an extension that is not a bitstream's, only
    // comments, and a character that is neither 0 nor 1.
    const std::string missing = path("missing.bin");
    const std::string other = write("notes.txt", "hello");
    const std::string blank = write("blank.fs", "//only comments\n");
    const std::string bad = write("bad.fs", "//x\n0101x\n");
    for (const std::string &file : {missing, other, blank, bad}) {
        SCOPED_TRACE(file);
        Bench<> b;
        b.open();
        try {
            b.engine.fast_program(file);
            ADD_FAILURE() << "no error";
        } catch (const util::Error &e) {
            const std::string what = e.what();
            const std::string name = file.substr(file.rfind('/') + 1);
            EXPECT_NE(what.find(name), std::string::npos) << what;
        }
        // The file is read before the erase begins, so a bad one leaves the device's present
        // configuration alone.
        EXPECT_TRUE(b.cable->transcript().empty());
        EXPECT_EQ(b.fpga->sramErases(), 0u);
    }
}

TEST_F(Sram, ErrorsNameTheFileOnceAndShowNothingRaw) {
    for (const std::string &odd : oddlyNamedInputs(mkdir("odd"))) {
        SCOPED_TRACE(util::quotedPath(odd));
        Bench<> b;
        b.open();
        try {
            b.engine.fast_program(odd);
            ADD_FAILURE() << "no error";
        } catch (const util::Error &e) {
            expectNamesFileOnce(e.what(), odd);
        }
        EXPECT_TRUE(b.cable->transcript().empty());
    }
}

TEST_F(Sram, WithoutACableNothingIsSent) {
    assp_mode::JTAG j;
    try {
        // The file is valid, so the error can only come from the cable that is not open.
        j.fast_program(bin(1));
        FAIL() << "no error";
    } catch (const util::IOError &e) {
        EXPECT_STREQ(e.what(), "USB Not Opened");
    }
}

// ---------------------------------------------------------------------------
// Fault sweeps

struct ReadWorld : SweepWorld<> {
    // Opened here and not in flow, so the transfers of the open stay out of the swept count.
    ReadWorld() { bench.open(); }
    // A read has no failure report of its own: any value it returns is a
    // success, and must then be the clean run's.
    bool flow() override {
        pair = bench.engine.readIDCode();
        return true;
    }
    std::string fingerprint() override { return pair.first; }
    assp_mode::RegisterPair pair;
};

TEST(FaultSweep, ReadIdCode) {
    auto s = fault_sweep::sweep([] { return std::make_unique<ReadWorld>(); });
    EXPECT_EQ(s.transfers, 6u);  // drain OUT + count, IR, DR, count, data
    EXPECT_EQ(s.absorbed, 2u);   // the drain's OUT and count read timing out; unplugged, the IR frame fails
}

// Identical reads in a row share one transcript entry; each of them still
// belongs to the drain it was part of.
// Folded reads count as the transfers they stand for; a drain is an 8B
// whose reads fetch no data (a read that does is a real read, never absorbed).
TEST(FaultSweep, DrainsCountFoldedReadsAndExcludeDataReads) {
    auto transfer = [](size_t number, bool out, uint8_t endpoint, Bytes data, size_t repeats = 1) {
        sim::Transfer t;
        t.number = number;
        t.out = out;
        t.endpoint = endpoint;
        t.data = std::move(data);
        t.repeats = repeats;
        return t;
    };
    const uint8_t EIGHT_B = assp_mode::SEND_READ_DATA_CMD;
    const std::vector<sim::Transfer> t = {
        transfer(10, true, assp_mode::EP_COMMAND_OUT, {0x10}),
        transfer(11, false, assp_mode::EP_COUNT_IN, {0x00, 0x00, 0x00, 0x00}, 3),  // 11 to 13
        transfer(14, true, assp_mode::EP_COMMAND_OUT, {EIGHT_B}),                   // a drain
        transfer(15, false, assp_mode::EP_COUNT_IN, {0x00, 0x00, 0x00, 0x00}),
        transfer(16, true, assp_mode::EP_COMMAND_OUT, {0x7C, 0x00, 0x00, EIGHT_B}),  // a read
        transfer(17, false, assp_mode::EP_COUNT_IN, {0x01, 0x00, 0x00, 0x00}),
        transfer(18, false, assp_mode::EP_DATA_IN, {0x5A}),
    };
    const auto drain = fault_sweep::detail::drainTransfers(t, 10);
    // Slots count from 1 and slot 0 is unused: with 10 as the first number, transfer 14 is slot 5.
    // The entry with three repeats fills slots 2 to 4. Only 14 and 15 form a drain; 16 also ends
    // in 8B, but a data read follows at 18.
    EXPECT_EQ(drain, (std::vector<bool>{false, false, false, false, false, true, true, false, false, false}));
}

struct LoadWorld : SweepWorld<> {
    explicit LoadWorld(std::string file) : file(std::move(file)) { bench.open(); }
    bool flow() override {
        bench.engine.fast_program(file, std::nullopt, std::nullopt, false, false);
        // The flow reports; the caller judges the status it reported.
        const auto texts = bench.reports.messageTexts();
        // fast_program does not throw when the device fails to start, so the last message decides.
        // No message at all counts as a failure too.
        return !texts.empty() && texts.back() == "Status Code: 0x0001F020";
    }
    // What a successful run is identified by: the design now running, the number of bytes loaded
    // and the rule violations the model noted.
    std::string fingerprint() override {
        return std::string(sim::designName(bench.fpga->design())) + " " +
               std::to_string(bench.fpga->sramImage().size()) + " " + bench.fpga->violationsText();
    }
    std::string file;
};

// The sweep itself: flows that take a lost transfer for success must fail it.
struct SwallowingWorld : SweepWorld<> {
    explicit SwallowingWorld(bool withReadRequest) : withReadRequest(withReadRequest) { bench.open(); }
    bool flow() override {
        if (!withReadRequest) {
            try {
                (void)bench.engine.readIDCode();
            } catch (const std::exception &) {
            }
            return true;
        }
        // A status poll sent together with its read request, the way bridge
        // reads go; a read that fails is taken for "nothing to wait for".
        bench.engine.writeInst(I::READ_STATUS_REGISTER);
        const uint8_t zeros[4] = {};
        Bytes frame = assp_mode::drFrame(zeros, true);
        // The read request leaves in the same transfer as the capturing frame, with no drain
        // before it. Its reads fetch data, so losing one must not be excused as a drain's loss.
        frame.push_back(assp_mode::SEND_READ_DATA_CMD);
        bench.engine.send_buffer.extend(frame.data(), frame.size());
        bench.engine._write();
        try {
            (void)bench.engine._read(4);
        } catch (const std::exception &) {
        }
        return true;
    }
    std::string fingerprint() override { return bench.fpga->violationsText(); }
    bool withReadRequest;
};

TEST(FaultSweepItself, FailsAFlowThatSwallowsALostTransfer) {
    for (bool withReadRequest : {false, true}) {
        SCOPED_TRACE(withReadRequest ? "read sent with its read request" : "register read");
        testing::TestPartResultArray results;
        {
            // The sweep is expected to fail here. This collects the failures it records on this
            // thread in results, so they do not fail the test itself. Its scope must close before
            // the checks below, or their own failures would be collected as well.
            testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            fault_sweep::sweep([&] { return std::make_unique<SwallowingWorld>(withReadRequest); });
        }
        // Counts only failures that complain of a claimed success; other complaints from the sweep
        // do not prove that the swallowed loss was noticed.
        size_t caught = 0;
        for (int i = 0; i < results.size(); ++i)
            if (std::string(results.GetTestPartResult(i).message()).find("reported success with transfer") !=
                std::string::npos)
                ++caught;
        // Every lost read (count and data, time-out and unplug) is caught.
        EXPECT_GE(caught, 4u);
    }
}

TEST_F(Sram, FaultSweepOfFastProgram) {
    // Written once and shared by the worlds of the sweep, which only read it.
    const std::string file = bin(2);
    auto s = fault_sweep::sweep([&] { return std::make_unique<LoadWorld>(file); });
    EXPECT_GT(s.errors, 0u);
}

}  // namespace
