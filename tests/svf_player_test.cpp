// The SVF player: statements to what the device saw, the player's TAP state,
// refused lines, whole files against the FPGA model, and the queue.
#include "tests/jtag_test_util.h"
#include "tests/svf_test_util.h"

#include "common/quoting.h"
#include "sim/sink.h"
#include "svf/svf_player.h"

#include <gmock/gmock.h>

#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <optional>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace jtag_test;
using assp_mode::SvfError;
using assp_mode::SvfPlayer;
using assp_mode::TAP;
using Texts = std::vector<std::string>;

// Plays SVF text through the player on a cable to the FPGA model and compares what the device
// recorded with what each statement should cause. Player writes every text to a file of its own,
// plays it, and turns an SvfError into a line number and message, so tests compare plain values.
// Two tables drive single accepted lines and refused lines. Later tests cover whole files, the
// size and timing of transfers from the send queue, and single TAP steps. The cable must be open
// before a play that sends anything, and the TAP state carries over from one play to the next
// within one Player.
sim::FpgaConfig walkingConfig() {
    sim::FpgaConfig c;
    c.checkScanStart = false;  // STATE walks enter scans from other states
    return c;
}

// A player on an opened cable to the FPGA model, and files to play.
struct Player : svf_test::SvfFiles {
    explicit Player(sim::FpgaConfig config = walkingConfig()) : b(config) { b.open(); }
    // Plays the text; the error's line and text when it fails, the text
    // without the file name in front of the line.
    std::optional<std::pair<size_t, std::string>> play(const std::string &text) {
        const std::string path = write(text);
        try {
            b.engine.play(path);
        } catch (const SvfError &e) {
            const std::string where = util::quotedPath(path) + ", ";
            const std::string what = e.what();
            EXPECT_EQ(e.file(), path);
            EXPECT_EQ(what.substr(0, where.size()), where) << "names the file";
            return std::make_pair(e.line(), what.substr(std::min(where.size(), what.size())));
        }
        return std::nullopt;
    }
    Texts seen() const { return b.cable->eventTexts(true); }

    Bench<SvfPlayer> b;
};

// The argument must be from 0 to 15, since the table has sixteen names and the cast would turn
// TAP::UNKNOWN_STATE (-1) into a huge index. Comparing names rather than numbers makes a failed
// check readable.
std::string stateName(int s) { return std::string(TAP::states[static_cast<size_t>(s)]); }

// ---------------------------------------------------------------------------
// One line (after the lines that set the scene) to what the device saw.

struct LineCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // characters GoogleTest accepts there.
    std::string name;
    std::string setup;  // played first; what it sends is not part of `seen`
    std::string line;
    Texts seen;         // decoded events, TMS moves included
    int state;          // the player's state afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of a dump
// of the struct's bytes.
void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class Lines : public testing::TestWithParam<LineCase> {};

TEST_P(Lines, DeviceSawAndState) {
    const LineCase &c = GetParam();
    Player p;
    if (!c.setup.empty()) {
        ASSERT_EQ(p.play(c.setup), std::nullopt);
        // Forgets the events of the setup but not the TAP position, so `seen` lists the tested
        // line alone while that line still starts from the state the setup reached.
        p.b.cable->clearTranscript();
    }
    EXPECT_EQ(p.play(c.line), std::nullopt);
    EXPECT_EQ(p.seen(), c.seen);
    // The state is checked twice: here as the player tracks it, and below as the model's TAP
    // followed the TMS bits. The second comparison relies on both numbering the sixteen states
    // alike.
    EXPECT_EQ(stateName(p.b.engine.state), stateName(c.state));
    EXPECT_TRUE(p.b.engine.send_buffer.empty()) << "everything queued is sent when play ends";
    EXPECT_EQ(stateName(static_cast<int>(p.b.cable->tapState())), stateName(c.state)) << "the player and the TAP agree";
    p.b.expectClean();
}

// Ends with a line break because a statement takes a line of its own.
const std::string IDLE_TO_DRSELECT = "STATE DRSELECT;\n";

