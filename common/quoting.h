#pragma once
// Outside text (file names, lines of a file) shown inside a message.
#include <cstddef>
#include <string>
#include <string_view>

namespace util {

// How much of a line or value a message shows, and of a file name.
inline constexpr std::size_t QUOTE_TEXT = 64;
inline constexpr std::size_t QUOTE_PATH = 512;

// The text between single quotes, safe to print: control bytes, NUL, DEL,
// the C1 controls (U+0080 to U+009F), characters that show nothing or move
// the text around them (a byte-order mark, zero-width spaces, direction
// marks and overrides, line and paragraph separators) and bytes that are
// not valid UTF-8 become escapes (\n, \t, \r, \0, \xNN for each byte).
// Text longer than `limit` bytes is cut, on a character boundary, with
// "..." and its full length behind the closing quote:
// 'abc...' (70000 bytes).
std::string quoted(std::string_view text, std::size_t limit = QUOTE_TEXT);

// Length of the valid UTF-8 sequence of two to four bytes starting at p[0]
// (p has n bytes), or 0: no overlong forms, no surrogates, nothing above
// U+10FFFF.
std::size_t utf8Length(const unsigned char *p, std::size_t n);

// A file name as messages show it: escaped as above; one longer than
// QUOTE_PATH bytes keeps its first and last QUOTE_PATH / 2 bytes:
// '/home/...build/image.fs' (5000 bytes).
std::string quotedPath(std::string_view path);

}  // namespace util
