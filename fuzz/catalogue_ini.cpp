// Feeds arbitrary text to the INI reader. It may only succeed or throw
// util::ValueError; what it read must answer consistently.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "catalogue/ini.h"
#include "catalogue/spi_flash.h"
#include "common/errors.h"

namespace {
void require(bool ok) {
    if (!ok)
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    sq::IniReader r;
    try {
        r.readString(text, "fuzz.ini");
    } catch (const util::ValueError &) {
        require(r.sections().empty());  // a failed read keeps nothing
        return 0;
    }
    std::set<std::string> seen;
    for (const std::string &sec : r.sections()) {
        require(sec != sq::IniReader::DEFAULT_SECTION);
        require(seen.insert(sec).second);
        require(r.hasSection(sec));
        // The SPI flash list's value rule over every key it reads.
        for (const auto &key : sq::ExFlashes::keys) {
            auto own = r.get(sec, key.option);
            auto def = r.get(sq::IniReader::DEFAULT_SECTION, key.option);
            require(r.hasOption(sec, key.option) == own.has_value());
            if (def)
                require(own.has_value());
        }
    }
    return 0;
}