INSTANTIATE_TEST_SUITE_P(
    Svf, Lines,
    testing::Values(
        LineCase{"SirQueuesOneIrScan", "", "SIR 8 TDI(1f);", {"TMS 4 bits 0x03", "TMS 1 bits 0x01", "IR 0x1F", "TMS 5 bits 0x01"}, TAP::IDLE},
        LineCase{"SirLowerCaseWithHexPrefix", "", "sir 8 tdi(0x41);", {"TMS 4 bits 0x03", "TMS 1 bits 0x01", "IR 0x41", "TMS 5 bits 0x01"}, TAP::IDLE},
        LineCase{"SdrWithoutTdo", "", "SDR 32 TDI(00000000);",
                 {"TMS 3 bits 0x01", "TMS 1 bits 0x01", "DR32 in=0x00000000 out=0x0100981B", "TMS 2 bits 0x01"}, TAP::IDLE},
        LineCase{"SdrRightmostDigitLeavesFirst", "", "SDR 32 TDI(12345678) TDO(0100981B) MASK(FFFFFFFF);",
                 {"TMS 3 bits 0x01", "TMS 1 bits 0x01", "DR32 in=0x12345678 out=0x0100981B", "TMS 2 bits 0x01"}, TAP::IDLE},
        LineCase{"SdrOddDigitsRightAligned", "", "SDR 32 TDI(1234567);",
                 {"TMS 3 bits 0x01", "TMS 1 bits 0x01", "DR32 in=0x01234567 out=0x0100981B", "TMS 2 bits 0x01"}, TAP::IDLE},
        LineCase{"SdrShortTextIsASmallValue", "", "SDR 32 TDI(1f);",
                 {"TMS 3 bits 0x01", "TMS 1 bits 0x01", "DR32 in=0x0000001F out=0x0100981B", "TMS 2 bits 0x01"}, TAP::IDLE},
        LineCase{"SdrParametersInAnyOrder", "", "SDR 32 TDI(12345678) MASK(FFFFFFFF) SMASK(FFFFFFFF) TDO(0100981B);",
                 {"TMS 3 bits 0x01", "TMS 1 bits 0x01", "DR32 in=0x12345678 out=0x0100981B", "TMS 2 bits 0x01"}, TAP::IDLE},
        LineCase{"RuntestCount", "", "RUNTEST 100 TCK;", {"TCK 100"}, TAP::IDLE},
        LineCase{"RuntestCountZeroClocksNothing", "", "RUNTEST 0 TCK;", {}, TAP::IDLE},
        LineCase{"RuntestMinimumTimeWins", "", "RUNTEST 100 TCK 1.0E-3 SEC;", {"TCK 1334"}, TAP::IDLE},
        LineCase{"RuntestCountWinsOverShortTime", "", "RUNTEST 5000 TCK 1E-6 SEC;", {"TCK 5000"}, TAP::IDLE},
        LineCase{"RuntestTimeOnly", "", "RUNTEST 1e-3 SEC;", {"TCK 1334"}, TAP::IDLE},
        LineCase{"RuntestLongRunInPieces", "", "RUNTEST 40000000 TCK;", {"TCK 40000000"}, TAP::IDLE},
        LineCase{"RuntestEndStateIdle", "", "RUNTEST 100 TCK ENDSTATE IDLE;", {"TCK 100"}, TAP::IDLE},
        LineCase{"RuntestMaximumTimeNotRead", "", "RUNTEST 100 TCK 1.0E-3 SEC MAXIMUM 1.0E-2 SEC ENDSTATE IDLE;",
                 {"TCK 1334"}, TAP::IDLE},
        LineCase{"RuntestTimeOnlyWithMaximum", "", "RUNTEST 1e-3 SEC MAXIMUM 1 SEC;", {"TCK 1334"}, TAP::IDLE},
        LineCase{"StateIdleOneClock", "", "STATE IDLE;", {"TMS 1 bits 0x00"}, TAP::IDLE},
        LineCase{"StateWalkToDrPause", "", "STATE DRSELECT DRCAPTURE DREXIT1 DRPAUSE;",
                 {"TMS 1 bits 0x01", "TMS 1 bits 0x00", "TMS 1 bits 0x01", "TMS 1 bits 0x00"}, TAP::DRPAUSE},
        LineCase{"StateWalkToIrCapture", "", "state drselect irselect ircapture;",
                 {"TMS 1 bits 0x01", "TMS 1 bits 0x01", "TMS 1 bits 0x00"}, TAP::IRCAPTURE},
        LineCase{"StateResetFromIrSelect", "STATE DRSELECT IRSELECT;", "STATE RESET;", {"TMS 1 bits 0x01"}, TAP::RESET},
        LineCase{"StateWalkBackToIdle", IDLE_TO_DRSELECT, "STATE DRCAPTURE DREXIT1 DRUPDATE IDLE;",
                 {"TMS 1 bits 0x00", "TMS 1 bits 0x01", "DR0 in=0x0 out=0x0", "TMS 1 bits 0x01", "TMS 1 bits 0x00"},
                 TAP::IDLE},
        LineCase{"QuitInACommentDoesNotStop", "", "! quit here\nSIR 8 TDI(1f);",
                 {"TMS 4 bits 0x03", "TMS 1 bits 0x01", "IR 0x1F", "TMS 5 bits 0x01"}, TAP::IDLE},
        LineCase{"QuitInsideAWordDoesNotStop", "", "SIR 8 TDI(1f); ! quitting\nRUNTEST 8 TCK;",
                 {"TMS 4 bits 0x03", "TMS 1 bits 0x01", "IR 0x1F", "TMS 5 bits 0x01", "TCK 8"}, TAP::IDLE},
        LineCase{"QuitStatementStops", "", "RUNTEST 8 TCK;\nQuit;\nSIR 8 TDI(1f);", {"TCK 8"}, TAP::IDLE},
        LineCase{"PassedOverStatements", "",
                 "// made by hand\nFREQUENCY 1E6 HZ;\nfrequency;\nTRST OFF;\nTRST ABSENT ;\nHIR 0;\nHDR 0 ;\nTIR 0;\n"
                 "TDR 0; ! none\nENDIR IDLE;\nENDDR IDLE;\n\n   \n",
                 {}, TAP::IDLE},
        LineCase{"ByteOrderMarkSkipped", "", "\xEF\xBB\xBFSIR 8 TDI(1f);",
                 {"TMS 4 bits 0x03", "TMS 1 bits 0x01", "IR 0x1F", "TMS 5 bits 0x01"}, TAP::IDLE},
        LineCase{"ByteOrderMarkBeforeACommentAndCrLf", "", "\xEF\xBB\xBF! made by hand\r\nRUNTEST 8 TCK;\r\n",
                 {"TCK 8"}, TAP::IDLE},
        LineCase{"ByteOrderMarkAlone", "", "\xEF\xBB\xBF", {}, TAP::IDLE},
        LineCase{"LongCommentLine", "", "! " + std::string(10000, 'x') + "\nRUNTEST 8 TCK;", {"TCK 8"}, TAP::IDLE}),
    [](const auto &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Refused lines: the error names the file, the line and what was expected,
// and nothing of the file reaches the device, the lines before it included.

struct BadCase {
    std::string name;
    std::string text;
    size_t line;
    std::string message;  // a part of the error text
    Texts seen;           // what the device saw (without TMS moves)
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

class Refused : public testing::TestWithParam<BadCase> {};

TEST_P(Refused, NamesTheLineAndSendsNothing) {
    const BadCase &c = GetParam();
    Player p;
    const auto err = p.play(c.text);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->first, c.line);
    EXPECT_THAT(err->second, testing::StartsWith("line " + std::to_string(c.line) + ": "));
    EXPECT_THAT(err->second, testing::HasSubstr(c.message));
    EXPECT_EQ(p.b.cable->eventTexts(), c.seen);
    if (c.seen.empty()) {
        EXPECT_TRUE(p.b.outs().empty()) << "not a byte sent";
        EXPECT_EQ(stateName(p.b.engine.state), "IDLE");
    }
    EXPECT_TRUE(p.b.engine.send_buffer.empty());
    p.b.expectClean();
}

// A line the player plays, in front of each refused one.
const std::string FIRST = "SIR 8 TDI(41);\n";
const Texts NOTHING = {};

INSTANTIATE_TEST_SUITE_P(
    Svf, Refused,
    testing::Values(
        BadCase{"BlankBeforeParenthesis", FIRST + "SIR 8 TDI (1f);", 2, "expected '(' right after TDI", NOTHING},
        BadCase{"SirLengthOtherThan8", FIRST + "SIR 7 TDI(1f);", 2, "expected length 8 for SIR, got 7", NOTHING},
        BadCase{"SirWithoutLength", FIRST + "SIR TDI(1f);", 2, "expected the length of SIR", NOTHING},
        BadCase{"SirValueAbove8Bits", FIRST + "SIR 8 TDI(100);", 2, "does not fit the 8-bit", NOTHING},
        BadCase{"SirWithoutTdi", FIRST + "SIR 8;", 2, "expected TDI(hex) in SIR", NOTHING},
        BadCase{"SirNotHex", FIRST + "SIR 8 TDI(1g);", 2, "found 'g'", NOTHING},
        BadCase{"SirNotHexControlByte", FIRST + "SIR 8 TDI(1\x1b);", 2, "found '\\x1B'", NOTHING},
        BadCase{"SdrLengthOtherThan32", FIRST + "SDR 16 TDI(1234);", 2, "expected length 32 for SDR, got 16", NOTHING},
        BadCase{"SdrHugeLength", FIRST + "SDR 99999999999 TDI(1234);", 2, "larger than", NOTHING},
        BadCase{"SdrNineDigits", FIRST + "SDR 32 TDI(123456789);", 2, "at most 8 hexadecimal digits in TDI()", NOTHING},
        BadCase{"SdrTdoNineDigits", FIRST + "SDR 32 TDI(0) TDO(000000000);", 2, "in TDO()", NOTHING},
        BadCase{"SdrHexPrefix", FIRST + "SDR 32 TDI(0x123456);", 2, "found 'x'", NOTHING},
        BadCase{"SdrEmptyGroup", FIRST + "SDR 32 TDI();", 2, "expected hexadecimal digits in TDI()", NOTHING},
        BadCase{"SdrUnclosedGroup", FIRST + "SDR 32 TDI(12;", 2, "expected ')' to close TDI(", NOTHING},
        BadCase{"SdrUnknownParameter", FIRST + "SDR 32 TDI(0) FOO(1);", 2, "expected TDI, TDO, MASK, SMASK or ';'", NOTHING},
        BadCase{"SdrTdoTwice", FIRST + "SDR 32 TDI(0) TDO(1) TDO(1);", 2, "TDO given twice", NOTHING},
        BadCase{"SdrContinuedOnNextLine", FIRST + "SDR 32 TDI(00000000)\n  TDO(0100981B);", 2,
                "expected ';' at the end of the line", NOTHING},
        BadCase{"TwoStatementsOnALine", FIRST + "SIR 8 TDI(1f); SIR 8 TDI(02);", 2, "one statement per line", NOTHING},
        BadCase{"RuntestRunState", FIRST + "RUNTEST IDLE 100 TCK;", 2, "a run state is not played", NOTHING},
        BadCase{"RuntestOtherClock", FIRST + "RUNTEST 100 SCK;", 2, "expected TCK or SEC", NOTHING},
        BadCase{"RuntestCountOverflow", FIRST + "RUNTEST 99999999999999999999999 TCK;", 2, "larger than 4294967296",
                NOTHING},
        BadCase{"RuntestCountAbove2To32", FIRST + "RUNTEST 4294967297 TCK;", 2, "larger than 4294967296", NOTHING},
        BadCase{"RuntestTimeAbove2To32Clocks", FIRST + "RUNTEST 4000 SEC;", 2, "more than 2^32 clocks", NOTHING},
        BadCase{"RuntestBadTime", FIRST + "RUNTEST 10 TCK 1.0Q-3 SEC;", 2, "expected a minimum time", NOTHING},
        BadCase{"RuntestWithoutEnd", FIRST + "RUNTEST 10 TCK", 2, "expected ';'", NOTHING},
        BadCase{"RuntestEndStateOtherThanIdle", FIRST + "RUNTEST 10 TCK ENDSTATE DRPAUSE;", 2,
                "refused RUNTEST ENDSTATE DRPAUSE", NOTHING},
        BadCase{"RuntestMaximumWithoutSec", FIRST + "RUNTEST 10 TCK 1E-3 SEC MAXIMUM 1;", 2,
                "expected a maximum time", NOTHING},
        BadCase{"StateTrailingComment", FIRST + "STATE IDLE; ! back", 2, "found '!'", NOTHING},
        BadCase{"StateUnknownName", FIRST + "STATE IDLE SHIFTDR;", 2, "found 'SHIFTDR'", NOTHING},
        BadCase{"StateNotOneStep", FIRST + "STATE DRPAUSE;", 2, "unknow state", NOTHING},
        BadCase{"StateFirstStepWrong", FIRST + "STATE DRSELECT;\nSTATE DRSELECT IRSELECT IRCAPTURE;", 3, "unknow state",
                NOTHING},
        BadCase{"StateFromResetRefused", FIRST + "STATE DRSELECT IRSELECT RESET;\nSTATE IDLE;", 3,
                "unknow state: the step table has no step out of RESET", NOTHING},
        BadCase{"StateResetToResetRefused", FIRST + "STATE DRSELECT IRSELECT RESET RESET;", 2,
                "unknow state: the step table has no step out of RESET", NOTHING},
        BadCase{"SirOutsideIdle", FIRST + "STATE DRSELECT;\nSIR 8 TDI(1f);", 3, "SIR is played only in IDLE", NOTHING},
        BadCase{"SdrOutsideIdle", FIRST + "STATE DRSELECT DRCAPTURE DREXIT1 DRPAUSE;\nSDR 32 TDI(0);", 3,
                "the TAP is in DRPAUSE", NOTHING},
        BadCase{"RuntestOutsideIdle", FIRST + "STATE DRSELECT;\nRUNTEST 10 TCK;", 3, "RUNTEST is played only in IDLE",
                NOTHING},
        BadCase{"HirNonZero", FIRST + "HIR 8 TDI(FF);", 2, "refused HIR with a length other than 0", NOTHING},
        BadCase{"HdrNonZero", FIRST + "HDR 1 TDI(0);", 2, "refused HDR", NOTHING},
        BadCase{"TirNonZero", FIRST + "TIR 2 TDI(3);", 2, "refused TIR", NOTHING},
        BadCase{"TdrNonZero", FIRST + "TDR 4 TDI(f);", 2, "refused TDR", NOTHING},
        BadCase{"HirWithoutLength", FIRST + "HIR;", 2, "expected the length of HIR", NOTHING},
        BadCase{"EndirOtherState", FIRST + "ENDIR IRPAUSE;", 2, "refused ENDIR IRPAUSE", NOTHING},
        BadCase{"EnddrWithoutState", FIRST + "ENDDR;", 2, "refused ENDDR without a state", NOTHING},
        // Nothing the player does not know is passed over.
        BadCase{"TypoOfSir", FIRST + "SRI 8 TDI(11);", 2, "expected an SVF statement (SIR, SDR, RUNTEST, STATE, ...), found 'SRI'",
                NOTHING},
        BadCase{"NotSvf", "this is not svf", 1, "found 'this'", NOTHING},
        BadCase{"KeywordRunIntoItsLength", FIRST + "SIR8 TDI(11);", 2, "found 'SIR8'", NOTHING},
        BadCase{"QuitInsideAWord", FIRST + "quitter;", 2, "found 'quitter'", NOTHING},
        BadCase{"NulBytes", FIRST + std::string(3, '\0') + "\n", 2, "found '\\0\\0\\0'", NOTHING},
        BadCase{"NulAfterAStatement", FIRST + "SIR 8 TDI(11);" + std::string(1, '\0'), 2, "one statement per line",
                NOTHING},
        BadCase{"BinaryJunk", FIRST + "\x8B\xFF\x01junk", 2, "found '\\x8B\\xFF\\x01junk'", NOTHING},
        BadCase{"ByteOrderMarkNotAtTheStart", FIRST + "\xEF\xBB\xBFSIR 8 TDI(11);", 2, "expected an SVF statement",
                NOTHING},
        // The second 64 KiB read begins with the mark: it is no file's start.
        BadCase{"ByteOrderMarkAtAReadChunkEdge", "!" + std::string(65534, 'x') + "\n\xEF\xBB\xBFSIR 8 TDI(11);", 2,
                "found '\\xEF\\xBB\\xBFSIR'", NOTHING},
        BadCase{"ParenthesisedLine", FIRST + "(SIR 8 TDI(11));", 2, "found '(SIR'", NOTHING},
        BadCase{"Pio", FIRST + "PIO (HHZ);", 2, "refused PIO: parallel vectors are not played", NOTHING},
        BadCase{"Piomap", FIRST + "PIOMAP (IN A OUT B);", 2, "refused PIOMAP", NOTHING},
        BadCase{"FrequencyWithoutHz", FIRST + "FREQUENCY 1E6;", 2, "after FREQUENCY, found ''", NOTHING},
        BadCase{"FrequencyNotANumber", FIRST + "FREQUENCY fast HZ;", 2, "after FREQUENCY, found 'fast'", NOTHING},
        BadCase{"FrequencyUnitAlone", FIRST + "FREQUENCY HZ;", 2, "after FREQUENCY, found 'hz'", NOTHING},
        BadCase{"TrstUnknownMode", FIRST + "TRST MAYBE;", 2, "expected TRST ON, OFF, Z or ABSENT, found 'maybe'", NOTHING},
        BadCase{"TrstWithoutEnd", FIRST + "TRST OFF", 2, "expected ';'", NOTHING},
        BadCase{"HirZeroWithJunk", FIRST + "HIR 0 TDI(FF) junk;", 2, "expected ';' but found 'tdi(ff)'", NOTHING},
        BadCase{"EndirIdleWithJunk", FIRST + "ENDIR IDLE DRPAUSE;", 2, "expected ';' but found 'drpause'", NOTHING},
        BadCase{"OverlongStatementLine", FIRST + "SIR 8 TDI(1f); !" + std::string(5000, 'x'), 2,
                "longer than 4096 characters", NOTHING},
        BadCase{"StatementBehindBlanksPastTheBound", FIRST + std::string(5000, ' ') + "SIR 8 TDI(1f);", 2,
                "longer than 4096 characters", NOTHING},
        // Only a compare with the device fails once playing has begun.
        BadCase{"TdoDiffers", "SIR 8 TDI(41);\nSDR 32 TDI(0) TDO(0100981B);", 2,
                "SDR read 00011020, expected TDO 0100981B under MASK FFFFFFFF",
                Texts{"IR 0x41", "DR32 in=0x00000000 out=0x00011020"}}),
    [](const auto &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Whole files against the FPGA model.

std::string idcodeFile(const std::string &tdo, const std::string &mask) {
    return "// Check the ID code of an SQ5KS-4C\r\n"
           "FREQUENCY 1.00E+06 HZ;\r\n"
           "TRST OFF;\r\n"
           "ENDIR IDLE;\r\nENDDR IDLE;\r\nHIR 0;\r\nHDR 0;\r\nTIR 0;\r\nTDR 0;\r\n"
           "SIR 8 TDI(11) SMASK(ff);\r\n"
           "SDR 32 TDI(00000000) TDO(" + tdo + ") MASK(" + mask + ");\r\n"  // line 11
           "RUNTEST 100 TCK;\r\n"
           "SIR 8 TDI(02);\r\n";
}

TEST(SvfFile, IdcodeCheckPasses) {
    Player p(sim::FpgaConfig{});
    EXPECT_EQ(p.play(idcodeFile("0100981B", "FFFFFFFF")), std::nullopt);
    // FREQUENCY, TRST, ENDIR, ENDDR and the zero-length header and trailer statements leave no
    // events, so nine of the thirteen lines do not show here.
    EXPECT_EQ(p.b.events(), (Texts{"IR 0x11", "DR32 in=0x00000000 out=0x0100981B", "TCK 100", "IR 0x02"}));
    EXPECT_EQ(p.b.instructions(), (std::vector<uint32_t>{0x11, 0x02}));
    p.b.expectClean();
}

TEST(SvfFile, IdcodeCheckPassesUnderMask) {
    Player p(sim::FpgaConfig{});
    // The values differ only in the last digit, B against C. Mask FFFFFFF0 clears those four bits
    // on both sides, leaving 01009810 twice.
    EXPECT_EQ(p.play(idcodeFile("0100981C", "FFFFFFF0")), std::nullopt);
    p.b.expectClean();
}

TEST(SvfFile, IdcodeCheckFailsNamingItsLine) {
    Player p(sim::FpgaConfig{});
    const auto err = p.play(idcodeFile("0100981C", "FFFFFFFF"));
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->first, 11u);
    EXPECT_EQ(err->second, "line 11: SDR read 0100981B, expected TDO 0100981C under MASK FFFFFFFF");
    // Playback stopped there.
    EXPECT_EQ(p.b.events(), (Texts{"IR 0x11", "DR32 in=0x00000000 out=0x0100981B"}));
    p.b.expectClean();
}

TEST(SvfFile, OtherDeviceFailsTheCheck) {
    // The configuration is built by a lambda called on the spot, because only the ID code departs
    // from the defaults.
    Player q([] {
        sim::FpgaConfig c;
        c.idcode = 0x0100481B;
        return c;
    }());
    // The mask ignores the top four bits only. 0100481B and 0100981B differ in bits 12 to 15 (4
    // against 9), which the mask keeps, so the check has to fail.
    const auto err = q.play(idcodeFile("0100981B", "0FFFFFFF"));
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->first, 11u);
    EXPECT_THAT(err->second, testing::HasSubstr("read 0100481B"));
}

TEST(SvfFile, SirTdoIsComparedWithTheCapturedInstructionRegister) {
    // The instruction register captures ...01 on its way in.
    Player p(sim::FpgaConfig{});
    // Mask 03 limits the comparison to the two lowest captured bits, which read 01.
    EXPECT_EQ(p.play("SIR 8 TDI(11) TDO(01) MASK(03);\nSDR 32 TDI(0) TDO(0100981B);"), std::nullopt);
    EXPECT_EQ(p.b.events(), (Texts{"IR 0x11", "DR32 in=0x00000000 out=0x0100981B"}));
    // The reply to a compared scan must be read completely; a byte left waiting would be taken for
    // the start of the next answer.
    EXPECT_EQ(p.b.cable->waitingBytes(), 0u);
    p.b.expectClean();

    // The same world plays a second file, and its line numbers start again from 1.
    const auto err = p.play("SIR 8 TDI(41);\nSIR 8 TDI(11) TDO(02) MASK(03);\nSIR 8 TDI(02);");
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->second, "line 2: SIR read 01, expected TDO 02 under MASK 03");
    EXPECT_EQ(p.b.instructions().back(), 0x11u);  // stopped there
}

TEST(SvfFile, RefusalAfter5000GoodLinesSendsNothing) {
    Player p(sim::FpgaConfig{});
    std::string text;
    for (int i = 0; i < 1250; ++i)
        text += "SIR 8 TDI(11);\nSDR 32 TDI(0) TDO(0100981B);\nRUNTEST 10 TCK;\nSTATE IDLE;\n";
    text += "SRI 8 TDI(11);\n";
    const auto err = p.play(text);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->first, 5001u);
    EXPECT_TRUE(p.b.outs().empty());
    EXPECT_TRUE(p.b.cable->transcript().empty());
    EXPECT_TRUE(p.b.fpga->instructions().empty());
    EXPECT_TRUE(p.b.engine.send_buffer.empty());
    // The same file without its last line plays whole.
    EXPECT_EQ(p.play(text.substr(0, text.size() - 15)), std::nullopt);
    EXPECT_EQ(p.b.instructions().size(), 1250u);
    p.b.expectClean();
}

