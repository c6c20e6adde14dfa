/*
 * Parses INI text line by line into sections and answers lookups that fall back to the defaults.
 * read() loads a file and passes its text to readString(), which works on copies of the stored
 * sections and puts them in place at the end. Repeated calls therefore add to what was read
 * before, and a section name repeated from an earlier text is refused too. The maps hold positions
 * instead of pointers, so they stay right when the vectors grow or are copied.
 */
#include "catalogue/ini.h"

#include "common/errors.h"
#include "common/file_access.h"
#include "common/quoting.h"
#include "common/textlines.h"


namespace sq {

namespace {

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Counts characters, not columns: a tab adds one, just as a space does.
size_t indentOf(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    return i;
}

[[noreturn]] void fail(std::string_view source, size_t lineNo, std::string_view what, std::string_view line) {
    throw util::ValueError(std::string(source) + ", line " + std::to_string(lineNo) + ": " + std::string(what) +
                           ": " + util::quoted(line, 80));
}

}  // namespace

const std::string *IniReader::Options::find(const std::string &key) const {
    if (index.empty()) {
        for (const auto &[k, v] : items)
            if (k == key)
                return &v;
        return nullptr;
    }
    auto it = index.find(key);
    return it == index.end() ? nullptr : &items[it->second].second;
}

// The key must not be present yet, which readString() checks with find(); for a repeated key the
// index would keep the old position. The index is either empty or covers every item. The first 16
// keys are just appended; key 17 finds 16 items, so those are indexed at 0 to 15 and the new one
// at 16.
std::string &IniReader::Options::add(std::string key, std::string value) {
    // A few keys are scanned; past that the index keeps lookups constant.
    constexpr std::size_t SCANNED = 16;
    if (!index.empty()) {
        index.emplace(key, items.size());
    } else if (items.size() + 1 > SCANNED) {
        for (std::size_t i = 0; i < items.size(); ++i)
            index.emplace(items[i].first, i);
        index.emplace(key, items.size());
    }
    // The append comes last because it moves from key, which the index has to copy first.
    items.emplace_back(std::move(key), std::move(value));
    return items.back().second;
}

const IniReader::Section *IniReader::findSection(std::string_view name) const {
    auto it = sectionIndex_.find(std::string(name));
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

bool IniReader::read(const std::string &path) {
    std::string text;
    try {
        text = util::guardMemory(path, [&] { return util::readFile(path, util::MAX_SMALL_FILE); });
    } catch (const util::FileError &e) {
        // A missing file is skipped; one that is there but cannot be read
        // as a file is refused.
        if (e.kind == util::FileError::Kind::Missing)
            return false;
        throw;
    }
    util::guardMemory(path, [&] { readString(text, util::quotedPath(path)); });
    return true;
}

void IniReader::readString(std::string_view text, std::string_view source) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);

    // Parse into a copy first, so a malformed text leaves the reader as it was.
    Options defaults = defaults_;
    std::vector<Section> sections = sections_;
    std::unordered_map<std::string, std::size_t> sectionIndex = sectionIndex_;
    Options *current = nullptr;  // re-taken at every header line
    std::string currentName;
    std::string *value = nullptr;  // the value a continuation line extends
    size_t valueIndent = 0;

    size_t lineNo = 0;
    util::forEachLine(text, [&](std::string_view raw) {
        ++lineNo;
        std::string_view line = util::strip(raw);
        if (line.empty()) {
            value = nullptr;
            return;
        }
        // Tested before the continuation rule and without touching value, so a comment between two
        // continuation lines neither joins the value nor ends it.
        if (line[0] == '#' || line[0] == ';')
            return;
        size_t indent = indentOf(raw);
        // Tested before headers and keys, so deeper text such as "  [x]" or "  a=b" joins the open
        // value. After "k = 1" at indent 0, a line "  2" makes the value 1, a line feed and 2.
        if (value && indent > valueIndent) {
            *value += '\n';
            *value += line;
            return;
        }
        value = nullptr;

        if (line[0] == '[') {
            if (line.back() != ']' || line.size() < 3)
                fail(source, lineNo, "bad section header", raw);
            std::string name(line.substr(1, line.size() - 2));
            if (name == DEFAULT_SECTION) {
                current = &defaults;
            } else {
                if (!sectionIndex.emplace(name, sections.size()).second)
                    fail(source, lineNo, "section " + util::quoted(name) + " already exists", raw);
                sections.push_back(Section{name, {}});
                current = &sections.back().options;
            }
            currentName = name;
            return;
        }

        size_t split = line.find_first_of("=:");
        if (split == std::string_view::npos)
            fail(source, lineNo, "not a key and value", raw);
        std::string key = lowerAscii(util::strip(line.substr(0, split)));
        if (key.empty())
            fail(source, lineNo, "empty key", raw);
        if (!current)
            fail(source, lineNo, "key before any section header", raw);
        // The key is already lower case, so "Key" and "key" clash. A second DEFAULT header returns
        // to the same Options, so repeats across both blocks are caught as well.
        if (current->find(key))
            fail(source, lineNo, "key " + util::quoted(key) + " already set in section " + util::quoted(currentName),
                 raw);
        // Valid until the next header or key line, both of which reset it.
        value = &current->add(key, std::string(util::strip(line.substr(split + 1))));
        valueIndent = indent;
    });
    // Reached only when no line failed, since fail() throws out of the loop.
    defaults_ = std::move(defaults);
    sections_ = std::move(sections);
    sectionIndex_ = std::move(sectionIndex);
}

std::vector<std::string> IniReader::sections() const {
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const Section &s : sections_)
        names.push_back(s.name);
    return names;
}

bool IniReader::hasSection(std::string_view section) const { return findSection(section) != nullptr; }

bool IniReader::hasOption(std::string_view section, std::string_view option) const {
    return get(section, option).has_value();
}

std::optional<std::string> IniReader::get(std::string_view section, std::string_view option) const {
    const std::string key = lowerAscii(option);
    // DEFAULT has no entry in sectionIndex_, so it skips findSection() and goes straight to
    // defaults_. Any other section has to exist, or the defaults are not consulted at all.
    if (section != DEFAULT_SECTION) {
        const Section *s = findSection(section);
        if (!s)
            return std::nullopt;
        if (const std::string *v = s->options.find(key))
            return *v;
    }
    if (const std::string *v = defaults_.find(key))
        return *v;
    return std::nullopt;
}

}  // namespace sq
