// Programming and verifying an embedded-flash image of 896 rows (224 KiB):
//  - on the simulator with the USB latency model: transfers and bytes per
//    KiB, the modelled time, and the wire limit of the clocks each phase
//    sends (750 ns a clock at TCK 1.333 MHz);
//  - on the sink backend: the library's own CPU time, as a share of the
//    modelled time of the same phase.
// Programming is the flow's row loop (prefix transfer, then the row);
// verifying is its comparison, one round trip per flash word.
#include "common/console.h"
#include "sim/embedded_flash.h"
#include "files/hex_byte_list.h"
#include "jtag/jtag.h"
#include "sim/sim.h"
#include "sim/sink.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using assp_mode::Bytes;

constexpr size_t ROWS = 896;
constexpr double KIB = ROWS * 256 / 1024.0;
constexpr double CLOCK_S = 750e-9;

Bytes image() {
    Bytes b(ROWS * 256);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

void programRows(assp_mode::JTAG &j, const Bytes &img) {
    for (size_t r = 0; r < ROWS; ++r) {
        j.send_buffer.extend(assp_mode::EF_ROW_PREFIX_SEQ.data(), assp_mode::EF_ROW_PREFIX_SEQ.size());
        j._write();
        j.jtag_ef_prog_one_X(std::span<const uint8_t>(img).subspan(r * 256, 256), static_cast<int64_t>(r));
    }
}

enum class Phase { Program, Verify };

// What one phase costs on the simulator with the latency model.
struct Modelled {
    double seconds = 0, wireSeconds = 0;
    size_t transfers = 0;
    uint64_t bytes = 0;
    bool clean = false;
};

Modelled runModelled(Phase phase) {
    const Bytes img = image();
    sim::ScopedSimBus s;
    s->setRecordData(false);
    auto cable = s->addCable();
    auto fpga = std::make_shared<sim::FpgaModel>();
    sim::EmbeddedFlashConfig cfg;
    cfg.initial = 0xFF;
    auto flash = sim::EmbeddedFlash::attach(*fpga, cfg);
    cable->setTarget(fpga);
    util::ConsoleCapture quiet;
    assp_mode::JTAG j;
    j.open_device();
    if (phase == Phase::Verify)
        flash->load(0, img);
    s->setLatency(sim::LatencyModel{});
    s->resetStats();
    const double t0 = s->now();
    const uint64_t c0 = cable->tckCount();
    bool ok = true;
    if (phase == Phase::Program)
        programRows(j, img);
    else
        ok = j.jtag_ef_verify(bitstream::HexByteList(img));
    Modelled m;
    m.seconds = std::max(s->now(), s->clock().cableDoneAt()) - t0;
    m.wireSeconds = static_cast<double>(cable->tckCount() - c0) * CLOCK_S;
    m.transfers = s->stats().outs + s->stats().ins;
    m.bytes = s->stats().outBytes + s->stats().inBytes;
    m.clean = ok && cable->errors().empty() && fpga->violations().empty() &&
              (phase == Phase::Verify || flash->rows(0, ROWS) == img);
    return m;
}

const Modelled &modelled(Phase phase) {
    static const Modelled program = runModelled(Phase::Program);
    static const Modelled verify = runModelled(Phase::Verify);
    return phase == Phase::Program ? program : verify;
}

void BM_EfModelled(benchmark::State &state, Phase phase) {
    Modelled m;
    for (auto _ : state)
        m = runModelled(phase);
    if (!m.clean)
        state.SkipWithError("the flash model saw a violation or the image did not arrive");
    state.counters["transfers/KiB"] = static_cast<double>(m.transfers) / KIB;
    state.counters["bytes/KiB"] = static_cast<double>(m.bytes) / KIB;
    state.counters["modelled_s"] = m.seconds;
    state.counters["wire_limit_s"] = m.wireSeconds;
    state.counters["modelled/wire"] = m.seconds / m.wireSeconds;
}
BENCHMARK_CAPTURE(BM_EfModelled, Program896Rows, Phase::Program)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_EfModelled, Verify896Rows, Phase::Verify)->Unit(benchmark::kMillisecond)->Iterations(1);

// The library alone: the sink answers reads with zeros, so the image
// verified there is all zeros (the comparison does the same work).
void BM_EfHostCpu(benchmark::State &state, Phase phase) {
    const double modelledSeconds = modelled(phase).seconds;
    const Bytes img = phase == Phase::Program ? image() : Bytes(ROWS * 256, 0);
    const bitstream::HexByteList list(img);
    sim::ScopedSinkBus sink;
    util::ConsoleCapture quiet;
    assp_mode::JTAG j;
    j.open_device();
    double total = 0;
    bool ok = true;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (phase == Phase::Program)
            programRows(j, img);
        else
            ok = j.jtag_ef_verify(list) && ok;
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    if (!ok)
        state.SkipWithError("verify on the sink failed");
    const double perRun = total / static_cast<double>(state.iterations());
    state.counters["modelled_s"] = modelledSeconds;
    state.counters["cpu_%_of_modelled"] = 100.0 * perRun / modelledSeconds;
    if (perRun > 0.01 * modelledSeconds)
        state.SkipWithError("host CPU above 1% of the modelled time");
}
BENCHMARK_CAPTURE(BM_EfHostCpu, Program896Rows, Phase::Program)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EfHostCpu, Verify896Rows, Phase::Verify)->Unit(benchmark::kMillisecond);

}  // namespace
