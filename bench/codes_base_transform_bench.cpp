// The file readers convert every bitstream data line (5,536 bits on the
// larger devices) with bin2hex, and the JTAG code expands hex with hex2bin.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "codes/base_transform.h"

namespace {

std::string randomBits(std::size_t n) {
    std::mt19937 rng(1);
    std::string s(n, '0');
    for (char &c : s) c = static_cast<char>('0' + (rng() & 1));
    return s;
}

void BM_bin2hex(benchmark::State &state) {
    const std::string line = randomBits(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(base_transform::bin2hex(line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
    state.SetItemsProcessed(state.iterations());  // lines
}
BENCHMARK(BM_bin2hex)->Arg(5536)->Arg(1 << 20);

void BM_hex2bin(benchmark::State &state) {
    const std::string hex = base_transform::bin2hex(randomBits(static_cast<std::size_t>(state.range(0)) * 4));
    for (auto _ : state) benchmark::DoNotOptimize(base_transform::hex2bin(hex));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(hex.size()));
}
BENCHMARK(BM_hex2bin)->Arg(1384);

// Decimal output of a data line goes through GMP; shown for comparison.
void BM_bin2dec(benchmark::State &state) {
    const std::string line = randomBits(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(base_transform::bin2dec(line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_bin2dec)->Arg(5536);

}  // namespace
