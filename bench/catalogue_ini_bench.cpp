// The INI reader on many sections, as an SPI flash list of that size is
// read: parse, then every key of every section looked up. The work per
// section is the same at every size, so the figure to read is the time per
// section; it still rises with the size as the sections outgrow the caches,
// which a complexity fit would take for a higher power of N.
#include <benchmark/benchmark.h>

#include "catalogue/ini.h"

#include <string>

namespace {

std::string iniText(int sections) {
    std::string text = "[DEFAULT]\nsize = 4194304\nread = 0B\n";
    for (int i = 0; i < sections; ++i)
        text += "[Chip " + std::to_string(i) + "]\nvendor = Acme\nread_id = 0x9F\n";
    return text;
}

void BM_IniSections(benchmark::State &state) {
    const std::string text = iniText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        sq::IniReader r;
        r.readString(text);
        std::size_t found = 0;
        for (const std::string &s : r.sections())
            for (const char *key : {"vendor", "read_id", "size", "absent"})
                found += r.get(s, key).has_value();
        benchmark::DoNotOptimize(found);
    }
    state.counters["time/section"] = benchmark::Counter(
        static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IniSections)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