TEST(SvfFile, WalkCheckedWithoutPlaying) {
    // The check follows the STATE walks: the SIR at line 3 is in IDLE again.
    Player p;
    EXPECT_EQ(p.play("STATE DRSELECT;\nSTATE DRCAPTURE DREXIT1 DRUPDATE IDLE;\nSIR 8 TDI(11);\nSTATE DRSELECT;\nSDR 32 TDI(0);"),
              (std::make_pair(size_t{5}, std::string("line 5: SDR is played only in IDLE (scans start and end there), "
                                                     "the TAP is in DRSELECT; expected a STATE walk back to IDLE first"))));
    EXPECT_TRUE(p.b.outs().empty());
    EXPECT_EQ(stateName(p.b.engine.state), "IDLE");
}

TEST(SvfFile, JunkFilesAreRefusedAtTheirFirstLine) {
    std::mt19937 random(18);
    std::string noise(1 << 20, '\0');
    for (char &c : noise)
        c = static_cast<char>(random());
    noise[0] = '\x8B';  // not a letter, not white space
    const std::pair<std::string, std::string> files[] = {
        {"this is not svf\n", "found 'this'"},
        {noise, "expected an SVF statement"},
        {std::string(4 << 20, '\0'), "found '\\0\\0\\0"},
    };
    for (const auto &[text, message] : files) {
        SCOPED_TRACE(message);
        Player p;
        const auto err = p.play(text);
        ASSERT_TRUE(err.has_value());
        EXPECT_EQ(err->first, 1u);
        EXPECT_THAT(err->second, testing::HasSubstr(message));
        EXPECT_TRUE(p.b.outs().empty());
    }
}

