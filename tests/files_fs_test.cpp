// Bitstream images, header layouts and identity.
#include "tests/files_test_util.h"

#include "catalogue/lookups.h"
#include "catalogue/operations.h"
#include "common/errors.h"
#include "common/textlines.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using bitstream::FsFile;
using bitstream::Header;
using bitstream::HexByteList;
using files_test::Bytes;
using files_test::sequence;
using files_test::Texts;

using FsFileTest = files_test::FilesFixture;

// Texts of bytes followed by "FF" entries up to `total`.
Texts padded(const Bytes &bytes, std::size_t total) {
    // The total must be at least the number of bytes, since resize would otherwise cut real
    // entries off instead of adding padding.
    Texts out = HexByteList(bytes).texts();
    out.resize(total, "FF");
    return out;
}

TEST_F(FsFileTest, BinContentsAreTheBytesPaddedToPages) {
    // The sizes sit on the edges of the 256-entry page: 0 bytes stay empty rather than becoming a
    // page of "FF", 256 gain nothing, and 257 open a second page, giving 512 entries.
    struct Case {
        std::size_t size, entries;
    } cases[] = {{0, 0}, {5, 256}, {20, 256}, {256, 256}, {257, 512}};
    for (const auto &c : cases) {
        const auto bytes = sequence(c.size);
        const std::string p = write("image.bin", bytes);
        EXPECT_EQ(FsFile::contents(p).texts(), padded(bytes, c.entries)) << c.size;
    }
    EXPECT_EQ(FsFile::contents(write("five.bin", Bytes{1, 2, 3, 4, 5})).texts(),
              padded({1, 2, 3, 4, 5}, 256));
}

TEST_F(FsFileTest, FsContentsReadDataLinesOnly) {
    // Comments (indented too), blanks and every line end; one-digit tails.
    const std::string text =
        "//Header line\r\n"
        "   // indented comment\n"
        "\n"
        "  0000000111111110  \r"
        "\t\r\n"
        "111100001010\n"
        "10000";
    // The 16-bit line gives 01 and FE. The 12-bit line gives F0 and then "A", because its 4-bit
    // tail is neither padded nor joined to the next line. In "10000" the five bits form one entry,
    // binary 16, hence "10".
    Texts expected{"01", "FE", "F0", "A", "10"};
    expected.resize(256, "FF");
    HexByteList img = FsFile::contents(write("a.fs", text));
    EXPECT_EQ(img.texts(), expected);
    EXPECT_EQ(img.value(3), 10u);

    // With no data line there is nothing to pad, so the result is empty, just as for a ".bin" of 0
    // bytes.
    EXPECT_TRUE(FsFile::contents(write("c.fs", "//only\n\n  \n//comments\n")).empty());

    // 4096 bits give 512 entries and no padding; 4104 give 513 and 255 "FF".
    std::string whole, more;
    // 64 lines of 64 bits make 4096 bits, or 512 entries, which is exactly two pages.
    for (int i = 0; i < 64; ++i)
        whole += std::string(64, i % 2 ? '1' : '0') + "\n";
    // The extra line adds entry 512, "AA", and so starts a third page; entry 513 is the first
    // padding and the size becomes 768.
    more = whole + "10101010\n";
    EXPECT_EQ(FsFile::contents(write("w.fs", whole)).size(), 512u);
    HexByteList m = FsFile::contents(write("m.fs", more));
    ASSERT_EQ(m.size(), 768u);
    EXPECT_EQ(m.text(512), "AA");
    EXPECT_EQ(m.text(513), "FF");
}

