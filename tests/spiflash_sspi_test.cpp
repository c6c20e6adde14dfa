// Slave-SPI access against the slave-SPI port model.
#include "sim/slave_spi.h"
#include "spiflash/spiflash.h"

#include "tests/jtag_test_util.h"

namespace {

using assp_mode::Bytes;

// The simulated bus is the first member, so it exists before sspi and outlives it. The cable, with
// the port as its target, must be in place before open_device. The design's status and user code
// are the values the register reads below expect.
struct SspiWorld {
    explicit SspiWorld(bool csHighAtPowerUp = true) {
        cable = sim->addCable();
        fpga = std::make_shared<sim::FpgaModel>();
        fpga->setDesign(sim::Design::User, 0x0001F020, 0x12345678);
        port = std::make_shared<sim::SlaveSpiPort>(fpga, csHighAtPowerUp);
        cable->setTarget(port);
        // EXPECT and not ASSERT, because ASSERT returns from the function and can't be used in a
        // constructor.
        EXPECT_TRUE(sspi.open_device());
        // Drops the open's transfers from the cable's record. The port's own record is kept, so
        // tests still find the open's transaction there unless they clear it.
        cable->clearTranscript();
    }
    std::vector<Bytes> outs() const { return cable->outs(assp_mode::EP_COMMAND_OUT); }

