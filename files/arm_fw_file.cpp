#include "files/bitstream.h"

#include "files/file_io.h"
#include "files/fs_data.h"

#include "catalogue/devices.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/quoting.h"
#include "common/textlines.h"

namespace bitstream {

using detail::endsWith;

namespace {

// The firmware file read in chunks of 16 bytes, the last one completed with
// 0xFF, each group of four bytes reversed: little-endian words come out most
// significant byte first.
std::vector<std::uint8_t> swappedStream(const std::vector<std::uint8_t> &raw) {
    // Rounds up to whole chunks: 18 bytes give 32, and an empty file gives none.
    const std::size_t size = (raw.size() + 15) / 16 * 16;
    std::vector<std::uint8_t> out(size, 0xFF);
    for (std::size_t g = 0; g < size; g += 4)
        for (std::size_t k = 0; k < 4; ++k) {
            // Mirrors the index within its group, so 01 02 03 04 becomes 04 03 02 01. In a file of
            // five bytes the fifth lands at index 7, behind three 0xFF bytes.
            const std::size_t from = g + 3 - k;
            if (from < raw.size())
                out[g + k] = raw[from];
        }
    return out;
}

// Characters from..to-1 of s, shorter or empty past its end.
std::string_view cut(std::string_view s, std::size_t from, std::size_t to) {
    // substr throws when the start lies past the end, which short lines would trigger.
    if (from >= s.size())
        return {};
    return s.substr(from, to - from);
}

// The firmware a merge appends, as its swapped stream. Only a ".bin"
// firmware (raw bytes) can be merged, and only one that holds data: anything
// else is refused before the output is made.
std::vector<std::uint8_t> mergedFirmware(const std::string &fw_filename) {
    if (!endsWith(fw_filename, ".bin"))
        throw util::ValueError(util::quotedPath(fw_filename) +
                               " is not a kind of file the MCU firmware merge reads: its name must end in .bin "
                               "(lower case), the one kind of firmware that can be merged");
    const std::vector<std::uint8_t> raw = detail::readBytes(fw_filename);
    if (raw.empty())
        throw util::ValueError("No MCU firmware image in " + util::quotedPath(fw_filename) +
                               " (the file holds no data)");
    return swappedStream(raw);
}

}  // namespace

HexByteList ArmFwFile::contents(const std::string &fwFileName) {
    return util::guardMemory(fwFileName, [&] { return image(fwFileName); });
}

HexByteList ArmFwFile::image(const std::string &fwFileName) {
    HexByteList out;
    if (endsWith(fwFileName, ".bin")) {
        out = HexByteList(swappedStream(detail::readBytes(fwFileName)));
    } else if (endsWith(fwFileName, ".ini")) {
        const std::string text = util::readFile(fwFileName, util::MAX_FIRMWARE_TEXT);
        detail::forEachLine(text, [&](std::string_view line) {
            const std::string_view s = util::strip(line);
            // The four words of the line in reverse order; nothing is checked.
            std::string words;
            words.append(cut(s, 24, 32)).append(cut(s, 16, 24)).append(cut(s, 8, 16)).append(cut(s, 0, 8));
            words = detail::asciiUpper(words);
            for (std::size_t i = 0; i < words.size(); i += 2)
                out.appendText(std::string_view(words).substr(i, 2));
        });
    }
    out.padToPage();
    return out;
}

std::optional<std::string> ArmFwFile::append2bin(const std::string &fs_filename, const std::string &fw_filename) {
    return util::guardMemory(fs_filename, [&] { return mergeBin(fs_filename, fw_filename); });
}

std::optional<std::string> ArmFwFile::mergeBin(const std::string &fs_filename, const std::string &fw_filename) {
    const std::vector<std::uint8_t> bits = detail::readBytes(fs_filename);

    // The ID code: the last four of the first 32 bytes (of fewer in a short
    // file), printed on every call.
    const std::size_t n = std::min<std::size_t>(bits.size(), 32);
    const std::size_t from = n >= 4 ? n - 4 : 0;
    const std::string id = detail::hexText(bits.data() + from, n - from);
    util::console(id);
    if (id != sq::SQ5KS_4C_ID)
        return std::nullopt;

    const std::string output = detail::mergedName(fs_filename, ".bin", "_withFW.bin");
    if (static_cast<long long>(bits.size()) > FW_START_BYTE)
        throw util::ValueError("The bitstream reaches past byte 0x38000, where the firmware goes: " +
                               util::quotedPath(fs_filename));
    const std::vector<std::uint8_t> fw = mergedFirmware(fw_filename);

    util::OutputFile out(output);
    out.write(std::string_view(reinterpret_cast<const char *>(bits.data()), bits.size()));
    out.write(std::string(static_cast<std::size_t>(FW_START_BYTE) - bits.size(), '\xFF'));
    out.write(std::string_view(reinterpret_cast<const char *>(fw.data()), fw.size()));
    out.commit();
    return output;
}

std::optional<std::string> ArmFwFile::append2fs(const std::string &fs_filename, const std::string &fw_filename) {
    return util::guardMemory(fs_filename, [&] { return mergeFs(fs_filename, fw_filename); });
}

std::optional<std::string> ArmFwFile::mergeFs(const std::string &fs_filename, const std::string &fw_filename) {
    const std::string id_code = FsFile(fs_filename).idcode();
    if (id_code != sq::SQ5KS_4C_ID)
        return std::nullopt;
    const std::string output = detail::mergedName(fs_filename, ".fs", "_withFW.fs");

    // The entries the image reader makes of the data lines: the firmware goes
    // at entry 0x38000 of the merged file's image, also where a line is not a
    // whole number of bytes.
    const std::string source = detail::readText(fs_filename);
    long long fs_entries = 0;
    detail::forEachLineOf(fs_filename, detail::withoutByteOrderMark(source), [&](std::string_view line) {
        const std::string_view s = util::strip(line);
        if (detail::isDataLine(s))
            fs_entries += static_cast<long long>(detail::dataLineEntries(s));
    });
    if (fs_entries > FW_START_BYTE)
        throw util::ValueError("The bitstream reaches past byte 0x38000, where the firmware goes: " +
                               util::quotedPath(fs_filename));

    const std::vector<std::uint8_t> fw = mergedFirmware(fw_filename);

    const long long ex_size = FW_START_BYTE - fs_entries;
    const std::string_view le = util::LINE_END;
    // The firmware's text is eight times its size: written a piece at a time.
    static constexpr std::size_t PIECE = 1 << 20;
    util::OutputFile file(output);
    file.write(source);
    std::string out;
    // The filler starts on a line of its own.
    if (ex_size > 0 && !source.empty() && source.back() != '\n' && source.back() != '\r')
        out.append(le);
    for (long long i = 0; i < ex_size; ++i) {
        if (i != 0 && i % 256 == 0)
            out.append(le);
        out.append("11111111");
    }
    out.append(le);
    for (std::uint8_t b : fw) {
        for (int k = 7; k >= 0; --k)
            out.push_back((b >> k) & 1 ? '1' : '0');
        if (out.size() >= PIECE) {
            file.write(out);
            out.clear();
        }
    }
    file.write(out);
    file.commit();
    return output;
}

}  // namespace bitstream
