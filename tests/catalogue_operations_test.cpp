// Access modes, operation names, Operation and DeviceLine records.
#include "catalogue/operations.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The sizes and the first and last entries pin the two lists; the constants are compared as
// string_view, by text.
TEST(Vocabulary, AccessModesAndOperationNames) {
    EXPECT_EQ(sq::ACCESS_MODES.size(), 15u);
    EXPECT_EQ(sq::ACCESS_MODES.front(), "JTAG Mode");
    EXPECT_EQ(sq::ACCESS_MODES.back(), "I2C Mode");
    EXPECT_EQ(std::string_view(sq::MCU_MODE), "MCU Mode ");  // the trailing blank is part of it
    EXPECT_EQ(std::string_view(sq::NONORVEX_MODE), "General JTAG");

    EXPECT_EQ(sq::OPERATION_NAMES.size(), 78u);
    // Putting the names into a set drops repeats, so 78 here means that no two operations share a
    // name.
    EXPECT_EQ(std::set<std::string_view>(sq::OPERATION_NAMES.begin(), sq::OPERATION_NAMES.end()).size(), 78u);
    EXPECT_EQ(sq::OPERATION_NAMES.front(), "Bypass");
    EXPECT_EQ(sq::OPERATION_NAMES.back(), "Null");
    EXPECT_EQ(std::string_view(sq::NULL_), "Null");
    // Ends in a blank as well, which a lookup by name has to match.
    EXPECT_EQ(std::string_view(sq::EMBEDED_FLASH_ERASE_ONLY_BK), "embFlash Background Erase Only ");
    EXPECT_EQ(std::string_view(sq::EXTEND_FLASH_PROG_C_VERIFY_OVER_FLASHLOADER),
              "exFlash C Bin Erase,Program,Verify thru XAL-Bridge");
    EXPECT_EQ(std::string_view(sq::REPORRAM), "Reprogram");
    EXPECT_EQ(std::string_view(sq::GENERAL), "GENERAL");
    EXPECT_EQ(std::string_view(sq::ORVEX), "ORVEX");
}

// Shared check for a record in its starting state, used for a new one, for one that was reset and
// for the one a DeviceLine makes itself.
void expectFreshOperation(const sq::Operation &op) {
    EXPECT_EQ(op.accessMode, "SRAM Mode");
    EXPECT_EQ(op.operation, "Bypass");
    EXPECT_EQ(op.fsFileName, "");
    EXPECT_EQ(op.flashType, "Winbond W25Q64BV");
    EXPECT_EQ(op.spiStartAddr, "0x000000");
    EXPECT_EQ(op.outputfilename, "output");
    EXPECT_EQ(op.mfgiref, "00000");
    // Collects the addresses of the members that start out empty, so one loop checks them without
    // copying.
    for (const std::string *empty : {&op.checksum, &op.userCode, &op.acbinfilename, &op.csrbinfilename,
                                     &op.mcufwfilename, &op.uflashfilename, &op.spiexportfilename,
                                     &op.spiimportfilename})
        EXPECT_EQ(*empty, "");
}

TEST(Operation, NewRecordHoldsTheDefaults) { expectFreshOperation(sq::Operation()); }

TEST(Operation, ResetForgetsConstructionArguments) {
    sq::Operation op(sq::EMBEDED_FLASH_MODE, sq::EMBEDED_FLASH_ERASE_PROGRAM_VERIFY, "top.fs", "MX25L", "0x100000");
    // Shows that the constructor argument arrived, so the reset below has something to undo.
    EXPECT_EQ(op.fsFileName, "top.fs");
    op.checksum = "ABCD";
    op.userCode = "12345678";
    op.mfgiref = "11111";
    op.outputfilename = "other";
    op.spiimportfilename = "in.bin";
    op.reset();
    expectFreshOperation(op);
    // Equality with a new record backs up the field-by-field check.
    EXPECT_EQ(op, sq::Operation());
}

