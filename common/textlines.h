#pragma once
// Text file helpers: lines end at LF, CRLF or a lone CR; stripping removes
// ASCII white space; text written gets the platform line end.
#include "common/file_access.h"  // readFile, for the readers of text files

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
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

// One pass over the lines of a text, ending at LF, CRLF or a lone CR, with
// the same lines splitLines gives but without building a vector. A
// callback that returns bool stops the pass by returning false.
template <typename F>
void forEachLine(std::string_view text, F &&f) {
    auto call = [&f](std::string_view line) -> bool {
        if constexpr (std::is_same_v<decltype(f(line)), bool>)
            return f(line);
        else {
            f(line);
            return true;
        }
    };
    const char *p = text.data();
    const char *end = p + text.size();
    const char *nl = p;  // next line feed at or after p (cached: lone-CR files stay linear)
    while (p < end) {
        if (nl < p || (nl < end && *nl != '\n')) {
            nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!nl)
                nl = end;
        }
        const char *cr = static_cast<const char *>(std::memchr(p, '\r', static_cast<std::size_t>(nl - p)));
        if (cr) {
            if (!call(std::string_view(p, static_cast<std::size_t>(cr - p))))
                return;
            p = (cr + 1 < end && cr[1] == '\n') ? cr + 2 : cr + 1;
        } else {
            if (!call(std::string_view(p, static_cast<std::size_t>(nl - p))))
                return;
            if (nl == end)
                break;
            p = nl + 1;
        }
    }
}

// Removes leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view strip(std::string_view s);

}  // namespace util
