#pragma once
// The FPGA's slave-SPI port behind the cable's pins: chip select is bit 1 of
// the cable's pin levels; while it is low the cable's clocks drive the port
// (TCK as SCK, TDI as MOSI, TDO as MISO). A transaction is an 8-bit
// instruction and 24 address bits, then the answer bit 7 first: ID code,
// user code or status (4 bytes) for 11, 13 and 41; nothing for the others.
//
// The port sits in front of the JTAG target and hands every clock on to it.
#include "sim/fpga.h"

#include <memory>
#include <string>
#include <vector>

namespace sim {

class SlaveSpiPort : public JtagTarget {
public:
    // `csHigh` is the chip-select level before the cable first sets its pins.
    SlaveSpiPort(std::shared_ptr<FpgaModel> fpga, bool csHigh = true);

    bool clock(TapState state, bool tms, bool tdi) override;
    void onClockRun(TapState state, uint64_t clocks) override { fpga_->onClockRun(state, clocks); }
    void onDivisor(unsigned divisor) override { fpga_->onDivisor(divisor); }
    void onPins(uint8_t levels) override;

    struct Transaction {
        uint8_t instruction = 0;
        uint32_t address = 0;  // the 24 bits after the instruction
        size_t bits = 0;       // clocks while selected
        Bytes answer;          // the bytes the port sent
        // "11 @000000 bits=64".
        std::string text() const;
    };
    const std::vector<Transaction> &transactions() const { return done_; }
    bool selected() const { return !cs_; }

    const std::vector<std::string> &violations() const { return violations_; }
    std::string violationsText() const;
    void clearRecords() {
        done_.clear();
        violations_.clear();
    }

private:
    void end();

    std::shared_ptr<FpgaModel> fpga_;
    bool cs_;
    Transaction cur_;
    uint32_t in_ = 0;
    uint32_t answer_ = 0;
    bool hasAnswer_ = false;
    uint8_t outByte_ = 0;
    std::vector<Transaction> done_;
    std::vector<std::string> violations_;
};

}  // namespace sim