TEST(SvfFile, ErrorsQuoteTheFileName) {
    // The name as messages show it: bytes as they stand, a line feed and a
    // byte that is not UTF-8 escaped, and a name longer than a quoted line
    // value whole.
    const std::string longName = std::string(200, 'n') + ".svf";
    const std::pair<std::string, std::string> names[] = {
        {"two\nlines \x8B.svf", "two\\nlines \\x8B.svf"},
        {longName, "/" + longName + "', line 2: "},
    };
    for (const auto &[name, shown] : names) {
        SCOPED_TRACE(shown);
        Player p;
        const std::string path = p.dir.path().toStdString() + "/" + name;
        std::ofstream(path, std::ios::binary) << "SIR 8 TDI(11);\nSRI 8 TDI(11);\n";
        try {
            p.b.engine.play(path);
            FAIL() << "no error";
        } catch (const SvfError &e) {
            const std::string what = e.what();
            EXPECT_EQ(what.find('\n'), std::string::npos);
            EXPECT_THAT(what, testing::StartsWith(util::quotedPath(path) + ", line 2: "));
            EXPECT_THAT(what, testing::StartsWith("'" + p.dir.path().toStdString()));
            EXPECT_THAT(what, testing::HasSubstr(shown));
            EXPECT_EQ(e.file(), path);
        }
        EXPECT_TRUE(p.b.outs().empty());
    }
}

