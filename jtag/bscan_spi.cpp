// Boundary-scan access to an SPI flash: the FPGA's four SPI pins driven
// through the 8-cell chain under SCAN_2_SPI, one SPI clock per two scans.
#include "jtag/jtag.h"

#include "codes/base_transform.h"
#include "common/errors.h"
#include "codes/instructions.h"

namespace assp_mode {

namespace {

void checkLevel(int v, const char *what) {
    if (v != 0 && v != 1)
        throw util::ValueError(std::string("boundary scan: ") + what + " must be 0 or 1, got " + std::to_string(v));
}

void checkByteValue(int v, const char *what) {
    if (v < 0 || v > 255)
        throw util::ValueError(std::string("boundary scan: ") + what + " " + std::to_string(v) +
                               " does not fit a byte (0 to 255)");
}

constexpr int ID_BITS = 24;

}  // namespace

uint8_t bscanChain(bool sck, int do_, int di, int cs) {
    // Cell 51B_Ctrl (bit 1) is always 1: the flash drives that pin.
    return static_cast<uint8_t>((sck ? 0x42 : 0x02) | do_ | di << 2 | cs << 4);
}

std::vector<uint8_t> bscanFrame(uint8_t chain, bool capture) {
    // Bits 7..1 MSB first with TMS low, then bit 0 on the TMS clock that
    // leaves Shift-DR; that clock shifts out what cell 51B_data captured.
    return {0x5B,
            0x02,
            0x01,
            SHIFT_BITS_MSB_CMD,
            0x06,
            chain,
            capture ? CLOCK_TMS_READ_CMD : CLOCK_TMS_CMD,
            0x00,
            static_cast<uint8_t>(0x01 | (chain & 1) << 7),
            0x5B,
            0x03,
            0x01};
}

void JTAG::pjtag_bscan_to_spi_one_bit(int do_, int di, int cs) {
    checkLevel(do_, "do");
    checkLevel(di, "di");
    checkLevel(cs, "cs");
    queue(bscanFrame(bscanChain(false, do_, di, cs)), false);
    queue(bscanFrame(bscanChain(true, do_, di, cs)), false);
}

void JTAG::pjtag_bscan_to_spi_one_byte(int one_byte) {
    checkByteValue(one_byte, "byte");
    for (int k = 7; k >= 0; --k) {
        const int di_bit = (one_byte >> k) & 1;
        pjtag_bscan_to_spi_one_bit(1, di_bit, 0);
    }
}

void JTAG::pjtag_bscan_to_spi_set_CS_high() {
    pjtag_bscan_to_spi_one_bit(1, 0, 1);
    pjtag_bscan_to_spi_one_bit(1, 0, 1);
}

void JTAG::pjtag_bscan_to_spi_inst(int inst) { pjtag_bscan_to_spi_one_byte(inst); }

std::pair<std::string, std::string> JTAG::pjtag_bscan_read_spi_id() {
    namespace I = instructions;
    // Stale replies of an earlier operation would be read as the ID.
    clearUSBBuffer();
    jtag_reset();
    writeInst(I::ISC_ENABLE);
    writeInst(I::SCAN_2_SPI);
    pjtag_bscan_to_spi_set_CS_high();
    pjtag_bscan_to_spi_inst(0x9F);
    // Per ID bit: the clock-low scan lets the flash drive its output; the
    // clock-high scan captures it in cell 51B_data, the last bit out.
    const uint8_t low = bscanChain(false, 0, 0, 0), high = bscanChain(true, 0, 0, 0);
    for (int i = 0; i < ID_BITS; ++i) {
        queue(bscanFrame(low), false);
        queue(bscanFrame(high, true), false);
    }
    // Deselect the flash before the chain is let go.
    pjtag_bscan_to_spi_set_CS_high();
    _write();
    const Bytes got = _read(ID_BITS / 8, 0, false).data();

    std::string id_bin;
    id_bin.reserve(ID_BITS);
    for (int i = 0; i < ID_BITS; ++i)
        id_bin += (got[static_cast<size_t>(i / 8)] >> (i % 8)) & 1 ? '1' : '0';
    std::string id_hex = base_transform::bin2hex(id_bin);

    writeInst(I::ISC_DISABLE);
    writeInst(I::ISC_NOOP);
    return {id_hex, id_bin};
}

}  // namespace assp_mode
