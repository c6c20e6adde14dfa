// The simulated cable on its own: parser strictness, clocks, TAP, read-back
// packing, the count and data endpoints, UID storage, faults and events.
#include "sim/sim.h"
#include "tests/transport_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

using assp_mode::Bytes;
using sim::SimCable;
using sim::Status;
using sim::TapState;
using transport_test::hx;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Operands hold the clock count minus one, so 5B 06 7F is seven TMS 1 clocks, enough to reach
// Test-Logic-Reset from whatever state the TAP is in, and 5B 00 00 is one TMS 0 clock into
// Run-Test/Idle. That makes 8 clocks, which the clock-count tests below rely on.
const Bytes RESET = hx("5B 06 7F 5B 00 00");

// From Run-Test/Idle: an 8-bit instruction scan, back to Run-Test/Idle.
Bytes irScan(uint8_t ir) {
    // TMS bits go out lowest first: 03 over four clocks is 1, 1, 0, 0, which leads to Shift-IR. 6B
    // 06 shifts the low seven bits, and the eighth must ride on the TMS clock that leaves
    // Shift-IR, where bit 7 of the operand is the TDI level. For ir 0x41 that operand is 0x01, for
    // 0x80 it would be 0x81. The closing 5B 01 01 passes Update-IR into Run-Test/Idle.
    return {0x5B, 0x03, 0x03, 0x6B, 0x06, ir, 0x5B, 0x00, static_cast<uint8_t>(0x01 | (ir & 0x80)), 0x5B, 0x01, 0x01};
}

// From Run-Test/Idle: the 32-bit capturing data scan, back to Run-Test/Idle.
Bytes dr32Read(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    // The 32 captured bits are 24 from 7C 02, 7 from 6C 06 and 1 from 5C 00, the clock that leaves
    // Shift-DR. For b3 = 0x92 the bit shift sends the low seven bits and the 5C operand becomes
    // 0x81, so the top bit is still sent. The moves in and out use 5B, which captures nothing;
    // using 5C there would add stray bits to the read-back.
    return {0x5B, 0x02, 0x01, 0x7C, 0x02, b0, b1, b2, 0x6C, 0x06, b3,
            0x5C, 0x00, static_cast<uint8_t>(0x01 | (b3 & 0x80)), 0x5B, 0x01, 0x01};
}

// A read may return fewer than n bytes with status Ok, so callers compare the returned data itself
// to check the length.
Bytes take(SimCable &c, size_t n) {
    auto r = c.in(0x81, n);
    EXPECT_EQ(r.status, Status::Ok);
    return r.data;
}

// UID answers share endpoint 0x83 and come out ahead of the count, so a test that has asked for a
// UID word must read it before calling this. The cast on the top byte keeps the shift unsigned,
// which matters for a count such as 0xFFFFFFFF.
uint32_t count(SimCable &c) {
    auto r = c.in(0x83, 4);
    EXPECT_EQ(r.data.size(), 4u);
    return r.data[0] | r.data[1] << 8 | r.data[2] << 16 | static_cast<uint32_t>(r.data[3]) << 24;
}

// --- strict parsing -------------------------------------------------------------

struct StreamCase {
    // Doubles as the name of the generated test, so it must be unique in its table and made of
    // letters, digits and underscores.
    const char *what;
    std::vector<Bytes> transfers;
    const char *error;  // a piece of the one expected error, or nullptr when clean
};

class StrictParser : public ::testing::TestWithParam<StreamCase> {};

// A protocol violation does not fail the transfer: out() still returns Ok and the violation is
// found in the error list. The error count is asserted before the first entry is read, and it also
// catches a single mistake being reported twice.
TEST_P(StrictParser, ReportsExactlyTheViolation) {
    SimCable c;
    for (const auto &t : GetParam().transfers)
        ASSERT_EQ(c.out(0x02, t), Status::Ok);
    if (!GetParam().error) {
        EXPECT_EQ(c.errorsText(), "");
    } else {
        ASSERT_EQ(c.errors().size(), 1u) << c.errorsText();
        EXPECT_NE(c.errors()[0].message.find(GetParam().error), std::string::npos) << c.errorsText();
    }
}