TEST(SvfFile, OnlyARegularFileIsPlayed) {
    Player p;
    const std::string fifo = p.dir.filePath("pipe.svf").toStdString();
    // Nothing ever writes to this FIFO. On POSIX systems a plain blocking open for reading would
    // wait for a writer, so a player that opened it that way would hang the test instead of
    // failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    try {
        p.b.engine.play(fifo);  // must not block
        FAIL() << "no error";
    } catch (const util::IOError &e) {
        EXPECT_THAT(std::string(e.what()), testing::HasSubstr("FIFO"));
        EXPECT_THAT(std::string(e.what()), testing::HasSubstr("pipe.svf"));
    }
    // The file is refused before anything goes out on the cable.
    EXPECT_TRUE(p.b.cable->transcript().empty());
}

TEST(SvfFile, LineEndsOfEveryKindCountLines) {
    // Played whole, and refused at the line the count reaches.
    const std::string text = "SIR 8 TDI(11);\r\nSIR 8 TDI(13);\rRUNTEST 4 TCK;\n\r\n";
    Player p;
    EXPECT_EQ(p.play(text), std::nullopt);
    EXPECT_EQ(p.b.events(), (Texts{"IR 0x11", "IR 0x13", "TCK 4"}));
    const auto err = p.play(text + "SIR 9 TDI(1);\n");
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->first, 5u);
}

TEST(SvfFile, LinesAcrossTheReadChunks) {
    // A CR LF split by the end of the first 64 KiB read, then a statement
    // split by the end of the second.
    std::string text = "!" + std::string(65534, 'x') + "\r\n";
    text += "!" + std::string(65536 - 6 - 1, 'y') + "\n";
    text += "SIR 8 TDI(11);\n";
    Player p;
    EXPECT_EQ(p.play(text), std::nullopt);
    EXPECT_EQ(p.b.events(), (Texts{"IR 0x11"}));
    const auto err = p.play(text + "SIR 9 TDI(1);\n");
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->first, 4u);
}

TEST(SvfFile, OverlongCommentsAcrossTheReadChunks) {
    // Passed over to their line ends: a CR LF split by the end of the
    // second read, and a lone CR in the middle of the third.
    const std::string texts[] = {
        "!" + std::string(2 * 65536 - 2, 'x') + "\r\nSIR 8 TDI(11);\n",
        "// " + std::string(150000, 'y') + "\rSIR 8 TDI(11);\n",
    };
    for (const std::string &text : texts) {
        Player p;
        EXPECT_EQ(p.play(text), std::nullopt);
        EXPECT_EQ(p.b.events(), (Texts{"IR 0x11"}));
        const auto err = p.play(text + "SIR 9 TDI(1);\n");
        ASSERT_TRUE(err.has_value());
        EXPECT_EQ(err->first, 3u);
    }
}

TEST(SvfFile, LastLineWithoutLineEnd) {
    Player p;
    EXPECT_EQ(p.play("SIR 8 TDI(11);\nRUNTEST 4 TCK;"), std::nullopt);
    EXPECT_EQ(p.b.events(), (Texts{"IR 0x11", "TCK 4"}));
}

TEST(SvfFile, EmptyOrCommentsOnlySendsNothing) {
    for (const std::string text : {"", "! one\n// two\n\n"}) {
        // A new world for each text, so the transfers counted belong to that text alone.
        Player p;
        EXPECT_EQ(p.play(text), std::nullopt);
        // Not even an empty transfer is made when the queue holds nothing.
        EXPECT_TRUE(p.b.outs().empty());
    }
}

TEST(SvfFile, MissingFileIsAnIoErrorNamingIt) {
    Player p;
    try {
        p.b.engine.play("/nonexistent/x.svf");
        FAIL() << "no error";
    } catch (const util::IOError &e) {
        EXPECT_THAT(e.what(), testing::HasSubstr("/nonexistent/x.svf"));
    }
}

