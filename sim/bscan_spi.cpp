// The boundary-scan chain to the SPI flash pins.
#include "sim/bscan_spi.h"

#include "codes/instructions.h"

namespace sim {

// Turns 8-bit boundary scans into pin levels for the SPI flash model and brings the flash's answer
// back. Capture fills the shift register from the last applied value and the live MISO pin,
// shifting sends it out low bit first, and update reorders the new bits, records them and drives
// the pins. The applied value and the chip select outlive a scan, so a change of instruction can
// tell whether the flash was left selected.
BscanSpiChain::BscanSpiChain(FpgaModel &fpga, std::shared_ptr<SpiFlashModel> flash)
    : fpga_(fpga), flash_(std::move(flash)) {}

DataRegister *BscanSpiChain::reg(uint32_t ir) { return ir == instructions::SCAN_2_SPI ? &chain_ : nullptr; }

bool BscanSpiChain::misoPin() const { return flash_ ? flash_->miso() : floatingMiso; }

void BscanSpiChain::drivePins(bool cs, bool sck, bool mosi) {
    cs_ = cs;
    if (flash_)
        flash_->drive(cs, sck, mosi);
}

void BscanSpiChain::onInstruction(uint32_t ir, uint32_t previous) {
    // Loading the same instruction again keeps the pins as they are; only a change away from it
    // lets them go.
    if (previous != instructions::SCAN_2_SPI || ir == instructions::SCAN_2_SPI)
        return;
    if (!cs_)
        fpga_.violation("SCAN_2_SPI left with the flash selected (chip select low)");
    // The pins go back to the device; the chip select floats high.
    applied_ = 0x1A;
    cs_ = true;
    if (flash_)
        flash_->cs(true);
}

void BscanSpiChain::Chain::capture() {
    shift_ = 0;
    for (unsigned p = 0; p < 8; ++p) {
        const unsigned cell = 7 - p;
        const bool v = cell == 0 ? b_.misoPin() : (b_.applied_ >> cell) & 1;
        shift_ |= static_cast<uint8_t>(v) << p;
    }
}

bool BscanSpiChain::Chain::shift(bool tdi) {
    const bool out = shift_ & 1;
    shift_ = static_cast<uint8_t>(shift_ >> 1 | (tdi ? 0x80 : 0));
    return out;
}

void BscanSpiChain::Chain::update() {
    uint8_t v = 0;
    // Undoes the shift order: a first bit of 1 followed by seven 0s leaves shift_ at 0x01 and
    // gives v = 0x80, cell 7.
    for (unsigned p = 0; p < 8; ++p)
        v |= static_cast<uint8_t>(((shift_ >> p) & 1) << (7 - p));
    b_.applied_ = v;
    b_.updates_.push_back(v);
    if (!b_.fpga_.iscEnabled())
        b_.fpga_.violation("boundary scan to SPI without ISC_ENABLE");
    if (!(v & 0x02))
        b_.fpga_.violation("boundary scan drives the flash's output pin (cell 1 at 0)");
    // A pin is driven when its control cell is 0; a released pin floats high.
    auto pin = [v](unsigned ctrl) { return (v >> ctrl) & 1 ? true : ((v >> (ctrl - 1)) & 1) != 0; };
    // For v = 0x4A, CS is driven low, SCK is driven high, and MOSI reads high because cell 3
    // releases it.
    b_.drivePins(pin(5), pin(7), pin(3));
}

}  // namespace sim
