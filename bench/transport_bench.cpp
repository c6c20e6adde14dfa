// The transport's hot paths against the simulated cable: queuing a 1 MiB
// command stream, sending it (the cable parses and clocks every bit), and
// 256-byte reads in mode 4 (the bridge's page reads).
#include "transport/assp_mode.h"
#include "common/console.h"
#include "sim/sim.h"

#include <benchmark/benchmark.h>

namespace {

using assp_mode::Bytes;

constexpr size_t STREAM_BYTES = 1 << 20;

// 1 MiB of 7D FF + 256 data bytes, the shape of an SRAM image load.
std::vector<Bytes> pages() {
    // The total includes the two command bytes of each page, and the loop stops at the first page
    // that reaches the target. At 258 bytes a page that is 4065 pages, or 1,048,770 bytes,
    // slightly over 1 MiB.
    std::vector<Bytes> out;
    size_t total = 0;
    uint8_t v = 0;
    while (total < STREAM_BYTES) {
        // The 0xFF announces 256 data bytes, so the loop below must push exactly that many. The
        // counter v wraps from 255 to 0, which gives each page the values 0 to 255.
        Bytes p = {assp_mode::SHIFT_BYTES_MSB_CMD, 0xFF};
        for (int i = 0; i < 256; ++i)
            p.push_back(v++);
        total += p.size();
        out.push_back(std::move(p));
    }
    return out;
}

// Throughput is computed from this sum, not from STREAM_BYTES, because the stream overshoots that
// target.
size_t streamSize(const std::vector<Bytes> &ps) {
    size_t n = 0;
    for (const auto &p : ps)
        n += p.size();
    return n;
}

void BM_QueueCommandStream(benchmark::State &state) {
    const auto ps = pages();
    assp_mode::Buffer b;
    for (auto _ : state) {
        // Without this the queue would grow by another stream in each iteration.
        b.clear();
        for (const auto &p : ps)
            b.append(p);
        benchmark::DoNotOptimize(b.bytes().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * streamSize(ps)));
}
BENCHMARK(BM_QueueCommandStream)->Unit(benchmark::kMillisecond);

void BM_SendCommandStream(benchmark::State &state) {
    const auto ps = pages();
    sim::ScopedSimBus s;
    s->setRecordData(false);
    auto cable = s->addCable();
    util::ConsoleCapture quiet;
    assp_mode::LibUSB usb;
    usb.open_device();
    // The data must lie between these two sequences to be clocked as one data-register scan.
    const Bytes enter = {0x5B, 0x02, 0x01}, leave = {0x5B, 0x00, 0x01, 0x5B, 0x01, 0x01};
    for (auto _ : state) {
        // One data-register scan: into Shift-DR, 1 MiB of data, out again.
        usb.send_buffer.append(enter);
        for (const auto &p : ps)
            usb.send_buffer.append(p);
        usb.send_buffer.append(leave);
        usb._write();
        // The transcript and log would otherwise grow with each stream; clearing them is simulator
        // upkeep, so it is kept out of the timing.
        state.PauseTiming();
        cable->clearTranscript();
        s->clearLog();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * streamSize(ps)));
    // The count runs over all iterations, and kIsRate divides it by the benchmark's measured time.
    state.counters["clocks/s"] = benchmark::Counter(static_cast<double>(cable->tckCount()), benchmark::Counter::kIsRate);
    if (!cable->errors().empty())
        state.SkipWithError("the cable reported protocol errors");
}
BENCHMARK(BM_SendCommandStream)->Unit(benchmark::kMillisecond);

void BM_Read256Mode4(benchmark::State &state) {
    sim::ScopedSimBus s;
    s->setRecordData(false);
    auto cable = s->addCable();
    util::ConsoleCapture quiet;
    assp_mode::LibUSB usb;
    usb.open_device();
    // One batch serves 1024 reads of 256 bytes, so the timer is rarely paused.
    const Bytes batch(256 * 1024, 0x5A);
    size_t n = 0;
    for (auto _ : state) {
        // Refilling before fewer than 256 bytes remain means that a read always finds its full
        // length waiting.
        if (cable->waitingBytes() < 256) {
            state.PauseTiming();
            cable->queueReadback(batch);
            cable->clearTranscript();
            s->clearLog();
            state.ResumeTiming();
        }
        auto r = usb._read(256, 4);
        benchmark::DoNotOptimize(r.data().data());
        ++n;
    }
    state.SetBytesProcessed(static_cast<int64_t>(n * 256));
}
BENCHMARK(BM_Read256Mode4)->Unit(benchmark::kMicrosecond);

}  // namespace