TEST(SvfFile, SecondPlayStartsFromTheStateTheFirstLeft) {
    Player p;
    EXPECT_EQ(p.play("STATE DRSELECT;"), std::nullopt);
    // DRCAPTURE is one step from DRSELECT but not from IDLE, so this play passes only if the
    // player kept its state from the first one.
    EXPECT_EQ(p.play("STATE DRCAPTURE DREXIT1 DRUPDATE IDLE;\nSIR 8 TDI(11);"), std::nullopt);
    EXPECT_EQ(stateName(p.b.engine.state), "IDLE");
    EXPECT_EQ(p.b.events(), (Texts{"DR0 in=0x0 out=0x0", "IR 0x11"}));
    p.b.expectClean();
}

TEST(SvfFile, FaultSweepNeverReportsSuccess) {
    const std::string text = idcodeFile("0100981B", "FFFFFFFF");
    // The lambda builds a complete new world each time it is called, so no cable or player state
    // carries over from an earlier run.
    const auto s = fault_sweep::sweep([&] {
        struct W : SweepWorld<SvfPlayer> {
            // The folder belongs to the world because the file must still exist when flow() runs,
            // after the lambda has returned.
            QTemporaryDir dir;
            std::string path;
            bool flow() override {
                // play returns nothing and reports failure by throwing, so reaching the next line
                // is what counts as success.
                bench.engine.play(path);
                return true;
            }
        };
        auto w = std::make_unique<W>();
        w->bench.open();
        w->path = w->dir.filePath("f.svf").toStdString();
        QFile f(QString::fromStdString(w->path));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), static_cast<qint64>(text.size()));
        return w;
    });
    // Guards against an empty result: a sweep in which no fault ever led to an error would prove
    // nothing.
    EXPECT_GT(s.errors, 0u);
}

// ---------------------------------------------------------------------------
// MASK: a scan without one takes that of the last scan of its kind (all ones
// when there was none); TDO is compared only where it is given.

struct MaskCase {
    std::string name;
    std::string text;
    std::optional<std::string> error;  // the whole message, when it fails
};

void PrintTo(const MaskCase &c, std::ostream *os) { *os << c.name; }

class Masks : public testing::TestWithParam<MaskCase> {};

TEST_P(Masks, ComparedUnderTheMaskInForce) {
    const MaskCase &c = GetParam();
    Player p(sim::FpgaConfig{});
    const auto err = p.play(c.text);
    EXPECT_EQ(err ? std::optional<std::string>(err->second) : std::nullopt, c.error);
    EXPECT_EQ(p.b.cable->waitingBytes(), 0u) << "every captured byte was read";
    p.b.expectClean();
}

// The FPGA model answers a DR scan with its ID code 0100981B after reset;
// its IR captures ...01.
INSTANTIATE_TEST_SUITE_P(
    Svf, Masks,
    testing::Values(
        MaskCase{"SdrMaskCarriesOver", "SDR 32 TDI(0) TDO(0100981C) MASK(FFFFFFF0);\nSDR 32 TDI(0) TDO(0100981C);",
                 std::nullopt},
        MaskCase{"SdrMaskFromAScanWithoutTdo", "SDR 32 TDI(0) MASK(FFFFFFF0);\nSDR 32 TDI(0) TDO(0100981C);",
                 std::nullopt},
        MaskCase{"SdrLatestMaskCounts",
                 "SDR 32 TDI(0) MASK(FFFFFFF0);\nSDR 32 TDI(0) MASK(FFFFFFFF);\nSDR 32 TDI(0) TDO(0100981C);",
                 "line 3: SDR read 0100981B, expected TDO 0100981C under MASK FFFFFFFF (of line 2)"},
        MaskCase{"SdrAllOnesWhenNoneGiven", "SDR 32 TDI(0) TDO(0100981C);",
                 "line 1: SDR read 0100981B, expected TDO 0100981C under MASK FFFFFFFF"},
        MaskCase{"SirMaskDoesNotServeSdr", "SIR 8 TDI(11) TDO(00) MASK(00);\nSDR 32 TDI(0) TDO(0100981C);",
                 "line 2: SDR read 0100981B, expected TDO 0100981C under MASK FFFFFFFF"},
        MaskCase{"SirMaskCarriesOver", "SIR 8 TDI(11) TDO(01) MASK(03);\nSIR 8 TDI(11) TDO(FD);", std::nullopt},
        MaskCase{"SirMaskCarriedNamesItsLine", "SIR 8 TDI(11) MASK(03);\nSIR 8 TDI(11) TDO(02);",
                 "line 2: SIR read 01, expected TDO 02 under MASK 03 (of line 1)"},
        MaskCase{"SdrMaskDoesNotServeSir", "SDR 32 TDI(0) MASK(0);\nSIR 8 TDI(11) TDO(FD);",
                 "line 2: SIR read 01, expected TDO FD under MASK FF"},
        MaskCase{"TdoNotCarriedOver", "SDR 32 TDI(0) TDO(0100981B);\nSIR 8 TDI(41);\nSDR 32 TDI(0);", std::nullopt}),
    [](const auto &info) { return info.param.name; });

TEST(SvfMask, EachFileStartsWithAllOnes) {
    Player p(sim::FpgaConfig{});
    EXPECT_EQ(p.play("SDR 32 TDI(0) MASK(FFFFFFF0);"), std::nullopt);
    const auto err = p.play("SDR 32 TDI(0) TDO(0100981C);");
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->second, "line 1: SDR read 0100981B, expected TDO 0100981C under MASK FFFFFFFF");
}

// ---------------------------------------------------------------------------
// The line reader and a file that changes under it.

struct TextFile {
    QTemporaryDir dir;
    std::string path = dir.filePath("f.svf").toStdString();
    void write(const std::string &text) {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), static_cast<qint64>(text.size()));
    }
};

TEST(SvfLineReader, FileThatShrinksIsAnErrorNamingIt) {
    // Shrunk before the first read, and after the first of its chunks.
    for (const size_t readFirst : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(readFirst);
        TextFile t;
        std::string text;
        while (text.size() < 3 * svf::LineReader::CHUNK)
            text += "SIR 8 TDI(11);\n";
        t.write(text);
        svf::LineReader lines(t.path);
        std::string_view line;
        bool truncated = false;
        for (size_t i = 0; i < readFirst; ++i)
            ASSERT_TRUE(lines.next(line, truncated));
        ASSERT_EQ(::truncate(t.path.c_str(), static_cast<off_t>(svf::LineReader::CHUNK + 100)), 0);
        try {
            while (lines.next(line, truncated)) {
            }
            FAIL() << "a shorter file read as a whole one";
        } catch (const util::FileError &e) {
            EXPECT_THAT(e.what(), testing::HasSubstr("changed while it was read"));
            EXPECT_THAT(e.what(), testing::HasSubstr(util::quotedPath(t.path)));
        }
    }
}

