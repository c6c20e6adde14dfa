// User-flash data files and their merge into a ".bin" image.
#include "tests/files_test_util.h"
#include "files/user_flash_data.h"

#include "catalogue/lookups.h"
#include "common/errors.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using bitstream::UserFlashFile;
using files_test::Bytes;

// These tests write small text files into the temporary folder, let UserFlashFile parse them with
// comments() or contents(), and compare ubuf or the image from append2bin() with hand-built pages.
// A page here is 64 words of 8 hex digits, so 512 digits in ubuf become 256 bytes in the image.
class UserFlashTest : public files_test::FilesFixture {
protected:
    // Package names set by one test would otherwise still be in the catalogue for the next one. A
    // test whose header names a further device must add that device to this list.
    void TearDown() override {
        // The reader writes the package into the catalogue's shared rows.
        for (const char *name : {"SQ5K-4", "SQ5KS-4C", "SQ5K-1", "SQ7M-18"})
            sq::getDeviceByName(name)->package.reset();
    }
};

// The "-QN88" suffix is added here, so callers pass the bare device name. Both lines end in CRLF,
// and data rows can be appended directly.
std::string header(const char *device = "SQ5K-4", const char *format = "hex") {
    return std::string("//File Format: ") + format + "\r\n//Device-package: " + device + "-QN88\r\n";
}

// The word-line match on bytes finds what the expression finds in the line's
// text, on lines made of the characters that matter and some that must not.
TEST(UserFlashWordLine, MatchesLikeTheExpression) {
    static const QRegularExpression wordLine(QStringLiteral("\\[((\\w+):(\\w+))\\]\\s+(\\w+)"));
    const std::string alphabet[] = {"[", "]", ":", "a", "Z", "9", "_", " ", "\t", "\v", "-", "\xC3\xA9", "\xA0",
                                    "\x01", "/"};
    std::mt19937 rng(11);
    int matched = 0;
    for (int n = 0; n < 20000; ++n) {
        std::string line;
        const std::size_t len = rng() % 16;
        for (std::size_t i = 0; i < len; ++i)
            line += alphabet[rng() % std::size(alphabet)];
        if (n % 4 == 0)
            line.insert(rng() % (line.size() + 1), "[1:2] 3");
        const QRegularExpressionMatch want =
            wordLine.match(QString::fromUtf8(line.data(), static_cast<int>(line.size())));
        const auto got = bitstream::detail::matchWordLine(line);
        ASSERT_EQ(got.has_value(), want.hasMatch()) << testing::PrintToString(line);
        if (!got)
            continue;
        ++matched;
        EXPECT_EQ(got->x, want.captured(2).toStdString()) << testing::PrintToString(line);
        EXPECT_EQ(got->y, want.captured(3).toStdString()) << testing::PrintToString(line);
        EXPECT_EQ(got->data, want.captured(4).toStdString()) << testing::PrintToString(line);
    }
    EXPECT_GT(matched, 4000);
}

