#include "codes/base_transform.h"

#include <gmpxx.h>

#include <algorithm>
#include <cstddef>

#include "common/errors.h"
#include "common/hex.h"
#include "common/quoting.h"

namespace base_transform {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Value of a digit character in any base up to 16; 16 for anything else.
int digitValue(char c) {
    const int d = util::hexDigit(c);
    return d < 0 ? 16 : d;
}

[[noreturn]] void rejectText(std::string_view text, int radix) {
    throw util::ValueError(util::quoted(text) + " is not a valid integer in base " + std::to_string(radix));
}

// The conversions into binary or hexadecimal digits divide until the value is
// 0, which a negative value never reaches.
[[noreturn]] void rejectNegative(const std::string &value, const char *function) {
    throw util::ValueError(value + " is negative; " + function + " converts values of 0 and above only");
}

std::string_view withoutLeadingZeros(std::string_view digits) {
    std::size_t i = 0;
    while (i < digits.size() && digits[i] == '0') ++i;
    return digits.substr(i);
}

// Significant digits (no leading zeros; empty for 0) of a text read in `radix`.
struct Magnitude {
    bool negative;
    std::string_view digits;
};

Magnitude magnitude(std::string_view text, int radix) {
    ReadInteger r = readInteger(text, radix);
    std::string_view digits = withoutLeadingZeros(r.digits);
    // "-0" is zero, not a negative number.
    return {r.negative && !digits.empty(), digits};
}

std::uint64_t smallValue(std::string_view digits, int radix) {
    std::uint64_t v = 0;
    for (char c : digits) v = v * static_cast<unsigned>(radix) + static_cast<unsigned>(digitValue(c));
    return v;
}

// Digits of v in base 2 or 16 from the table, most significant first; empty for 0.
std::string smallDigits(std::uint64_t v, unsigned radix) {
    char buf[64];
    std::size_t n = 0;
    while (v != 0) {
        buf[n++] = base[v % radix][0];
        v /= radix;
    }
    std::reverse(buf, buf + n);
    return std::string(buf, n);
}

// Decimal text of a magnitude given in base 2 or 16.
std::string toDecimal(const Magnitude &m, int radix, std::size_t fastDigits) {
    if (m.digits.empty()) return "0";
    std::string sign = m.negative ? "-" : "";
    if (m.digits.size() <= fastDigits) return sign + std::to_string(smallValue(m.digits, radix));
    mpz_class v;
    v.set_str(std::string(m.digits), radix);  // digits already checked
    return sign + v.get_str(10);
}

// Digits in base 2 or 16 (upper case) of a non-negative decimal magnitude.
std::string fromDecimal(std::string_view digits, int radix) {
    if (digits.size() <= 19) return smallDigits(smallValue(digits, 10), static_cast<unsigned>(radix));
    mpz_class v;
    v.set_str(std::string(digits), 10);
    return v.get_str(-radix);  // negative base: upper-case letters
}

}  // namespace

void init() {}

ReadInteger readInteger(std::string_view text, int radix) {
    if (radix != 2 && radix != 10 && radix != 16)
        throw util::ValueError("unsupported base " + std::to_string(radix));
    std::size_t i = 0, end = text.size();
    while (i < end && isBlank(text[i])) ++i;
    while (end > i && isBlank(text[end - 1])) --end;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (radix != 10 && end - i >= 2 && text[i] == '0') {
        char p = text[i + 1];
        if ((radix == 2 && (p == 'b' || p == 'B')) || (radix == 16 && (p == 'x' || p == 'X'))) i += 2;
    }
    if (i == end) rejectText(text, radix);
    for (std::size_t j = i; j < end; ++j)
        if (digitValue(text[j]) >= radix) rejectText(text, radix);
    return {negative, text.substr(i, end - i)};
}

std::string bin2dec(std::string_view string_num) {
    return toDecimal(magnitude(string_num, 2), 2, 64);
}

std::string hex2dec(std::string_view string_num) {
    return toDecimal(magnitude(string_num, 16), 16, 16);
}

std::string dec2bin(std::string_view string_num) {
    Magnitude m = magnitude(string_num, 10);
    if (m.negative) rejectNegative(util::quoted(string_num), "dec2bin");
    if (m.digits.empty()) return "";
    return fromDecimal(m.digits, 2);
}

std::string dec2hex(std::string_view string_num) {
    Magnitude m = magnitude(string_num, 10);
    if (m.negative) rejectNegative(util::quoted(string_num), "dec2hex");
    if (m.digits.empty()) return "0";
    return fromDecimal(m.digits, 16);
}

std::string dec2bin(long long value) {
    if (value < 0) rejectNegative(std::to_string(value), "dec2bin");
    return smallDigits(static_cast<std::uint64_t>(value), 2);
}

std::string dec2bin(unsigned long long value) { return smallDigits(value, 2); }

std::string dec2hex(long long value) {
    if (value < 0) rejectNegative(std::to_string(value), "dec2hex");
    return dec2hex(static_cast<unsigned long long>(value));
}

std::string dec2hex(unsigned long long value) {
    return value == 0 ? std::string("0") : smallDigits(value, 16);
}

std::string hex2bin(std::string_view string_num) {
    Magnitude m = magnitude(string_num, 16);
    if (m.negative) rejectNegative(util::quoted(string_num), "hex2bin");
    // n hexadecimal digits never need more than 4n bits, and the significant
    // digits are at most as many as the characters passed: the width always fits.
    std::string out(4 * string_num.size(), '0');
    std::size_t pos = out.size() - 4 * m.digits.size();
    for (char c : m.digits) {
        int v = digitValue(c);
        out[pos++] = (v & 8) ? '1' : '0';
        out[pos++] = (v & 4) ? '1' : '0';
        out[pos++] = (v & 2) ? '1' : '0';
        out[pos++] = (v & 1) ? '1' : '0';
    }
    return out;
}

std::string bin2hex(std::string_view string_num) {
    Magnitude m = magnitude(string_num, 2);
    if (m.negative) rejectNegative(util::quoted(string_num), "bin2hex");
    const std::size_t bits = m.digits.size();
    const std::size_t significant = bits == 0 ? 1 : (bits + 3) / 4;  // "0" for zero
    std::string out(std::max(string_num.size() / 4, significant), '0');
    // Group the bits by four from the least significant end.
    std::size_t o = out.size();
    std::size_t b = bits;
    while (b > 0) {
        std::size_t from = b >= 4 ? b - 4 : 0;
        unsigned v = 0;
        for (std::size_t k = from; k < b; ++k) v = (v << 1) | static_cast<unsigned>(m.digits[k] - '0');
        out[--o] = base[v][0];
        b = from;
    }
    return out;
}

}  // namespace base_transform
