// Loading a 1.4 MB image into SRAM with fast_program:
//  - on the sink backend: the library's own CPU per MiB of image;
//  - on the simulator with the latency model: USB transfers per KiB, TCK
//    clocks against the image's bits, and modelled time against the wire
//    limit (the image's bits at TCK 1.333 MHz). The flow's two fixed pauses
//    (0.1 s after the erase, 1 s after the load) are reported apart.
#include "common/console.h"
#include "sim/fpga.h"
#include "jtag/jtag.h"
#include "sim/sim.h"
#include "sim/sink.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <ctime>
#include <memory>

namespace {

// Not a multiple of 256: 1,400,000 / 256 = 5468.75, so imageBits() rounds up to 5469 pages,
// 1,400,064 bytes or 11,200,512 bits.
constexpr size_t IMAGE_BYTES = 1400000;
// One clock period at 1.333 MHz. With one bit per clock the padded image takes 11,200,512 * 750
// ns, about 8.4 s, the wire limit both benchmarks compare against.
constexpr double TCK_NS = 750;

// The image file, written once.
const std::string &imageFile() {
    // Static, so the folder outlives every benchmark that reads the file and is removed at exit.
    // It must be declared before path, whose initializer uses it.
    static QTemporaryDir dir;
    static const std::string path = [] {
        const std::string p = dir.filePath("image.bin").toStdString();
        QFile f(QString::fromStdString(p));
        f.open(QIODevice::WriteOnly);
        QByteArray data(static_cast<int>(IMAGE_BYTES), '\0');
        // The bytes run 7, 138, 13, ... modulo 256; as 131 is odd, each run of 256 holds every
        // byte value once.
        for (size_t i = 0; i < IMAGE_BYTES; ++i)
            data[static_cast<int>(i)] = static_cast<char>(i * 131 + 7);
        f.write(data);
        return p;
    }();
    return path;
}

// Counts the CPU time of all threads in the process, not just the caller's; time spent asleep or
// blocked adds nothing.
double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The image as loaded: padded to whole pages.
double imageBits() { return static_cast<double>((IMAGE_BYTES + 255) / 256 * 256) * 8; }

void BM_FastProgramHostCpu(benchmark::State &state) {
    const std::string &file = imageFile();
    sim::ScopedSinkBus sink;
    util::ConsoleCapture quiet;
    assp_mode::JTAG j;
    j.open_device();
    // Both baselines are taken after open_device(), so the cost of opening is not charged to the
    // runs.
    const size_t outs = sink.bus().outs();
    const double cpu0 = processCpuSeconds();
    for (auto _ : state)
        j.fast_program(file);
    const double runs = static_cast<double>(state.iterations());
    const double cpu = (processCpuSeconds() - cpu0) / runs;
    const double wire = imageBits() * TCK_NS * 1e-9;
    state.counters["transfers_per_run"] = static_cast<double>(sink.bus().outs() - outs) / runs;
    state.counters["cpu_ms_per_MiB"] = 1e3 * cpu / (static_cast<double>(IMAGE_BYTES) / (1 << 20));
    state.counters["wire_s"] = wire;
    state.counters["cpu_of_wire_pct"] = 100 * cpu / wire;
    // With a wire time of 8.4 s the limit is about 16.8 ms of CPU per load.
    if (100 * cpu / wire > 0.2)
        state.SkipWithError("host CPU above 0.2% of the wire time");
}
BENCHMARK(BM_FastProgramHostCpu)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_FastProgramModelled(benchmark::State &state) {
    const std::string &file = imageFile();
    for (auto _ : state) {
        sim::ScopedSimBus bus;
        auto cable = bus->addCable();
        auto fpga = std::make_shared<sim::FpgaModel>();
        cable->setTarget(fpga);
        bus->setRecordData(false);
        util::ConsoleCapture quiet;
        assp_mode::JTAG j;
        j.open_device();
        // Set only after the device is open; the statistics, clock and TCK baselines follow, so
        // the figures cover the load alone.
        bus->setLatency(sim::LatencyModel{});
        bus->resetStats();
        const double t0 = bus->now();
        const uint64_t c0 = cable->tckCount();
        j.fast_program(file);
        double slept = 0;
        for (const auto &e : bus->log())
            if (e.kind == sim::BusEvent::Kind::Sleep)
                slept += e.seconds;
        // The pauses are taken out because 1.1 s on top of 8.4 s would alone exceed the 3% margin
        // checked below.
        const double modelled = bus->now() - t0 - slept;
        const double wire = imageBits() * TCK_NS * 1e-9;
        const double kib = static_cast<double>(IMAGE_BYTES) / 1024;
        const auto &s = bus->stats();
        state.counters["transfers_per_KiB"] = static_cast<double>(s.outs + s.ins) / kib;
        state.counters["out_bytes_per_KiB"] = static_cast<double>(s.outBytes) / kib;
        state.counters["clocks_over_bits"] = static_cast<double>(cable->tckCount() - c0) / imageBits();
        state.counters["modelled_s"] = modelled;
        state.counters["pauses_s"] = slept;
        state.counters["wire_s"] = wire;
        state.counters["modelled_over_wire"] = modelled / wire;
        // Arrival is checked first, since timing figures mean little for an incomplete image. The
        // size expected is the padded one, 1,400,064 bytes.
        if (fpga->sramImage().size() * 8 != static_cast<size_t>(imageBits()) || !fpga->violations().empty())
            state.SkipWithError("the model did not receive the image cleanly");
        else if (modelled / wire > 1.03 || static_cast<double>(cable->tckCount() - c0) / imageBits() > 1.01)
            state.SkipWithError("modelled time or clocks above their targets");
    }
}
BENCHMARK(BM_FastProgramModelled)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
