#pragma once
// Text file helpers: lines end at LF, CRLF or a lone CR; stripping removes
// ASCII white space; text written gets the platform line end.
#include "common/file_access.h"  // readFile, for the readers of text files

#include <string>
#include <string_view>
#include <vector>

namespace util {

// The one line end used for every text file the system writes.
#ifdef _WIN32
inline constexpr std::string_view LINE_END = "\r\n";
#else
inline constexpr std::string_view LINE_END = "\n";
#endif

// Splits text into lines without their line ends. A final line end does not
// make an empty last line.
std::vector<std::string_view> splitLines(std::string_view text);

// Removes leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view strip(std::string_view s);

}  // namespace util
