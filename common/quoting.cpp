#include "common/quoting.h"

#include "common/hex.h"

namespace util {

std::size_t utf8Length(const unsigned char *p, std::size_t n) {
    // Read before n is looked at, so n must be at least 1. Lead bytes 0xC0 and 0xC1 are refused
    // because they could only start overlong forms.
    const unsigned c = p[0];
    std::size_t len;
    unsigned cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (n < len)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

namespace {
// Characters that show nothing, or move or break the text around them: the
// byte-order mark (zero-width no-break space), zero-width spaces and joiners,
// direction marks and overrides, line and paragraph separators.
bool invisible(const unsigned char *p, std::size_t len) {
    if (len != 3)
        return false;
    const unsigned cp = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

// Appends `text` escaped, up to `limit` bytes of it and never part of a
// character; returns how many bytes it took.
std::size_t appendEscaped(std::string &out, std::string_view text, std::size_t limit) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        std::size_t len = 1;
        if (c >= 0x80)
            len = utf8Length(p + i, n - i);
        if (i + (len ? len : 1) > limit)
            break;
        // U+0080 to U+009F are control characters (CSI, NEL, ...): escaped
        // byte by byte like the C0 ones.
        const bool c1 = len == 2 && c == 0xC2 && p[i + 1] < 0xA0;
        if (c1 || invisible(p + i, len)) {
            for (std::size_t k = 0; k < len; ++k) {
                out += "\\x";
                appendHexByte(out, p[i + k]);
            }
        } else if (len > 1) {
            out.append(text.substr(i, len));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == 0) {
            out += "\\0";
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            appendHexByte(out, c);
        } else {
            out += static_cast<char>(c);
        }
        i += len ? len : 1;
    }
    return i;
}

std::string lengthNote(std::size_t n) { return "' (" + std::to_string(n) + " bytes)"; }

}  // namespace

std::string quoted(std::string_view text, std::size_t limit) {
    std::string out(1, '\'');
    if (appendEscaped(out, text, limit) == text.size())
        return out += '\'';
    return out += "..." + lengthNote(text.size());
}

std::string quotedPath(std::string_view path) {
    if (path.size() <= QUOTE_PATH)
        return quoted(path, QUOTE_PATH);
    // Both ends of a long name tell most: where it lies and which file it is.
    const std::size_t half = QUOTE_PATH / 2;
    std::string out(1, '\'');
    appendEscaped(out, path, half);
    std::size_t from = path.size() - half;
    for (int k = 0; k < 3 && (static_cast<unsigned char>(path[from]) & 0xC0) == 0x80; ++k)
        ++from;  // start the tail on a character
    out += "...";
    appendEscaped(out, path.substr(from), half);
    return out += lengthNote(path.size());
}

}  // namespace util
