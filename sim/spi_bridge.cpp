// The SPI bridge design.
#include "sim/spi_bridge.h"

#include <cstdio>

namespace sim {

SpiBridge::SpiBridge(FpgaModel &fpga, std::shared_ptr<SpiFlashModel> flash) : fpga_(fpga), flash_(std::move(flash)) {}

DataRegister *SpiBridge::reg(uint32_t ir) {
    // Without the bridge design the instruction is an unknown one: bypass.
    return ir == SELECT && fpga_.design() == Design::Bridge ? &scan_ : nullptr;
}

unsigned SpiBridge::spiBits(uint8_t op) {
    switch (op) {
    case 0xD2: return 2;
    case 0xBD: return 8;
    case 0xDD: return 16;
    case 0xC4: return 32;
    case 0xCC: return 260 * 8;
    case 0xCD: return 261 * 8;
    default: return 0;
    }
}

void SpiBridge::Scan::capture() {
    bit_ = 0;
    header_ = 0;
    spiBits_ = 0;
    selected_ = false;
    delay_ = 0;
}

bool SpiBridge::Scan::shift(bool tdi) {
    const size_t i = bit_++;
    if (i < 24) {
        header_ = header_ << 1 | (tdi ? 1u : 0u);
        if (i == 23) {
            const uint8_t b0 = static_cast<uint8_t>(header_ >> 16), b1 = static_cast<uint8_t>(header_ >> 8),
                          op = static_cast<uint8_t>(header_);
            // Three 0 bits of lead-in, then the header proper 01001. A lead-in
            // bit set could let a bridge find 01001 early and misread the rest.
            if (b0 != 0x09 || b1 != 0xBB || spiBits(op) == 0) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "bad bridge header %02X %02X %02X", b0, b1, op);
                b_.fpga_.violation(buf);
            } else {
                b_.ops_.push_back(op);
                // The 2-bit operation is sent once before the first command;
                // this bridge takes it as lead-in clocks with the flash
                // deselected.
                spiBits_ = op == 0xD2 ? 0 : spiBits(op);
            }
        }
        return false;
    }
    const size_t k = i - 24;
    const bool tdo = (delay_ >> (DELAY - 1)) & 1;
    SpiFlashModel &f = *b_.flash_;
    if (k < spiBits_) {
        if (k == 0) {
            f.cs(false);
            selected_ = true;
        }
        delay_ = static_cast<uint8_t>((delay_ << 1 | (f.miso() ? 1 : 0)) & ((1u << DELAY) - 1));
        f.rising(tdi);
        f.falling();
        if (k + 1 == spiBits_) {
            f.cs(true);
            selected_ = false;
        }
    } else {
        // Chip select is high: MISO floats high.
        delay_ = static_cast<uint8_t>((delay_ << 1 | (f.miso() ? 1 : 0)) & ((1u << DELAY) - 1));
    }
    return tdo;
}

void SpiBridge::Scan::update() {
    if (bit_ < 24) {
        b_.fpga_.violation("bridge scan of " + std::to_string(bit_) + " bits, shorter than its header");
    } else if (selected_) {
        b_.fpga_.violation("bridge scan ended after " + std::to_string(bit_ - 24) + " of " + std::to_string(spiBits_) +
                           " SPI bits");
        b_.flash_->cs(true);
        selected_ = false;
    }
}

}  // namespace sim
