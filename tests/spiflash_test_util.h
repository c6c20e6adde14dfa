#pragma once
// The world of the SPI flash tests: the FPGA model with the bridge design and
// an SPI NOR flash behind it, the bridge fixture image registered with the
// model, and a temporary folder for the bridge and image files.
#include "tests/jtag_test_util.h"
#include "sim/spi_bridge.h"
#include "sim/spi_nor_flash.h"
#include "spiflash/spiflash.h"

#include "files/bitstream.h"

#include <QFile>
#include <QTemporaryDir>

namespace spiflash_test {

using assp_mode::Bytes;
using Engine = assp_mode::SpiProgrammingBaseXAL;

// n bytes that differ from their neighbours.
inline Bytes sequence(size_t n, uint8_t seed = 1, uint8_t step = 13) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * step + seed);
    return v;
}

struct FlashWorld {
    explicit FlashWorld(sim::SpiFlashChip chip = {}) {
        bitstream::init();
        flash = std::make_shared<sim::SpiFlashModel>(b.sim->sharedClock(), chip);
        bridge = std::make_shared<sim::SpiBridge>(*b.fpga, flash);
        b.fpga->addBlock(bridge);
        // Bridge bitstreams come from the FPGA maker; the model knows this one.
        bridgeImage = sequence(256, 0xB5, 29);
        bridgePath = write("bridge.bin", bridgeImage);
        b.fpga->setBridgeImage(bridgeImage);
        b.open();
    }

    std::string write(const std::string &name, const Bytes &bytes) {
        const std::string p = dir.filePath(QString::fromStdString(name)).toStdString();
        QFile f(QString::fromStdString(p));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<qint64>(bytes.size()));
        return p;
    }

    bool run(const std::string &image, int64_t startAddr = 0, bool verify = true, bool hideprocess = true) {
        return b.engine.prog_spi_flash("0100981B", image, startAddr, verify, bridgePath, hideprocess);
    }

    // The bridge runs with the bridge instruction loaded, as after the
    // flow's first steps.
    void selectBridge() {
        b.fpga->setDesign(sim::Design::Bridge, 0x1F020, 0xB81D0000);
        b.engine.writeInst(assp_mode::JTAG_BRIDGE_SEL);
    }

    // Cable, FPGA, bridge and flash recorded no violation.
    void expectClean() const {
        b.expectClean();
        EXPECT_EQ(flash->violationsText(), "");
    }

    jtag_test::Bench<Engine> b;
    QTemporaryDir dir;
    std::shared_ptr<sim::SpiFlashModel> flash;
    std::shared_ptr<sim::SpiBridge> bridge;
    Bytes bridgeImage;
    std::string bridgePath;
};

}  // namespace spiflash_test
