#include "files/fs_data.h"

#include "codes/base_transform.h"
#include "common/hex.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace bitstream::detail {

namespace {

// Packs n groups of eight bit characters from p into n bytes, first character
// most significant. Returns false when any character is not "0" or "1" (the
// bytes written are then meaningless).
bool packBytes(const char *p, std::size_t n, std::uint8_t *out) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ZEROS = 0x3030303030303030ULL;
        constexpr std::uint64_t LOW_BITS = 0x0101010101010101ULL;
        // Byte i of the word (character i) holds its bit in bit 0; the
        // multiply moves bit 8i to bit 63 - i, with no carries between terms.
        constexpr std::uint64_t GATHER = 0x8040201008040201ULL;
        std::uint64_t bad = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint64_t v;
            std::memcpy(&v, p + 8 * i, 8);
            v ^= ZEROS;
            bad |= v & ~LOW_BITS;
            out[i] = static_cast<std::uint8_t>((v * GATHER) >> 56);
        }
        return bad == 0;
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            unsigned b = 0;
            for (int k = 0; k < 8; ++k) {
                const char c = p[8 * i + k];
                if (c != '0' && c != '1')
                    return false;
                b = b * 2 + static_cast<unsigned>(c - '0');
            }
            out[i] = static_cast<std::uint8_t>(b);
        }
        return true;
    }
}

// Value of `count` bit characters at p, or -1 when one is not a bit.
int bitsValue(const char *p, std::size_t count) {
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (p[i] != '0' && p[i] != '1')
            return -1;
        v = v * 2 + (p[i] - '0');
    }
    return v;
}

// Anything that is not a plain run of bits: the conversion decides (it reads
// a sign or a 0b prefix, and throws util::ValueError for what is no number).
void appendConverted(std::string_view line, HexByteList &out) {
    const std::string hex = base_transform::bin2hex(line);
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out.appendText(std::string_view(hex).substr(i, 2));
}

}  // namespace

void appendDataLine(std::string_view line, HexByteList &out) {
    const std::size_t length = line.size();
    const std::size_t quads = length / 4;  // hexadecimal digits of the filled text
    const std::size_t lead = length % 4;   // bits before the first group of four

    if (quads == 0) {
        // Width 0: the value's own digit, "0" for zero.
        const int v = bitsValue(line.data(), length);
        if (v < 0 || length == 0)
            return appendConverted(line, out);
        out.appendText(std::string_view(&util::HEX_UPPER[v], 1));
        return;
    }

    const int leadValue = bitsValue(line.data(), lead);
    if (leadValue < 0)
        return appendConverted(line, out);

    const std::size_t before = out.size();
    std::size_t pos = lead;
    std::size_t nibbles = quads;
    if (leadValue != 0) {
        // The leading bits give one more digit; it pairs with the first group.
        const int rest = bitsValue(line.data() + lead, 4);
        if (rest < 0)
            return appendConverted(line, out);
        out.push_back(static_cast<std::uint8_t>(leadValue * 16 + rest));
        pos += 4;
        --nibbles;
    }
    const std::size_t whole = nibbles / 2;
    auto dst = out.extend(whole);
    if (!packBytes(line.data() + pos, whole, dst.data())) {
        out.truncate(before);
        return appendConverted(line, out);
    }
    pos += whole * 8;
    if (nibbles % 2) {
        const int v = bitsValue(line.data() + pos, 4);
        if (v < 0) {
            out.truncate(before);
            return appendConverted(line, out);
        }
        out.appendText(std::string_view(&util::HEX_UPPER[v], 1));
    }
}

std::size_t dataLineEntries(std::string_view line) {
    const bool plain = std::all_of(line.begin(), line.end(), [](char c) { return c == '0' || c == '1'; });
    if (!plain || line.empty())
        return (base_transform::bin2hex(line).size() + 1) / 2;
    const std::size_t quads = line.size() / 4;
    if (quads == 0)
        return 1;
    // The leading bits give a digit of their own only when one of them is set.
    const bool leadDigit = line.substr(0, line.size() % 4).find('1') != std::string_view::npos;
    return (quads + (leadDigit ? 1 : 0) + 1) / 2;
}

}  // namespace bitstream::detail