// Only a name that ends in exactly ".bin" passes. Case counts, a trailing blank spoils it, and
// ".bin" alone is enough. The folder in "missing/dir/x.bin" doesn't have to exist, since the
// answer comes from the name.
TEST(Operation, NamesThatPassWithoutReading) {
    struct Case {
        const char *name;
        bool passes;
    };
    const Case cases[] = {
        {"image.bin", true},    {".bin", true},       {"missing/dir/x.bin", true}, {"image.BIN", false},
        {"image.Bin", false},   {"image.fs", false},  {"image.binx", false},       {"image.bin.fs", false},
        {"bin", false},         {"", false},          {"image.bin ", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sq::Operation::passesWithoutReading(c.name), c.passes) << c.name;
}

TEST(DeviceLine, Defaults) {
    sq::DeviceLine line;
    EXPECT_TRUE(line.enable);
    EXPECT_EQ(line.vendor, "GENERAL");
    EXPECT_EQ(line.family, "General JTAG Device");
    EXPECT_EQ(line.devName, "JTAG_NOP");
    EXPECT_EQ(line.package, "All");
    EXPECT_EQ(line.boundaryData, "");
    EXPECT_EQ(line.bsdlFile, "");
    EXPECT_EQ(line.idcode, "00000000");
    EXPECT_EQ(line.IRLength, 8);
    // Has to end the test when null, because the next line dereferences the pointer.
    ASSERT_NE(line.operation, nullptr);
    expectFreshOperation(*line.operation);
}

TEST(DeviceLine, LinesWithoutAnOperationOwnTheirOwn) {
    sq::DeviceLine a, b;
    // Compares the pointers, not the records, which would be equal at this point.
    EXPECT_NE(a.operation, b.operation);
    a.operation->fsFileName = "a.fs";
    b.operation->fsFileName = "b.fs";
    a.reset();
    EXPECT_EQ(a.operation->fsFileName, "");
    EXPECT_EQ(b.operation->fsFileName, "b.fs");
}

// Both lines keep the same shared_ptr, so resetting one changes what the other sees. A caller who
// wants separate settings has to give each line its own Operation.
TEST(DeviceLine, AGivenOperationIsSharedAndResetInPlace) {
    auto shared = std::make_shared<sq::Operation>(sq::JTAG_MODE, sq::READ_ID_CODE, "x.fs");
    sq::DeviceLine a(true, sq::ORVEX, "SQ5KS", "SQ5KS-4C", shared);
    sq::DeviceLine b(true, sq::ORVEX, "SQ5KS", "SQ5KS-4C", shared);
    const sq::Operation *before = a.operation.get();
    a.reset();
    EXPECT_EQ(a.operation.get(), before);  // the same record, reset in place
    EXPECT_EQ(shared->fsFileName, "");
    // Line b was never reset itself, yet its mode went from JTAG to SRAM through the shared
    // record.
    EXPECT_EQ(b.operation->accessMode, "SRAM Mode");
}

// reset() puts back vendor, family, device name and package only; the operation record is reset on
// its own, as the tests above show. The values kept here all differ from the defaults, so a full
// reset would be noticed.
TEST(DeviceLine, ResetKeepsEnableDataFileAndIdentity) {
    sq::DeviceLine line(false, sq::ORVEX, "SQ5KS", "SQ5KS-4C", nullptr, "QFN48", "0101", "chip.bsdl", "0100981B");
    line.reset();
    EXPECT_EQ(line.vendor, "GENERAL");
    EXPECT_EQ(line.family, "General JTAG Device");
    EXPECT_EQ(line.devName, "JTAG_NOP");
    EXPECT_EQ(line.package, "All");
    EXPECT_FALSE(line.enable);
    EXPECT_EQ(line.boundaryData, "0101");
    EXPECT_EQ(line.bsdlFile, "chip.bsdl");
    EXPECT_EQ(line.idcode, "0100981B");
    // The constructor was given no length, so this is the default both before and after the reset.
    EXPECT_EQ(line.IRLength, 8);
}

}  // namespace
