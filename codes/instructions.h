/*
 * Expands lists of (name, code) pairs with the preprocessor into compile-time constants and lookup
 * tables, with integer codes at namespace level and texts inside the structs. A list macro takes
 * the name of another macro and applies it to its entries, so one list yields declarations, table
 * rows and an element count. In each scope the constants come first because the rows read them
 * back by name. The list and helper macros are undefined at the end, so includers see only the
 * typed results. Only init() and binaryInst leave work for run time.
 */
#pragma once
// The 8-bit codes loaded into the FPGA's JTAG instruction register, and three
// groups of named constants: instructions::JTAG (the codes again as two-digit
// hexadecimal texts), FTDI (MPSSE command bytes of FTDI bridge chips, which the
// maker's cable does not speak) and instructions::SSPI (slave-SPI codes).
// Spellings are kept as the device documentation has them, misspellings
// included (ISC_ADDR_SFHIT here, ISC_ADDR_SHFIT in JTAG, E_PROGRAM_KEY_SECUIRITY).
//
// Each group is listed once below; the constants and the ordered (name, value)
// tables are both generated from that list, so they cannot drift apart.
#include <array>
#include <string>
#include <string_view>
#include <variant>

namespace instructions {

// Pairs an integer constant with its own spelling, so a code can be searched by name or shown as
// text without a second list.
struct Code {
    // Views a string literal made by the # operator; literals live for the whole program, so
    // copies of a row do not dangle.
    std::string_view name;
    int value;
};
// Row of the text tables. Matching on value is a text comparison, so "3A" and "3a" differ; the
// lists use upper case throughout.
struct TextCode {
    std::string_view name;
    // Two hexadecimal digits in the JTAG and SSPI lists, leading zero kept, because hex2bin sizes
    // its result by the text length: "05" gives 00000101, while "5" would give only 0101.
    std::string_view value;
};
// FTDI values are hexadecimal texts, except one integer (a clock frequency).
using FtdiValue = std::variant<std::string_view, int>;
struct FtdiConstant {
    std::string_view name;
    // A text for entries passed through T, an int for those passed through I. Check the
    // alternative before reading it, since std::get with the other type throws
    // std::bad_variant_access.
    FtdiValue value;
};

// Everything here is a compile-time constant; init() makes the digit
// conversions available (binaryInst uses them) and is idempotent.
void init();

// C is the macro applied to each pair. Entries stand in ascending code order, but the position is
// not the code, since there are gaps: codes[5] is 0x05 and codes[6] is 0x08. Changing a code here
// leaves the text list below as it was, so both need the edit.
#define ORVEX_INSTRUCTION_CODES(C)                                                              \
    C(BYPASS, 0x00) C(INTEST_INST, 0x01) C(ISC_NOOP, 0x02) C(ISC_READ, 0x03)                    \
    C(EXTEST_INST, 0x04) C(ISC_ERASE, 0x05) C(ISC_PROGRAM_DONE, 0x08) C(ERASE_DONE, 0x09)       \
    C(ISC_ADDR_SFHIT, 0x0F) C(WRITE_CONTROL_REGISTER, 0x10) C(READ_ID_CODE, 0x11)               \
    C(INIT_ADDRESS, 0x12) C(READ_USER_CODE, 0x13) C(ISC_ENABLE, 0x15)                           \
    C(JTAG_PROGRAM_SPI_FLASH, 0x16) C(FAST_PROGRAM, 0x17) C(WRITE_ADDR, 0x18)                   \
    C(E_PROGRAM_KEY, 0x21) C(E_PROGRAM_MFG_DATA, 0x22) C(E_PROGRAM_KEY_SECUIRITY, 0x23)         \
    C(E_PROGRAM_EFUSE, 0x24) C(E_READ_KEY, 0x25) C(E_READ_MFG_DATA, 0x26)                       \
    C(E_READ_STATE, 0x27) C(E_PROGRAM_KEY2, 0x29) C(ISC_DISABLE, 0x3A)                          \
    C(PROGRAM_INC_RTL, 0x3B) C(REPROGRAM, 0x3C) C(SCAN_2_SPI, 0x3D)                             \
    C(READ_STATUS_REGISTER, 0x41) C(READ_CONTROL_REGISTER, 0x50)                                \
    C(JTAG_EF_INFO_PROGRAM, 0x70) C(JTAG_EF_PROGRAM, 0x71) C(JTAG_EF_READ, 0x73)                \
    C(JTAG_EF_ERASE, 0x75) C(JTAG_EF_INFO_READ, 0x76) C(JTAG_EF_RST_MASS_ERASE_HL, 0x77)        \
    C(JTAG_EF_2ND_ENABLE, 0x78) C(JTAG_EF_2ND_DISABLE, 0x79) C(JTAG_MCU_SEL, 0x7A)              \
    C(JTAG_MFG_INST, 0x80) C(DEFAULT, 0xFF)

// The same codes as texts; ISC_SECURITY exists only here.
#define ORVEX_JTAG_TEXT_CODES(C)                                                                \
    C(BYPASS, "00") C(INTEST_INST, "01") C(ISC_NOOP, "02") C(ISC_READ, "03")                    \
    C(EXTEST_INST, "04") C(ISC_ERASE, "05") C(ISC_PROGRAM_DONE, "08") C(ERASE_DONE, "09")       \
    C(ISC_SECURITY, "0B") C(ISC_ADDR_SHFIT, "0F") C(WRITE_CONTROL_REGISTER, "10")               \
    C(READ_ID_CODE, "11") C(INIT_ADDRESS, "12") C(READ_USER_CODE, "13") C(ISC_ENABLE, "15")     \
    C(JTAG_PROGRAM_SPI_FLASH, "16") C(FAST_PROGRAM, "17") C(WRITE_ADDR, "18")                   \
    C(E_PROGRAM_KEY, "21") C(E_PROGRAM_MFG_DATA, "22") C(E_PROGRAM_KEY_SECUIRITY, "23")         \
    C(E_PROGRAM_EFUSE, "24") C(E_READ_KEY, "25") C(E_READ_MFG_DATA, "26")                       \
    C(E_READ_STATE, "27") C(E_PROGRAM_KEY2, "29") C(ISC_DISABLE, "3A")                          \
    C(PROGRAM_INC_RTL, "3B") C(REPROGRAM, "3C") C(SCAN_2_SPI, "3D")                             \
    C(READ_STATUS_REGISTER, "41") C(READ_CONTROL_REGISTER, "50")                                \
    C(JTAG_EF_INFO_PROGRAM, "70") C(JTAG_EF_PROGRAM, "71") C(JTAG_EF_READ, "73")                \
    C(JTAG_EF_ERASE, "75") C(JTAG_EF_INFO_READ, "76") C(JTAG_EF_RST_MASS_ERASE_HL, "77")        \
    C(JTAG_EF_2ND_ENABLE, "78") C(JTAG_EF_2ND_DISABLE, "79") C(JTAG_MCU_SEL, "7A")              \
    C(JTAG_MFG_INST, "80") C(DEFAULT, "FF")

// T: a text constant, I: an integer constant.
#define ORVEX_FTDI_CONSTANTS(T, I)                                                              \
    T(TURN_ON_DIVIDE_BY_FIVE_CLOCKING_CMD, "8B") T(TURN_ON_ADAPTIVE_CLOCKING_CMD, "96")          \
    T(TURN_OFF_ADAPTIVE_CLOCKING_CMD, "97") T(TURN_ON_THREE_PHASE_DATA_CLOCKING_CMD, "8C")       \
    T(TURN_OFF_THREE_PHASE_DATA_CLOCKING_CMD, "8D") T(MPSSE_INTERFACE_MASK, "00")               \
    T(RESET_MPSSE_INTERFACE, "00") T(ENABLE_MPSSE_INTERFACE, "02")                              \
    T(DEVICE_OPENED_FLAG, "0001") I(BASE_CLOCK_FREQUENCY_12_MHZ, 12000000)                      \
    T(AA_ECHO_CMD_1, "AA") T(AB_ECHO_CMD_2, "AB") T(TURN_ON_LOOPBACK_CMD, "84")                  \
    T(TURN_OFF_LOOPBACK_CMD, "85") T(BAD_COMMAND_RESPONSE, "FA")                                \
    T(CLK_DATA_BYTES_OUT_ON_POS_CLK_MSB_FIRST_CMD, "10")                                        \
    T(CLK_DATA_BYTES_OUT_ON_NEG_CLK_MSB_FIRST_CMD, "11")                                        \
    T(CLK_DATA_BITS_OUT_ON_POS_CLK_MSB_FIRST_CMD, "12")                                         \
    T(CLK_DATA_BITS_OUT_ON_NEG_CLK_MSB_FIRST_CMD, "13")                                         \
    T(CLK_DATA_BYTES_IN_ON_POS_CLK_MSB_FIRST_CMD, "20")                                         \
    T(CLK_DATA_BYTES_IN_ON_NEG_CLK_MSB_FIRST_CMD, "24")                                         \
    T(CLK_DATA_BITS_IN_ON_POS_CLK_MSB_FIRST_CMD, "22")                                          \
    T(CLK_DATA_BITS_IN_ON_NEG_CLK_MSB_FIRST_CMD, "26")                                          \
    T(CLK_DATA_BYTES_OUT_ON_NEG_CLK_LSB_FIRST_CMD, "19")                                        \
    T(CLK_DATA_BITS_OUT_ON_NEG_CLK_LSB_FIRST_CMD, "1B")                                         \
    T(CLK_DATA_BYTES_IN_ON_POS_CLK_LSB_FIRST_CMD, "28")                                         \
    T(CLK_DATA_BYTES_IN_ON_NEG_CLK_LSB_FIRST_CMD, "2C")                                         \
    T(CLK_DATA_BITS_IN_ON_POS_CLK_LSB_FIRST_CMD, "2A")                                          \
    T(CLK_DATA_BITS_IN_ON_NEG_CLK_LSB_FIRST_CMD, "2E")                                          \
    T(CLK_DATA_BYTES_OUT_ON_NEG_CLK_IN_ON_POS_CLK_LSB_FIRST_CMD, "39")                          \
    T(CLK_DATA_BITS_OUT_ON_NEG_CLK_IN_ON_POS_CLK_LSB_FIRST_CMD, "3B")                           \
    T(CLK_DATA_TMS_NO_READ_CMD, "4B") T(CLK_DATA_TMS_READ_CMD, "6B")                            \
    T(SET_LOW_BYTE_DATA_BITS_CMD, "80") T(GET_LOW_BYTE_DATA_BITS_CMD, "81")                     \
    T(SET_HIGH_BYTE_DATA_BITS_CMD, "82") T(GET_HIGH_BYTE_DATA_BITS_CMD, "83")                   \
    T(SET_CLOCK_FREQUENCY_CMD, "86") T(SEND_ANSWER_BACK_IMMEDIATELY_CMD, "87")                  \
    T(CLK_FOR_NUM_CLOCKS_NO_DATA_BYTES_CMD, "8E")                                               \
    T(CLK_FOR_TIMES_EIGHT_CLOCKS_NO_DATA_BYTES_CMD, "8F")                                       \
    T(CLK_FOR_TIMES_EIGHT_CLOCKS_GPIOL2_HIGH_NO_DATA_BYTES_CMD, "98")                           \
    T(CLK_FOR_TIMES_EIGHT_CLOCKS_GPIOL2_LOW_NO_DATA_BYTES_CMD, "99")

// Entries do not follow numeric order, and a similar name need not mean the same code as in JTAG:
// noop is "FF" here, while ISC_NOOP is "02" there.
#define ORVEX_SSPI_TEXT_CODES(C)                                                                \
    C(clear_sram, "05") C(read_id, "11") C(init_addr, "12") C(read_user_code, "13")             \
    C(read_status, "41") C(qual, "15") C(program_spi, "16") C(unqual, "3A")                     \
    C(write_setup, "3B") C(reprogram, "3C") C(noop, "FF")

// Turns an entry into +1 whatever its arguments, so after the leading 0 a list of three entries
// becomes 0 +1 +1 +1, an array size of 3.
#define ORVEX_COUNT(...) +1
#define ORVEX_INT_CONSTANT(name, value) inline constexpr int name = value;
// #name takes the spelling as written in the list, while the plain name is the constant declared
// before the table. A macro of the same name defined ahead of this header would change the second
// but not the first. The trailing comma is allowed in a braced list.
#define ORVEX_INT_ROW(name, value) Code{#name, name},
// static constexpr members are implicitly inline, so they need no definition in a source file.
#define ORVEX_TEXT_MEMBER(name, value) static constexpr std::string_view name = value;
#define ORVEX_INT_MEMBER(name, value) static constexpr int name = value;
// Inside a struct the plain name resolves to the member declared earlier, not to an integer
// constant of the same name in the namespace.
#define ORVEX_TEXT_ROW(name, value) TextCode{#name, name},
#define ORVEX_FTDI_ROW(name, value) FtdiConstant{#name, FtdiValue{name}},

// The unit-level codes, in order.
ORVEX_INSTRUCTION_CODES(ORVEX_INT_CONSTANT)
inline constexpr std::array<Code, 0 ORVEX_INSTRUCTION_CODES(ORVEX_COUNT)> codes{
    {ORVEX_INSTRUCTION_CODES(ORVEX_INT_ROW)}};

// Scopes the text codes so that JTAG::BYPASS ("00") and instructions::BYPASS (0x00) can share a
// name. Its members are all static, so no object is needed.
struct JTAG {
    // Must stay above the table: with the order reversed, names such as BYPASS would be looked up
    // in the namespace, find an int and fail to convert to std::string_view.
    ORVEX_JTAG_TEXT_CODES(ORVEX_TEXT_MEMBER)
    static constexpr std::array<TextCode, 0 ORVEX_JTAG_TEXT_CODES(ORVEX_COUNT)> constants{
        {ORVEX_JTAG_TEXT_CODES(ORVEX_TEXT_ROW)}};

