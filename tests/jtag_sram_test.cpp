// Register reads and SRAM configuration against the FPGA model.
#include "jtag_test_util.h"

#include "instructions.h"

namespace {

using namespace jtag_test;
namespace I = instructions;

TEST(RegisterRead, IdCodeOfTheModel) {
    Bench<> b;
    b.open();
    EXPECT_EQ(b.engine.readIDCode(), assp_mode::registerPair(0x0100981B));
    b.expectClean();
}

}  // namespace