TEST_F(FsFileTest, ContentsFailuresAndIgnoredNames) {
    // Blanks are accepted around the digits of a line but not between them.
    EXPECT_THROW(FsFile::contents(write("bad.fs", "0101\n0101 0101\n")), util::ValueError);
    // A comment is skipped only when it starts the line; behind bits it makes the whole line
    // invalid here, although the header reader accepts items in that place.
    EXPECT_THROW(FsFile::contents(write("tail.fs", "01010101 // comment behind bits\n")), util::ValueError);
    EXPECT_THROW(FsFile::contents(path("missing.fs")), util::IOError);
    EXPECT_THROW(FsFile::contents(path("missing.bin")), util::IOError);
    EXPECT_THROW(FsFile::contents(mkdir("dir.fs")), util::IOError);
    // Other names are never opened, whether they exist or not.
    for (const char *name : {"design.BIN", "design.binx", "design.txt", "design.FS"}) {
        // The file holds valid bits, so an empty result can only come from its name. The extension
        // is matched in exact case, and ".binx" does not count as ".bin".
        write(name, "01010101\n");
        EXPECT_TRUE(FsFile::contents(path(name)).empty()) << name;
        EXPECT_TRUE(FsFile::contents(path(std::string("no_") + name)).empty()) << name;
    }
}

TEST_F(FsFileTest, ReadlinesKeepsBlanksAndDropsComments) {
    EXPECT_EQ(FsFile::readlines(write("r.fs", "//a\r\n0101\r\n\r\n  1111\r\n")).texts(), (Texts{"0101", "", "1111"}));
    EXPECT_EQ(FsFile::readlines(write("r2.fs", "  //x\r0011\r\r")).texts(), (Texts{"0011", ""}));
    EXPECT_TRUE(FsFile::readlines(path("missing.fs")).empty());
    EXPECT_TRUE(FsFile::readlines(write("r.bin", "0101\n")).empty());
    EXPECT_THROW(FsFile::readlines(mkdir("d.fs")), util::IOError);
}

