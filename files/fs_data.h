#pragma once
// The ".fs" data-line rule (internal; tests and benchmarks use it directly).
#include "files/hex_byte_list.h"

#include <cstddef>
#include <string_view>

namespace bitstream::detail {

// Converts one stripped data line by the data-line rule and appends its
// entries: the line read as one base-2 number, written in hexadecimal filled
// to length/4 digits, cut into pairs from the start (an odd last digit is an
// entry of its own). Plain runs of "0" and "1" take a fast path that packs
// eight characters at a time; anything else goes through
// base_transform::bin2hex, which throws util::ValueError for what is not a
// base-2 number.
void appendDataLine(std::string_view line, HexByteList &out);

// How many entries appendDataLine appends for the line, without making
// them; util::ValueError where it would throw.
std::size_t dataLineEntries(std::string_view line);

// A stripped ".fs" line that begins with "//".
inline bool isCommentLine(std::string_view stripped) { return stripped.substr(0, 2) == "//"; }

// A stripped ".fs" line that is neither blank nor a comment.
inline bool isDataLine(std::string_view stripped) { return !stripped.empty() && !isCommentLine(stripped); }

}  // namespace bitstream::detail
