#pragma once
// Hexadecimal digits of bytes, shared by every module that shows or reads
// byte values as text.
#include <cstdint>
#include <string>

namespace util {

inline constexpr char HEX_UPPER[] = "0123456789ABCDEF";

// Value of a hexadecimal digit of either case, or -1.
constexpr int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Appends the byte as two upper-case hexadecimal digits.
inline void appendHexByte(std::string &out, uint8_t byte) {
    out += HEX_UPPER[byte >> 4];
    out += HEX_UPPER[byte & 15];
}

}  // namespace util
