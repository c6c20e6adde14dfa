// The file readers on full-size inputs: a 12 MB ".fs" bitstream (data lines
// of 5,536 bits, CRLF line ends), a 16 MB ".bin" and a full user-flash data
// file. Besides time, each reader reports the peak of heap bytes it held
// beyond the file itself, per image byte, counted by the operator new below.
#include <benchmark/benchmark.h>

#include "files/bitstream.h"
#include "files/file_io.h"
#include "common/textlines.h"

#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

// ---------------------------------------------------------------- counting
namespace {
std::atomic<long long> g_current{0};
std::atomic<long long> g_peak{0};
constexpr std::size_t HEADER = 16;  // keeps the block's size, and alignment

void *countedAlloc(std::size_t n) {
    void *raw = std::malloc(n + HEADER);
    if (!raw)
        throw std::bad_alloc();
    *static_cast<std::size_t *>(raw) = n;
    const long long now = g_current.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char *>(raw) + HEADER;
}

void countedFree(void *p) noexcept {
    if (!p)
        return;
    char *raw = static_cast<char *>(p) - HEADER;
    g_current.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t *>(raw)));
    std::free(raw);
}
}  // namespace

void *operator new(std::size_t n) { return countedAlloc(n); }
void *operator new[](std::size_t n) { return countedAlloc(n); }
void operator delete(void *p) noexcept { countedFree(p); }
void operator delete[](void *p) noexcept { countedFree(p); }
void operator delete(void *p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void *p, std::size_t) noexcept { countedFree(p); }

namespace {

// Peak heap bytes held during f, above what was held before it.
template <typename F>
long long peakDuring(F &&f) {
    const long long base = g_current.load();
    g_peak.store(base);
    f();
    return g_peak.load() - base;
}

// ---------------------------------------------------------------- fixtures
struct Fixtures {
    QTemporaryDir dir;
    std::string fs, bin, userflash;
    long long fsSize = 0, binSize = 0, ufSize = 0;

    Fixtures() {
        bitstream::init();
        std::mt19937 rng(42);
        fs = dir.filePath("design.fs").toStdString();
        {
            std::string text =
                "//Orvex bitstream\r\n//ORVEX Version: V1.9.8.03\r\n//Device-package: SQ5KS-4C-QN48\r\n"
                "//SecureMode: OFF\r\n";
            const std::size_t target = 12u << 20;
            std::string line(5536, '0');
            while (text.size() < target) {
                for (char &c : line)
                    c = static_cast<char>('0' + (rng() & 1));
                text += line;
                text += "\r\n";
            }
            fsSize = static_cast<long long>(text.size());
            bitstream::detail::saveFile(fs, text);
        }
        bin = dir.filePath("design.bin").toStdString();
        {
            std::string bytes(16u << 20, '\0');
            for (char &c : bytes)
                c = static_cast<char>(rng());
            binSize = static_cast<long long>(bytes.size());
            bitstream::detail::saveFile(bin, bytes);
        }
        userflash = dir.filePath("userflash.txt").toStdString();
        {
            // The largest user flash in the catalogue: SQ5K-9, 304 pages.
            std::string text = "//File Format: hex\r\n//Device-package: SQ5K-9-BG256\r\n";
            char buf[64];
            for (int x = 0; x < 304; ++x)
                for (int y = 0; y < 64; ++y) {
                    std::snprintf(buf, sizeof buf, "[%X:%X] %08X\r\n", x, y, static_cast<unsigned>(rng()));
                    text += buf;
                }
            ufSize = static_cast<long long>(text.size());
            bitstream::detail::saveFile(userflash, text);
        }
    }
};

Fixtures &fixtures() {
    static Fixtures f;
    return f;
}

void report(benchmark::State &state, long long fileSize, std::size_t imageSize, long long peak) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * fileSize);
    state.counters["image_bytes"] = static_cast<double>(imageSize);
    state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["extra_per_image_byte"] =
        imageSize ? static_cast<double>(peak - fileSize) / static_cast<double>(imageSize) : 0.0;
}

// The baseline: the file's bytes read into memory with plain stdio.
// The plain read of a file's bytes, against which the readers are measured.
void BM_ReadFileBytes(benchmark::State &state, bool fs) {
    auto &fx = fixtures();
    const std::string &path = fs ? fx.fs : fx.bin;
    for (auto _ : state) {
        std::string buf = util::readFile(path);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (fs ? fx.fsSize : fx.binSize));
}
BENCHMARK_CAPTURE(BM_ReadFileBytes, fs, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadFileBytes, bin, false)->Unit(benchmark::kMillisecond);

// For a ".bin" the image is the file's own bytes: nothing beyond the file is
// expected.
void BM_Contents(benchmark::State &state, bool fs) {
    auto &fx = fixtures();
    const std::string &path = fs ? fx.fs : fx.bin;
    std::size_t image = 0;
    long long peak = 0;
    for (auto _ : state) {
        peak = peakDuring([&] {
            bitstream::HexByteList l = bitstream::FsFile::contents(path);
            image = l.size();
            benchmark::DoNotOptimize(l.bytes().data());
        });
    }
    report(state, fs ? fx.fsSize : fx.binSize, image, peak);
}
BENCHMARK_CAPTURE(BM_Contents, fs, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Contents, bin, false)->Unit(benchmark::kMillisecond);

void BM_UserFlashContents(benchmark::State &state) {
    auto &fx = fixtures();
    std::size_t pages = 0;
    for (auto _ : state) {
        bitstream::UserFlashFile f(fx.userflash);
        pages = f.contents().size();
        benchmark::DoNotOptimize(f.ubuf.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * fx.ufSize);
    state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_UserFlashContents)->Unit(benchmark::kMillisecond);

}  // namespace