// Bytes of a 512-digit page text.
Bytes pageBytes(const std::string &digits) {
    // Two digits make one byte in text order, so the word "00000012" becomes 00 00 00 12, most
    // significant byte first.
    Bytes out;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Temporarily gives a catalogue row another user-flash geometry.
class GeometryOverride {
public:
    // The old geometry is copied before emplace() overwrites it in the shared row. device_ has to
    // be declared before saved_, because members are initialised in declaration order and saved_
    // reads through device_.
    GeometryOverride(const char *name, sq::FlashType flash)
        : device_(sq::getDeviceByName(name)), saved_(device_->userflash) {
        device_->userflash.emplace(flash);
    }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT. A
    // row that had no user flash goes back to having none.
    ~GeometryOverride() {
        if (saved_)
            device_->userflash.emplace(*saved_);
        else
            device_->userflash.reset();
    }

private:
    sq::DevicePtr device_;
    std::optional<sq::FlashType> saved_;
};

TEST_F(UserFlashTest, HeaderGivesFormatDeviceAndPackage) {
    // Format 1 is bin and 2 is hex. The rows show that case and surrounding blanks do not matter
    // for the lookup, that the package keeps the file's own spelling and takes the rest of its
    // line, and that the later of two format lines wins.
    struct Case {
        const char *text;
        int format;
        const char *device, *package;
    } cases[] = {
        {"//File Format: hex\n//Device-package: SQ5K-4-QN88\n", 2, "SQ5K-4", "SQ5K-4-QN88"},
        {"//Format:BIN\n//Device-package:  SQ5ks-4c-QN48  \n[0:0] 1\n", 1, "SQ5KS-4C", "SQ5ks-4c-QN48"},
        {"//Device-package: SQ5K-1-LQ144 //Format: Hex\r\n", 2, "SQ5K-1", "SQ5K-1-LQ144 //Format: Hex"},
        {"//Format: bin\n//Format: hex\n//Device-package: SQ5K-4-QN88\n", 2, "SQ5K-4", "SQ5K-4-QN88"},
    };
    for (const auto &c : cases) {
        UserFlashFile f(write("h.txt", c.text));
        f.comments();
        EXPECT_EQ(f.dataformat, c.format) << c.text;
        ASSERT_TRUE(f.device) << c.text;
        EXPECT_EQ(f.device, sq::getDeviceByName(c.device)) << c.text;  // the shared row itself
        EXPECT_EQ(sq::getDeviceByName(c.device)->package, c.package) << c.text;
    }
}

// Malformed or incomplete headers give ValueError, while a well-formed header naming a device the
// catalogue lacks gives LookupError. A device line placed after the first data row does not count
// as part of the header.
TEST_F(UserFlashTest, HeaderFailures) {
    struct Case {
        const char *what, *text;
        bool lookup;
    } cases[] = {
        {"no format", "//Device-package: SQ5K-4-QN88\n", false},
        {"two words", "//Format: hex data\n//Device-package: SQ5K-4-QN88\n", false},
        {"other format", "//Format: txt\n//Device-package: SQ5K-4-QN88\n", false},
        {"no device", "//Format: hex\n", false},
        {"device without package", "//Format: hex\n//Device-package: SQ5K-4\n", false},
        {"after the data", "//Format: hex\n[0:0] 1\n//Device-package: SQ5K-4-QN88\n", false},
        {"unknown device", "//Format: hex\n//Device-package: SQ9Q-77-QN88\n", true},
    };
    for (const auto &c : cases) {
        UserFlashFile f(write("bad.txt", c.text));
        if (c.lookup)
            EXPECT_THROW(f.comments(), util::LookupError) << c.what;
        else
            EXPECT_THROW(f.comments(), util::ValueError) << c.what;
    }
    EXPECT_THROW(UserFlashFile(path("missing.txt")).comments(), util::IOError);
}

TEST_F(UserFlashTest, ContentsBuildsOneRowPerX) {
    const std::string text = header() +
                             "[0:0] 12\r\n"
                             "[0:1]   abcdef01 trailing text\r\n"
                             "[0:1] 0000ABCD\r\n"         // later entry wins
                             "[0:2] 55 // commented out\r\n"
                             "   [0x3:0x3F] 7\r\n"        // prefixes and slot 63
                             "no data here\r\n"
                             "[3:0] 1\r";
    // The text mixes CRLF, LF and a lone CR at the end. "0x3" and "3" name the same X, so slots 63
    // and 0 end up in one row.
    UserFlashFile f(write("d.txt", text));
    auto &pages = f.contents();
    EXPECT_EQ(&pages, &f.ubuf);
    ASSERT_EQ(f.ubuf.size(), 4u);  // X 0 to 3
    // X counts up from page 896 on this device. Pages 897 and 898 have no accepted entry but still
    // get rows of default words, because rows run without gaps up to the largest X.
    std::string row0(512, 'F');
    row0.replace(0, 8, "00000012");
    row0.replace(8, 8, "0000ABCD");
    EXPECT_EQ(f.ubuf.at(896), row0);
    EXPECT_EQ(f.ubuf.at(897), std::string(512, 'F'));
    EXPECT_EQ(f.ubuf.at(898), std::string(512, 'F'));
    std::string row3(512, 'F');
    row3.replace(0, 8, "00000001");
    // Slot 63 starts at digit 63 * 8 = 504 and fills the last 8 of the 512 digits.
    row3.replace(63 * 8, 8, "00000007");
    EXPECT_EQ(f.ubuf.at(899), row3);

    // Binary words; default words "00000000" on this device.
    UserFlashFile b(write("b.txt", header("SQ5K-1", "bin") + "[1:2] 00000000000000000000000100000011\n"));
    b.contents();
    std::string row1(512, '0');
    // The 32 binary digits end in 00000001 00000011, which is 0x00000103. Y 2 starts at digit 2 *
    // 8 = 16, and X 1 is page 336 + 1.
    row1.replace(16, 8, "00000103");
    EXPECT_EQ(b.ubuf.at(337), row1);
    EXPECT_EQ(b.ubuf.at(336), std::string(512, '0'));
}

// A data file larger than the 256 KiB of the small kinds is read whole by
// each of its reads, and by every call.
TEST_F(UserFlashTest, AFileOverTheSmallFileBoundIsReadEveryTime) {
    std::string text = header() + "[0:0] 12\r\n";
    while (text.size() <= 300 * 1024)
        text += "no word on this line, only length to pass the bound\r\n";
    text += "[7F:3F] 0000ABCD\r\n";
    UserFlashFile f(write("big.txt", text));
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        const auto &pages = f.contents();
        ASSERT_EQ(pages.size(), 128u);
        EXPECT_EQ(pages.at(896).substr(0, 8), "00000012");
        EXPECT_EQ(pages.at(1023).substr(63 * 8), "0000ABCD");
    }
}