    sim::ScopedSimBus sim;
    util::ConsoleCapture console;
    std::shared_ptr<sim::SimCable> cable;
    std::shared_ptr<sim::FpgaModel> fpga;
    std::shared_ptr<sim::SlaveSpiPort> port;
    assp_mode::SSPI sspi;
};

// The same three bytes five times; the low and high forms differ in the last byte of each group,
// where 0x02 is the chip-select level.
const std::string CS_LOW = "20 07 00 20 07 00 20 07 00 20 07 00 20 07 00";
const std::string CS_HIGH = "20 07 02 20 07 02 20 07 02 20 07 02 20 07 02";

TEST(SlaveSpi, ChipSelectTransfers) {
    SspiWorld w;
    w.sspi.setCSLow();
    w.sspi.setCSHigh();
    const auto outs = w.outs();
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(sim::hexBytes(outs[0]), CS_LOW);
    EXPECT_EQ(sim::hexBytes(outs[1]), CS_HIGH);
    EXPECT_EQ(w.cable->pins(), 0x02);
}

TEST(SlaveSpi, ReadCodeFramesAndAnswer) {
    SspiWorld w;
    w.sspi.readCode("11", 4);
    const auto outs = w.outs();
    ASSERT_EQ(outs.size(), 3u);
    EXPECT_EQ(sim::hexBytes(outs[0]).substr(sim::hexBytes(outs[0]).size() - 2), "8B");  // the drain
    // Chip select is low since the open: it is raised first so the port
    // starts a fresh transaction.
    EXPECT_EQ(sim::hexBytes(outs[1]), CS_HIGH + " " + CS_LOW);
    // The byte after 7D and 7E is the length less one: 03 for the instruction with its three
    // address bytes, and 03 for four dummy bytes that clock the answer out. These 8 bytes are the
    // 64 bits the port counts.
    EXPECT_EQ(sim::hexBytes(outs[2]), "7D 03 11 00 00 00 7E 03 00 00 00 00 " + CS_HIGH);
    EXPECT_EQ(w.sspi.readAnswer(4), (Bytes{0x01, 0x00, 0x98, 0x1B}));
    ASSERT_EQ(w.port->transactions().size(), 2u);  // the one left open since the open, then ours
    EXPECT_EQ(w.port->transactions()[1].text(), "11 @000000 bits=64");
    EXPECT_EQ(w.port->transactions()[1].answer, (Bytes{0x01, 0x00, 0x98, 0x1B}));
    // The open's TAP reset clocked 8 bits with chip select low.
    EXPECT_EQ(w.port->violationsText(), "slave-SPI transaction of 8 bits, shorter than instruction and address\n");
    EXPECT_EQ(w.cable->errorsText(), "");
}

struct AnswerCase {
    const char *name;
    int inst;
    int bytes;
    // In the order the port sends it, highest byte of the register first.
    Bytes answer;
};
class SlaveSpiAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(SlaveSpiAnswer, TakenBackInOrder) {
    SspiWorld w;
    // Ends the transaction left open since the open, and the clear drops its record. Otherwise its
    // violation would still be listed at the end.
    w.sspi.setCSHigh();
    w.port->clearRecords();
    w.sspi.readCode(GetParam().inst, GetParam().bytes);
    EXPECT_EQ(w.sspi.readAnswer(static_cast<size_t>(GetParam().bytes)), GetParam().answer);
    EXPECT_EQ(w.port->violationsText(), "");
    EXPECT_EQ(w.cable->errorsText(), "");
}

// Status and UserCode repeat what SspiWorld sets. OneByte gets the top byte of the ID code, and an
// instruction without data reads as all ones.
INSTANTIATE_TEST_SUITE_P(Registers, SlaveSpiAnswer,
                         testing::Values(AnswerCase{"IdCode", 0x11, 4, {0x01, 0x00, 0x98, 0x1B}},
                                         AnswerCase{"UserCode", 0x13, 4, {0x12, 0x34, 0x56, 0x78}},
                                         AnswerCase{"Status", 0x41, 4, {0x00, 0x01, 0xF0, 0x20}},
                                         AnswerCase{"OneByte", 0x11, 1, {0x01}},
                                         AnswerCase{"NoData", 0xFF, 2, {0xFF, 0xFF}}),
                         [](const auto &info) { return std::string(info.param.name); });

// The text form is hex, so "11" means 0x11 and not eleven. The last transfer holds the instruction
// frame, hence back().
TEST(SlaveSpi, IntegerAndTextInstructionQueueTheSameFrame) {
    SspiWorld a, b;
    a.sspi.readCode(0x11, 4);
    b.sspi.readCode("11", 4);
    EXPECT_EQ(a.outs().back(), b.outs().back());
}

// The two ends of the allowed count. With the length sent less one, 1 byte becomes 00 and 256
// becomes FF, the most one byte can hold. The 23 other bytes are 6 for the instruction, 2 for the
// read header and 15 for chip select.
TEST(SlaveSpi, ReadFrameLengths) {
    SspiWorld w;
    w.sspi.readCode(0x41, 1);
    EXPECT_EQ(sim::hexBytes(w.outs().back()), "7D 03 41 00 00 00 7E 00 00 " + CS_HIGH);
    w.sspi.readCode(0x41, 256);
    const Bytes last = w.outs().back();
    ASSERT_EQ(last.size(), 256u + 23u);
    EXPECT_EQ(sim::hexBytes(Bytes(last.begin(), last.begin() + 8)), "7D 03 41 00 00 00 7E FF");
    EXPECT_EQ(Bytes(last.begin() + 8, last.begin() + 264), Bytes(256, 0));
    EXPECT_EQ(w.cable->errorsText(), "");
}

// The first answer is deliberately left unread. The second readCode must clear it away, or
// readAnswer would return the ID code in place of the user code.
TEST(SlaveSpi, SecondReadCodeDrainsAndPrintsTheFirstAnswer) {
    SspiWorld w;
    w.sspi.readCode(0x11, 4);
    w.console.clear();
    w.sspi.readCode(0x13, 4);
    ASSERT_EQ(w.console.lines().size(), 1u);
    // The first call's ID code 01 00 98 1B as the cable holds it, each byte first bit lowest.
    EXPECT_EQ(w.console.lines()[0], "_x: 80 00 19 D8");
    EXPECT_EQ(w.sspi.readAnswer(4), (Bytes{0x12, 0x34, 0x56, 0x78}));
}

struct BadArgs {
    const char *name;
    std::function<void(assp_mode::SSPI &)> call;
};
class SlaveSpiArguments : public testing::TestWithParam<BadArgs> {};

// The empty send buffer shows that arguments are checked even before the drain, which would leave
// its 8B there.
TEST_P(SlaveSpiArguments, RefusedBeforeAnythingIsSent) {
    SspiWorld w;
    EXPECT_THROW(GetParam().call(w.sspi), util::ValueError);
    EXPECT_TRUE(w.outs().empty());
    EXPECT_TRUE(w.sspi.send_buffer.empty());
}

// Each case is just outside a limit: instructions run from 0 to 255 or are exactly two hex digits,
// and counts run from 1 to 256.
INSTANTIATE_TEST_SUITE_P(
    Cases, SlaveSpiArguments,
    testing::Values(BadArgs{"InstNegative", [](assp_mode::SSPI &s) { s.readCode(-1, 4); }},
                    BadArgs{"InstTooLarge", [](assp_mode::SSPI &s) { s.readCode(256, 4); }},
                    BadArgs{"InstOneDigit", [](assp_mode::SSPI &s) { s.readCode("1", 4); }},
                    BadArgs{"InstThreeDigits", [](assp_mode::SSPI &s) { s.readCode("111", 4); }},
                    BadArgs{"InstNotHex", [](assp_mode::SSPI &s) { s.readCode("1G", 4); }},
                    BadArgs{"CountZero", [](assp_mode::SSPI &s) { s.readCode(0x11, 0); }},
                    BadArgs{"CountTooLarge", [](assp_mode::SSPI &s) { s.readCode(0x11, 257); }}),
    [](const auto &info) { return std::string(info.param.name); });

// The bus has no cable and the device is never opened. The failed send leaves its bytes queued, so
// the buffer shows how far readCode got: the drain and the chip-select pulse, but no 7D frame.
TEST(SlaveSpi, WithoutCableNothingQueuedButTheDrain) {
    sim::ScopedSimBus bus;
    assp_mode::SSPI s;
    EXPECT_THROW(s.readCode(0x11, 4), util::IOError);
    // The drain never fails; the first send does, before any frame is queued.
    EXPECT_EQ(sim::hexBytes(s.send_buffer.bytes()), "8B " + CS_HIGH + " " + CS_LOW);
    EXPECT_THROW(s.setCSLow(), util::IOError);
}

}  // namespace
