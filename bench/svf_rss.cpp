// The memory of playing the 50 MB SVF file, in a process that holds only the
// library and the sink backend: its peak RSS, and how much of it came while
// the file was played. (The Google Benchmark process carries more of its own.)
#include "sim/sink.h"
#include "svf/svf_player.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace {
double peakRssMB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}
}  // namespace

int main() {
    const std::string path = SVF_BENCH_FILE;  // svf_bench writes it
    if (!std::filesystem::exists(path)) {
        std::printf("svf_rss: %s is missing; run svf_bench first\n", path.c_str());
        return 0;
    }
    sim::ScopedSinkBus sink;
    assp_mode::SvfPlayer player;
    player.open_device();
    const double before = peakRssMB();
    const auto t0 = std::chrono::steady_clock::now();
    player.play(path);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("svf_rss: played %.1f MB in %.2f s; peak RSS %.2f MB, %.2f MB of it while playing\n",
                static_cast<double>(std::filesystem::file_size(path)) / 1e6, s, peakRssMB(), peakRssMB() - before);
    return 0;
}