TEST(SvfLineReader, ReadToTheSizeItHadWhenOpenedAgainAndAgain) {
    TextFile t;
    t.write("\xEF\xBB\xBFSIR 8 TDI(11);\nRUNTEST 4 TCK;");
    svf::LineReader lines(t.path);
    {
        QFile f(QString::fromStdString(t.path));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("\nSRI 8 TDI(11);\n");
    }
    for (int pass = 0; pass < 2; ++pass) {
        Texts got;
        std::string_view line;
        bool truncated = false;
        while (lines.next(line, truncated))
            got.emplace_back(line);
        EXPECT_EQ(got, (Texts{"SIR 8 TDI(11);", "RUNTEST 4 TCK;"}));
        EXPECT_EQ(lines.lineNumber(), 2u);
        lines.rewind();
    }
}

// Writes `text` over the file at `offset`, leaving its size.
void rewriteInPlace(const std::string &path, uint64_t offset, const std::string &text) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, text.data(), text.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// Lines of 15 bytes over three and a bit read chunks.
std::string threeChunksOfLines() {
    std::string text;
    while (text.size() < 3 * svf::LineReader::CHUNK + 100)
        text += "SIR 8 TDI(11);\n";
    return text;
}

TEST(SvfLineReader, ChunkReadAgainMustBeTheOneReadFirst) {
    // One byte rewritten in each chunk in turn (the size kept): read again,
    // the lines before that chunk are given, then the error, before any
    // line of the changed chunk or running into it.
    const uint64_t chunk = svf::LineReader::CHUNK;
    for (const uint64_t changed : {uint64_t{0}, chunk + 7, 3 * chunk + 20}) {
        SCOPED_TRACE(changed);
        TextFile t;
        const std::string text = threeChunksOfLines();
        t.write(text);
        svf::LineReader lines(t.path);
        std::string_view line;
        bool truncated = false;
        size_t first = 0;
        while (lines.next(line, truncated))
            ++first;
        rewriteInPlace(t.path, changed, "2");
        lines.rewind();
        size_t given = 0;
        try {
            while (lines.next(line, truncated))
                ++given;
            FAIL() << "the changed file read as the checked one";
        } catch (const util::FileError &e) {
            EXPECT_EQ(e.kind, util::FileError::Kind::Changed);
            EXPECT_THAT(e.what(), testing::StartsWith("File changed while it was read"));
            EXPECT_THAT(e.what(), testing::HasSubstr(util::quotedPath(t.path)));
        }
        EXPECT_EQ(given, changed / chunk * chunk / 15) << "the whole lines before the changed chunk";
        EXPECT_GT(first, given);
    }
}

TEST(SvfLineReader, OverlongLineGivenOutAtTheBound) {
    // One NUL line of 64 GiB (a sparse file): its first 4096 bytes come out
    // at once, marked truncated; its rest is read only for the next line, so
    // the file shrunk in between is found then.
    TextFile t;
    t.write("");
    ASSERT_EQ(::truncate(t.path.c_str(), static_cast<off_t>(uint64_t{64} << 30)), 0);
    svf::LineReader lines(t.path);
    std::string_view line;
    bool truncated = false;
    ASSERT_TRUE(lines.next(line, truncated));
    EXPECT_TRUE(truncated);
    EXPECT_EQ(line, std::string(svf::LineReader::MAX_LINE, '\0'));
    EXPECT_EQ(lines.lineNumber(), 1u);
    ASSERT_EQ(::truncate(t.path.c_str(), static_cast<off_t>(svf::LineReader::CHUNK + 1)), 0);
    try {
        lines.next(line, truncated);
        FAIL() << "the rest was read before the first part was given";
    } catch (const util::FileError &e) {
        EXPECT_THAT(e.what(), testing::HasSubstr("68719476736 bytes when opened, 65537 now"));
    }
}

TEST(SvfFile, OverlongLineRefusedAtTheBound) {
    // One NUL line of 64 GiB (a sparse file) is refused at line 1 from its
    // first read.
    Player p;
    const std::string path = p.write("");
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(uint64_t{64} << 30)), 0);
    try {
        p.b.engine.play(path);
        FAIL() << "no error";
    } catch (const SvfError &e) {
        EXPECT_EQ(e.line(), 1u);
        EXPECT_THAT(e.what(), testing::HasSubstr("found '\\0\\0\\0"));
    }
    EXPECT_TRUE(p.b.outs().empty());
}

// Rewrites its file when the device first loads an instruction: content
// changed after the check, while the first chunk is played.
struct RewriteOnFirstInstruction : sim::FpgaModel::Block {
    std::string path;
    uint64_t offset;
    std::string text;
    bool done = false;
    void onInstruction(uint32_t, uint32_t) override {
        if (!std::exchange(done, true))
            rewriteInPlace(path, offset, text);
    }
};

TEST(SvfFile, ChunkRewrittenAfterTheCheckIsNotPlayed) {
    // The first chunk sends its SIR with the TDO scan; the device's answer
    // rewrites a line of the second chunk into one the check would refuse.
    Player p(sim::FpgaConfig{});
    const size_t chunk = svf::LineReader::CHUNK;
    const std::string head = "SIR 8 TDI(11);\nSDR 32 TDI(0) TDO(0100981B);\n";
    std::string text = head;
    while (text.size() < chunk + 1000)
        text += "SIR 8 TDI(02);\n";  // 15 bytes
    const std::string path = p.write(text);
    auto hook = std::make_shared<RewriteOnFirstInstruction>();
    hook->path = path;
    hook->offset = head.size() + (chunk + 100 - head.size()) / 15 * 15;  // a line start
    hook->text = "SRI";
    ASSERT_EQ(text.substr(hook->offset, 3), "SIR");
    p.b.fpga->addBlock(hook);
    try {
        p.b.engine.play(path);
        FAIL() << "the rewritten file was played";
    } catch (const util::FileError &e) {
        EXPECT_EQ(e.kind, util::FileError::Kind::Changed);
        EXPECT_THAT(e.what(), testing::StartsWith("File changed while it was read (bytes 65536 to "));
        EXPECT_THAT(e.what(), testing::EndsWith(util::quotedPath(path)));
    }
    EXPECT_TRUE(hook->done);
    // The first chunk's lines were played and sent; of the second, not one
    // (nor the line that runs into it).
    const auto ir = p.b.instructions();
    EXPECT_EQ(ir.size(), 1 + (chunk - head.size()) / 15);
    EXPECT_EQ(ir.front(), 0x11u);
    EXPECT_TRUE(p.b.engine.send_buffer.empty());
    p.b.expectClean();
}

// ---------------------------------------------------------------------------
// The queue.

TEST(SvfQueue, EverythingLeavesInOneTransferAtTheEnd) {
    Player p;
    EXPECT_EQ(p.play("SIR 8 TDI(11);\nSDR 32 TDI(0);\nRUNTEST 10 TCK;\nSTATE IDLE;\nSIR 8 TDI(02);"), std::nullopt);
    EXPECT_EQ(p.b.outs().size(), 1u);
    // In statement order: 12 bytes for an SIR, 17 for an SDR, 3 for up to 65,536 clocks, 3 for one
    // TAP step and 12 for the last SIR, 47 in all.
    EXPECT_EQ(p.b.outs().at(0).size(), 12u + 17u + 3u + 3u + 12u);
    EXPECT_TRUE(p.b.engine.send_buffer.empty());
}

