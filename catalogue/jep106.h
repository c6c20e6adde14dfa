#pragma once
// Manufacturer names from the JEDEC JEP106 list, for the ID codes of other
// makers' JTAG devices. An IEEE 1149.1 ID code carries its maker in its low 12
// bits: bit 0 is 1, bits 1-7 the 7-bit JEP106 identity (the published code
// without its parity bit), bits 8-11 the number of continuation codes, that is
// the bank less one (modulo 16).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jep106 {

// The name of manufacturer `id` (7 bits) in `bank` (1 to 16), or absent when
// the list here does not hold it.
std::optional<std::string_view> manufacturerName(int bank, int id);

// The manufacturer of a whole ID code. Never fails: a code the list does not
// hold gives "Unknown manufacturer (bank N, id 0xNN)".
std::string jep106_manufacturer(std::uint64_t idcode);

}  // namespace jep106