TEST_F(UserFlashTest, DirectionsOfRowsAndWords) {
    // With this geometry both directions run backwards: the page is 100 + 10 - 1 - X and the slot
    // is 63 - Y. The override must stay alive until contents() has run.
    GeometryOverride flip("SQ5KS-4C", sq::USERFLASH_(100, 10, 0, 0, 1));
    UserFlashFile f(write("dir.txt", header("SQ5KS-4C") + "[0:0] 1\n[2:3F] 2\n"));
    f.contents();
    ASSERT_EQ(f.ubuf.size(), 3u);
    std::string first(512, 'F'), third(512, 'F');
    first.replace(63 * 8, 8, "00000001");  // X 0 -> page 109, Y 0 -> slot 63
    third.replace(0, 8, "00000002");       // X 2 -> page 107, Y 63 -> slot 0
    EXPECT_EQ(f.ubuf.at(109), first);
    EXPECT_EQ(f.ubuf.at(108), std::string(512, 'F'));
    EXPECT_EQ(f.ubuf.at(107), third);
}

// The limits are tight: Y 40 is 64, one past slot 63, and X 80 is 128, one past page 127 of the
// user flash. The twenty-digit X does not fit 64 bits and must still surface as ValueError.
TEST_F(UserFlashTest, ContentsFailures) {
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"no data", header()},
        {"hex word too long", header() + "[0:0] 123456789\n"},
        {"bin word not 32 digits", header("SQ5K-4", "bin") + "[0:0] 0101\n"},
        {"bin word not binary", header("SQ5K-4", "bin") + "[0:0] 0000000000000000000000000000000A\n"},
        {"X not hexadecimal", header() + "[G:0] 1\n"},
        {"Y beyond the row", header() + "[0:40] 1\n"},
        {"X beyond the user flash", header() + "[80:0] 1\n"},  // 128 pages: X up to 7F
        {"huge X", header() + "[FFFFFFFFFFFFFFFFFFFF:0] 1\n"},
    };
    for (const auto &c : cases) {
        UserFlashFile f(write("bad.txt", c.text));
        EXPECT_THROW(f.contents(), util::ValueError) << c.what;
    }
    // This device is in the catalogue, as TearDown relies on, so the LookupError is not about an
    // unknown name.
    UserFlashFile none(write("none.txt", header("SQ7M-18") + "[0:0] 1\n"));
    EXPECT_THROW(none.contents(), util::LookupError);
}

