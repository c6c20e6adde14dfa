// The slave-SPI port.
#include "sim/slave_spi.h"

#include "codes/instructions.h"

#include <cstdio>

namespace sim {

// Passes each clock to the FPGA model and, while chip select is low, also runs it through the SPI
// port, whose bit then replaces the JTAG one on TDO. A falling select opens a transaction, clocks
// fill it, and a rising select checks its length and files it.
SlaveSpiPort::SlaveSpiPort(std::shared_ptr<FpgaModel> fpga, bool csHigh) : fpga_(std::move(fpga)), cs_(csHigh) {}

std::string SlaveSpiPort::Transaction::text() const {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02X @%06X bits=%zu", instruction, address, bits);
    return buf;
}

std::string SlaveSpiPort::violationsText() const {
    std::string s;
    for (const auto &v : violations_)
        s += v + "\n";
    return s;
}

void SlaveSpiPort::onPins(uint8_t levels) {
    const bool high = levels & 0x02;
    if (high == cs_)
        return;
    cs_ = high;
    if (!high) {
        cur_ = Transaction{};
        in_ = 0;
        hasAnswer_ = false;
    } else {
        end();
    }
}

void SlaveSpiPort::end() {
    // A short transaction is reported but still recorded.
    if (cur_.bits < 32)
        violations_.push_back("slave-SPI transaction of " + std::to_string(cur_.bits) +
                              " bits, shorter than instruction and address");
    done_.push_back(cur_);
}

bool SlaveSpiPort::clock(TapState state, bool tms, bool tdi) {
    const bool jtagTdo = fpga_->clock(state, tms, tdi);
    if (cs_)
        return jtagTdo;
    const size_t k = cur_.bits++;
    if (k < 32) {
        in_ = in_ << 1 | (tdi ? 1u : 0u);
        if (k == 31) {
            // The first bit received now sits in bit 31, so 41 00 00 00 gives instruction 0x41 and
            // address 0.
            cur_.instruction = static_cast<uint8_t>(in_ >> 24);
            cur_.address = in_ & 0xFFFFFF;
            namespace I = instructions;
            // The answer is latched here, so a status change during the answer bits does not show
            // until the next transaction.
            hasAnswer_ = true;
            switch (cur_.instruction) {
            case I::READ_ID_CODE: answer_ = fpga_->config().idcode; break;
            case I::READ_USER_CODE: answer_ = fpga_->userCode(); break;
            case I::READ_STATUS_REGISTER: answer_ = fpga_->status(); break;
            default: hasAnswer_ = false; break;
            }
        }
        return true;  // MISO floats high
    }
    // Clock 32 gives a = 0 and sends answer bit 31; from a = 32 on the line reads 1.
    const size_t a = k - 32;
    bool bit = true;
    if (hasAnswer_ && a < 32)
        bit = (answer_ >> (31 - a)) & 1;
    outByte_ = static_cast<uint8_t>(outByte_ << 1 | (bit ? 1 : 0));
    // Eight shifts push out all older bits, so outByte_ needs no clearing between transactions.
    if (a % 8 == 7)
        cur_.answer.push_back(outByte_);
    return bit;
}

}  // namespace sim
