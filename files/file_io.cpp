#include "files/file_io.h"

#include "common/errors.h"
#include "common/hex.h"

#include "common/quoting.h"

#include <algorithm>

namespace bitstream::detail {

std::string mergedName(const std::string &source, std::string_view ext, std::string_view suffix) {
    if (!endsWith(source, ext))
        throw util::ValueError(util::quotedPath(source) + " does not end in \"" + std::string(ext) +
                               "\"; cannot name the merged file");
    return source.substr(0, source.size() - ext.size()) + std::string(suffix);
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    // Bytes outside A to Z, those of UTF-8 sequences included, pass through whatever the locale.
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string asciiUpper(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string hexText(const std::uint8_t *bytes, std::size_t count) {
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i)
        util::appendHexByte(out, bytes[i]);
    return out;
}

std::vector<std::uint8_t> readRange(const util::InputFile &file, std::uint64_t offset, std::size_t count) {
    std::vector<std::uint8_t> buf;
    if (offset >= file.size())
        return buf;
    // The early return keeps this subtraction from wrapping. The first resize cuts the count to
    // what the file holds (offset 24, count 8 in a 30-byte file gives 6), the second to what was
    // really read, so callers must check the size.
    buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, file.size() - offset)));
    buf.resize(file.readAt(offset, buf.data(), buf.size()));
    return buf;
}

}  // namespace bitstream::detail
