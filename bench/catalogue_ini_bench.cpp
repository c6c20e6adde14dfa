// The INI reader on many sections, as an SPI flash list of that size is
// read: parse, then every key of every section looked up. Time grows in
// proportion to the sections (100,000 in well under a second).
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
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_IniSections)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
