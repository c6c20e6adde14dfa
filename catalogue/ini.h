#pragma once
// A small INI reader with a DEFAULT section, for the catalogue's data files.
//
// Dialect:
// - "[name]" opens a section; the name is what stands between the brackets,
//   kept as written (case and blanks). "[DEFAULT]" (exactly) is the defaults
//   section: a key missing from a section is looked up there. DEFAULT may
//   appear more than once; any other section name only once.
// - "key = value" or "key: value" (the first "=" or ":" splits); blanks
//   around key and value are dropped; key names match regardless of ASCII
//   letter case; an empty value is a value.
// - A line indented deeper than its key continues the value (joined by a
//   line feed). A blank line ends a value.
// - Lines whose first non-blank character is "#" or ";" are comments; there
//   are no comments behind a value.
// - Values are kept exactly as written: no "%" or other substitution.
// - A key twice in one section, a key before any section, or a line that is
//   none of the above is an error (util::ValueError naming file and line).
// Lines end at LF, CRLF or CR; a UTF-8 byte-order mark at the start is
// ignored; text is kept as bytes.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sq {

class IniReader {
public:
    static constexpr char DEFAULT_SECTION[] = "DEFAULT";

    IniReader() = default;

    // Reads the file at `path`. A missing file is skipped and false
    // returned; one that cannot be opened, is not a regular file (a
    // directory, FIFO, device or socket) or passes 256 KiB throws
    // util::IOError; a file that is read but malformed throws
    // util::ValueError.
    bool read(const std::string &path);
    // Reads INI text; `source` names it in error messages.
    void readString(std::string_view text, std::string_view source = "<string>");

    // The section names in file order, DEFAULT left out.
    std::vector<std::string> sections() const;
    bool hasSection(std::string_view section) const;
    // Whether `option` is present for `section`: in the section itself or in
    // DEFAULT. With section "DEFAULT", in DEFAULT only. False for a section
    // that does not exist.
    bool hasOption(std::string_view section, std::string_view option) const;
    // The value for `section` by the same rule, or absent.
    std::optional<std::string> get(std::string_view section, std::string_view option) const;

private:
    // Keys in file order (lower case) with their values, and (for more than
    // a few keys) an index by key, so that reading stays linear however many
    // keys and sections there are.
    struct Options {
        std::vector<std::pair<std::string, std::string>> items;
        std::unordered_map<std::string, std::size_t> index;
        const std::string *find(const std::string &key) const;
        std::string &add(std::string key, std::string value);
    };
    struct Section {
        std::string name;
        Options options;
    };
    const Section *findSection(std::string_view name) const;

    Options defaults_;
    std::vector<Section> sections_;
    std::unordered_map<std::string, std::size_t> sectionIndex_;
};

}  // namespace sq
