#pragma once
// The list of SPI flash chips, read once at start-up from "data/spi/spi.ini":
// one section per chip, keys missing from a section taken from the DEFAULT
// section and failing that from built-in defaults. Every value stays the text
// the file gives; nothing is converted or checked.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sq {

// One chip: thirteen texts, fixed once built, read by name or position.
struct ExFlash {
    static constexpr char type_name[] = "ExFlash";
    static constexpr std::size_t FIELD_COUNT = 13;

    const std::string vendor;
    const std::string device;
    const std::string idcode;
    const std::string size;               // decimal digits
    const std::string cmd_bulk_erase;     // INI key chip_erase
    const std::string cmd_write_enable;   // write_en
    const std::string cmd_write_disable;  // write_dis
    const std::string cmd_page_program;   // page_program
    const std::string cmd_read_id;        // read_id
    const std::string cmd_read_status;    // read_status
    const std::string cmd_read_data;      // read
    const std::string cmd_block_erase;    // block_erase_32k
    const std::string cmd_sector_erase;   // sector_erase

    // Builds a record from its fields in field order.
    static ExFlash fromFields(std::array<std::string, FIELD_COUNT> fields);
    // Field by position (0 = vendor); util::IndexError past the last.
    const std::string &operator[](std::size_t i) const;
    // Field by name (an ExFlash_cells name); util::KeyError for another.
    const std::string &field(std::string_view name) const;
    // `size` in bytes when it is decimal digits only and not 0; nullopt for
    // any other text (the list never checks its values).
    std::optional<uint64_t> sizeBytes() const;

    bool operator==(const ExFlash &) const = default;
};

// Chip name (the section name as written) -> record, in file order.
class ExFlashList {
public:
    using Entry = std::pair<const std::string, ExFlash>;
    using const_iterator = std::vector<Entry>::const_iterator;
    ExFlashList() = default;

    // The record stored under exactly `name` (case included), or nullptr.
    const ExFlash *find(std::string_view name) const;
    // The first chip in list order whose `idcode` is `jedecId`, hex digits
    // compared in either case, or nullptr.
    const Entry *findByIdcode(std::string_view jedecId) const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.cbegin(); }
    const_iterator end() const { return entries_.cend(); }
    void add(std::string name, ExFlash record) { entries_.emplace_back(std::move(name), std::move(record)); }

private:
    std::vector<Entry> entries_;
};

// Holder of the list; used through its static members only.
class ExFlashes {
public:
    // "Electrical characteristics of the device (fixed information)".
    static constexpr char description[] = "设备电气特性（硬信息）";

    // The field names of ExFlash, in field order.
    static constexpr std::array<std::string_view, ExFlash::FIELD_COUNT> ExFlash_cells = {
        "vendor",          "device",           "idcode",         "size",        "cmd_bulk_erase",
        "cmd_write_enable", "cmd_write_disable", "cmd_page_program", "cmd_read_id", "cmd_read_status",
        "cmd_read_data",   "cmd_block_erase",  "cmd_sector_erase"};

    // The INI key that fills each field, and its built-in default.
    struct Key {
        std::string_view option;
        std::string_view default_value;
    };
    static constexpr std::array<Key, ExFlash::FIELD_COUNT> keys = {{{"vendor", "Generic"},
                                                                    {"device", "000000"},
                                                                    {"idcode", "000000"},
                                                                    {"size", "65532"},
                                                                    {"chip_erase", "C7"},
                                                                    {"write_en", "06"},
                                                                    {"write_dis", "04"},
                                                                    {"page_program", "02"},
                                                                    {"read_id", "9F"},
                                                                    {"read_status", "05"},
                                                                    {"read", "03"},
                                                                    {"block_erase_32k", "1B"},
                                                                    {"sector_erase", "20"}}};

    // The list file, relative to the working directory (the program's).
    static constexpr char spi_db[] = "data/spi/spi.ini";

    // Builds the list from spi_db once; later calls do nothing. Nothing at the
    // path (a dangling link included) leaves the list empty; a file that
    // cannot be opened (a symlink loop, no access), is not a regular file (a
    // directory too) or passes 256 KiB throws util::IOError and a malformed
    // file util::ValueError, leaving it unbuilt.
    static void load();
    // The list (built by load() on first use).
    static const ExFlashList &exFlashes();
    // The chip stored under exactly `name`, or nullptr.
    static const ExFlash *get(std::string_view name);

    // The list that the file at `path` gives, by the same rules as load().
    static ExFlashList readList(const std::string &path);
};

// A live view of the names of a list, in list order.
class ExFlashNames {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string *;
        using reference = const std::string &;
        iterator() = default;
        explicit iterator(ExFlashList::const_iterator it) : it_(it) {}
        reference operator*() const { return it_->first; }
        pointer operator->() const { return &it_->first; }
        iterator &operator++() {
            ++it_;
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++it_;
            return old;
        }
        bool operator==(const iterator &) const = default;

    private:
        ExFlashList::const_iterator it_;
    };
    explicit ExFlashNames(const ExFlashList &list) : list_(&list) {}
    iterator begin() const { return iterator(list_->begin()); }
    iterator end() const { return iterator(list_->end()); }
    std::size_t size() const { return list_->size(); }
    bool empty() const { return list_->empty(); }

private:
    const ExFlashList *list_;
};

// The chip names in list order: a view of the keys of ExFlashes::exFlashes().
inline ExFlashNames spiFlashes() { return ExFlashNames(ExFlashes::exFlashes()); }

}  // namespace sq