TEST_F(UserFlashTest, MergePlacesPagesAndInvertsListedDevices) {
    const std::string src = write("design.bin", std::string(1000, '\x5A'));
    // SQ5K-4 is one of the inverted devices.
    UserFlashFile f(write("d.txt", header() + "[0:0] 12\n[2:1] 0000FFFF\n"));
    f.contents();
    const std::string out = f.append2bin(src);
    EXPECT_EQ(out, path("design_withUserFlash.bin"));
    const std::string m = read(out);
    // The image is 1024 pages of 256 bytes. The source fills the start, and FF bytes fill the gap
    // up to page 896.
    ASSERT_EQ(m.size(), 262144u);
    EXPECT_EQ(m.substr(0, 1000), std::string(1000, '\x5A'));
    EXPECT_EQ(m.substr(1000, 896 * 256 - 1000), std::string(896 * 256 - 1000, '\xFF'));
    std::string page0(256, '\x00');  // default words FFFFFFFF, inverted
    // 0x00000012 inverted is 0xFFFFFFED.
    page0.replace(0, 4, std::string("\xFF\xFF\xFF\xED", 4));
    EXPECT_EQ(m.substr(896 * 256, 256), page0);
    EXPECT_EQ(m.substr(897 * 256, 256), std::string(256, '\x00'));
    std::string page2(256, '\x00');
    // Slot 1 covers bytes 4 to 7, and 0000FFFF inverts to FFFF0000. The explicit length is needed
    // because the string would otherwise end at the first zero byte.
    page2.replace(4, 4, std::string("\xFF\xFF\x00\x00", 4));
    EXPECT_EQ(m.substr(898 * 256, 256), page2);
    EXPECT_EQ(m.substr(899 * 256), std::string(125 * 256, '\xFF'));  // pages not in ubuf: not inverted

    // SQ5KS-4C is not inverted; a source of whole pages gets no padding.
    const std::string src2 = write("pages.bin", std::string(512, '\x01'));
    UserFlashFile g(write("g.txt", header("SQ5KS-4C") + "[1:0] 12\n"));
    g.contents();
    const std::string m2 = read(g.append2bin(src2));
    ASSERT_EQ(m2.size(), 262144u);
    EXPECT_EQ(m2.substr(0, 512), std::string(512, '\x01'));
    // The source takes two pages, which leaves 896 - 2 = 894 pages of filler.
    EXPECT_EQ(m2.substr(512, 894 * 256), std::string(894 * 256, '\xFF'));
    EXPECT_EQ(m2.substr(896 * 256, 256), std::string(256, '\xFF'));
    Bytes p897 = pageBytes(g.ubuf.at(897));
    EXPECT_EQ(m2.substr(897 * 256, 256), std::string(p897.begin(), p897.end()));
    // The page above is compared with ubuf itself, so this line pins the word and its byte order
    // independently.
    EXPECT_EQ(m2.substr(897 * 256, 4), std::string("\x00\x00\x00\x12", 4));

    // A source of exactly the pages before the user flash; comments() alone.
    const std::string src3 = write("exact.bin", std::string(896 * 256, '\x02'));
    UserFlashFile h(write("h.txt", header("SQ5KS-4C") + "[0:0] 12\n"));
    // comments() learns the device but builds no rows, so the [0:0] word does not reach the image
    // and the user flash area stays FF.
    h.comments();
    const std::string m3 = read(h.append2bin(src3));
    EXPECT_EQ(m3, std::string(896 * 256, '\x02') + std::string(128 * 256, '\xFF'));
}

TEST_F(UserFlashTest, MergeFailuresLeaveNoFile) {
    const std::string src = write("design.bin", std::string(1000, '\x5A'));
    const std::string data = write("d.txt", header() + "[0:0] 12\n");
    // Returns a file whose rows are already built, ready for append2bin().
    auto ready = [&](const std::string &file) {
        UserFlashFile f(file);
        f.contents();
        return f;
    };
    struct Case {
        const char *what;
        std::function<void()> run;
        enum { Value, Lookup, IO } kind;
    } cases[] = {
        {"nothing read", [&] { UserFlashFile(data).append2bin(src); }, Case::Lookup},
        {"name without .bin", [&] { ready(data).append2bin(write("design.BIN", "x")); }, Case::Value},
        {"source past the user flash", [&] { ready(data).append2bin(write("big.bin", std::string(896 * 256 + 1, 'x'))); },
         Case::Value},
        {"missing source", [&] { ready(data).append2bin(path("missing.bin")); }, Case::IO},
        {"word that is not hexadecimal", [&] { ready(write("w.txt", header() + "[0:0] zz\n")).append2bin(src); },
         Case::Value},
    };
    for (const auto &c : cases) {
        std::set<std::string> before = entries();
        switch (c.kind) {
        case Case::Value:
            EXPECT_THROW(c.run(), util::ValueError) << c.what;
            break;
        case Case::Lookup:
            EXPECT_THROW(c.run(), util::LookupError) << c.what;
            break;
        case Case::IO:
            EXPECT_THROW(c.run(), util::IOError) << c.what;
            break;
        }
        // Only the inputs the case itself wrote may be new.
        std::set<std::string> after = entries();
        // The cases write their own inputs inside run(), so new names are expected. An output is
        // recognised by its suffix, as in design_withUserFlash.bin.
        for (const auto &n : after)
            EXPECT_EQ(n.find("_withUserFlash"), std::string::npos) << c.what << ": " << n;
    }
}

}  // namespace
