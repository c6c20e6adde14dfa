#include "files/bitstream.h"

#include "files/file_io.h"
#include "files/fs_data.h"

#include "codes/base_transform.h"
#include "catalogue/lookups.h"
#include "common/errors.h"
#include "common/quoting.h"
#include "common/textlines.h"

#include <QRegularExpression>
#include <QString>

namespace bitstream {

using detail::asciiLower;
using detail::asciiUpper;
using detail::endsWith;

namespace {

// The most header text a newer ".fs" file may carry: as much as a ".binx"
// header can hold (real ones are about a kilobyte).
constexpr std::size_t MAX_HEADER_TEXT = 0xFFFF;

// Line i (from 0) of the non-comment lines of an older-layout file.
std::string_view lineAt(const FsLines &lines, std::size_t i, const std::string &fsFileName) {
    if (i >= lines.size())
        throw util::IndexError("Too few lines for a bitstream (" + std::to_string(lines.size()) +
                               " besides comments; the header reads line " + std::to_string(i + 1) +
                               "): " + util::quotedPath(fsFileName));
    return lines[i];
}

// base_transform::bin2hex of line i from character `from` on (the empty text
// when the line is shorter); a line that is no base-2 number names the file
// and the line.
std::string lineValue(const FsLines &lines, std::size_t i, std::size_t from, const std::string &fsFileName) {
    const std::string_view line = lineAt(lines, i, fsFileName);
    try {
        return base_transform::bin2hex(from < line.size() ? line.substr(from) : std::string_view());
    } catch (const util::ValueError &e) {
        throw util::ValueError(util::quotedPath(fsFileName) + ", line " + std::to_string(lines.lineNumber(i)) + ": " +
                               e.what());
    }
}

// Strict UTF-8 check (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view s) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        // Passing n - i tells the helper how many bytes are left; a length of 0 ends the check as
        // invalid.
        const std::size_t len = util::utf8Length(p + i, n - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

// Compares two runs of decimal digits by value, however long.
int compareDigits(std::string_view a, std::string_view b) {
    // One digit is kept, so "000" equals "0". Without leading zeros the longer run is the larger
    // number ("10" over "9"), and at equal length text order is number order. No conversion to an
    // integer means no overflow.
    while (a.size() > 1 && a[0] == '0')
        a.remove_prefix(1);
    while (b.size() > 1 && b[0] == '0')
        b.remove_prefix(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

Header olderFixedHeader(const FsLines &lines, const std::string &fsFileName) {
    Header h;
    h["backgroundprogramming"] = "OFF";
    // The checksum comes before the encryption test, so a file without lines
    // fails on its first line.
    h["checksum"] = "0x" + lineValue(lines, 0, 0, fsFileName);
    h["compress"] = "OFF";
    h["crccheck"] = "ON";
    h["created time"] = "Fri Jul 26 10:07:30 2019";
    h["encryption"] = lineAt(lines, 2, fsFileName).find("1010010111001011") != std::string::npos ? "ON" : "OFF";
    h["file title"] = "Bitstream file";
    h["jtagasregulario"] = "OFF";
    h["part number"] = "SQ7M-LV18LQ144C8/I7";
    h["securemode"] = "OFF";
    h["securitybit"] = "ON";
    h["spiaddr"] = "0xffffffff";
    h["usercode"] = "0x00000000";
    return h;
}

}  // namespace

bool isOlderCommentFormat(const std::string &fsFileName) {
    static const QRegularExpression versionLine(
        QStringLiteral("ORVEX\\sVersion:\\s[vV](\\d+)\\.(\\d+)\\.(\\d+)(\\w*)"));
    const std::string text = detail::readText(fsFileName);
    std::string major = "1", minor = "8", micro = "0";
    detail::forEachLine(detail::withoutByteOrderMark(text), [&](std::string_view line) {
        // Only lines naming the tool can match; skip the rest without a regex.
        if (line.find("ORVEX") == std::string_view::npos)
            return true;
        const QString q = QString::fromUtf8(line.data(), static_cast<int>(line.size()));
        const QRegularExpressionMatch m = versionLine.match(q);
        if (!m.hasMatch())
            return true;
        major = m.captured(1).toStdString();
        minor = m.captured(2).toStdString();
        micro = m.captured(3).toStdString();
        return false;
    });
    // The version as a whole: 1.9.2 and every later one (1.10.0, 2.0.0) use
    // the newer layout.
    int c = compareDigits(major, "1");
    if (c == 0)
        c = compareDigits(minor, "9");
    if (c == 0)
        c = compareDigits(micro, "2");
    return c < 0;
}

FsFile::FsFile(std::string name) : fsFileName(std::move(name)) {
    util::guardMemory(fsFileName, [&] {
        if (endsWith(fsFileName, ".fs"))
            lines = readlines(fsFileName);
        fsheader = getHeader();
    });
}

// The ending is tested first, so other kinds of file are not read here. For an ".fs" name each
// call reads the file again, which means that usercode and idcode still need it on disk after
// construction.
bool FsFile::olderFs() const { return endsWith(fsFileName, ".fs") && isOlderCommentFormat(fsFileName); }

Header FsFile::getHeader() const {
    if (olderFs())
        return olderFixedHeader(lines, fsFileName);

    if (endsWith(fsFileName, ".binx")) {
        const util::InputFile file(fsFileName, detail::INPUT_BOUND);
        const std::vector<std::uint8_t> head = detail::readRange(file, 0, 2 + 0xFFFF);
        if (head.size() < 2)
            throw util::ValueError("Too short to hold a header length (" + std::to_string(head.size()) +
                                   " bytes): " + util::quotedPath(fsFileName));
        const std::size_t n = static_cast<std::size_t>(head[0]) * 256 + head[1];
        const std::size_t got = std::min(n, head.size() - 2);
        const std::string_view text(reinterpret_cast<const char *>(head.data()) + 2, got);
        if (!isValidUtf8(text))
            throw util::ValueError("The header is not valid UTF-8: " + util::quotedPath(fsFileName));
        return analysiser(text);
    }

    if (endsWith(fsFileName, ".fs")) {
        // Header lines are those holding "//", up to the first data line (the
        // first line beginning "1111"). Without such a line, every "//" line
        // of the file makes the header.
        const std::string text = detail::readText(fsFileName);
        std::string comments;
        detail::forEachLine(detail::withoutByteOrderMark(text), [&](std::string_view line) {
            if (line.find("//") != std::string_view::npos) {
                comments.append(util::strip(line));
                if (comments.size() > MAX_HEADER_TEXT)
                    throw util::ValueError("The header passes " + std::to_string(MAX_HEADER_TEXT) +
                                           " bytes, the most a bitstream header holds: " +
                                           util::quotedPath(fsFileName));
            }
            return line.substr(0, 4) != "1111";
        });
        return analysiser(comments);
    }

    if (endsWith(fsFileName, ".bin")) {
        // The user code is in the last 30 bytes, the ID code in bytes 24 to 31.
        constexpr std::uint64_t TAIL = 30;
        const util::InputFile file(fsFileName, detail::INPUT_BOUND);
        if (file.size() < TAIL)
            throw util::IOError("Too short for a bitstream (" + std::to_string(file.size()) + " bytes; the header needs " +
                                std::to_string(TAIL) + "): " + util::quotedPath(fsFileName));
        std::string usercode, idcode;
        const std::string tail = detail::hexText(detail::readRange(file, file.size() - TAIL, TAIL));
        if (tail.rfind("0A000000", 0) == 0)
            usercode = tail.substr(8, 8);
        const std::string head = detail::hexText(detail::readRange(file, 24, 8));
        if (head.rfind("06000000", 0) == 0)
            idcode = head.substr(8);
        return Header{{"usercode", usercode}, {"idcode", idcode}};
    }

    return Header{};
}

// Cuts the text at each "//" and each item at its first colon, so "//Created Time: Fri 10:07:30"
// gives the key "created time" and the value "Fri 10:07:30". Items without a colon are skipped,
// and a repeated key keeps its last value.
Header FsFile::analysiser(std::string_view comments) {
    Header h;
    std::size_t start = 0;
    for (;;) {
        const std::size_t sep = comments.find("//", start);
        const std::string_view item =
            util::strip(comments.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
        const std::size_t colon = item.find(':');
        if (colon != std::string_view::npos)
            h[asciiLower(item.substr(0, colon))] = std::string(util::strip(item.substr(colon + 1)));
        // Tested after the item is stored, so the text behind the last "//" still counts. An empty
        // text makes one pass and gives an empty map.
        if (sep == std::string_view::npos)
            break;
        start = sep + 2;
    }
    return h;
}

// A missing key reads as false, as does any value other than "on" in either case.
bool FsFile::flag(const char *key) const {
    auto it = fsheader.find(key);
    return it != fsheader.end() && asciiLower(it->second) == "on";
}

// The fallback stands in for a missing key, not for an empty value.
std::string FsFile::value(const char *key, const char *fallback) const {
    auto it = fsheader.find(key);
    return it != fsheader.end() ? it->second : std::string(fallback);
}

bool FsFile::isSecureMode() const { return flag("securemode"); }
bool FsFile::isEncrypted() const { return flag("encryption"); }
bool FsFile::isCompressed() const { return flag("compress"); }
bool FsFile::hasSecuritybit() const { return flag("securitybit"); }
bool FsFile::isJTAGAsRegularIO() const { return flag("jtagasregulario"); }
bool FsFile::isBackgroundprogramming() const { return flag("backgroundprogramming"); }
std::string FsFile::spiaddr() const { return value("spiaddr", "0x00000000"); }
std::string FsFile::chksum() const { return value("checksum", "0x0000"); }
std::string FsFile::createdTime() const { return value("created time", "-"); }
std::string FsFile::orvexVersion() const { return value("orvex version", "-"); }

std::string FsFile::usercode() const {
    if (olderFs()) {
        if (isEncrypted())
            return "00000000";
        if (lines.size() < 5)
            throw util::IndexError("Too few lines for a bitstream (" + std::to_string(lines.size()) +
                                   " besides comments; the user code is 5 from the end): " +
                                   util::quotedPath(fsFileName));
        return lineValue(lines, lines.size() - 5, 32, fsFileName);
    }
    return value("usercode", "0x00000000");
}

std::string FsFile::idcode() const {
    if (olderFs()) {
        if (isEncrypted())
            return "00000000";
        return lineValue(lines, 3, 32, fsFileName);
    }
    if (endsWith(fsFileName, ".bin"))
        return value("idcode", "");
    const std::string package = value("device-package", "");
    std::string name = package;
    if (const std::size_t first = package.find('-'); first != std::string::npos) {
        const std::size_t second = package.find('-', first + 1);
        name = package.substr(0, second);
    }
    return sq::getIdcodeByName(asciiUpper(name));
}

FsLines FsFile::readlines(const std::string &fsFileName) {
    if (!detail::exists(fsFileName) || !endsWith(fsFileName, ".fs"))
        return {};
    return util::guardMemory(fsFileName, [&] { return FsLines(detail::readText(fsFileName)); });
}

HexByteList FsFile::contents(const std::string &fsFileName) {
    return util::guardMemory(fsFileName, [&] { return image(fsFileName); });
}

HexByteList FsFile::image(const std::string &fsFileName) {
    HexByteList out;
    if (endsWith(fsFileName, ".bin")) {
        out = HexByteList(detail::readBytes(fsFileName, HexByteList::PAGE_SIZE));
    } else if (endsWith(fsFileName, ".fs")) {
        const std::string text = detail::readText(fsFileName);
        // Data lines are nearly all of an ".fs" file: one entry per 8 bits.
        out.reserve(text.size() / 8 + HexByteList::PAGE_SIZE);
        detail::forEachLineOf(fsFileName, detail::withoutByteOrderMark(text), [&](std::string_view line) {
            const std::string_view s = util::strip(line);
            if (detail::isDataLine(s))
                detail::appendDataLine(s, out);
        });
    }
    out.padToPage();
    return out;
}

}  // namespace bitstream
