#pragma once
// The FPGA's boundary-scan path to its SPI flash pins, under SCAN_2_SPI: an
// 8-cell chain, each of the four pins (SCK, CS, MOSI, MISO) with a control
// cell and a data cell. The first bit shifted in ends in cell 7 (SCK
// control), the last in cell 0 (MISO data).
//
// Capture-DR loads cell 0 with the MISO pin and the other cells with the
// values last applied. Update-DR drives each pin whose control cell is 0
// with its data cell (SCK bit 6, CS bit 4, MOSI bit 2) and hands the levels
// to the flash, which takes the edges (SCK rising samples MOSI, falling
// drives MISO). So the flash's answer to SPI bit k is captured in the
// clock-high scan of bit k, as the last bit out of that scan.
//
// Pins not driven float high, as do the pins when the chain is let go
// (another instruction loaded). Without a flash MISO reads `floatingMiso`.
//
// Violations (recorded in the FPGA model): the chain updated without
// ISC_ENABLE, cell 1 at 0 (the FPGA would drive the flash's output pin),
// and SCAN_2_SPI left with the flash still selected.
#include "sim/fpga.h"
#include "sim/spi_nor_flash.h"

#include <memory>
#include <vector>

namespace sim {

class BscanSpiChain : public FpgaModel::Block {
public:
    BscanSpiChain(FpgaModel &fpga, std::shared_ptr<SpiFlashModel> flash);

    DataRegister *reg(uint32_t ir) override;
    void onInstruction(uint32_t ir, uint32_t previous) override;

    // Every chain value applied at Update-DR, in order (bit 7 = cell 7).
    const std::vector<uint8_t> &updates() const { return updates_; }
    SpiFlashModel *flash() const { return flash_.get(); }
    bool floatingMiso = true;

private:
    class Chain : public DataRegister {
    public:
        explicit Chain(BscanSpiChain &b) : b_(b) {}
        void capture() override;
        bool shift(bool tdi) override;
        void update() override;

    private:
        BscanSpiChain &b_;
        uint8_t shift_ = 0;  // bit p: the cell p places from TDO, i.e. cell 7 - p
    };

    bool misoPin() const;
    void drivePins(bool cs, bool sck, bool mosi);

    FpgaModel &fpga_;
    std::shared_ptr<SpiFlashModel> flash_;
    Chain chain_{*this};
    uint8_t applied_ = 0x1A;  // every pin released, MISO an input
    bool cs_ = true;
    std::vector<uint8_t> updates_;
};

}  // namespace sim
