#include "catalogue/spi_flash.h"

#include "common/errors.h"
#include "catalogue/ini.h"
#include "common/quoting.h"

#include <algorithm>
#include <charconv>

namespace sq {

namespace {

ExFlashList &theList() {
    static ExFlashList list;
    return list;
}
bool g_loaded = false;

}  // namespace

// The members are const, so all of them must be given here at once, in declaration order.
ExFlash ExFlash::fromFields(std::array<std::string, FIELD_COUNT> f) {
    return ExFlash{std::move(f[0]), std::move(f[1]), std::move(f[2]),  std::move(f[3]),  std::move(f[4]),
                   std::move(f[5]), std::move(f[6]), std::move(f[7]),  std::move(f[8]),  std::move(f[9]),
                   std::move(f[10]), std::move(f[11]), std::move(f[12])};
}

const std::string &ExFlash::operator[](std::size_t i) const {
    const std::string *fields[FIELD_COUNT] = {&vendor,           &device,          &idcode,           &size,
                                              &cmd_bulk_erase,   &cmd_write_enable, &cmd_write_disable,
                                              &cmd_page_program, &cmd_read_id,      &cmd_read_status,
                                              &cmd_read_data,    &cmd_block_erase,  &cmd_sector_erase};
    if (i >= FIELD_COUNT)
        throw util::IndexError("ExFlash index out of range: " + std::to_string(i));
    return *fields[i];
}

const std::string &ExFlash::field(std::string_view name) const {
    for (std::size_t i = 0; i < FIELD_COUNT; ++i)
        if (ExFlashes::ExFlash_cells[i] == name)
            return (*this)[i];
    throw util::KeyError("ExFlash has no field " + util::quoted(name));
}

std::optional<uint64_t> ExFlash::sizeBytes() const {
    uint64_t n = 0;
    const char *end = size.data() + size.size();
    const auto r = std::from_chars(size.data(), end, n);
    if (r.ec != std::errc() || r.ptr != end || n == 0)
        return std::nullopt;
    return n;
}

// Scans in file order, so the first of two equal names wins.
const ExFlash *ExFlashList::find(std::string_view name) const {
    for (const auto &[key, record] : entries_)
        if (key == name)
            return &record;
    return nullptr;
}

const ExFlashList::Entry *ExFlashList::findByIdcode(std::string_view jedecId) const {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const Entry &e : entries_) {
        const std::string &id = e.second.idcode;
        if (id.size() == jedecId.size() &&
            std::equal(id.begin(), id.end(), jedecId.begin(), [&](char a, char b) { return lower(a) == lower(b); }))
            return &e;
    }
    return nullptr;
}

ExFlashList ExFlashes::readList(const std::string &path) {
    ExFlashList list;
    // Only a missing file leaves the list empty; one that is there but
    // cannot be read (a symlink loop, no access) is an error.
    IniReader cf;
    if (!cf.read(path))
        return list;
    for (const std::string &sec : cf.sections()) {
        // The section's own value, else DEFAULT's, else the built-in default.
        auto cf_get = [&](std::string_view option, std::string_view default_value) {
            return cf.get(sec, option).value_or(std::string(default_value));
        };
        std::array<std::string, ExFlash::FIELD_COUNT> fields;
        for (std::size_t i = 0; i < ExFlash::FIELD_COUNT; ++i)
            fields[i] = cf_get(keys[i].option, keys[i].default_value);
        list.add(sec, ExFlash::fromFields(std::move(fields)));
    }
    return list;
}

void ExFlashes::load() {
    if (g_loaded)
        return;
    theList() = readList(spi_db);
    // Set only after the read succeeds: if readList throws, the list stays empty and the next call
    // tries again.
    g_loaded = true;
}

const ExFlashList &ExFlashes::exFlashes() {
    load();
    return theList();
}

const ExFlash *ExFlashes::get(std::string_view name) { return exFlashes().find(name); }

}  // namespace sq
