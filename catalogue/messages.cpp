/*
 * Holds the program-wide message queues, the table that pairs exit code names with their values,
 * and the tests on a device's status text. The queues and the table are built on first call and
 * shared by all callers. The status tests keep nothing: each one parses the hexadecimal text again
 * and looks at its own bits, so malformed text throws instead of reading as a clear flag.
 */
#include "catalogue/messages.h"

#include "common/hex.h"
#include "common/quoting.h"

#include <cstdint>

namespace sq {

BoundedQueue<QVariant> &QuitQueue() {
    static BoundedQueue<QVariant> queue(1);
    return queue;
}

BoundedQueue<MsgData> &MsgQueue() {
    static BoundedQueue<MsgData> queue(1000);
    return queue;
}

const std::array<EXITCODE::Code, 41> &EXITCODE::codes() {
// Takes the text and the value from the same identifier, so the two cannot drift apart. The array
// size has to follow the list: an extra row does not compile, while a size too large leaves
// value-initialised entries at the end.
#define SQ_CODE(name) Code{#name, EXITCODE::name}
    static const std::array<Code, 41> all{{
        SQ_CODE(no_error),
        SQ_CODE(error_crc),
        SQ_CODE(error_bad_cmd),
        SQ_CODE(error_id_failed),
        SQ_CODE(error_timeout),
        SQ_CODE(error_usercode_all01),
        SQ_CODE(error_sram_erase_failed),
        SQ_CODE(error_sram_program_failed),
        SQ_CODE(error_sram_program_verify_failed),
        SQ_CODE(error_flash_erase_failed),
        SQ_CODE(error_flash_program_verify_failed),
        SQ_CODE(error_flash_program_no_wakeup),
        SQ_CODE(error_no_cable_found),
        SQ_CODE(error_no_device_found),
        SQ_CODE(error_ftdi_open_failed),
        SQ_CODE(error_t7p_open_failed),
        SQ_CODE(error_lpt_open_failed),
        SQ_CODE(error_cable_lost),
        SQ_CODE(error_ftdi_ee_not_programmed),
        SQ_CODE(error_spi_not_found),
        SQ_CODE(error_spi_not_match),
        SQ_CODE(error_spi_erase_failed),
        SQ_CODE(error_spi_verify_failed),
        SQ_CODE(error_file_not_found),
        SQ_CODE(error_fs_file_not_found),
        SQ_CODE(error_fw_file_not_found),
        SQ_CODE(error_acbin_file_not_found),
        SQ_CODE(error_csrbin_file_not_found),
        SQ_CODE(error_keys_setting_failed),
        SQ_CODE(error_device_setting_failed),
        SQ_CODE(error_operation_setting_failed),
        SQ_CODE(error_output_setting_failed),
        SQ_CODE(error_sip_spi_not_found),
        SQ_CODE(error_unsupported_operation),
        SQ_CODE(error_unsupported_cable),
        SQ_CODE(error_vld_down),
        SQ_CODE(error_por_down),
        SQ_CODE(error_daisy_chain_setting_failed),
        SQ_CODE(operation_bypass),
        SQ_CODE(operation_print_usage),
        SQ_CODE(error_unkown_error),
    }};
#undef SQ_CODE
    return all;
}

namespace {

// The status text read as a base-16 integer. Only the low bits are tested, so
// longer texts keep their low 64 bits; every character must be a hex digit.
std::uint64_t statusValue(std::string_view statuscode) {
    // Without this check the loop would not run, and an empty text would pass as a status with no
    // bits set.
    if (statuscode.empty())
        throw util::ValueError("invalid hexadecimal status value: ''");
    std::uint64_t value = 0;
    for (char c : statuscode) {
        const int digit = util::hexDigit(c);
        if (digit < 0)
            throw util::ValueError("invalid hexadecimal status value: " + util::quoted(statuscode));
        value = (value << 4) | unsigned(digit);
    }
    return value;
}

bool bitSet(std::string_view statuscode, unsigned bit) { return ((statusValue(statuscode) >> bit) & 1u) != 0; }

}  // namespace

// Tests the low four bits together, that is the last hex digit; the tests below take one bit each.
// For "00013000", this one is false, while bits 12, 13 and 16 are set, so the other three are
// true.
bool StatusCodes::hasErr(std::string_view statuscode) { return (statusValue(statuscode) & 0x0F) != 0; }
bool StatusCodes::hasVld(std::string_view statuscode) { return bitSet(statuscode, 12); }
bool StatusCodes::hasPOR(std::string_view statuscode) { return bitSet(statuscode, 16); }
bool StatusCodes::hasDoneFinal(std::string_view statuscode) { return bitSet(statuscode, 13); }

}  // namespace sq
