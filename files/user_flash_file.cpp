#include "files/bitstream.h"

#include "files/file_io.h"
#include "files/user_flash_data.h"

#include "codes/base_transform.h"
#include "catalogue/lookups.h"
#include "common/errors.h"
#include "common/hex.h"
#include "common/quoting.h"
#include "common/textlines.h"

#include <QRegularExpression>
#include <QString>

#include <array>
#include <limits>
#include <optional>

namespace bitstream {

using util::hexDigit;

namespace detail {

namespace {

bool isWordChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The end of the run of word characters from i.
std::size_t wordEnd(std::string_view s, std::size_t i) {
    while (i < s.size() && isWordChar(s[i]))
        ++i;
    return i;
}

}  // namespace

std::optional<WordLine> matchWordLine(std::string_view line) {
    for (std::size_t open = line.find('['); open != std::string_view::npos; open = line.find('[', open + 1)) {
        const std::size_t x = open + 1, xEnd = wordEnd(line, x);
        if (xEnd == x || xEnd >= line.size() || line[xEnd] != ':')
            continue;
        const std::size_t y = xEnd + 1, yEnd = wordEnd(line, y);
        if (yEnd == y || yEnd >= line.size() || line[yEnd] != ']')
            continue;
        std::size_t data = yEnd + 1;
        while (data < line.size() && isSpaceChar(line[data]))
            ++data;
        const std::size_t dataEnd = wordEnd(line, data);
        if (data == yEnd + 1 || dataEnd == data)
            continue;
        return WordLine{line.substr(x, xEnd - x), line.substr(y, yEnd - y), line.substr(data, dataEnd - data)};
    }
    return std::nullopt;
}

}  // namespace detail

namespace {

// 64 words of 8 hexadecimal digits make 512 digits, which is 256 bytes or one flash page.
constexpr int WORDS_PER_ROW = 64;

QString qtext(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

// The package text of a device line: drop the leading run of characters that
// all occur in "//Device-package", then leading colons, then blanks.
std::string packageText(std::string_view line) {
    // The key serves as a set of characters, not as a prefix. In "//Device-package: ABC" the run
    // ends at the colon, which is not in the set; the colon and the blank then go, leaving "ABC".
    static constexpr std::string_view KEY = "//Device-package";
    std::size_t i = 0;
    while (i < line.size() && KEY.find(line[i]) != std::string_view::npos)
        ++i;
    while (i < line.size() && line[i] == ':')
        ++i;
    return std::string(util::strip(line.substr(i)));
}

// An X or Y address: hexadecimal digits with an optional 0x prefix.
unsigned long long readAddress(std::string_view s, std::string_view what) {
    std::string_view digits = s;
    // A bare "0x" keeps its prefix and is refused at the 'x', which is no hexadecimal digit.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.remove_prefix(2);
    unsigned long long v = 0;
    bool any = false;
    for (char c : digits) {
        const int d = hexDigit(c);
        if (d < 0)
            throw util::ValueError("invalid literal for int() with base 16: " + util::quoted(s));
        // Checked before the shift: a value above max/16 would lose its top digit in the
        // multiplication and wrap round to a small address that passes the later range checks.
        if (v > (std::numeric_limits<unsigned long long>::max() >> 4))
            throw util::ValueError(std::string(what) + " address too large: " + util::quoted(s));
        v = v * 16 + static_cast<unsigned>(d);
        any = true;
    }
    if (!any)
        throw util::ValueError("invalid literal for int() with base 16: " + util::quoted(s));
    return v;
}

// Tells whether the device's user-flash bytes are stored complemented in the merged image; the ID
// code is compared as exact text.
bool invertedDevice(const std::string &idcode) {
    static constexpr std::array<std::string_view, 6> INVERTED = {sq::SQ5K_4_ID, sq::SQ5K_4B_ID, sq::SQ5K_9_ID,
                                                                  sq::SQ5K_9C_ID, sq::SQ5KZ_1_ID, sq::SQ5K_2_ID};
    for (std::string_view id : INVERTED)
        if (idcode == id)
            return true;
    return false;
}

const sq::FlashType &geometry(const sq::DevicePtr &device, const std::string &ufsfile) {
    if (!device)
        throw util::LookupError("No device read yet from the user-flash data file: " + util::quotedPath(ufsfile));
    if (!device->userflash)
        throw util::LookupError("The device " + device->device_name +
                                " has no user flash; the user-flash data file names it: " + util::quotedPath(ufsfile));
    return *device->userflash;
}

}  // namespace

// Reads the header only: the scan ends at the first line that starts with '['. The format and
// device must therefore come before the data, and both are required once the scan is over.
void UserFlashFile::comments() {
    // Since \w does not match '-', the capture takes exactly two dash-separated parts and needs a
    // third dash after them: ": SQ1-2-3" gives "SQ1-2".
    static const QRegularExpression deviceName(QStringLiteral(":\\s+(SQ\\w+-\\w+)-"));
    const std::string text = util::readFile(ufsfile);
    detail::forEachLineOf(ufsfile, text, [&](std::string_view line) {
        if (!line.empty() && line[0] == '[')
            return false;
        if (contains(line, "//File Format") || contains(line, "//Format")) {
            // Only the text after the last colon counts, compared in lower case. An unknown format
            // clears one set by an earlier line, so the last format line decides.
            const std::size_t colon = line.rfind(':');
            const std::string format =
                detail::asciiLower(util::strip(colon == std::string_view::npos ? line : line.substr(colon + 1)));
            if (format == "hex")
                dataformat = 2;
            else if (format == "bin")
                dataformat = 1;
            else
                dataformat = std::nullopt;
        }
        if (contains(line, "//Device-package")) {
            const std::string package = packageText(line);
            const QRegularExpressionMatch m = deviceName.match(qtext(line));
            if (m.hasMatch()) {
                const std::string name = m.captured(1).toStdString();
                device = sq::getDeviceByName(name);
                if (!device)
                    throw util::LookupError("the catalogue has no device " + util::quoted(name));
                device->package = package;
            }
        }
        return true;
    });
    if (!dataformat || *dataformat == 0)
        throw util::ValueError("No data format (hex or bin) named before the data: " + util::quotedPath(ufsfile));
    if (!device)
        throw util::ValueError("No device named before the data: " + util::quotedPath(ufsfile));
}

// The lambda's return type is spelled out because a deduced one would drop the reference and yield
// a copy of the map instead of the member itself.
std::map<long long, std::string> &UserFlashFile::contents() {
    return util::guardMemory(ufsfile, [&]() -> std::map<long long, std::string> & { return readPages(); });
}

std::map<long long, std::string> &UserFlashFile::readPages() {
    comments();
    const sq::FlashType &flash = geometry(device, ufsfile);
    const bool bin = *dataformat == 1;

    // One row of 64 words per X, each word put in place as it is read (a
    // later one overwrites an earlier one); X is bounded by the user-flash
    // pages, so this stays small whatever the file holds.
    const char fill = flash.defult_value == 1 ? 'F' : '0';
    std::vector<std::string> rows;

    const std::string text = util::readFile(ufsfile);
    detail::forEachLineOf(ufsfile, text, [&](std::string_view line) {
        if (contains(line, "//"))
            return;
        const std::optional<detail::WordLine> m = detail::matchWordLine(line);
        if (!m)
            return;
        const unsigned long long x = readAddress(m->x, "X");
        const unsigned long long y = readAddress(m->y, "Y");
        if (x >= static_cast<unsigned long long>(std::max(flash.number, 0)))
            throw util::ValueError("row X " + util::quoted(m->x) + " lies beyond the " + std::to_string(flash.number) +
                                   " user-flash pages of " + device->device_name);
        if (y >= WORDS_PER_ROW)
            throw util::ValueError("word Y " + util::quoted(m->y) + " lies outside 0 to 63");

        std::string word;
        if (bin) {
            if (m->data.size() != 32)
                throw util::ValueError("a bin-format word has 32 binary digits, not " + util::quoted(m->data));
            word = base_transform::bin2hex(m->data);
        } else {
            if (m->data.size() > 8)
                throw util::ValueError("a hex-format word has at most 8 digits, not " + util::quoted(m->data));
            word = m->data;
        }
        if (word.size() < 8)
            word.insert(0, 8 - word.size(), '0');
        const int slot = flash.ydirection == 1 ? static_cast<int>(y) : WORDS_PER_ROW - 1 - static_cast<int>(y);
        if (rows.size() <= x)
            rows.resize(x + 1, std::string(WORDS_PER_ROW * 8, fill));
        rows[x].replace(static_cast<std::size_t>(slot) * 8, 8, word);
    });
    if (rows.empty())
        throw util::ValueError("No user-flash data in the file: " + util::quotedPath(ufsfile));

    for (std::size_t x = 0; x < rows.size(); ++x) {
        const long long page = flash.xdirection == 1 ? static_cast<long long>(flash.starts) + static_cast<long long>(x)
                                                     : static_cast<long long>(flash.starts) + flash.number -
                                                           static_cast<long long>(x) - 1;
        ubuf[page] = std::move(rows[x]);
    }
    return ubuf;
}

std::string UserFlashFile::append2bin(const std::string &src_hex_file) {
    return util::guardMemory(src_hex_file, [&] { return merge(src_hex_file); });
}

std::string UserFlashFile::merge(const std::string &src_hex_file) {
    const sq::FlashType &flash = geometry(device, ufsfile);
    const std::string output = detail::mergedName(src_hex_file, ".bin", "_withUserFlash.bin");
    const long long start = flash.starts;
    const long long end = static_cast<long long>(flash.starts) + std::max(flash.number, 0);
    if (start < 0)
        throw util::ValueError("the user flash of " + device->device_name + " starts before page 0");

    const std::vector<std::uint8_t> source = detail::readBytes(src_hex_file);
    if (static_cast<long long>(source.size()) > start * 256)
        throw util::ValueError("the image " + util::quotedPath(src_hex_file) + " reaches past page " + std::to_string(start) +
                               ", where the user flash begins");

    const bool invert = invertedDevice(device->idcode);
    std::string out;
    out.reserve(static_cast<std::size_t>(end) * 256);
    out.append(reinterpret_cast<const char *>(source.data()), source.size());
    out.append(static_cast<std::size_t>(start) * 256 - source.size(), '\xFF');
    for (long long p = start; p < end; ++p) {
        auto it = ubuf.find(p);
        if (it == ubuf.end()) {
            out.append(256, '\xFF');
            continue;
        }
        const std::string &digits = it->second;
        // The pages hold the words of the data file, not checked until here.
        auto where = [&] { return util::quotedPath(ufsfile) + ", user-flash page " + std::to_string(p) + ": "; };
        if (digits.size() < 512)
            throw util::ValueError(where() + "fewer than 256 bytes");
        for (std::size_t i = 0; i < 512; i += 2) {
            const int hi = hexDigit(digits[i]);
            const int lo = hexDigit(digits[i + 1]);
            if (hi < 0 || lo < 0)
                throw util::ValueError(where() + "invalid literal for int() with base 16: " +
                                       util::quoted(digits.substr(i, 2)));
            const int b = hi * 16 + lo;
            out.push_back(static_cast<char>(invert ? 255 - b : b));
        }
    }
    detail::saveFile(output, out);
    return output;
}

}  // namespace bitstream