    // Four binary digits per hexadecimal digit of `data`, most significant
    // first (base_transform::hex2bin); throws util::ValueError on a bad text.
    static std::string binaryInst(std::string_view data);
};

// Texts here differ in width (DEVICE_OPENED_FLAG has four digits) and values repeat:
// MPSSE_INTERFACE_MASK and RESET_MPSSE_INTERFACE are both "00", so a search by value may match
// more than one row.
struct FTDI {
    ORVEX_FTDI_CONSTANTS(ORVEX_TEXT_MEMBER, ORVEX_INT_MEMBER)
    static constexpr std::array<FtdiConstant, 0 ORVEX_FTDI_CONSTANTS(ORVEX_COUNT, ORVEX_COUNT)>
        constants{{ORVEX_FTDI_CONSTANTS(ORVEX_FTDI_ROW, ORVEX_FTDI_ROW)}};
};

struct SSPI {
    ORVEX_SSPI_TEXT_CODES(ORVEX_TEXT_MEMBER)
    static constexpr std::array<TextCode, 0 ORVEX_SSPI_TEXT_CODES(ORVEX_COUNT)> constants{
        {ORVEX_SSPI_TEXT_CODES(ORVEX_TEXT_ROW)}};
};

// Adding or removing an entry means updating the matching size here. JTAG has one more entry than
// codes because of ISC_SECURITY. Only sizes are compared, not names or values.
static_assert(codes.size() == 42 && JTAG::constants.size() == 43 && FTDI::constants.size() == 43 &&
              SSPI::constants.size() == 11);

#undef ORVEX_COUNT
#undef ORVEX_INT_CONSTANT
#undef ORVEX_INT_ROW
#undef ORVEX_TEXT_MEMBER
#undef ORVEX_INT_MEMBER
#undef ORVEX_TEXT_ROW
#undef ORVEX_FTDI_ROW
#undef ORVEX_INSTRUCTION_CODES
#undef ORVEX_JTAG_TEXT_CODES
#undef ORVEX_FTDI_CONSTANTS
#undef ORVEX_SSPI_TEXT_CODES

}  // namespace instructions
