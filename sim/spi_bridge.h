#pragma once
// The SPI bridge design in the FPGA model: while the bridge runs and the
// instruction register holds 0x42, every data-register scan is one SPI
// transaction with the flash. The scan opens with 09 BB OP (bit 7 first);
// OP names the transaction's length in bits; the flash's MISO reaches TDO
// three bit times late.
#include "sim/fpga.h"
#include "sim/spi_nor_flash.h"

#include <memory>
#include <string>
#include <vector>

namespace sim {

class SpiBridge : public FpgaModel::Block {
public:
    static constexpr uint32_t SELECT = 0x42;
    static constexpr unsigned DELAY = 3;  // bit times between MISO and TDO

    SpiBridge(FpgaModel &fpga, std::shared_ptr<SpiFlashModel> flash);

    DataRegister *reg(uint32_t ir) override;

    SpiFlashModel &flash() { return *flash_; }
    // Operation bytes of the scans, in order.
    const std::vector<uint8_t> &operations() const { return ops_; }

    // The SPI transaction length of an operation byte, 0 when unknown.
    static unsigned spiBits(uint8_t op);

private:
    class Scan : public DataRegister {
    public:
        explicit Scan(SpiBridge &b) : b_(b) {}
        void capture() override;
        bool shift(bool tdi) override;
        void update() override;

    private:
        SpiBridge &b_;
        size_t bit_ = 0;
        uint32_t header_ = 0;
        unsigned spiBits_ = 0;  // 0 until a good header
        bool selected_ = false;
        uint8_t delay_ = 0;  // bit k: MISO sampled k + 1 bit times ago
    };

    FpgaModel &fpga_;
    std::shared_ptr<SpiFlashModel> flash_;
    Scan scan_{*this};
    std::vector<uint8_t> ops_;
};

}  // namespace sim
