#pragma once
// The form in which images travel from the file readers to the engines: one
// entry per byte, each entry's text two upper-case hexadecimal digits, padded
// with "FF" to whole pages of 256.
//
// Entries are kept as bytes. Entries whose text is not the two-digit form of
// a byte keep their exact text beside the bytes, so text(i) always gives what
// the entry says while the engines read plain bytes: a one-digit entry (the
// tail of an odd ".fs" data line, which a file of short lines has on every
// line) as one bit of a bitmap, any other (unchecked text of an ".ini"
// firmware line, an entry a caller set in lower case) in a sorted side table
// of eight bytes an entry.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bitstream {

class HexByteList {
public:
    static constexpr std::size_t PAGE_SIZE = 256;

    HexByteList() = default;
    // Every byte becomes its two-digit entry.
    explicit HexByteList(std::vector<std::uint8_t> bytes);
    // Entries given as texts, each stored as setText would (tests, callers).
    static HexByteList fromTexts(const std::vector<std::string> &texts);

    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    // Whole pages of 256 entries; a tail shorter than a page is not counted.
    std::size_t pageCount() const noexcept { return bytes_.size() / PAGE_SIZE; }

    // The entry's text. util::IndexError beyond the end.
    std::string text(std::size_t i) const;
    // All entries as texts (slow; for tests and small lists).
    std::vector<std::string> texts() const;

    // Whether the entry reads as a base-16 number (one or two hexadecimal
    // digits, either case).
    bool isNumber(std::size_t i) const;
    // The entry read as a base-16 number: 0..255, or 0..15 for a one-digit
    // entry. util::ValueError when its text is not a number.
    unsigned value(std::size_t i) const;
    // Entries first..first+count-1 as byte values. util::IndexError when the
    // range runs past the end, util::ValueError when an entry in it is not a
    // number.
    std::span<const std::uint8_t> values(std::size_t first, std::size_t count) const;
    // Page k (entries 256k..256k+255) as byte values, checked like values().
    std::span<const std::uint8_t> page(std::size_t k) const { return values(k * PAGE_SIZE, PAGE_SIZE); }
    // Every entry as a byte value; util::ValueError when any is not a number.
    std::span<const std::uint8_t> allValues() const { return values(0, size()); }

    // The raw byte array, one byte per entry. An entry that is not a number
    // holds 0 here; check allNumbers() (or use values()) before trusting it.
    const std::vector<std::uint8_t> &bytes() const noexcept { return bytes_; }
    // True when every entry is the two-digit upper-case text of its byte.
    bool allCanonical() const noexcept { return special_.empty() && oneDigitCount_ == 0; }
    // True when every entry reads as a base-16 number.
    bool allNumbers() const noexcept { return nonNumbers_ == 0; }
    // Number of entries whose text is not the plain two-digit form.
    std::size_t specialCount() const noexcept { return special_.size() + oneDigitCount_; }

    void reserve(std::size_t n) { bytes_.reserve(n); }
    void push_back(std::uint8_t b) { bytes_.push_back(b); }
    void append(std::span<const std::uint8_t> bs) { bytes_.insert(bytes_.end(), bs.begin(), bs.end()); }
    // Appends n entries and returns their bytes for the caller to fill.
    std::span<std::uint8_t> extend(std::size_t n);
    // Appends an entry given as text of one or two characters, kept exactly.
    // util::ValueError for the empty text or more than two characters.
    void appendText(std::string_view text);
    // Replaces entry i (util::IndexError beyond the end).
    void set(std::size_t i, std::uint8_t b);
    void setText(std::size_t i, std::string_view text);
    // Keeps the first n entries (n not above size()).
    void truncate(std::size_t n);
    // Appends "FF" entries up to the next multiple of 256; an empty list and a
    // list of whole pages stay as they are.
    void padToPage();

    bool operator==(const HexByteList &other) const;

private:
    struct Special {
        std::uint64_t index : 47;
        std::uint64_t twoChars : 1;
        std::uint64_t first : 8;
        std::uint64_t second : 8;
        std::string text() const;
        bool number() const;
        bool operator==(const Special &) const = default;
    };
    const Special *findSpecial(std::size_t i) const;
    std::vector<Special>::iterator specialAt(std::size_t i);
    bool oneDigit(std::size_t i) const noexcept {
        return i / 64 < oneDigit_.size() && (oneDigit_[i / 64] >> (i % 64) & 1);
    }
    void markOneDigit(std::size_t i, bool on);
    void putText(std::size_t i, std::string_view text, bool appended);
    void checkIndex(std::size_t i) const;

    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint64_t> oneDigit_;  // bit i: entry i is the one-digit text of its value
    std::size_t oneDigitCount_ = 0;
    std::vector<Special> special_;  // sorted by index
    std::size_t nonNumbers_ = 0;
};

// Prints the entries as texts, for test failure messages.
std::ostream &operator<<(std::ostream &os, const HexByteList &list);

}  // namespace bitstream
