#include "files/hex_byte_list.h"

#include "common/errors.h"
#include "common/hex.h"
#include "common/quoting.h"

#include <algorithm>
#include <bit>
#include <ostream>

namespace bitstream {

using util::HEX_UPPER;
using util::hexDigit;

HexByteList::HexByteList(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

HexByteList HexByteList::fromTexts(const std::vector<std::string> &texts) {
    HexByteList out;
    out.reserve(texts.size());
    for (const auto &t : texts)
        out.appendText(t);
    return out;
}

void HexByteList::checkIndex(std::size_t i) const {
    if (i >= bytes_.size())
        throw util::IndexError("list index out of range");
}

std::string HexByteList::Special::text() const {
    std::string t(1, static_cast<char>(first));
    if (twoChars)
        t.push_back(static_cast<char>(second));
    return t;
}

bool HexByteList::Special::number() const {
    return hexDigit(static_cast<char>(first)) >= 0 && (!twoChars || hexDigit(static_cast<char>(second)) >= 0);
}

std::vector<HexByteList::Special>::iterator HexByteList::specialAt(std::size_t i) {
    return std::lower_bound(special_.begin(), special_.end(), i,
                            [](const Special &s, std::size_t idx) { return s.index < idx; });
}

// The pointer leads into special_ and is good only until that vector changes.
const HexByteList::Special *HexByteList::findSpecial(std::size_t i) const {
    if (special_.empty())
        return nullptr;
    auto it = std::lower_bound(special_.begin(), special_.end(), i,
                               [](const Special &s, std::size_t idx) { return s.index < idx; });
    return (it != special_.end() && it->index == i) ? &*it : nullptr;
}

void HexByteList::markOneDigit(std::size_t i, bool on) {
    if (on == oneDigit(i))
        return;
    if (on && i / 64 >= oneDigit_.size())
        oneDigit_.resize(i / 64 + 1);
    oneDigit_[i / 64] ^= std::uint64_t(1) << (i % 64);
    oneDigitCount_ += on ? 1 : std::size_t(-1);
}

std::string HexByteList::text(std::size_t i) const {
    checkIndex(i);
    const std::uint8_t b = bytes_[i];
    if (oneDigit(i))
        return std::string(1, HEX_UPPER[b]);
    if (const Special *s = findSpecial(i))
        return s->text();
    return std::string{HEX_UPPER[b >> 4], HEX_UPPER[b & 15]};
}

std::vector<std::string> HexByteList::texts() const {
    std::vector<std::string> out;
    out.reserve(bytes_.size());
    for (std::size_t i = 0; i < bytes_.size(); ++i)
        out.push_back(text(i));
    return out;
}

bool HexByteList::isNumber(std::size_t i) const {
    checkIndex(i);
    const Special *s = findSpecial(i);
    return !s || s->number();
}

unsigned HexByteList::value(std::size_t i) const {
    checkIndex(i);
    if (const Special *s = findSpecial(i); s && !s->number())
        throw util::ValueError("invalid literal for int() with base 16: " + util::quoted(s->text()));
    return bytes_[i];
}

std::span<const std::uint8_t> HexByteList::values(std::size_t first, std::size_t count) const {
    if (first > bytes_.size() || count > bytes_.size() - first)
        throw util::IndexError("list index out of range");
    if (nonNumbers_ != 0) {
        auto it = std::lower_bound(special_.begin(), special_.end(), first,
                                   [](const Special &s, std::size_t idx) { return s.index < idx; });
        for (; it != special_.end() && it->index < first + count; ++it)
            if (!it->number())
                throw util::ValueError("invalid literal for int() with base 16: " + util::quoted(it->text()));
    }
    return std::span<const std::uint8_t>(bytes_.data() + first, count);
}

// The new entries are zero until the caller fills them. The span is invalid once the list grows
// again.
std::span<std::uint8_t> HexByteList::extend(std::size_t n) {
    const std::size_t old = bytes_.size();
    bytes_.resize(old + n);
    return std::span<std::uint8_t>(bytes_.data() + old, n);
}

void HexByteList::putText(std::size_t i, std::string_view t, bool appended) {
    if (t.empty() || t.size() > 2)
        throw util::ValueError("a hex byte list entry holds one or two characters, not " + util::quoted(t));
    int hi = hexDigit(t[0]);
    int lo = t.size() == 2 ? hexDigit(t[1]) : 0;
    const bool number = hi >= 0 && lo >= 0;
    std::uint8_t value = 0;
    if (number)
        value = static_cast<std::uint8_t>(t.size() == 2 ? hi * 16 + lo : hi);
    const bool canonical = number && t.size() == 2 && t[0] == HEX_UPPER[hi] && t[1] == HEX_UPPER[lo];
    const bool digit = number && t.size() == 1 && t[0] == HEX_UPPER[hi];

    if (appended)
        bytes_.push_back(value);
    else
        bytes_[i] = value;

    markOneDigit(i, digit);
    auto it = specialAt(i);
    const bool present = it != special_.end() && it->index == i;
    if (present && !it->number())
        --nonNumbers_;
    if (canonical || digit) {
        if (present)
            special_.erase(it);
        return;
    }
    Special s{i, t.size() == 2, static_cast<unsigned char>(t[0]), t.size() == 2 ? static_cast<unsigned char>(t[1]) : 0u};
    if (!number)
        ++nonNumbers_;
    if (present)
        *it = s;
    else
        special_.insert(it, s);
}

void HexByteList::appendText(std::string_view t) { putText(bytes_.size(), t, true); }

void HexByteList::setText(std::size_t i, std::string_view t) {
    checkIndex(i);
    putText(i, t, false);
}

// Goes through putText so that an earlier special text at i is removed with its count.
void HexByteList::set(std::size_t i, std::uint8_t b) {
    checkIndex(i);
    const std::string t{HEX_UPPER[b >> 4], HEX_UPPER[b & 15]};
    putText(i, t, false);
}

void HexByteList::truncate(std::size_t n) {
    if (n >= bytes_.size())
        return;
    bytes_.resize(n);
    auto it = specialAt(n);
    for (auto j = it; j != special_.end(); ++j)
        if (!j->number())
            --nonNumbers_;
    special_.erase(it, special_.end());
    // The bits of the entries dropped.
    for (std::size_t w = n / 64; w < oneDigit_.size(); ++w) {
        const std::uint64_t keep = w == n / 64 ? (std::uint64_t(1) << (n % 64)) - 1 : 0;
        oneDigitCount_ -= static_cast<std::size_t>(std::popcount(oneDigit_[w] & ~keep));
        oneDigit_[w] &= keep;
    }
}

// An exact multiple of the page, an empty list included, gains nothing.
void HexByteList::padToPage() {
    const std::size_t rest = bytes_.size() % PAGE_SIZE;
    if (rest != 0)
        bytes_.resize(bytes_.size() + (PAGE_SIZE - rest), 0xFF);
}

bool HexByteList::operator==(const HexByteList &other) const {
    if (bytes_ != other.bytes_ || special_ != other.special_ || oneDigitCount_ != other.oneDigitCount_)
        return false;
    // The bitmaps may differ in length by words of zeros.
    const std::size_t words = std::max(oneDigit_.size(), other.oneDigit_.size());
    for (std::size_t w = 0; w < words; ++w)
        if ((w < oneDigit_.size() ? oneDigit_[w] : 0) != (w < other.oneDigit_.size() ? other.oneDigit_[w] : 0))
            return false;
    return true;
}

std::ostream &operator<<(std::ostream &os, const HexByteList &list) {
    os << '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i)
            os << ", ";
        // Lists of 65 to 80 entries are still printed in full.
        if (i == 64 && list.size() > 80) {
            os << "... (" << list.size() << " entries)";
            break;
        }
        os << list.text(i);
    }
    return os << ']';
}

}  // namespace bitstream
