// SPI flash programming of a 1 MiB image with verify: on the simulator with
// the USB latency model and the flash's typical busy times (modelled time
// against the wire limit), and the library's own CPU on the sink backend.
#include "files/bitstream.h"
#include "common/console.h"
#include "sim/fpga.h"
#include "sim/sim.h"
#include "sim/sink.h"
#include "sim/spi_bridge.h"
#include "sim/spi_nor_flash.h"
#include "spiflash/spiflash.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

using assp_mode::Bytes;

// Kept a multiple of 4096, because the host CPU benchmark divides it by 4096 and by 256 without
// rounding up: 1 MiB gives 256 sectors and 4096 pages.
constexpr size_t IMAGE_BYTES = 1 << 20;
constexpr double PERIOD = 750e-9;
// Clocks of one busy poll: to Shift-DR 3, header 24, command 8, skip 3,
// status 8, tail 1, to Run-Test/Idle 4.
constexpr uint64_t POLL_CLOCKS = 51;

// Byte i is i * step + seed, cut to eight bits by the cast. With seed 0x40 and step 11 the bytes
// run 0x40, 0x4B, 0x56 and so on; an odd step passes through all 256 values before the pattern
// repeats.
Bytes sequence(size_t n, uint8_t seed, uint8_t step) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * step + seed);
    return v;
}

// The path returned is usable only while dir lives, since QTemporaryDir deletes its contents when
// destroyed. The data is flushed when f closes at the end of the function, before a caller can
// open the path.
std::string writeFile(const QTemporaryDir &dir, const char *name, const Bytes &b) {
    const QString p = dir.filePath(name);
    QFile f(p);
    f.open(QIODevice::WriteOnly);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<qint64>(b.size()));
    return p.toStdString();
}