TEST_F(FsFileTest, VersionIsComparedAsAWhole) {
    // The boundary lies between V1.9.1 and V1.9.2. The parts compare as numbers from the left:
    // 1.9.12 is newer than 1.9.2 although "12" sorts before "2" as text, and 2.0.0 is newer
    // despite its smaller second part. Text without a matching version counts as older.
    struct Case {
        const char *text;
        bool older;
    } cases[] = {
        {"//ORVEX Version: V1.9.8.03\n1111\n", false},
        {"//ORVEX Version: v1.9.2\n", false},
        {"//ORVEX Version: V2.0.0\n", false},
        {"//ORVEX Version: V1.10.0\n", false},
        {"//ORVEX Version: V1.9.12\n", false},
        {"//ORVEX Version: V1.9.1\n", true},
        {"//ORVEX Version: V1.8.9\n", true},
        {"//ORVEX Version: V0.99.99\n", true},
        {"//Orvex Version: V1.9.8\n", true},  // not in capitals: no match
        {"//ORVEX  Version: V1.9.8\n", true}, // two blanks: no match
        {"//ORVEX Version: V1.8.0\n//ORVEX Version: V1.9.8\n", true},  // first match counts
        {"//no version at all\n0101\n", true},
        {"", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bitstream::isOlderCommentFormat(write("v.fs", c.text)), c.older) << c.text;
    // An unreadable file must not be mistaken for one that merely has no version line.
    EXPECT_THROW(bitstream::isOlderCommentFormat(path("none.fs")), util::IOError);
}

// An older-layout file: line 0 checksum, line 2 encryption, line 3 ID code
// from character 32, fifth from the end user code from character 32.
std::string olderFs(const std::string &line2, const std::string &idBits, const std::string &ucBits) {
    // The padding moves the identity bits to character 32. Once the comment is dropped nine lines
    // remain, so the fifth from the end is index 4, right after the ID code at index 3.
    const std::string pad32(32, '0');
    return "//Orvex old tool\n"
           "0001001000110100\n"
           "1111111111111111\n" +
           line2 + "\n" + pad32 + idBits + "\n" + pad32 + ucBits + "\n" +
           "0000000000000000\n0000000000000000\n0000000000000000\n1111111111111111\n";
}

const std::string ID_BITS = "00000001000000001001100000011011";  // 0100981B
const std::string UC_BITS = "00010010001101000101011001111000";  // 12345678

TEST_F(FsFileTest, OlderLayoutHeaderAndIdentity) {
    const std::string p = write("old.fs", olderFs("0000000000000000", ID_BITS, UC_BITS));
    FsFile f(p);
    EXPECT_EQ(f.lines.size(), 9u);
    EXPECT_EQ(f.fsheader.size(), 13u);
    EXPECT_EQ(f.chksum(), "0x1234");
    // The text holds no address, creation time or part number, so these are fixed values the older
    // layout reports for every such file, not something read from it.
    EXPECT_EQ(f.spiaddr(), "0xffffffff");
    EXPECT_EQ(f.createdTime(), "Fri Jul 26 10:07:30 2019");
    EXPECT_EQ(f.orvexVersion(), "-");
    EXPECT_EQ(f.fsheader.at("part number"), "SQ7M-LV18LQ144C8/I7");
    EXPECT_FALSE(f.isEncrypted());
    EXPECT_TRUE(f.hasSecuritybit());
    EXPECT_FALSE(f.isSecureMode());
    EXPECT_EQ(f.idcode(), "0100981B");
    EXPECT_EQ(f.usercode(), "12345678");
    // The comparison is case-sensitive: the same ID code with a small "b" is refused.
    EXPECT_TRUE(sq::Operation::checkFile(p, "0100981B"));
    EXPECT_FALSE(sq::Operation::checkFile(p, "0100981b"));

    FsFile enc(write("enc.fs", olderFs("0001010010111001011000", ID_BITS, UC_BITS)));
    EXPECT_TRUE(enc.isEncrypted());
    EXPECT_EQ(enc.idcode(), "00000000");
    EXPECT_EQ(enc.usercode(), "00000000");
}

// The lines are found again by position over many marks, with comment lines
// and every kind of line end between them.
TEST(FsLines, GiveTheLinesAndTheirPlaceInTheFile) {
    std::mt19937 rng(5);
    const char *pieces[] = {"0101", "", "  //c", "1", "  11 ", "//", "\t0"};
    const char *ends[] = {"\n", "\r\n", "\r"};
    std::string text;
    for (int n = 0; n < 1000; ++n)
        text += std::string(pieces[rng() % 7]) + ends[rng() % 3];
    Texts want;
    std::vector<std::size_t> numbers;
    std::size_t n = 0;
    for (std::string_view line : util::splitLines(text)) {
        ++n;
        const std::string stripped(util::strip(line));
        if (stripped.substr(0, 2) != "//") {
            want.push_back(stripped);
            numbers.push_back(n);
        }
    }
    ASSERT_GT(want.size(), 300u);
    const bitstream::FsLines lines(text);
    ASSERT_EQ(lines.size(), want.size());
    EXPECT_EQ(lines.texts(), want);
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(lines[i], want[i]) << i;
        ASSERT_EQ(lines.lineNumber(i), numbers[i]) << i;
    }
    EXPECT_THROW(lines[want.size()], util::IndexError);
    EXPECT_TRUE(bitstream::FsLines("//only\r\n// comments").empty());
}

