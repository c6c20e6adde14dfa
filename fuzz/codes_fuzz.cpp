// Feeds arbitrary text to the integer reader and every conversion. Each may
// only succeed or throw util::ValueError; successful results must agree with
// each other. Any other exception or a broken invariant aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "codes/base_transform.h"
#include "codes/instructions.h"
#include "common/errors.h"

namespace bt = base_transform;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// Turns a refusal into nullopt so that results can be compared. Any other exception passes through
// and ends the run.
template <class F>
std::optional<std::string> attempt(F f) {
    try {
        return f();
    } catch (const util::ValueError &) {
        return std::nullopt;
    }
}

// Zero in any width becomes the empty text, the same form dec2bin gives for zero.
std::string_view stripZeros(std::string_view s) {
    while (!s.empty() && s.front() == '0') s.remove_prefix(1);
    return s;
}

bool allOf(std::string_view s, std::string_view set) { return s.find_first_not_of(set) == s.npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    for (int radix : {2, 10, 16}) {
        try {
            bt::ReadInteger r = bt::readInteger(text, radix);
            // The reader may drop characters but never add any, and success means at least one
            // digit.
            require(!r.digits.empty() && r.digits.size() <= text.size());
        } catch (const util::ValueError &) {
        }
    }

    auto b2d = attempt([&] { return bt::bin2dec(text); });
    auto b2h = attempt([&] { return bt::bin2hex(text); });
    if (b2h) {
        // Whatever bin2hex accepts, bin2dec must accept too, and without a minus sign.
        require(b2d.has_value() && b2d->front() != '-');
        require(allOf(*b2h, "0123456789ABCDEF") && b2h->size() >= size / 4);
        // Compares by value, since the two routes may differ in leading zeros.
        require(bt::hex2dec(*b2h) == *b2d);
    }

    auto h2d = attempt([&] { return bt::hex2dec(text); });
    auto h2b = attempt([&] { return bt::hex2bin(text); });
    if (h2b) {
        require(h2d.has_value() && h2d->front() != '-');
        // Each hexadecimal digit gives exactly four bits with leading zeros kept: "0F" becomes
        // "00001111".
        require(allOf(*h2b, "01") && h2b->size() == 4 * size);
        require(bt::bin2dec(*h2b) == *h2d);
        require(instructions::JTAG::binaryInst(text) == *h2b);
    }

    auto d2b = attempt([&] { return bt::dec2bin(text); });
    auto d2h = attempt([&] { return bt::dec2hex(text); });
    // Both decimal conversions must accept the same inputs, which makes reading d2h below valid
    // once d2b is set.
    require(d2b.has_value() == d2h.has_value());
    if (d2b) {
        // The binary form carries no leading zero and no sign.
        require(d2b->empty() || d2b->front() == '1');
        require(stripZeros(bt::hex2bin(*d2h)) == *d2b);
        // Zero comes back from dec2bin as empty text, so "0" takes its place for the comparison.
        require(bt::bin2dec(d2b->empty() ? "0" : *d2b) == bt::hex2dec(*d2h));
    }
    return 0;
}