TEST(SvfQueue, TdoScanSendsWhatWasQueuedWithIt) {
    Player p;
    // The comparison needs an answer from the device, so the queue must leave at this scan. The
    // two SIR scans go in the same transfer, 41 bytes together.
    EXPECT_EQ(p.play("SIR 8 TDI(11);\nSIR 8 TDI(11);\nSDR 32 TDI(0) TDO(0100981B);"), std::nullopt);
    ASSERT_EQ(p.b.outs().size(), 1u);
    EXPECT_EQ(p.b.outs()[0].size(), 12u + 12u + 17u);
}

TEST(SvfQueue, SentWheneverItPasses64KiB) {
    Player p;
    std::string text;
    const size_t n = 12000;  // 144,000 bytes of IR scans
    for (size_t i = 0; i < n; ++i)
        text += "SIR 8 TDI(02);\n";
    EXPECT_EQ(p.play(text), std::nullopt);
    const auto outs = p.b.outs();
    // A scan takes 12 bytes, so 64 KiB is first passed after 5,462 scans, at 65,544 bytes. Two
    // such transfers leave 12,912 bytes for the third.
    ASSERT_EQ(outs.size(), 3u);
    // The allowance of 12 bytes is one whole scan, the one that carries the queue past the
    // threshold.
    for (const auto &o : outs)
        EXPECT_LE(o.size(), SvfPlayer::SEND_AT + 12);
    // The sizes add up to all the scans, so nothing is lost or sent twice where one transfer ends
    // and the next begins.
    EXPECT_EQ(outs[0].size() + outs[1].size() + outs[2].size(), 12 * n);
    EXPECT_EQ(p.b.instructions().size(), n);
}

TEST(SvfQueue, LongRuntestStaysBounded) {
    // 2^32 clocks are 65,536 clock commands: on the sink, whose cable does
    // not run them, they leave in three transfers rather than one.
    sim::ScopedSinkBus sink;
    QTemporaryDir dir;
    const std::string path = dir.filePath("long.svf").toStdString();
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RUNTEST 4294967296 TCK;\n");
    // Closed by hand because f lives until the end of the test; without this the text could still
    // sit in the QFile's buffer when the player opens the path.
    f.close();
    SvfPlayer player;
    ASSERT_TRUE(player.open_device());
    // Both counters are read after open_device, so whatever opening sends is not counted against
    // the play.
    const size_t before = sink.bus().outs();
    const uint64_t bytesBefore = sink.bus().outBytes();
    player.play(path);
    // One command covers 65,536 clocks and takes 3 bytes, so the run comes to 196,608 bytes.
    // Sending at 64 KiB splits that into three transfers.
    EXPECT_EQ(sink.bus().outBytes() - bytesBefore, 65536u * 3);
    EXPECT_EQ(sink.bus().outs() - before, 3u);
}

TEST(SvfQueue, FailedSendAtTheEndDropsTheQueue) {
    // No cable: nothing can be sent, and nothing is left for a later operation.
    Player p;
    p.b.engine.close_device();
    try {
        // Only the file-writing half of Player is used, since the IOError has to reach this
        // handler.
        p.b.engine.play(p.write("SIR 8 TDI(11);\n"));
        FAIL() << "no error";
    } catch (const util::IOError &e) {
        EXPECT_STREQ(e.what(), "USB Not Opened");
    }
    EXPECT_TRUE(p.b.engine.send_buffer.empty());
}

// ---------------------------------------------------------------------------
// tap_move and its step table.

TEST(TapMove, StepTableIsTheTapDiagramLessReset) {
    // No device is opened: with false as its second argument tap_move only queues, and the bytes
    // are inspected in the buffer.
    SvfPlayer player;
    size_t accepted = 0;
    for (int from = 0; from < 16; ++from) {
        for (int to = 0; to < 16; ++to) {
            SCOPED_TRACE(stateName(from) + " -> " + stateName(to));
            player.state = from;
            // Cleared for each pair, since an accepted step leaves its three bytes behind and
            // would spoil the size checks of the next one.
            player.send_buffer.clear();
            try {
                EXPECT_EQ(player.tap_move(to, false), to);
            } catch (const util::ValueError &e) {
                EXPECT_STREQ(e.what(), "unknow state");
                EXPECT_TRUE(player.send_buffer.empty());
                // The model's own TAP diagram is the reference: a pair is one step apart if either
                // TMS value leads from one state to the other.
                const bool oneStep = sim::tapNext(static_cast<sim::TapState>(from), false) == static_cast<sim::TapState>(to) ||
                                     sim::tapNext(static_cast<sim::TapState>(from), true) == static_cast<sim::TapState>(to);
                // A refusal is right when the pair is not a single step, or when it starts in
                // RESET, whose steps the table leaves out.
                EXPECT_TRUE(!oneStep || from == TAP::RESET) << "a real step refused";
                continue;
            }
            ++accepted;
            EXPECT_EQ(player.state, from) << "tap_move leaves state alone";
            ASSERT_EQ(player.send_buffer.size(), 3u);
            // The command is 0x5B, then the number of bits less one, then the TMS bits; 0x00
            // therefore means a single bit.
            EXPECT_EQ(player.send_buffer[0], 0x5B);
            EXPECT_EQ(player.send_buffer[1], 0x00);
            const bool tms = player.send_buffer[2] == 1;
            EXPECT_LE(player.send_buffer[2], 1);
            EXPECT_EQ(sim::tapNext(static_cast<sim::TapState>(from), tms), static_cast<sim::TapState>(to));
        }
    }
    // Sixteen states with two ways out each make 32 steps, less the two that leave from RESET (to
    // itself and to IDLE). This count also catches a table that refuses everything.
    EXPECT_EQ(accepted, 30u);
}

TEST(TapMove, SendsWhenAskedAndStartsAtIdle) {
    Player p;
    EXPECT_EQ(stateName(p.b.engine.state), "IDLE");
    // All ones, so a TDO given without a MASK is compared in all 32 bits.
    EXPECT_EQ(p.b.engine.smask, "FFFFFFFF");
    EXPECT_EQ(p.b.engine.mask, "FFFFFFFF");
    EXPECT_EQ(p.b.engine.tap_move(TAP::DRSELECT), TAP::DRSELECT);
    EXPECT_EQ(p.b.outs(), (std::vector<Bytes>{{0x5B, 0x00, 0x01}}));
    // tap_move returns the new state but does not store it. The model's TAP is already in DRSELECT
    // here, so a caller must assign the result or the player and the device disagree.
    EXPECT_EQ(p.b.engine.state, TAP::IDLE);
    EXPECT_EQ(p.b.cable->tapState(), sim::TapState::DrSelect);
}

}  // namespace