TEST_F(FsFileTest, OlderLayoutFailures) {
    // Too few lines for the header, a blank first line, short identity lines.
    EXPECT_THROW(FsFile(write("e0.fs", "//x\n")), util::IndexError);
    EXPECT_THROW(FsFile(write("e1.fs", "0101\n0101\n")), util::IndexError);
    EXPECT_THROW(FsFile(write("e2.fs", "\n0101\n0101\n")), util::ValueError);
    FsFile three(write("e3.fs", "0101\n0101\n0101\n"));
    EXPECT_THROW(three.idcode(), util::IndexError);
    EXPECT_THROW(three.usercode(), util::IndexError);
    FsFile shortId(write("e4.fs", "0101\n0101\n0101\n0101\n0101\n"));
    EXPECT_THROW(shortId.idcode(), util::ValueError);  // nothing from character 32 on
    EXPECT_THROW(FsFile(path("missing.fs")), util::IOError);

    // A line that is no number names the file and its line, comments counted.
    const std::string pad32(32, '0');
    struct Case {
        const char *what;
        std::string text;
        std::function<void(const FsFile &)> call;
        std::string message;
    } cases[] = {
        {"checksum", "//c\n\x8B\x01junk\n0\n0\n", nullptr,
         "'j1.fs', line 2: '\\x8B\\x01junk' is not a valid integer in base 2"},
        {"checksum behind a byte-order mark inside the file", "//c\n\xEF\xBB\xBF" "0101\n0\n0\n", nullptr,
         "'j2.fs', line 2: '\\xEF\\xBB\\xBF0101' is not a valid integer in base 2"},
        {"ID code", "0\n0\n//c\n0\n" + pad32 + "12\n", [](const FsFile &f) { f.idcode(); },
         "'j3.fs', line 5: '12' is not a valid integer in base 2"},
        {"user code", "0\n0\n0\n0\n" + pad32 + "x\n0\n0\n0\n0\n", [](const FsFile &f) { f.usercode(); },
         "'j4.fs', line 5: 'x' is not a valid integer in base 2"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "j" + std::to_string(++n) + ".fs";
        std::string got;
        try {
            const FsFile f(write(name, c.text));
            if (c.call)
                c.call(f);
        } catch (const util::ValueError &e) {
            got = e.what();
        }
        EXPECT_EQ(got, "'" + path(name) + c.message.substr(1 + name.size()));
    }
}

// A byte-order mark before the first line is no part of it: every reader of
// ".fs" text gives for the file what it gives without the mark.
TEST_F(FsFileTest, AByteOrderMarkAtTheStartIsSkippedByEveryReader) {
    const std::string older = olderFs("0000000000000000", ID_BITS, UC_BITS);
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"newer layout",
         "//ORVEX Version: V2.0.0//SecureMode: ON\r\n//Device-package: sq5ks-4c-QN48\r\n0000000111111110\r\n"},
        {"older layout", older},
        {"older layout, a data line first", older.substr(older.find('\n') + 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string plain = write("plain.fs", c.text);
        const std::string marked = write("marked.fs", "\xEF\xBB\xBF" + c.text);
        const FsFile a(plain), b(marked);
        ASSERT_EQ(b.lines.texts(), a.lines.texts());
        for (std::size_t i = 0; i < a.lines.size(); ++i)
            EXPECT_EQ(b.lines.lineNumber(i), a.lines.lineNumber(i)) << i;
        EXPECT_EQ(b.fsheader, a.fsheader);
        EXPECT_EQ(b.idcode(), a.idcode());
        EXPECT_EQ(b.usercode(), a.usercode());
        EXPECT_EQ(bitstream::isOlderCommentFormat(marked), bitstream::isOlderCommentFormat(plain));
        EXPECT_EQ(FsFile::contents(marked), FsFile::contents(plain));
        EXPECT_FALSE(FsFile::contents(marked).empty());
    }
}

TEST_F(FsFileTest, NewerLayoutReadsHeaderLinesUpToTheFirstData) {
    const std::string text =
        "//ORVEX Version: V1.9.8.03\r\n"
        "//Device-package: sq5ks-4c-QN48\r\n"
        "//SecureMode: On//Encryption: OFF\r\n"
        "//Created Time: Fri Jul 26 10:07:30 2019\r\n"
        "//SPIAddr : 0x10\r\n"          // blank before the colon: key "spiaddr "
        "   //UserCode: 0x0000ABCD   \r\n"
        "not a header line\r\n"
        "//end\r\n"
        "1111111111111111 //Compress: ON\r\n"  // ends the header, still read
        "//Checksum: 0x9999\r\n";
    FsFile f(write("new.fs", text));
    EXPECT_TRUE(f.isSecureMode());
    EXPECT_FALSE(f.isEncrypted());
    EXPECT_TRUE(f.isCompressed());
    EXPECT_EQ(f.createdTime(), "Fri Jul 26 10:07:30 2019");
    EXPECT_EQ(f.orvexVersion(), "V1.9.8.03");
    EXPECT_EQ(f.spiaddr(), "0x00000000");
    EXPECT_EQ(f.fsheader.count("spiaddr "), 1u);
    EXPECT_EQ(f.usercode(), "0x0000ABCD");
    EXPECT_EQ(f.chksum(), "0x0000");
    EXPECT_EQ(f.idcode(), sq::getIdcodeByName("SQ5KS-4C"));
    EXPECT_EQ(f.idcode(), "0100981B");

    // A header holds what a ".binx" header can: 65535 bytes of it are read,
    // one more is refused.
    const std::string start = "//ORVEX Version: V2.0.0//SecureMode: ON//Pad:";
    const std::string full = start + std::string(0xFFFF - start.size(), 'x');
    EXPECT_TRUE(FsFile(write("full.fs", full + "\n1111\n")).isSecureMode());
    try {
        FsFile(write("over.fs", full + "\n//y\n1111\n"));
        ADD_FAILURE() << "a header over 65535 bytes was read";
    } catch (const util::ValueError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "The header passes 65535 bytes, the most a bitstream header holds: '" + path("over.fs") + "'");
    }

    // No data line at all: the header lines of the whole file.
    FsFile noData(write("nodata.fs", "//ORVEX Version: V2.0.0//SecureMode: ON\n"));
    EXPECT_TRUE(noData.isSecureMode());
    // An unknown device, or none.
    EXPECT_EQ(FsFile(write("u.fs", "//ORVEX Version: V2.0.0//Device-package: XY-1-Q\n1111\n")).idcode(), "00000000");
    EXPECT_EQ(FsFile(write("n.fs", "//ORVEX Version: V2.0.0\n1111\n")).idcode(), "00000000");
    EXPECT_EQ(FsFile(write("k.fs", "//ORVEX Version: V2.0.0//Device-package: sq5k-4\n1111\n")).idcode(),
              "0100381B");
}