// Error texts count transfers from 1 and offsets from 0: in 20 07 00 42 the pins command takes
// offsets 0 to 2, so 42 is at offset 3. The well-formed stream ends its captures with 7 + 8 + 8 +
// 1 bits, a whole number of bytes, because 8B is an error while a partial byte is pending. Its BB
// command goes in a transfer of its own for the same kind of reason. In 7B 02 42 8B FF the length
// operand claims three data bytes, so neither 42 nor 8B is read as an opcode.
INSTANTIATE_TEST_SUITE_P(
    Streams, StrictParser,
    ::testing::Values(
        StreamCase{"every_command_well_formed",
                   {cat({hx("20 07 00 AB 2D"), RESET, hx("9B FF FF 9B 00 00 5B 02 01"),
                         hx("6B 07 AA 6C 07 AA 6D 07 AA 6E 07 AA 6C 06 00"),
                         hx("7B 01 11 22 7C 00 33 7D 00 44 7E 00 55 5C 00 01 5B 01 01 8B 20 07 02")}),
                    hx("BB F0 00 00")},
                   nullptr},
        StreamCase{"opcode_like_data_is_data", {hx("7B 02 42 8B FF")}, nullptr},
        StreamCase{"unknown_opcode", {hx("20 07 00 42 9B 00 00")}, "unknown opcode 42 at transfer 1 offset 3"},
        StreamCase{"command_cut_at_transfer_end", {hx("7B 03 01 02"), hx("03 04")},
                   "transfer 1 ended inside command 7B"},
        StreamCase{"operand_cut_at_transfer_end", {hx("20 07"), hx("00")}, "ended inside command 20"},
        StreamCase{"pins_first_operand", {hx("20 06 00")}, "first operand"},
        StreamCase{"tms_eight_clocks", {hx("5B 07 FF")}, "at most 7"},
        StreamCase{"bit_shift_nine_bits", {hx("6C 08 00")}, "at most 8"},
        StreamCase{"tck_outside_idle", {cat({RESET, hx("5B 00 01 9B 00 00")})}, "outside Run-Test/Idle"},
        StreamCase{"divisor_zero", {hx("AB 00")}, "divisor 0"},
        StreamCase{"row_prefix_operands", {hx("BB F0 00 01")}, "not F0 00 00"},
        StreamCase{"row_prefix_not_alone", {hx("BB F0 00 00 8B")}, "not alone"},
        StreamCase{"flush_with_partial_byte", {cat({RESET, hx("5B 02 01 6C 02 00 8B")})}, "partial byte"},
        StreamCase{"len16_read_is_unsettled", {hx("31 01 00 AA BB")}, "not settled"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(SimCable, UnknownOpcodeStopsTheTransferButNotTheNext) {
    SimCable c;
    c.out(0x02, RESET);
    c.out(0x02, hx("9B 00 00 42 9B 00 00"));
    // RESET gives 8 clocks and the 9B before the unknown byte gives 1. The 9B after it is dropped,
    // since without a known opcode there is no telling where the next command starts.
    EXPECT_EQ(c.tckCount(), 8u + 1u);
    ASSERT_EQ(c.errors().size(), 1u) << c.errorsText();
    EXPECT_EQ(c.errors()[0].transfer, 2u);
    EXPECT_EQ(c.errors()[0].offset, 3u);
    c.out(0x02, hx("9B 01 00"));
    // The run length is sent low byte first and minus one, so 01 00 means 2 clocks, which brings
    // the total from 9 to 11.
    EXPECT_EQ(c.tckCount(), 8u + 3u);
}

TEST(SimCable, CommandSplitAcrossTransfersStillRuns) {
    SimCable c;
    c.out(0x02, cat({RESET, hx("5B 02 01 7C 03 01 02")}));
    // 7C 03 wants four data bytes and has two so far. Those two are already clocked and captured;
    // the command does not wait for all its data.
    EXPECT_EQ(c.waitingBytes(), 2u);
    c.out(0x02, hx("03 04"));
    EXPECT_EQ(take(c, 4), hx("01 02 03 04"));
    EXPECT_EQ(c.errors().size(), 1u);  // the cut, once
    // With strictness off, a command cut at the end of a transfer is carried over in the same way
    // but is no longer recorded as an error.
    c.setStrict(false);
    c.clearErrors();
    c.out(0x02, hx("6C 07"));
    c.out(0x02, hx("5A"));
    EXPECT_EQ(c.errorsText(), "");
    EXPECT_EQ(take(c, 1), hx("5A"));
}

// --- clocks and TDI ----------------------------------------------------------------

struct ClockCase {
    const char *what;
    Bytes stream;  // sent from Run-Test/Idle
    // Clocks of this stream alone; the test takes its baseline after RESET.
    uint64_t clocks;
};

class Clocks : public ::testing::TestWithParam<ClockCase> {};

TEST_P(Clocks, CountsTheClocks) {
    SimCable c;
    c.out(0x02, RESET);
    // Both baselines are read after RESET so that its 8 clocks and their time drop out. No divisor
    // command is sent, so the time check also pins the divisor the cable starts with: 45 / 60 MHz
    // is 750 ns per clock.
    const uint64_t before = c.tckCount();
    const double t0 = c.clock().now();
    c.out(0x02, GetParam().stream);
    EXPECT_EQ(c.tckCount() - before, GetParam().clocks);
    EXPECT_NEAR(c.clock().now() - t0, GetParam().clocks * 750e-9, 1e-12);  // divisor 45: 750 ns
}

// Run operands are low byte first: 3F 1F is 0x1F3F = 7999, plus one makes 8000. Byte shifts cost 8
// clocks per data byte, so 7D FF with 256 bytes takes 2048.
INSTANTIATE_TEST_SUITE_P(Commands, Clocks,
                         ::testing::Values(ClockCase{"tck_ffff", hx("9B FF FF"), 65536},
                                           ClockCase{"tck_0000", hx("9B 00 00"), 1},
                                           ClockCase{"tck_3f1f", hx("9B 3F 1F"), 8000},
                                           ClockCase{"tms_seven", hx("5B 06 7F"), 7},
                                           ClockCase{"tms_one", hx("5B 00 00"), 1},
                                           ClockCase{"bits_eight", hx("6B 07 00"), 8},
                                           ClockCase{"bits_one_msb", hx("6E 00 00"), 1},
                                           ClockCase{"bytes_one", hx("7B 00 00"), 8},
                                           ClockCase{"bytes_256", cat({hx("7D FF"), Bytes(256, 0xA5)}), 2048},
                                           ClockCase{"len16_two_bytes", hx("31 01 00 00 00"), 16}),
                         [](const auto &info) { return std::string(info.param.what); });

struct TdiCase {
    const char *what;
    Bytes stream;     // from Shift-DR, capturing a whole number of bytes
    Bytes readback;   // with TDO wired to TDI
};

class TdiOrder : public ::testing::TestWithParam<TdiCase> {};

// No target is attached, so each captured bit equals the TDI bit sent on that clock. Pending bits
// must be 0 at the end, which is why each stream has to capture a multiple of 8 bits.
TEST_P(TdiOrder, CapturedBitsPackFromBitZero) {
    SimCable c;
    c.out(0x02, cat({RESET, hx("5B 02 01"), GetParam().stream}));
    EXPECT_EQ(c.waitingBytes(), GetParam().readback.size());
    EXPECT_EQ(c.pendingBits(), 0u);
    EXPECT_EQ(take(c, GetParam().readback.size()), GetParam().readback);
    EXPECT_EQ(c.errorsText(), "");
}

// The first captured bit lands in bit 0, whatever the shift direction. In
// three_msb_bits_then_five, A0 sent from the top gives 1, 0, 1, then come five ones, which packs
// to FD. In bytes_after_three_bits, 111 fills bits 0 to 2, the low five bits of A5 complete 2F,
// and its upper three bits with five zeros make 05. In tms_read_tdi_high, bit 7 of FF holds TDI
// high for seven clocks, and the single 0 bit after them gives 7F.
INSTANTIATE_TEST_SUITE_P(
    Commands, TdiOrder,
    ::testing::Values(TdiCase{"tms_read_tdi_low", hx("5C 06 7F 6C 00 00"), hx("00")},
                      TdiCase{"tms_read_tdi_high", hx("5C 06 FF 6C 00 00"), hx("7F")},
                      TdiCase{"bits_lsb_first", hx("6C 07 01"), hx("01")},
                      TdiCase{"bits_msb_first", hx("6E 07 80"), hx("01")},
                      TdiCase{"three_msb_bits_then_five", hx("6E 02 A0 6C 04 1F"), hx("FD")},
                      TdiCase{"bytes_lsb_first", hx("7C 01 12 34"), hx("12 34")},
                      TdiCase{"bytes_after_three_bits", hx("6C 02 07 7C 00 A5 6C 04 00"), hx("2F 05")},
                      TdiCase{"bytes_msb_first_bit0_is_first_captured", hx("7E 01 12 34"), hx("48 2C")},
                      TdiCase{"non_capturing_commands_add_nothing", hx("6B 07 FF 7B 00 FF 7D 00 FF 6D 03 FF 6C 07 3C"),
                              hx("3C")}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(SimCable, WorkedThirtyTwoBitScanDeliversFourBytes) {
    SimCable c;
    c.out(0x02, RESET);
    c.out(0x02, dr32Read(0x78, 0x56, 0x34, 0x92));
    EXPECT_EQ(count(c), 4u);  // not 5: the last 7 + 1 bits share the fourth byte
    EXPECT_EQ(c.pendingBits(), 0u);
    EXPECT_EQ(take(c, 4), hx("78 56 34 92"));
    EXPECT_EQ(c.tapState(), TapState::Idle);
    EXPECT_EQ(c.errorsText(), "");
}

TEST(SimCable, ReadBackContinuesAcrossCommandsAndTransfers) {
    SimCable c;
    c.out(0x02, cat({RESET, hx("5B 02 01 6C 02 07")}));  // three 1 bits
    // The three bits stay pending and are left out of the count until five more complete the byte.
    // The pending bits must survive the end of the transfer, or the next one would start a new
    // byte.
    EXPECT_EQ(count(c), 0u);
    EXPECT_EQ(c.pendingBits(), 3u);
    c.out(0x02, hx("6C 04 1A"));  // five more: 0 1 0 1 1
    EXPECT_EQ(count(c), 1u);
    EXPECT_EQ(take(c, 1), hx("D7"));
}

// --- count and data endpoints --------------------------------------------------------

TEST(SimCable, CountIsLittleEndianAndDataComesInOrder) {
    SimCable c;
    // Puts bytes straight into the read-back queue without any clocks. 300 is 0x012C, which is
    // wide enough to show the byte order of the count.
    c.queueReadback(Bytes(300, 0x11));
    EXPECT_EQ(c.in(0x83, 4).data, hx("2C 01 00 00"));
    EXPECT_EQ(c.in(0x81, 500).data.size(), 300u);  // no more than waits
    EXPECT_EQ(c.in(0x83, 4).data, hx("00 00 00 00"));
    EXPECT_EQ(c.in(0x81, 1).status, Status::Timeout);  // nothing waiting: no answer
    EXPECT_EQ(c.in(0x82, 4).status, Status::Pipe);
    EXPECT_EQ(c.out(0x04, hx("00")), Status::Pipe);
    c.queueReadback(hx("01 02 03"));
    EXPECT_EQ(c.in(0x81, 2).data, hx("01 02"));
    EXPECT_EQ(c.waitingBytes(), 1u);
}

// --- TAP --------------------------------------------------------------------------------

TEST(Tap, EveryTransition) {
    using S = TapState;
    // state, next with TMS 0, next with TMS 1 (IEEE 1149.1)
    const std::tuple<S, S, S> table[] = {
        {S::Reset, S::Idle, S::Reset},          {S::Idle, S::Idle, S::DrSelect},
        {S::DrSelect, S::DrCapture, S::IrSelect}, {S::DrCapture, S::DrShift, S::DrExit1},
        {S::DrShift, S::DrShift, S::DrExit1},    {S::DrExit1, S::DrPause, S::DrUpdate},
        {S::DrPause, S::DrPause, S::DrExit2},    {S::DrExit2, S::DrShift, S::DrUpdate},
        {S::DrUpdate, S::Idle, S::DrSelect},     {S::IrSelect, S::IrCapture, S::Reset},
        {S::IrCapture, S::IrShift, S::IrExit1},  {S::IrShift, S::IrShift, S::IrExit1},
        {S::IrExit1, S::IrPause, S::IrUpdate},   {S::IrPause, S::IrPause, S::IrExit2},
        {S::IrExit2, S::IrShift, S::IrUpdate},   {S::IrUpdate, S::Idle, S::DrSelect},
    };
    for (auto [s, n0, n1] : table) {
        EXPECT_EQ(sim::tapNext(s, false), n0) << sim::tapName(s);
        EXPECT_EQ(sim::tapNext(s, true), n1) << sim::tapName(s);
    }
    // The enum values double as indexes into assp_mode::TAP::states, so both must keep the same
    // order. Five clocks is the tight bound: from Shift-DR the path is Exit1, Update, Select-DR,
    // Select-IR, Reset.
    for (int i = 0; i < 16; ++i) {
        S s = static_cast<S>(i);
        EXPECT_EQ(sim::tapName(s), assp_mode::TAP::states[static_cast<size_t>(i)]);
        for (int k = 0; k < 5; ++k)
            s = sim::tapNext(s, true);
        EXPECT_EQ(s, S::Reset) << "five TMS 1 clocks from " << i;
    }
}

TEST(Tap, CableFollowsTheStreamClockByClock) {
    struct Step {
        Bytes stream;
        TapState state;
    };
    // Each step starts where the one before it ended, so the rows cannot be reordered. The same
    // bytes 5B 01 03 lead from Shift-DR to Update-DR in one row and from Select-DR to Reset in
    // another.
    const Step steps[] = {
        {RESET, TapState::Idle},
        {hx("5B 02 01"), TapState::DrShift},
        {hx("5B 00 01"), TapState::DrExit1},
        {hx("5B 00 00"), TapState::DrPause},
        {hx("5B 01 01"), TapState::DrShift},  // Exit2, back to Shift
        {hx("5B 01 03"), TapState::DrUpdate},
        {hx("5B 03 03"), TapState::IrShift},  // Select-DR, Select-IR, Capture-IR, Shift-IR
        {hx("5B 02 07"), TapState::DrSelect}, // Exit1, Update-IR, Select-DR
        {hx("5B 01 03"), TapState::Reset},    // Select-IR, Reset
        {hx("5B 06 7F 5B 00 00"), TapState::Idle},
    };
    SimCable c;
    for (const auto &s : steps) {
        c.out(0x02, s.stream);
        EXPECT_EQ(c.tapState(), s.state) << sim::tapName(s.state);
    }
}

// --- targets -----------------------------------------------------------------------------

TEST(TapTarget, InstructionCaptureIdCodeAndBypass) {
    auto tap = std::make_shared<sim::TapTarget>(8, 0x11);
    auto id = std::make_shared<sim::ValueRegister>(32, 0x0100981B, true);
    auto user = std::make_shared<sim::ValueRegister>(32, 0);
    tap->setRegister(0x11, id);
    tap->setRegister(0x13, user);
    SimCable c;
    c.setTarget(tap);
    c.out(0x02, RESET);
    EXPECT_EQ(tap->instruction(), 0x11u);  // Test-Logic-Reset selects the ID code

    // The ID code right after reset, then again after loading it.
    c.out(0x02, dr32Read(0, 0, 0, 0));
    EXPECT_EQ(take(c, 4), hx("1B 98 00 01"));
    c.out(0x02, irScan(0x11));
    // The ones shifted in here would show up in the next read if the read-only flag were not
    // honoured.
    c.out(0x02, dr32Read(0xFF, 0xFF, 0xFF, 0xFF));  // read-only: the write is ignored
    c.out(0x02, dr32Read(0, 0, 0, 0));
    EXPECT_EQ(take(c, 8), hx("1B 98 00 01 1B 98 00 01"));

    // A writable register keeps what Update-DR loads.
    c.out(0x02, irScan(0x13));
    EXPECT_EQ(tap->instruction(), 0x13u);
    c.out(0x02, dr32Read(0x78, 0x56, 0x34, 0x12));
    c.out(0x02, dr32Read(0, 0, 0, 0));
    // Drops the first scan's answer. A scan captures the register before it updates it, so the
    // value written shows up in the scan after.
    take(c, 4);
    EXPECT_EQ(take(c, 4), hx("78 56 34 12"));
    // A read is also a write: the second scan shifts zeros in, and Update-DR loads them over
    // 0x12345678.
    EXPECT_EQ(user->updates(), (std::vector<uint64_t>{0x12345678, 0}));

    // Unknown instruction: 1-bit bypass, TDI comes out one clock late.
    c.out(0x02, irScan(0x41));
    c.out(0x02, dr32Read(0x01, 0x00, 0x00, 0x00));
    // The bypass bit captures 0, which comes out first, and the 1 sent in bit 0 follows in bit 1:
    // 01 becomes 02.
    EXPECT_EQ(take(c, 4), hx("02 00 00 00"));
    EXPECT_EQ(c.errorsText(), "");

    // The instruction register captures ...01 while its scan shifts.
    c.out(0x02, {0x5B, 0x03, 0x03, 0x6C, 0x06, 0x00, 0x5C, 0x00, 0x01, 0x5B, 0x01, 0x01});
    // This scan is irScan(0) with the capturing opcodes 6C and 5C, so its 7 + 1 instruction bits
    // make exactly one byte.
    EXPECT_EQ(take(c, 1), hx("01"));
}

TEST(TapTarget, RegisterLengthsAreChecked) {
    EXPECT_THROW(sim::TapTarget(0), std::invalid_argument);
    EXPECT_THROW(sim::TapTarget(33), std::invalid_argument);
    EXPECT_THROW(sim::ValueRegister(0), std::invalid_argument);
    EXPECT_THROW(sim::ValueRegister(65), std::invalid_argument);
    // 64 is the longest register accepted, where a mask built by shifting a 64-bit one by the
    // length would be undefined. The calls follow the TAP order: capture, one shift per bit, then
    // update, which makes the value visible.
    sim::ValueRegister wide(64, 0);
    wide.capture();
    for (int i = 0; i < 64; ++i)
        wide.shift(true);
    wide.update();
    EXPECT_EQ(wide.value(), ~uint64_t{0});
}

TEST(TapTarget, IdleClocksSinceTheLastInstruction) {
    auto tap = std::make_shared<sim::TapTarget>();
    SimCable c;
    c.setTarget(tap);
    c.out(0x02, cat({RESET, irScan(0x05), hx("9B 3F 1F")}));
    // The scan's last clock enters Run-Test/Idle; the run's clocks are spent in it.
    EXPECT_EQ(tap->idleClocksSinceInstruction(), 8000u);
}

// --- faults -------------------------------------------------------------------------------

TEST(SimCable, FaultRulesSkipThenFailAGivenNumber) {
    // The rule counts transfers on its own endpoint. The first poll uses up the skip, the next two
    // use up the two failures, and the fourth is answered normally.
    SimCable c;
    sim::FaultRule r;
    r.endpoint = 0x83;
    r.skip = 1;
    r.times = 2;
    r.status = Status::Io;
    c.addFault(r);
    c.out(0x02, hx("8B"));  // other endpoints do not count
    std::vector<Status> got;
    for (int i = 0; i < 4; ++i)
        got.push_back(c.in(0x83, 4).status);
    EXPECT_EQ(got, (std::vector<Status>{Status::Ok, Status::Io, Status::Io, Status::Ok}));
}

TEST(SimCable, FailedOutDeliversNothing) {
    SimCable c;
    c.failNextOut(0x02, Status::Timeout);
    EXPECT_EQ(c.out(0x02, hx("9B FF FF")), Status::Timeout);
    EXPECT_EQ(c.tckCount(), 0u);
    EXPECT_EQ(c.out(0x02, hx("9B 00 00")), Status::Ok);
    EXPECT_EQ(c.tckCount(), 1u);
    // A failed transfer still gets a transcript entry, so tests can tell an attempt that failed
    // from one that was never made.
    ASSERT_EQ(c.transcript().size(), 2u);
    EXPECT_EQ(c.transcript()[0].status, Status::Timeout);
}

// A short write: the cable takes the first bytes; the next OUT transfer
// must carry on with the rest.
struct ShortWriteCase {
    const char *what;
    uint8_t endpoint;
    // Bytes of the first transfer that the cable accepts. It may be 0, and then the whole transfer
    // must be sent again.
    size_t taken;
    std::vector<Bytes> transfers;  // the first one is cut after `taken` bytes
    const char *error;             // a piece of the expected error, or nullptr when clean
};

class SimShortWrite : public ::testing::TestWithParam<ShortWriteCase> {};

TEST_P(SimShortWrite, TheRestMustFollow) {
    const auto &p = GetParam();
    SimCable c({"", 0x33AA, 0x0120, 1, {1}, 3, {'O', 'L', 'D', 'U', 'I', 'D', '0', '1'}});
    // This is transfer 1, so the shortened one is transfer 2, the number the expected error texts
    // name.
    c.out(0x02, RESET);
    c.shortenNextOut(p.endpoint, p.taken);
    // Starts at a value no case uses, so the check below fails if out() leaves it unset, even when
    // 0 bytes are taken.
    size_t delivered = 99;
    // A short write still returns Ok; the delivered count is the sole sign that bytes are left
    // over.
    EXPECT_EQ(c.out(p.endpoint, p.transfers[0], &delivered), Status::Ok);
    EXPECT_EQ(delivered, p.taken);
    for (size_t i = 1; i < p.transfers.size(); ++i)
        c.out(p.endpoint, p.transfers[i]);
    if (!p.error) {
        EXPECT_EQ(c.errorsText(), "");
    } else {
        // Searches the whole error text and does not demand a single error, unlike the strict
        // parser test.
        EXPECT_NE(c.errorsText().find(p.error), std::string::npos) << c.errorsText();
    }
}

// In stream_resumed the cable takes 9B 00 00 7B, so the next transfer starts with the length
// operand 01. On 0x03 the rest of a cut command is checked the same way.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimShortWrite,
    ::testing::Values(
        ShortWriteCase{"stream_resumed", 0x02, 4, {hx("9B 00 00 7B 01 11 22"), hx("01 11 22")}, nullptr},
        ShortWriteCase{"stream_not_resumed", 0x02, 4, {hx("9B 00 00 7B 01 11 22"), hx("9B 00 00")},
                       "does not carry on with the 3 bytes [01 11 22] transfer 2 left untaken"},
        ShortWriteCase{"nothing_taken_then_all", 0x02, 0, {hx("9B 00 00"), hx("9B 00 00")}, nullptr},
        ShortWriteCase{"uid_command_resumed", 0x03, 3, {assp_mode::uidReadWord(1), hx("44 09 01")}, nullptr},
        ShortWriteCase{"uid_command_not_resumed", 0x03, 3, {assp_mode::uidReadWord(1), assp_mode::uidReadWord(0)},
                       "transfer 2 left untaken"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(SimCable, CutUidCommandCompletesWithTheRest) {
    SimCable c({"", 0x33AA, 0x0120, 1, {1}, 3, {'O', 'L', 'D', 'U', 'I', 'D', '0', '1'}});
    const Bytes cmd = assp_mode::uidReadWord(1);
    c.shortenNextOut(0x03, 2);
    c.out(0x03, cmd);
    EXPECT_EQ(c.in(0x83, 4).data, hx("00 00 00 00"));  // no answer yet: the command is not complete
    c.out(0x03, Bytes(cmd.begin() + 2, cmd.end()));
    // Word 1 is the second group of four UID bytes.
    EXPECT_EQ(c.in(0x83, 4).data, (Bytes{'I', 'D', '0', '1'}));
    EXPECT_EQ(c.errorsText(), "");
}

TEST(SimCable, DisconnectAfterNTransfers) {
    SimCable c;
    // IN and OUT transfers both count: one of each uses up the two, and the third finds no device.
    // reset() does not bring the cable back; replug() does.
    c.disconnectAfter(2);
    EXPECT_EQ(c.out(0x02, hx("8B")), Status::Ok);
    EXPECT_EQ(c.in(0x83, 4).status, Status::Ok);
    EXPECT_EQ(c.out(0x02, hx("8B")), Status::NoDevice);
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(c.in(0x83, 4).status, Status::NoDevice);
    EXPECT_EQ(c.reset(), Status::NoDevice);
    c.replug();
    EXPECT_EQ(c.in(0x83, 4).status, Status::Ok);
}

TEST(SimCable, CountFaultsAndStuckTdo) {
    SimCable c;
    c.queueReadback(hx("01 02 03 04"));
    // The limit caps the reported number while all four bytes stay queued, which the true count of
    // 4 after clearFaults() and the two stalled polls confirms.
    c.setCountLimit(3);
    EXPECT_EQ(count(c), 3u);
    c.setCountOverride(0xFFFFFFFFu);
    EXPECT_EQ(count(c), 0xFFFFFFFFu);
    c.clearFaults();
    c.stallCount(2);
    EXPECT_EQ(count(c), 0u);
    EXPECT_EQ(count(c), 0u);
    EXPECT_EQ(count(c), 4u);
    // Empties the queue so that the reads below see their own captured bits.
    take(c, 4);

    // Each scan sends the opposite level to the stuck one; otherwise the result would look the
    // same as TDO wired to TDI.
    c.setTdoStuck(true);
    c.out(0x02, cat({RESET, dr32Read(0, 0, 0, 0)}));
    EXPECT_EQ(take(c, 4), hx("FF FF FF FF"));
    c.setTdoStuck(false);
    c.out(0x02, dr32Read(0xFF, 0xFF, 0xFF, 0xFF));
    EXPECT_EQ(take(c, 4), hx("00 00 00 00"));
}

TEST(SimCable, ResetClearsTheCableButNotTheUidOrTap) {
    SimCable c({"", 0x33AA, 0x0120, 1, {1}, 3, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}});
    // Leaves one whole byte (7C 00) and three pending bits (6C 02) behind, with the TAP still in
    // Shift-DR, so that reset() has both kinds of read-back to clear.
    c.out(0x02, cat({RESET, hx("5B 02 01 7C 00 55 6C 02 00")}));
    c.out(0x03, assp_mode::uidReadWord(0));
    c.out(0x02, hx("7B 05 01"));  // cut: 5 data bytes missing
    EXPECT_EQ(c.reset(), Status::Ok);
    EXPECT_EQ(c.waitingBytes(), 0u);
    EXPECT_EQ(c.pendingBits(), 0u);
    EXPECT_EQ(count(c), 0u);  // the UID answer went too
    EXPECT_EQ(c.tapState(), TapState::DrShift);
    c.clearErrors();
    c.out(0x02, hx("9B 00 00"));  // parsed afresh, not as the cut command's data
    // The error proves two things at once: 9B was read as an opcode, and the TAP was still in
    // Shift-DR, since reset() clocks nothing.
    EXPECT_NE(c.errorsText().find("outside Run-Test/Idle"), std::string::npos) << c.errorsText();
    EXPECT_EQ(c.uid(), (Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}));
    c.setResetFault(Status::Io);
    EXPECT_EQ(c.reset(), Status::Io);
}

// --- UID -------------------------------------------------------------------------------------

class SimUid : public ::testing::Test {
protected:
    SimUid() : c({"", 0x33AA, 0x0120, 1, {1}, 3, {'O', 'L', 'D', 'U', 'I', 'D', '0', '1'}}) {}
    // Asks for one UID word and reads its answer. Answers queue in the order asked, so none may be
    // outstanding when this is called.
    Bytes word(uint8_t y) {
        c.out(0x03, assp_mode::uidReadWord(y));
        return c.in(0x83, 4).data;
    }
    SimCable c;
};

TEST_F(SimUid, PreparePauseThenWordWrites) {
    c.out(0x03, assp_mode::uidPrepareRow());
    // The row needs this pause before it takes a word, and each written word needs one before the
    // next; a write that comes too early is reported as busy and dropped.
    c.clock().advance(0.1);
    c.out(0x03, assp_mode::uidWriteWord(0, {'N', 'E', 'W', 'U'}));
    c.clock().advance(0.1);
    c.out(0x03, assp_mode::uidWriteWord(1, {'I', 'D', '0', '2'}));
    EXPECT_EQ(c.errorsText(), "");
    EXPECT_EQ(c.uid(), (Bytes{'N', 'E', 'W', 'U', 'I', 'D', '0', '2'}));
    EXPECT_EQ(word(0), (Bytes{'N', 'E', 'W', 'U'}));
    // Word 7 is the last of the row's eight; the UID takes up words 0 and 1.
    EXPECT_EQ(word(7), hx("FF FF FF FF"));  // the rest of the row
}

TEST_F(SimUid, AnswerComesBeforeTheCount) {
    // Two bytes wait so that the count, 2, cannot be mistaken for either UID answer.
    c.queueReadback(hx("AA BB"));
    c.out(0x03, assp_mode::uidReadWord(1));
    c.out(0x03, assp_mode::uidReadWord(0));
    EXPECT_EQ(c.in(0x83, 4).data, (Bytes{'I', 'D', '0', '1'}));
    EXPECT_EQ(c.in(0x83, 4).data, (Bytes{'O', 'L', 'D', 'U'}));
    EXPECT_EQ(count(c), 2u);
}

struct BadUid {
    const char *what;
    std::vector<Bytes> commands;  // sent 0.1 s apart
    const char *error;
};

// SimUid already supplies the test base class, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second copy of that base.
class SimUidRejects : public SimUid, public ::testing::WithParamInterface<BadUid> {};

TEST_P(SimUidRejects, ReportsAndKeepsTheStoredUid) {
    for (const auto &cmd : GetParam().commands) {
        c.out(0x03, cmd);
        // Keeps busy errors out of the way, so the error found is the one the row is about.
        c.clock().advance(0.1);
    }
    ASSERT_FALSE(c.errors().empty());
    EXPECT_NE(c.errorsText().find(GetParam().error), std::string::npos) << c.errorsText();
    // Several rows send a good prepare before the bad write, so this also checks that preparing
    // alone leaves the stored UID as it was.
    EXPECT_EQ(c.uid(), (Bytes{'O', 'L', 'D', 'U', 'I', 'D', '0', '1'}));
}

Bytes writeWord(uint8_t y) { return assp_mode::uidWriteWord(y, {'X', 'X', 'X', 'X'}); }
// Takes its argument by value and changes one byte of that copy; i must be within the command.
Bytes withByte(Bytes b, size_t i, uint8_t v) {
    b[i] = v;
    return b;
}
Bytes without(Bytes b) {
    b.pop_back();
    return b;
}

// Rows with a refused prepare still send a valid write: the UID must stay the same because no row
// was prepared for it. short_write drops one byte of the ten a word write needs.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimUidRejects,
    ::testing::Values(
        BadUid{"write_without_prepare", {writeWord(0)}, "without a prepared row"},
        BadUid{"short_write", {assp_mode::uidPrepareRow(), without(writeWord(0))}, "not 10"},
        BadUid{"other_row", {assp_mode::uidPrepareRow(), withByte(writeWord(0), 4, 0x08)}, "no word"},
        BadUid{"word_past_the_row", {assp_mode::uidPrepareRow(), writeWord(8)}, "no word"},
        BadUid{"prepare_other_row", {assp_mode::uidPrepareRow(0x0A), writeWord(0)}, "no row"},
        BadUid{"unknown_preamble", {withByte(assp_mode::uidPrepareRow(), 0, 0x00), writeWord(0)}, "unknown UID command"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(SimUid, WriteWithoutThePauseIsIgnored) {
    c.out(0x03, assp_mode::uidPrepareRow());
    c.clock().advance(0.05);
    c.out(0x03, assp_mode::uidWriteWord(0, {'N', 'E', 'W', 'U'}));
    EXPECT_NE(c.errorsText().find("busy"), std::string::npos);
    // No second prepare is sent. The row stays prepared after the early write is turned away, so
    // word 0 goes in once the pause has passed.
    c.clock().advance(0.1);
    c.out(0x03, assp_mode::uidWriteWord(0, {'N', 'E', 'W', 'U'}));
    c.out(0x03, assp_mode::uidWriteWord(1, {'I', 'D', '0', '2'}));  // no pause after word 0
    EXPECT_EQ(c.errors().size(), 2u);
    // Word 0 was stored and the rushed word 1 was not, which leaves a mix of new and old halves.
    EXPECT_EQ(c.uid(), (Bytes{'N', 'E', 'W', 'U', 'I', 'D', '0', '1'}));
}

// --- events -------------------------------------------------------------------------------------

TEST(SimEvents, DecodedScansRunsAndSettings) {
    SimCable c;
    c.out(0x02, cat({hx("20 07 00 AB 2D 8B"), RESET}));
    c.out(0x02, hx("BB F0 00 00"));
    c.out(0x02, cat({irScan(0x41), dr32Read(0x78, 0x56, 0x34, 0x12), hx("9B FF FF 9B FF FF 9B FF FF 9B 3F 0D"),
                     irScan(0x02), hx("9B 13 00 5B 00 00 9B 00 00")}));
    // Back-to-back runs merge into one event: 3 x 65536 plus 0x0D3F + 1 = 3392 gives 200000. The
    // single TMS clock between the last two runs stays in Run-Test/Idle, yet it keeps them apart
    // as 20 and 1. TMS events are left out here unless asked for.
    EXPECT_EQ(c.eventTexts(), (std::vector<std::string>{
                                  "PINS 0x00",
                                  "DIV 45",
                                  "FLUSH",
                                  "ROWPREFIX",
                                  "IR 0x41",
                                  "DR32 in=0x12345678 out=0x12345678",
                                  "TCK 200000",
                                  "IR 0x02",
                                  "TCK 20",
                                  "TCK 1",
                              }));
    auto withTms = c.eventTexts(true);
    EXPECT_EQ(withTms[3], "TMS 7 bits 0x7F");
    auto dr = std::find_if(c.events().begin(), c.events().end(),
                           [](const auto &e) { return e.kind == sim::JtagEvent::Kind::Dr; });
    // Stops the test before the iterator is used if no data scan was recorded.
    ASSERT_NE(dr, c.events().end());
    EXPECT_TRUE(dr->captured);
    EXPECT_EQ(dr->tdiValue(), 0x12345678u);
    EXPECT_EQ(dr->transfer, 3u);
    EXPECT_EQ(dr->endState, TapState::DrUpdate);
}

TEST(SimEvents, TmsClocksHoldTdiAtBitSeven) {
    SimCable c;
    c.out(0x02, hx("5B 06 7F 5B 06 FF 5B 00 00"));
    // 7 + 7 + 1 clocks. Both seven-clock commands carry the same TMS bits, 0x7F, and differ in bit
    // 7, which shows up as TDI 0 or 1 on all seven clocks.
    EXPECT_EQ(c.tckCount(), 15u);
    ASSERT_EQ(c.events().size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        const auto &e = c.events()[i];
        EXPECT_EQ(e.bits, 7u);
        EXPECT_EQ(e.value, 0x7Fu);
        EXPECT_EQ(e.tdiValue(), i == 0 ? 0u : 0x7Fu) << i;
    }
    EXPECT_EQ(c.tapState(), TapState::Idle);
}

TEST(SimEvents, ScanThroughPauseIsOneScan) {
    SimCable c;
    // 7-bit DR of zeros with a pause after bit 6, then Update.
    c.out(0x02, cat({RESET, hx("5B 02 01 6B 05 00 5B 01 01 5B 01 03 5B 00 00")}));
    // The seventh bit goes in on the TMS clock that leaves Shift-DR. The clocks through Pause and
    // Exit2 add no bits, so the scan stays at DR7 and is reported once.
    auto texts = c.eventTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "DR7 in=0x00 out=0x00");
    EXPECT_EQ(c.tapState(), TapState::Idle);
}

TEST(SimEvents, ScanBitsStayInOrderAcrossBitAndByteCommands) {
    SimCable c;
    c.out(0x02, cat({RESET, hx("5B 02 01 6B 02 05 7B 00 FF 5B 00 01 5B 01 01")}));
    // Bits 0 to 2 are 101 from 6B, bits 3 to 10 are the eight ones of FF, and bit 11 is the 0 held
    // on the TMS clock that exits: 0x005 + 0x7F8 = 0x7FD.
    EXPECT_EQ(c.eventTexts(), std::vector<std::string>{"DR12 in=0x7FD out=0x7FD"});
}

TEST(SimEvents, ShiftOutsideAScanState) {
    SimCable c;
    c.out(0x02, cat({RESET, hx("7D 03 11 00 00 00 7E 01 00 00")}));
    auto texts = c.eventTexts();
    ASSERT_EQ(texts.size(), 2u);
    // Values are built with the first bit clocked as bit 0, so 0x11 sent highest bit first reads
    // as 0x88. The two waiting bytes come from 7E, as 7D captures nothing.
    EXPECT_EQ(texts[0], "SHIFT 32 in=0x00000088 out=0x00000088");
    EXPECT_EQ(c.waitingBytes(), 2u);
}

TEST(SimEvents, LongScansPrintTheirFirstBytes) {
    SimCable c;
    c.out(0x02, cat({RESET, hx("5B 02 01 7B 0F"), Bytes(16, 0xAB), hx("6B 00 00 5B 00 01 5B 01 01")}));
    ASSERT_EQ(c.eventTexts().size(), 1u);
    // 128 bits from the sixteen bytes, one from 6B 00 and one on the exit clock make 130. rfind
    // with position 0 tests for a prefix, so the rest of the text is left open.
    EXPECT_EQ(c.eventTexts()[0].rfind("DR130 in=[AB AB", 0), 0u) << c.eventTexts()[0];
}

}  // namespace
