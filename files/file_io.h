#pragma once
// File access shared by the readers and writers of this module (internal).
#include "common/errors.h"
#include "common/file_access.h"
#include "common/quoting.h"
#include "common/textlines.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace bitstream::detail {

// Exact, case-sensitive test of a name's end.
inline bool endsWith(std::string_view name, std::string_view tail) {
    return name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail;
}

// The name of a merged file: `source` less its extension `ext`, then
// `suffix` ("design.bin" -> "design_withFW.bin"). util::ValueError when the
// source does not end in `ext`, so no other name is cut blindly.
std::string mergedName(const std::string &source, std::string_view ext, std::string_view suffix);

// ASCII case changes (the texts compared are ASCII names and keys).
std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);

// Bytes as two upper-case hexadecimal digits each, in order.
std::string hexText(const std::uint8_t *bytes, std::size_t count);
inline std::string hexText(const std::vector<std::uint8_t> &bytes) { return hexText(bytes.data(), bytes.size()); }

// Bitstream, firmware and raw binary inputs are read by this bound; their
// texts too (an ".fs" text is eight times its image).
inline constexpr std::uint64_t INPUT_BOUND = util::MAX_DATA_FILE;

// True when a file or a directory of that name exists.
inline bool exists(const std::string &path) { return util::exists(path); }

// The whole file as bytes (text: util::readFile with INPUT_BOUND). util::IOError
// when it cannot be opened or read, or is not a regular file.
// `spare` reserves room for that many more bytes (padding) without a copy.
inline std::vector<std::uint8_t> readBytes(const std::string &path, std::size_t spare = 0) {
    return util::readBytes(path, INPUT_BOUND, spare);
}
inline std::string readText(const std::string &path) { return util::readFile(path, INPUT_BOUND); }
// At most `count` bytes from `offset` on.
std::vector<std::uint8_t> readRange(const util::InputFile &file, std::uint64_t offset, std::size_t count);

// Writes the whole output at once through an atomic save (util::saveFile).
inline void saveFile(const std::string &path, std::string_view data) { util::saveFile(path, data); }

using util::forEachLine;

// An ".fs" text less a UTF-8 byte-order mark at its start, which some
// editors write and which is no part of the first line.
inline std::string_view withoutByteOrderMark(std::string_view text) {
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

// forEachLine over the text of the file `path`, counting lines from 1: a
// util::ValueError or util::LookupError from `f` comes out, of the same
// kind, naming the file and the line.
template <typename F>
void forEachLineOf(const std::string &path, std::string_view text, F &&f) {
    std::size_t lineNo = 0;
    auto where = [&] { return util::quotedPath(path) + ", line " + std::to_string(lineNo) + ": "; };
    forEachLine(text, [&](std::string_view line) {
        ++lineNo;
        try {
            if constexpr (std::is_same_v<decltype(f(line)), bool>)
                return f(line);
            else {
                f(line);
                return true;
            }
        } catch (const util::ValueError &e) {
            throw util::ValueError(where() + e.what());
        } catch (const util::LookupError &e) {
            throw util::LookupError(where() + e.what());
        }
    });
}

}  // namespace bitstream::detail