TEST_F(FsFileTest, AnalysiserSplitsItems) {
    // Items are split at "//" and then at their first colon, so a time or "v1 : v2" keeps its
    // later colons. Keys become lower case and lose leading blanks but not trailing ones. An item
    // without a colon is dropped, and a repeated key takes the later value.
    const Header h = FsFile::analysiser("//SecureMode: ON//Created Time: Fri Jul 26 10:07:30 2019//no colon//"
                                        "  Key A :  v1 : v2  //KEY A : later");
    EXPECT_EQ(h, (Header{{"securemode", "ON"},
                         {"created time", "Fri Jul 26 10:07:30 2019"},
                         {"key a ", "later"}}));
    EXPECT_TRUE(FsFile::analysiser("").empty());
}

TEST_F(FsFileTest, BinxHeader) {
    const std::string header = "//SecureMode: ON//Device-package: SQ5K-4-Q";
    ASSERT_EQ(header.size(), 42u);
    FsFile f(write("a.binx", std::string{'\x00', '\x2A'} + header + "//Encryption: on, past the header"));
    EXPECT_TRUE(f.isSecureMode());
    EXPECT_FALSE(f.isEncrypted());
    EXPECT_EQ(f.idcode(), "0100381B");
    EXPECT_TRUE(f.lines.empty());
    EXPECT_TRUE(FsFile::contents(f.fsFileName).empty());

    // 01 00: a header of 256 bytes; a shorter file gives what is there.
    std::string big = "//Created Time: " + std::string(240, 'x');
    FsFile g(write("b.binx", std::string{'\x01', '\x00'} + big + "//SecureMode: ON"));
    EXPECT_EQ(g.createdTime(), std::string(240, 'x'));
    EXPECT_FALSE(g.isSecureMode());
    FsFile s(write("s.binx", std::string{'\x7F', '\x7F'} + "//SecureMode: ON"));
    EXPECT_TRUE(s.isSecureMode());

    // The longest headers, 65,534 and 65,535 bytes, are read to their last byte.
    for (const std::size_t n : {0xFFFEu, 0xFFFFu}) {
        const std::string last = "//UserCode: 0x12345678";
        const std::string text = "//Pad: " + std::string(n - 7 - last.size(), 'x') + last;
        ASSERT_EQ(text.size(), n);
        const std::string size{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
        FsFile h(write("long.binx", size + text + "9//SecureMode: ON"));
        EXPECT_EQ(h.usercode(), "0x12345678") << n;
        EXPECT_FALSE(h.isSecureMode()) << n;
    }

    EXPECT_THROW(FsFile(write("one.binx", std::string{'\x00'})), util::ValueError);
    EXPECT_THROW(FsFile(write("utf.binx", std::string{'\x00', '\x03', 'a', '\xC3', '\x28'})), util::ValueError);
    EXPECT_THROW(FsFile(path("missing.binx")), util::IOError);
    EXPECT_THROW(sq::Operation::checkFile(path("missing.binx"), "00000000"), util::IOError);
}

TEST_F(FsFileTest, BinHeaderMarkers) {
    Bytes b(1000, 0x55);
    const std::uint8_t id[] = {0x06, 0, 0, 0, 0x01, 0x00, 0x98, 0x1B};
    const std::uint8_t uc[] = {0x0A, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
    std::copy(std::begin(id), std::end(id), b.begin() + 24);
    // Offset 970 is 30 bytes before the end of the 1000. Each marker is four bytes long and the
    // four bytes after it are the code.
    std::copy(std::begin(uc), std::end(uc), b.begin() + 970);
    FsFile f(write("m.bin", b));
    EXPECT_EQ(f.idcode(), "0100981B");
    EXPECT_EQ(f.usercode(), "12345678");
    EXPECT_EQ(f.fsheader.size(), 2u);

    // Without markers the codes are empty strings, not the zeros that other layouts report.
    FsFile none(write("none.bin", Bytes(1000, 0x55)));
    EXPECT_EQ(none.idcode(), "");
    EXPECT_EQ(none.usercode(), "");

    // 30 bytes: the ID code holds only the bytes after its marker.
    Bytes s(30, 0);
    // Only six bytes fit from offset 24: the marker and 01 00, hence the short code "0100".
    std::copy(std::begin(id), std::begin(id) + 6, s.begin() + 24);
    EXPECT_EQ(FsFile(write("s30.bin", s)).idcode(), "0100");
    // One byte less than the 30 accepted above is already an error.
    EXPECT_THROW(FsFile(write("s29.bin", Bytes(29, 0))), util::IOError);
    EXPECT_THROW(FsFile(path("missing.bin")), util::IOError);
    // checkFile never opens a ".bin".
    EXPECT_TRUE(sq::Operation::checkFile(path("missing.bin"), "anything"));
}

TEST_F(FsFileTest, OtherNamesHaveNoHeader) {
    FsFile f(path("design.FS"));  // does not exist and is not opened
    EXPECT_TRUE(f.fsheader.empty());
    EXPECT_TRUE(f.lines.empty());
    EXPECT_FALSE(f.isSecureMode() || f.isEncrypted() || f.isCompressed() || f.hasSecuritybit() ||
                 f.isJTAGAsRegularIO() || f.isBackgroundprogramming());
    EXPECT_EQ(f.spiaddr(), "0x00000000");
    EXPECT_EQ(f.chksum(), "0x0000");
    EXPECT_EQ(f.usercode(), "0x00000000");
    EXPECT_EQ(f.idcode(), "00000000");
    EXPECT_EQ(f.createdTime(), "-");
    // The unread file has the default ID code of zeros, and that is what gets compared, so only a
    // request for zeros matches.
    EXPECT_TRUE(sq::Operation::checkFile(path("design.txt"), "00000000"));
    EXPECT_FALSE(sq::Operation::checkFile(path("design.txt"), "0100981B"));
    // Only ".bin" in exact case passes unread.
    EXPECT_FALSE(sq::Operation::checkFile(path("design.BIN"), "0100981B"));
    EXPECT_THROW(sq::Operation::checkFile(path("missing.fs"), "00000000"), util::IOError);
}

TEST_F(FsFileTest, GetHeaderReadsAnewWithoutChangingTheStoredOne) {
    const std::string p = write("g.fs", "//ORVEX Version: V2.0.0//SecureMode: ON\n1111\n");
    FsFile f(p);
    // The file changes under the same path after loading. getHeader() must show the new value
    // while the queries keep answering from the header stored at construction.
    write("g.fs", "//ORVEX Version: V2.0.0//SecureMode: OFF\n1111\n");
    EXPECT_EQ(f.getHeader().at("securemode"), "OFF");
    EXPECT_TRUE(f.isSecureMode());
}

}  // namespace