// Runs the whole flow on the model, then works out the shortest time the same traffic could take:
// its clocks without the busy polls, plus the flash's typical busy times. The flow's own time is
// divided by that limit.
void BM_ProgSpiFlashModelled(benchmark::State &state) {
    bitstream::init();
    QTemporaryDir dir;
    const Bytes bridgeImage = sequence(256, 0xB5, 29);
    const std::string bridge = writeFile(dir, "bridge.bin", bridgeImage);
    const std::string image = writeFile(dir, "image.bin", sequence(IMAGE_BYTES, 0x40, 11));
    for (auto _ : state) {
        sim::ScopedSimBus s;
        s->setRecordData(false);
        s->setLatency(sim::LatencyModel{});
        auto cable = s->addCable();
        auto fpga = std::make_shared<sim::FpgaModel>();
        // These are the same bytes as in bridge.bin, the file handed to prog_spi_flash below, so
        // the two must be changed together.
        fpga->setBridgeImage(bridgeImage);
        // The flash is built on the bus's clock, so its busy times and the USB transfers are
        // measured on one time line.
        auto flash = std::make_shared<sim::SpiFlashModel>(s->sharedClock());
        fpga->addBlock(std::make_shared<sim::SpiBridge>(*fpga, flash));
        cable->setTarget(fpga);
        util::ConsoleCapture quiet;
        assp_mode::SpiProgrammingBaseXAL e;
        e.open_device();
        // Opening the device is left out of the figures: the statistics are reset here, and the
        // time, clock count and log length are noted as starting points to subtract.
        s->resetStats();
        const double t0 = s->now();
        const uint64_t tck0 = cable->tckCount();
        double sleeps = 0;
        const size_t log0 = s->log().size();
        if (!e.prog_spi_flash("0100981B", image, 0, true, bridge))
            state.SkipWithError("flow failed");
        const double modelled = s->now() - t0;
        for (size_t i = log0; i < s->log().size(); ++i)
            if (s->log()[i].kind == sim::BusEvent::Kind::Sleep)
                sleeps += s->log()[i].seconds;

        // Busy polls, by what they waited for.
        size_t pagePolls = 0, sectorPolls = 0, polls = 0, pages = 0, sectors = 0;
        // Holds the last program or erase opcode, so that the status reads after it are credited
        // to it. For the opcodes 0x20, 0x05, 0x05, 0x02, 0x05 this gives two sector polls and one
        // page poll. Polls before the first such opcode count in polls alone, and other opcodes
        // leave the value as it is.
        uint8_t waitingFor = 0;
        for (const auto &t : flash->transactions()) {
            if (t.opcode == 0x05) {
                ++polls;
                (waitingFor == 0x02 ? pagePolls : sectorPolls) += waitingFor ? 1 : 0;
            } else if (t.opcode == 0x02 || t.opcode == 0x20) {
                waitingFor = t.opcode;
                ++(t.opcode == 0x02 ? pages : sectors);
            }
        }
        const auto &chip = flash->chip();
        const double busy = static_cast<double>(pages) * chip.pageProgram.typical +
                            static_cast<double>(sectors) * chip.sectorErase.typical;
        // Poll clocks are taken out because busy already covers that waiting; ten polls remove 510
        // clocks. The subtraction is unsigned, so POLL_CLOCKS must not exceed what a poll really
        // sends, or the result could wrap to a huge number.
        const double clocks = static_cast<double>(cable->tckCount() - tck0 - polls * POLL_CLOCKS);
        const double wire = clocks * PERIOD + busy;
        const auto &st = s->stats();
        const double kib = IMAGE_BYTES / 1024.0;
        state.counters["modelled_s"] = modelled;
        state.counters["pauses_s"] = sleeps;
        state.counters["wire_limit_s"] = wire;
        state.counters["ratio"] = modelled / wire;
        state.counters["ratio_no_pauses"] = (modelled - sleeps) / wire;
        state.counters["transfers_per_KiB"] = static_cast<double>(st.outs + st.ins) / kib;
        state.counters["bytes_per_KiB"] = static_cast<double>(st.outBytes + st.inBytes) / kib;
        state.counters["polls_per_page"] = static_cast<double>(pagePolls) / static_cast<double>(pages);
        state.counters["polls_per_sector"] = static_cast<double>(sectorPolls) / static_cast<double>(sectors);
        // The limit applies to the ratio with the flow's pauses included; ratio_no_pauses is only
        // reported.
        if (modelled / wire > 1.5)
            state.SkipWithError("modelled time above 1.5 times the wire limit");
    }
}
// The counters are assigned, not summed, so with more iterations only the last pass would show.
BENCHMARK(BM_ProgSpiFlashModelled)->Iterations(1)->Unit(benchmark::kSecond);

// The flow's erase, program and verify of 1 MiB on the sink: every read
// answers zeros, so each busy poll ends at once and no flash is needed.
void BM_ProgSpiFlashHostCpu(benchmark::State &state) {
    const Bytes image = sequence(IMAGE_BYTES, 0x40, 11);
    sim::ScopedSinkBus sink;
    util::ConsoleCapture quiet;
    assp_mode::SpiProgrammingBaseXAL e;
    e.open_device();
    for (auto _ : state) {
        // Sectors and pages are passed as numbers, not byte addresses: sectors 0 to 255, then
        // pages 0 to 4095.
        for (int64_t s = 0; s < static_cast<int64_t>(IMAGE_BYTES / 4096); ++s)
            e.sector_erase(s);
        size_t same = 0;
        for (size_t p = 0; p < IMAGE_BYTES / 256; ++p) {
            // The page is copied inside the timed loop, so the cost of this copy is part of the
            // result.
            const Bytes page(image.begin() + static_cast<long>(p * 256), image.begin() + static_cast<long>(p * 256 + 256));
            e.programOnePage260(static_cast<int64_t>(p), page);
            // Only the length read back is used, because the sink's zeros would not match the
            // page.
            same += e.readOnePage260(static_cast<int64_t>(p)).size();
        }
        benchmark::DoNotOptimize(same);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * IMAGE_BYTES));
}
BENCHMARK(BM_ProgSpiFlashHostCpu)->Unit(benchmark::kMillisecond);

}  // namespace
