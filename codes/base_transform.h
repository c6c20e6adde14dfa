#pragma once
// Whole numbers converted between texts of binary, decimal and hexadecimal
// digits. Values are exact at any length: the binary/hexadecimal pair works
// digit by digit in linear time (bitstream data lines are thousands of bits
// long), decimal conversions of long texts go through GMP.
//
// Every text argument is read by readInteger() first; a text it rejects makes
// the conversion throw util::ValueError, and no partial result is returned.
#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace base_transform {

// The digit table: index = digit value. Output digits come from here, which is
// why hexadecimal output is always upper case.
inline constexpr std::array<std::string_view, 16> base = {
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F"};

// Nothing to build at run time (the table above is constant); kept so the
// library start-up can initialise every module in its fixed order. Idempotent.
void init();

// An integer text as the reader accepted it: the sign and the digits with any
// leading white space, sign, prefix and trailing white space removed. `digits`
// views into the argument and may keep leading zeros; it is never empty.
struct ReadInteger {
    bool negative = false;
    std::string_view digits;
};

// Reads `text` as an integer in `radix` (2, 10 or 16). Accepted, in order:
// optional ASCII white space; optional "+" or "-"; for base 2 an optional
// "0b"/"0B", for base 16 an optional "0x"/"0X"; one or more digits of the base
// (hexadecimal letters in either case); optional white space. Anything else,
// the empty text and blanks only included, throws util::ValueError.
ReadInteger readInteger(std::string_view text, int radix);

// Base 2 / base 16 text to decimal digits, "-" in front when negative.
std::string bin2dec(std::string_view string_num);
std::string hex2dec(std::string_view string_num);

// Decimal text or integer to binary digits, most significant first, no leading
// zeros; 0 gives the empty text. A negative value throws util::ValueError.
std::string dec2bin(std::string_view string_num);
// Decimal text or integer to upper-case hexadecimal digits, no prefix, no
// leading zeros; 0 gives "0". A negative value throws util::ValueError.
std::string dec2hex(std::string_view string_num);

// Hexadecimal text (either case) to binary digits, zero-filled on the left to
// four times the length of the argument as passed (blanks, sign and prefix
// count). A negative value throws util::ValueError.
std::string hex2bin(std::string_view string_num);
// Binary text to upper-case hexadecimal digits, zero-filled on the left to the
// argument's length / 4 (rounded down) and never cut: "0000001" gives "1",
// "11111" gives "1F". A negative value throws util::ValueError.
std::string bin2hex(std::string_view string_num);

std::string dec2bin(long long value);
std::string dec2bin(unsigned long long value);
std::string dec2hex(long long value);
std::string dec2hex(unsigned long long value);

// Any other integer type goes to the overloads above (keeps dec2hex(255) and
// dec2hex(std::size_t{...}) unambiguous). bool is not a number here.
template <std::integral T>
    requires(!std::same_as<T, bool>)
std::string dec2bin(T value) {
    if constexpr (std::signed_integral<T>)
        return dec2bin(static_cast<long long>(value));
    else
        return dec2bin(static_cast<unsigned long long>(value));
}
template <std::integral T>
    requires(!std::same_as<T, bool>)
std::string dec2hex(T value) {
    if constexpr (std::signed_integral<T>)
        return dec2hex(static_cast<long long>(value));
    else
        return dec2hex(static_cast<unsigned long long>(value));
}

}  // namespace base_transform
