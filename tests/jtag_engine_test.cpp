// TAP moves, scans and clock runs: the bytes queued, when they are sent,
// and what the simulated device saw.
#include "tests/jtag_test_util.h"

#include "common/errors.h"

#include <optional>

namespace {

using namespace jtag_test;
using assp_mode::TAP;
using sim::TapState;

// Sends raw bytes (to put the TAP where a case starts).
void sendRaw(assp_mode::JTAG &j, const Bytes &b) {
    // Bypasses moveTAPState and its path table, so a test's starting state does not depend on the
    // moves being tested. Bytes already queued leave in the same transfer.
    j.send_buffer.extend(b.data(), b.size());
    j._write();
}

// ---------------------------------------------------------------------------
// The TAP path table

struct PathCase {
    const char *name;
    int src, dst;
    const char *bytes;
    const char *prelude;  // from Run-Test/Idle to src
    // The state the simulated device must report once prelude and path are both clocked, an
    // independent check that the expected bytes really make the move.
    TapState end;
};

class TapPath : public testing::TestWithParam<PathCase> {};

TEST_P(TapPath, QueuesItsBytesAndEndsInItsState) {
    const PathCase &c = GetParam();
    Bench<> b;
    b.fpga->config().checkScanStart = false;  // the prelude walks freely
    b.open();
    sendRaw(b.engine, hx(c.prelude));
    const size_t before = b.outs().size();

    b.engine.moveTAPState(c.src, c.dst);  // default: queue only
    EXPECT_EQ(b.engine.send_buffer.bytes(), hx(c.bytes));
    EXPECT_EQ(b.outs().size(), before);

    // Without this the copy queued above would go out with the second one, and the device would
    // walk the path twice.
    b.engine.send_buffer.clear();
    b.engine.moveTAPState(c.src, c.dst, true);
    ASSERT_EQ(b.outs().size(), before + 1);
    EXPECT_EQ(b.outs().back(), hx(c.bytes));
    EXPECT_TRUE(b.engine.send_buffer.empty());
    EXPECT_EQ(sim::tapName(b.cable->tapState()), std::string(sim::tapName(c.end)));
    EXPECT_EQ(b.cable->errorsText(), "");
}

// A 5B takes a count byte, one less than the number of clocks, then the TMS levels, lowest bit
// first. For IdleToIrShift, 5B 03 03 gives four clocks of 1, 1, 0, 0: Select-DR, Select-IR,
// Capture-IR, Shift-IR. The UNKNOWN_STATE row holds TMS high for seven clocks, enough to reach
// Test-Logic-Reset from any state, then drops it once for Run-Test/Idle.
INSTANTIATE_TEST_SUITE_P(
    Table, TapPath,
    testing::Values(
        PathCase{"UnknownToIdle", TAP::UNKNOWN_STATE, TAP::IDLE, "5B 06 FF 5B 00 00", "5B 02 01", TapState::Idle},
        PathCase{"IdleToIrShift", TAP::IDLE, TAP::IRSHIFT, "5B 03 03", "", TapState::IrShift},
        PathCase{"IdleToDrShift", TAP::IDLE, TAP::DRSHIFT, "5B 02 01", "", TapState::DrShift},
        PathCase{"IrExit1ToIdle", TAP::IREXIT1, TAP::IDLE, "5B 04 01", "5B 03 03 5B 00 01", TapState::Idle},
        PathCase{"IdleToIdleSelf", TAP::IDLE, TAP::RUN_TEST_IDLE_STATE_SELF, "5B 00 00", "", TapState::Idle},
        PathCase{"IrExit1ToDrCapture", TAP::IREXIT1, TAP::DRCAPTURE, "5B 02 03", "5B 03 03 5B 00 01",
                 TapState::DrCapture},
        PathCase{"IrExit1ToDrShift", TAP::IREXIT1, TAP::DRSHIFT, "5B 03 03", "5B 03 03 5B 00 01", TapState::DrShift},
        PathCase{"DrShiftToDrExit1", TAP::DRSHIFT, TAP::DREXIT1, "5B 00 01", "5B 02 01", TapState::DrExit1},
        PathCase{"DrExit1ToIdle", TAP::DREXIT1, TAP::IDLE, "5B 03 01", "5B 02 01 5B 00 01", TapState::Idle},
        PathCase{"IdleToIdleThroughIr", TAP::IDLE, TAP::IDLE, "5B 05 1B", "", TapState::Idle}),
    [](const testing::TestParamInfo<PathCase> &i) { return std::string(i.param.name); });

TEST(TapPathErrors, APairOutsideTheTableNamesBothStatesAndQueuesNothing) {
    assp_mode::JTAG j;  // no cable: moves that only queue need none
    // A valid move is queued first, so the checks below can tell an untouched queue from one that
    // was cleared.
    j.moveTAPState(TAP::IDLE, TAP::IRSHIFT);
    EXPECT_EQ(j.send_buffer.bytes(), hx("5B 03 03"));
    try {
        // Sending is requested although no cable is open. Getting a ValueError, not the IOError of
        // a failed send, shows that the pair is looked up before a send is tried.
        j.moveTAPState(TAP::DREXIT1, TAP::DRSHIFT, true);
        FAIL() << "no error";
    } catch (const util::ValueError &e) {
        EXPECT_STREQ(e.what(), "no TAP path from DREXIT1 to DRSHIFT");
    }
    EXPECT_THROW(j.moveTAPState(TAP::IDLE, TAP::DRPAUSE), util::ValueError);
    EXPECT_EQ(j.send_buffer.bytes(), hx("5B 03 03"));
}

// ---------------------------------------------------------------------------
// Clock runs

struct TckCase {
    const char *name;
    int64_t count;
    const char *bytes;
};

class RunTck : public testing::TestWithParam<TckCase> {};

TEST_P(RunTck, ChunksAndTheDeviceSeesExactlyTheCount) {
    const TckCase &c = GetParam();
    Bench<> b;
    b.open();
    const uint64_t before = b.cable->tckCount();
    b.engine.run_tck(c.count);
    // Sent, also when nothing was queued.
    ASSERT_EQ(b.outs().size(), 1u);
    EXPECT_EQ(b.outs()[0], hx(c.bytes));
    // The clamp makes a negative request expect no clocks; a bare cast to uint64_t would turn -5
    // into a huge count.
    EXPECT_EQ(b.cable->tckCount() - before, static_cast<uint64_t>(std::max<int64_t>(c.count, 0)));
    EXPECT_EQ(b.cable->tapState(), TapState::Idle);
    b.expectClean();
}

// A 9B carries the clock count less one in two bytes, low byte first, so one command covers 1 to
// 65536 clocks. 200000 becomes three full chunks, 196608 clocks, and a rest of 3392: 3391 is
// 0x0D3F, sent as 3F 0D.
INSTANTIATE_TEST_SUITE_P(Table, RunTck,
                         testing::Values(TckCase{"One", 1, "9B 00 00"}, TckCase{"Sixteen", 16, "9B 0F 00"},
                                         TckCase{"Twenty", 20, "9B 13 00"}, TckCase{"TwoHundred", 200, "9B C7 00"},
                                         TckCase{"Eight_thousand", 8000, "9B 3F 1F"},
                                         TckCase{"FullChunk", 65536, "9B FF FF"},
                                         TckCase{"FullChunkAndOne", 65537, "9B FF FF 9B 00 00"},
                                         TckCase{"TwoHundredThousand", 200000, "9B FF FF 9B FF FF 9B FF FF 9B 3F 0D"},
                                         TckCase{"Zero", 0, ""}, TckCase{"Negative", -5, ""}),
                         [](const testing::TestParamInfo<TckCase> &i) { return std::string(i.param.name); });

TEST(RunTckQueue, WithoutSendingTheRunWaitsForTheNextSend) {
    Bench<> b;
    b.open();
    b.engine.run_tck(8000, false);
    EXPECT_EQ(b.engine.send_buffer.bytes(), hx("9B 3F 1F"));
    EXPECT_TRUE(b.outs().empty());
    b.engine.jtag_reset();  // the next send carries it ahead
    ASSERT_EQ(b.outs().size(), 1u);
    EXPECT_EQ(b.outs()[0], hx("9B 3F 1F 5B 06 7F 5B 00 00"));
    // Only the run shows as an event; the reset's TMS clocks make no scan and are not part of the
    // run.
    EXPECT_EQ(b.events(), (std::vector<std::string>{"TCK 8000"}));
    b.expectClean();
}

// ---------------------------------------------------------------------------
// IR scan frames

TEST(WriteInst, OneTransferThatLoadsTheInstruction) {
    Bench<> b;
    b.open();
    // The frame moves to Shift-IR, shifts the low seven bits, then sends the top bit and returns
    // to idle. The top bit sits in bit 7 of a 5B data byte because the last bit of a scan is
    // shifted on the very clock that leaves Shift-IR.
    b.engine.writeInst(0x41);
    ASSERT_EQ(b.outs().size(), 1u);
    EXPECT_EQ(b.outs()[0], hx("5B 03 03 6B 06 41 5B 00 01 5B 04 01"));
    // The top bit of 0xFF is set, so the exit command is 5B 00 81 where 0x41 gave 5B 00 01.
    b.engine.writeInst(0xFF, false);
    EXPECT_EQ(b.engine.send_buffer.bytes(), hx("5B 03 03 6B 06 FF 5B 00 81 5B 04 01"));
    EXPECT_EQ(b.outs().size(), 1u);
    b.engine._write();
    EXPECT_EQ(b.events(), (std::vector<std::string>{"IR 0x41", "IR 0xFF"}));
    EXPECT_EQ(b.fpga->instructions(), (std::vector<uint32_t>{0x41, 0xFF}));
    EXPECT_EQ(b.cable->tapState(), TapState::Idle);
    b.expectClean();
}

TEST(WriteInst, ErrorsLeaveTheQueueAsTheyFoundIt) {
    assp_mode::JTAG j;
    // No cable: the frame is queued, then the send fails and keeps it.
    try {
        j.writeInst(0x11);
        FAIL() << "no error";
    } catch (const util::IOError &e) {
        EXPECT_STREQ(e.what(), "USB Not Opened");
    }
    EXPECT_EQ(j.send_buffer.bytes(), hx("5B 03 03 6B 06 11 5B 00 01 5B 04 01"));
    j.send_buffer.clear();
    EXPECT_THROW(j.writeInst(256), util::ValueError);
    EXPECT_THROW(j.writeInst(-1), util::ValueError);
    EXPECT_TRUE(j.send_buffer.empty());
}

// ---------------------------------------------------------------------------
// Raw shifts

struct WriteCase {
    const char *name;
    // The data comes either as a bits value or as a byte list. If both are given bits wins; if
    // neither is, nothing is sent.
    std::optional<int> bits;
    std::optional<std::vector<int>> bytes;
    std::optional<int> size;
    bool lsb, readOut;
    const char *sent;  // empty: nothing queued or sent
};

class RawWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(RawWrite, ChoosesItsCommandAndAlwaysSends) {
    const WriteCase &c = GetParam();
    Bench<> b;
    b.open();
    sendRaw(b.engine, hx("5B 02 01"));  // Shift-DR
    // Drops the move into Shift-DR from the record, so outs() holds only what write sends.
    b.cable->clearTranscript();
    b.engine.write(c.bits, c.bytes, c.size, c.lsb, c.readOut, false);
    const Bytes want = hx(c.sent);
    if (want.empty()) {
        EXPECT_TRUE(b.outs().empty());
    } else {
        ASSERT_EQ(b.outs().size(), 1u);
        EXPECT_EQ(b.outs()[0], want);
    }
    EXPECT_TRUE(b.engine.send_buffer.empty());
    EXPECT_EQ(b.cable->tapState(), TapState::DrShift);  // write moves no state
    EXPECT_EQ(b.cable->errorsText(), "");
}

// The opcode's high digit picks the unit, 6 for bits and 7 for bytes. The low digit picks the
// mode: B is lowest bit first, C the same with read-back, D highest bit first, E that with
// read-back. The next byte is the size less one, so three bits give 02 and two bytes give 01. A
// bits value of 0 counts as no data, even with a size of 3.
INSTANTIATE_TEST_SUITE_P(
    Table, RawWrite,
    testing::Values(WriteCase{"BitsZeroSendNothing", 0, std::nullopt, 3, true, false, ""},
                    WriteCase{"NothingGiven", std::nullopt, std::nullopt, 3, true, false, ""},
                    WriteCase{"EmptyBytes", std::nullopt, std::vector<int>{}, 3, true, false, ""},
                    WriteCase{"BitsLsb", 5, std::nullopt, 3, true, false, "6B 02 05"},
                    WriteCase{"BitsWinOverBytes", 5, std::vector<int>{1, 2}, 3, true, false, "6B 02 05"},
                    WriteCase{"BitsLsbRead", 5, std::nullopt, 3, true, true, "6C 02 05"},
                    WriteCase{"BitsMsb", 0xA0, std::nullopt, 3, false, false, "6D 02 A0"},
                    WriteCase{"BitsMsbRead", 0xA0, std::nullopt, 3, false, true, "6E 02 A0"},
                    WriteCase{"BytesLsb", std::nullopt, std::vector<int>{1, 2}, 2, true, false, "7B 01 01 02"},
                    WriteCase{"BytesLsbRead", std::nullopt, std::vector<int>{1, 2}, 2, true, true, "7C 01 01 02"},
                    WriteCase{"BytesMsb", std::nullopt, std::vector<int>{1, 2}, 2, false, false, "7D 01 01 02"},
                    WriteCase{"BytesMsbRead", std::nullopt, std::vector<int>{1, 2}, 2, false, true, "7E 01 01 02"}),
    [](const testing::TestParamInfo<WriteCase> &i) { return std::string(i.param.name); });

TEST(RawWriteErrors, ABadValueOrSizeQueuesNothing) {
    assp_mode::JTAG j;
    j.moveTAPState(TAP::IDLE, TAP::DRSHIFT);
    const Bytes queued = j.send_buffer.bytes();
    EXPECT_THROW(j.write(5, std::nullopt, std::nullopt), util::ValueError);                  // no size
    EXPECT_THROW(j.write(256, std::nullopt, 8), util::ValueError);                           // not a byte
    EXPECT_THROW(j.write(std::nullopt, std::vector<int>{1, 300}, 2), util::ValueError);      // not a byte
    EXPECT_THROW(j.write(std::nullopt, std::vector<int>(257, 0), 257), util::ValueError);    // size - 1 > 255
    EXPECT_THROW(j.write(std::nullopt, std::vector<int>{1}, 0), util::ValueError);           // size - 1 < 0
    // A count that is not the number of bytes would frame the rest of the
    // stream wrongly: data taken for commands, or commands for data.
    EXPECT_THROW(j.write(std::nullopt, std::vector<int>{1, 2, 3}, 2), util::ValueError);
    EXPECT_THROW(j.write(std::nullopt, std::vector<int>{1, 2}, 3), util::ValueError);
    // The overload for a plain array checks its count too: two bytes with a count of 1 are
    // refused.
    const uint8_t two[] = {1, 2};
    EXPECT_THROW(j.write(two, 1, false, false), util::ValueError);
    EXPECT_EQ(j.send_buffer.bytes(), queued);
}

TEST(RawWritePage, APageGoesOutAsOneCommandOfItsBytes) {
    Bench<> b;
    b.open();
    // The largest page one command can carry, since the count byte holds the size less one: FF.
    // Distinct values make a lost, repeated or swapped byte visible.
    std::vector<int> page(256);
    for (int i = 0; i < 256; ++i)
        page[static_cast<size_t>(i)] = i;
    // Only queued here; write sends it ahead of the data, which is why a single transfer is
    // expected.
    b.engine.moveTAPState(TAP::IDLE, TAP::DRSHIFT);
    b.engine.write(std::nullopt, page, 256, false, false);
    ASSERT_EQ(b.outs().size(), 1u);
    Bytes want = hx("5B 02 01 7D FF");
    for (int i = 0; i < 256; ++i)
        want.push_back(static_cast<uint8_t>(i));
    EXPECT_EQ(b.outs()[0], want);
    EXPECT_EQ(b.cable->errorsText(), "");
}

// ---------------------------------------------------------------------------
// DR scan frames

TEST(WriteDR, WithoutCaptureQueuesTheFrameAndLoadsTheValue) {
    Bench<> b;
    b.open();
    // The lowest byte goes first, so 78 56 34 92 loads 0x92345678. Three whole bytes go as 7B 02,
    // the low seven bits of 0x92 as 6B 06, and its top bit, a 1, with the exit clock as 5B 00 81.
    // The closing 5B 01 01 passes Update-DR into idle.
    auto r = b.engine.writeDR(std::vector<int>{0x78, 0x56, 0x34, 0x92}, false, false);
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(b.engine.send_buffer.bytes(), hx("5B 02 01 7B 02 78 56 34 6B 06 92 5B 00 81 5B 01 01"));
    EXPECT_TRUE(b.outs().empty());
    b.engine._write();
    // After the open's reset the instruction is IDCODE: its value comes out.
    EXPECT_EQ(b.events(), (std::vector<std::string>{"DR32 in=0x92345678 out=0x0100981B"}));
    EXPECT_EQ(b.cable->tapState(), TapState::Idle);
    b.expectClean();
}

TEST(WriteDR, WithCaptureSendsAndReturnsTheRegister) {
    Bench<> b;
    b.fpga->setDesign(sim::Design::User, 0x0001F020, 0x12345678);
    b.open();
    b.engine.writeInst(0x13);
    EXPECT_EQ(b.engine.writeDR(std::vector<int>{0, 0, 0, 0}), 0x12345678u);
    ASSERT_EQ(b.outs().size(), 2u);
    // The frame of a plain write with its data commands in their reading form: 7C for 7B, 6C for
    // 6B, 5C for 5B. The final move to idle carries no data and stays 5B.
    EXPECT_EQ(b.outs()[1], hx("5B 02 01 7C 02 00 00 00 6C 06 00 5C 00 01 5B 01 01"));
    // A capturing frame is sent even when asked not to: its answer waits for it.
    EXPECT_EQ(b.engine.writeDR(std::vector<int>{0, 0, 0, 0}, true, false), 0x12345678u);
    EXPECT_EQ(b.outs().size(), 3u);
    EXPECT_EQ(b.cable->waitingBytes(), 0u);
    b.expectClean();
}

TEST(WriteDR, AnythingButFourBytesFailsBeforeQueueing) {
    assp_mode::JTAG j;
    // A missing or short list raises LookupError; a fifth byte or a value above 255 raises
    // ValueError.
    EXPECT_THROW(j.writeDR(std::nullopt), util::LookupError);
    EXPECT_THROW(j.writeDR(std::vector<int>{1, 2, 3}), util::LookupError);
    EXPECT_THROW(j.writeDR(std::vector<int>{1, 2, 3, 4, 5}), util::ValueError);
    EXPECT_THROW(j.writeDR(std::vector<int>{1, 2, 3, 256}), util::ValueError);
    EXPECT_TRUE(j.send_buffer.empty());
}

TEST(JtagReset, SendsTheResetSequenceFromAnyState) {
    Bench<> b;
    b.fpga->config().checkScanStart = false;
    b.open();
    b.engine.moveTAPState(TAP::IDLE, TAP::DRSHIFT);
    // The queued move leaves first, so the reset starts in Shift-DR. Five clocks with TMS high
    // lead from there to Test-Logic-Reset; the sequence gives seven, then one low clock into idle.
    b.engine.jtag_reset();
    ASSERT_EQ(b.outs().size(), 1u);
    EXPECT_EQ(b.outs()[0], hx("5B 02 01 5B 06 7F 5B 00 00"));
    EXPECT_EQ(b.cable->tapState(), TapState::Idle);
    b.engine.jtag_reset();
    EXPECT_EQ(b.outs()[1], hx("5B 06 7F 5B 00 00"));
}

}  // namespace
