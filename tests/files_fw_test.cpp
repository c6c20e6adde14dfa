// Firmware images and merges, the C header export and raw binary files.
#include "tests/files_test_util.h"

#include "common/console.h"
#include "common/errors.h"
#include "common/textlines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using bitstream::ArmFwFile;
using bitstream::FsFile;
using bitstream::HexByteList;
using files_test::Bytes;
using files_test::sequence;
using files_test::Texts;

using FilesTest = files_test::FilesFixture;

// Byte offset at which both merges put the firmware: 229376, or 896 pages of 256 bytes. A
// bitstream may reach exactly up to it, while one byte more, or in a ".fs" one data bit more, is
// refused with a ValueError.
constexpr std::size_t FW_AT = 0x38000;

// A ".bin" bitstream with the ID code at bytes 28..31.
Bytes binBitstream(std::size_t size, std::uint32_t id = 0x0100981B) {
    Bytes b = sequence(size, 3);
    // The code goes in highest byte first: shifts of 24, 16, 8 and 0 turn 0x0100981B into 01 00 98
    // 1B. The bound on 28 + k keeps sizes under 32 from writing past the end.
    for (int k = 0; k < 4 && 28 + k < static_cast<int>(size); ++k)
        b[28 + k] = static_cast<std::uint8_t>(id >> (24 - 8 * k));
    return b;
}

// The firmware stream as the merges write it: 16-byte chunks completed with
// 0xFF, each group of four reversed.
Bytes swapped(const Bytes &raw) {
    // Rounds up to whole chunks: 17 bytes give (17 + 15) / 16 * 16 = 32, and no bytes give none,
    // so an empty input stays empty.
    Bytes out((raw.size() + 15) / 16 * 16, 0xFF);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Mirrors the index within its group: i = 0 reads raw[3], i = 4 reads raw[7]. With 17 raw
        // bytes the last one, raw[16], lands at out[19], while out[16] to out[18] point past the
        // end and take the fill.
        const std::size_t from = i / 4 * 4 + 3 - i % 4;
        out[i] = from < raw.size() ? raw[from] : 0xFF;
    }
    return out;
}

std::string bits(const Bytes &bytes) {
    std::string s;
    for (auto b : bytes)
        for (int k = 7; k >= 0; --k)
            s.push_back((b >> k) & 1 ? '1' : '0');
    return s;
}

// A newer-layout ".fs" for the SQ5KS-4C whose data lines hold `dataBits` bits.
std::string fsBitstream(std::size_t dataBits, const char *device = "SQ5KS-4C", bool finalLineEnd = true) {
    std::string s = "//ORVEX Version: V1.9.8\n//Device-package: " + std::string(device) + "-QN48\n";
    // These four digits sit in a comment that does not start in column one. The filler expected by
    // the merge tests follows from `dataBits` alone, so they must not count as data.
    s += "  //an indented comment 0101\n";
    const std::string line = "1111" + std::string(2044, '0');  // data lines begin "1111"
    std::size_t left = dataBits;
    while (left > 0) {
        const std::size_t n = std::min<std::size_t>(left, line.size());
        s += line.substr(0, n) + "\n";
        left -= n;
    }
    if (!finalLineEnd && !s.empty())
        s.pop_back();
    return s;
}

// What a merge says of a firmware it cannot merge, after the file's name.
const std::string NOT_MERGED = " is not a kind of file the MCU firmware merge reads: its name must end in .bin "
                               "(lower case), the one kind of firmware that can be merged";

// What `call` throws: its kind and message; neither when it throws none.
struct Thrown {
    bool value = false, io = false;
    std::string message;
};
template <typename F>
Thrown thrownBy(F &&call) {
    try {
        call();
    } catch (const util::ValueError &e) {
        return {true, false, e.what()};
    } catch (const util::IOError &e) {
        return {false, true, e.what()};
    }
    return {};
}

TEST_F(FilesTest, FirmwareBinIsSwappedInGroupsOfFour) {
    // The first four bytes come out reversed. The fifth is completed to 44 FF FF FF before the
    // reversal, so it lands last in its group, and the rest is fill up to 256 entries.
    Texts five{"33", "22", "11", "00", "FF", "FF", "FF", "44"};
    five.resize(256, "FF");
    EXPECT_EQ(ArmFwFile::contents(write("fw.bin", Bytes{0x00, 0x11, 0x22, 0x33, 0x44})).texts(), five);
    EXPECT_TRUE(ArmFwFile::contents(write("empty.bin", Bytes{})).empty());
    const Bytes page = sequence(256);
    EXPECT_EQ(ArmFwFile::contents(write("page.bin", page)).bytes(), swapped(page));
    // Both files exist, so the empty list comes from the name: the ending is compared with its
    // case, and an unknown one is no error.
    for (const char *name : {"FW.BIN", "fw.hex"})
        EXPECT_TRUE(ArmFwFile::contents(write(name, page)).empty()) << name;
    EXPECT_THROW(ArmFwFile::contents(path("missing.bin")), util::IOError);
    EXPECT_THROW(ArmFwFile::contents(path("missing.ini")), util::IOError);
}

TEST_F(FilesTest, FirmwareIniReordersWordsAndKeepsItsText) {
    struct Case {
        const char *line;
        Texts entries;
    } cases[] = {
        {"00112233445566778899AABBCCDDEEFF",
         {"CC", "DD", "EE", "FF", "88", "99", "AA", "BB", "44", "55", "66", "77", "00", "11", "22", "33"}},
        {"0A0B0C0D", {"0A", "0B", "0C", "0D"}},
        {"", {}},
        {"  0a0b0c0d  ", {"0A", "0B", "0C", "0D"}},
        {"123456789", {"91", "23", "45", "67", "8"}},       // odd: the cut need not fall on bytes
        {"0A0B 0C0D", {"D0", "A0", "B ", "0C", "0"}},    // an inner blank counts as a character
        {"zz", {"ZZ"}},                                      // unchecked
        {"00112233445566778899AABBCCDDEEFF01", {"CC", "DD", "EE", "FF", "88", "99", "AA", "BB", "44", "55", "66",
                                                "77", "00", "11", "22", "33"}},  // past 32: dropped
    };
    for (const auto &c : cases) {
        HexByteList l = ArmFwFile::contents(write("fw.ini", std::string(c.line) + "\r\n"));
        Texts want = c.entries;
        if (!want.empty())
            want.resize(256, "FF");
        EXPECT_EQ(l.texts(), want) << c.line;
    }
    // Both forms agree when each ".ini" line spells its 16 ".bin" bytes.
    const Bytes raw{0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
    write("same.bin", raw);
    HexByteList bin = ArmFwFile::contents(path("same.bin"));
    HexByteList ini = ArmFwFile::contents(write("one.ini", "00112233445566778899AABBCCDDEEFF\n"));
    EXPECT_EQ(bin, ini);
    EXPECT_FALSE(ArmFwFile::contents(write("bad.ini", "zz\n")).allNumbers());
    // A firmware as large as the whole embedded flash (1024 rows of 256
    // bytes), with CRLF lines, is within the text's bound.
    std::string full;
    for (int i = 0; i < 1024 * 256 / 16; ++i)
        full += "00112233445566778899AABBCCDDEEFF\r\n";
    EXPECT_EQ(ArmFwFile::contents(write("full.ini", full)).size(), 1024u * 256u);
}

TEST_F(FilesTest, MergeIntoBinPlacesFirmwareAtItsPage) {
    const Bytes fw = sequence(17, 9);
    const std::string fwPath = write("fw.bin", fw);
    // A size inside a page, one on a page boundary and one that leaves no gap. Each round replaces
    // the source and the output of the round before, as the names stay the same.
    for (std::size_t size : {300u, 512u, static_cast<unsigned>(FW_AT)}) {
        const Bytes bs = binBitstream(size);
        const std::string src = write("design.bin", bs);
        util::ConsoleCapture cap;
        const auto out = ArmFwFile::append2bin(src, fwPath);
        ASSERT_TRUE(out) << size;
        EXPECT_EQ(*out, path("design_withFW.bin"));
        EXPECT_EQ(cap.lines(), (std::vector<std::string>{"0100981B"}));
        const std::string merged = read(*out);
        // The merged file ends after the second 16-byte chunk; unlike the list the reader returns,
        // it is not filled to a whole page.
        ASSERT_EQ(merged.size(), FW_AT + 32) << size;
        EXPECT_EQ(merged.substr(0, size), std::string(bs.begin(), bs.end()));
        EXPECT_EQ(merged.substr(size, FW_AT - size), std::string(FW_AT - size, '\xFF'));
        const Bytes s = swapped(fw);
        EXPECT_EQ(merged.substr(FW_AT), std::string(s.begin(), s.end()));
    }
}

TEST_F(FilesTest, MergeIntoBinRefusesWithoutWriting) {
    const std::string fwPath = write("fw.bin", sequence(40));
    // Another device: its ID code is printed and nothing is written, whatever
    // the name (the name only matters once a file is to be made).
    for (const char *name : {"other.bin", "other.BIN"}) {
        const std::string src = write(name, binBitstream(300, 0x0100381B));
        const auto before = entries();
        util::ConsoleCapture cap;
        EXPECT_FALSE(ArmFwFile::append2bin(src, fwPath)) << name;
        EXPECT_EQ(cap.lines(), (std::vector<std::string>{"0100381B"})) << name;
        EXPECT_EQ(entries(), before) << name;
    }
    // A file shorter than 32 bytes: the ID code from its last four bytes.
    {
        Bytes shortFile{0xAA, 0x01, 0x00, 0x98, 0x1B};
        util::ConsoleCapture cap;
        EXPECT_TRUE(ArmFwFile::append2bin(write("short.bin", shortFile), fwPath));
        EXPECT_EQ(cap.lines().at(0), "0100981B");
        cap.clear();
        EXPECT_FALSE(ArmFwFile::append2bin(write("tiny.bin", Bytes{0x98, 0x1B}), fwPath));
        EXPECT_EQ(cap.lines().at(0), "981B");
    }
    // An output left by an earlier merge survives a failed one unchanged.
    write("good_withFW.bin", "earlier");
    const std::string good = write("good.bin", binBitstream(300));
    struct Case {
        const char *what;
        std::string src, fw;
        bool value;           // value error, else I/O error
        std::string message = {};  // checked where given
    } cases[] = {
        {"past 0x38000", write("big.bin", binBitstream(FW_AT + 1)), fwPath, true},
        {"name without .bin", write("design.BIN", binBitstream(300)), fwPath, true},
        {"missing firmware", good, path("nofw.bin"), false},
        {"missing bitstream", path("nobits.bin"), fwPath, false},
        {"firmware text", good, write("fw.ini", "00112233445566778899AABBCCDDEEFF\n"), true,
         "'" + path("fw.ini") + "'" + NOT_MERGED},
        {"firmware named in capitals", good, write("FW.BIN", sequence(40)), true, "'" + path("FW.BIN") + "'" + NOT_MERGED},
        {"empty firmware", good, write("empty.bin", ""), true,
         "No MCU firmware image in '" + path("empty.bin") + "' (the file holds no data)"},
    };
    for (const auto &c : cases) {
        const auto before = entries();
        util::ConsoleCapture cap;
        const Thrown t = thrownBy([&] { ArmFwFile::append2bin(c.src, c.fw); });
        EXPECT_EQ(t.value, c.value) << c.what;
        EXPECT_EQ(t.io, !c.value) << c.what;
        if (!c.message.empty()) {
            EXPECT_EQ(t.message, c.message) << c.what;
        }
        EXPECT_EQ(entries(), before) << c.what;
        // The ID code is printed before any check but the bitstream's reading.
        EXPECT_EQ(cap.lines().size(), c.src == path("nobits.bin") ? 0u : 1u) << c.what;
    }
    EXPECT_EQ(read(path("good_withFW.bin")), "earlier");
}

TEST_F(FilesTest, MergeIntoFsCountsDataBitsAndFills) {
    const Bytes fw = sequence(17, 5);
    const std::string fwPath = write("fw.bin", fw);
    const std::string le(util::LINE_END);
    std::string group;
    for (int i = 0; i < 256; ++i)
        group += "11111111";
    // ex_size filler groups, 256 to a line, the separating line end, the
    // firmware's bits on one line (17 bytes: two chunks, 256 characters).
    auto tail = [&](std::size_t exSize, const Bytes &firmware) {
        std::string t;
        for (std::size_t i = 0; i < exSize / 256; ++i)
            t += group + (i + 1 < exSize / 256 || exSize % 256 ? le : "");
        t += group.substr(0, exSize % 256 * 8);
        return t + le + bits(swapped(firmware));
    };
    // The filler brings the entries the image reader makes of the data lines
    // to 0x38000; a line of whole bytes gives one entry per 8 bits.
    auto lines = [](std::size_t n, const std::string &line) {
        std::string t = "//ORVEX Version: V1.9.8\n//Device-package: SQ5KS-4C-QN48\n";
        for (std::size_t i = 0; i < n; ++i)
            t += line + "\n";
        return t;
    };
    struct Case {
        const char *what;
        std::string source;
        std::size_t exSize;
    } cases[] = {
        {"8000 bits: 892 full filler lines and one of 24 groups", fsBitstream(8000), 228376},
        {"8001 bits: the leading bit of the last line a digit of its own", fsBitstream(8001), 228375},
        {"0x38000 bytes: no filler, a lone line end", fsBitstream(FW_AT * 8), 0},
        {"lines of 12 bits: two entries each", lines(8000, "111100001010"), FW_AT - 16000},
        {"lines of 9 bits led by 0: one entry each", lines(1000, "011111111"), FW_AT - 1000},
        {"a byte-order mark before the header", "\xEF\xBB\xBF" + fsBitstream(8000), 228376},
    };
    const Bytes s = swapped(fw);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = write("design.fs", c.source);
        const auto out = ArmFwFile::append2fs(src, fwPath);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, path("design_withFW.fs"));
        EXPECT_EQ(read(*out), c.source + tail(c.exSize, fw));
        const HexByteList img = FsFile::contents(*out);
        ASSERT_GE(img.size(), FW_AT + 32);
        const auto at = img.values(FW_AT, s.size());
        EXPECT_TRUE(std::equal(s.begin(), s.end(), at.begin()));
    }
    EXPECT_EQ(bits(swapped(fw)).size(), 256u);

    // A firmware whose text passes the pieces the merge writes (1 MiB).
    const Bytes big = sequence(140000, 3);
    const std::string src = write("design.fs", fsBitstream(8000));
    const auto out = ArmFwFile::append2fs(src, write("big.bin", big));
    ASSERT_TRUE(out);
    EXPECT_EQ(read(*out), read(src) + tail(228376, big));
}

TEST_F(FilesTest, MergeIntoFsStartsFillerOnItsOwnLine) {
    const Bytes fw = sequence(16, 2);
    const std::string fwPath = write("fw.bin", fw);
    // No line end at the end of the source; an indented comment with bits in it.
    const struct Case {
        const char *what;
        std::string source;
    } cases[] = {
        {"a data line", fsBitstream(4096, "SQ5KS-4C", false)},
        {"a comment line", fsBitstream(4096) + "//closing comment"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = ArmFwFile::append2fs(write("open.fs", c.source), fwPath);
        ASSERT_TRUE(out);
        HexByteList img = FsFile::contents(*out);
        ASSERT_EQ(img.size(), FW_AT + 256);
        const Bytes s = swapped(fw);
        EXPECT_TRUE(std::equal(s.begin(), s.end(), img.bytes().begin() + FW_AT));
        EXPECT_EQ(img.text(511), "00");
        EXPECT_EQ(img.text(512), "FF");
    }
}

TEST_F(FilesTest, MergeIntoFsRefusesWithoutWriting) {
    const std::string fwPath = write("fw.bin", sequence(40));
    // Another device, or a name the reader gives no device for: none, silently.
    for (const auto &[name, device] : {std::pair{"other.fs", "SQ5K-4"}, std::pair{"design.FS", "SQ5KS-4C"}}) {
        const std::string src = write(name, fsBitstream(800, device));
        const auto before = entries();
        util::ConsoleCapture cap;
        EXPECT_FALSE(ArmFwFile::append2fs(src, fwPath)) << name;
        EXPECT_TRUE(cap.lines().empty()) << name;
        EXPECT_EQ(entries(), before) << name;
    }
    const std::string good = write("good.fs", fsBitstream(800));
    struct Case {
        const char *what;
        std::string src, fw;
        bool value;
        std::string message = {};  // checked where given
    } cases[] = {
        {"past 0x38000", write("big.fs", fsBitstream(FW_AT * 8 + 1)), fwPath, true},
        {"SQ5KS-4C name without .fs",
         write("design.binx", std::string{'\x00', '\x1F'} + "//Device-package: SQ5KS-4C-QN48"), fwPath, true},
        {"missing firmware", good, path("nofw.bin"), false},
        {"missing bitstream", path("nobits.fs"), fwPath, false},
        {"firmware text", good, write("fw.ini", "00112233445566778899AABBCCDDEEFF\n"), true,
         "'" + path("fw.ini") + "'" + NOT_MERGED},
        {"firmware of another name", good, write("fw.hex", sequence(40)), true, "'" + path("fw.hex") + "'" + NOT_MERGED},
        {"empty firmware", good, write("empty.bin", ""), true,
         "No MCU firmware image in '" + path("empty.bin") + "' (the file holds no data)"},
        {"data line that is no base-2 number", write("junk.fs", fsBitstream(800) + "0101 junk\n"), fwPath, true,
         "'" + path("junk.fs") + "', line 5: '0101 junk' is not a valid integer in base 2"},
    };
    for (const auto &c : cases) {
        const auto before = entries();
        const Thrown t = thrownBy([&] { ArmFwFile::append2fs(c.src, c.fw); });
        EXPECT_EQ(t.value, c.value) << c.what;
        EXPECT_EQ(t.io, !c.value) << c.what;
        if (!c.message.empty()) {
            EXPECT_EQ(t.message, c.message) << c.what;
        }
        EXPECT_EQ(entries(), before) << c.what;
    }
}

TEST_F(FilesTest, CHeaderText) {
    const std::string le(util::LINE_END);
    const std::string head = "#ifndef __SQBITSTREAM_H" + le + "#define __SQBITSTREAM_H" + le + le;
    const std::string foot = "};" + le + le + "#endif /*__SQBITSTREAM_H */" + le;

    bitstream::bin2hex(write("three.bin", Bytes{0x01, 0xAB, 0x00}), path("three.h"));
    EXPECT_EQ(read(path("three.h")), head + "char const bitstream_all[4] = {" + le + "0x1, 0xab, 0x0, " + foot);
    // Around 16, where a value gets its second digit.
    bitstream::bin2hex(write("edge.bin", Bytes{0x0F, 0x10, 0x11, 0xF0}), path("edge.h"));
    EXPECT_EQ(read(path("edge.h")),
              head + "char const bitstream_all[5] = {" + le + "0xf, 0x10, 0x11, 0xf0, " + foot);

    bitstream::bin2hex(write("empty.bin", Bytes{}), path("empty.h"));
    EXPECT_EQ(read(path("empty.h")), head + "char const bitstream_all[1] = {" + foot);

    Bytes b21(21);
    for (int i = 0; i < 21; ++i)
        b21[i] = static_cast<std::uint8_t>(i == 20 ? 255 : i * 9);
    std::string line1;
    for (int i = 0; i < 20; ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%x, ", i * 9);
        line1 += buf;
    }
    bitstream::bin2hex(write("b21", b21), path("b21.h"));
    EXPECT_EQ(read(path("b21.h")), head + "char const bitstream_all[22] = {" + le + line1 + le + "0xff, " + foot);
    bitstream::bin2hex(write("b20", Bytes(b21.begin(), b21.begin() + 20)), path("b20.h"));
    EXPECT_EQ(read(path("b20.h")), head + "char const bitstream_all[21] = {" + le + line1 + foot);

    // A text longer than the pieces it is written in (1 MiB): every byte value.
    const Bytes many = sequence(200000, 0, 1);
    std::string values;
    for (std::size_t i = 0; i < many.size(); ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%x, ", many[i]);
        values += (i % 20 == 0 ? le : "") + buf;
    }
    bitstream::bin2hex(write("many.bin", many), path("many.h"));
    EXPECT_EQ(read(path("many.h")), head + "char const bitstream_all[200001] = {" + values + foot);

    // A missing input leaves an existing output untouched.
    write("keep.h", "old");
    const auto before = entries();
    EXPECT_THROW(bitstream::bin2hex(path("missing.bin"), path("keep.h")), util::IOError);
    EXPECT_EQ(read(path("keep.h")), "old");
    EXPECT_THROW(bitstream::bin2hex(path("three.bin"), path("no/such/dir/x.h")), util::IOError);
    EXPECT_EQ(entries(), before);
}

TEST_F(FilesTest, RawBinaryFile) {
    struct Case {
        std::size_t size, filled;
    } cases[] = {{0, 0}, {1, 256}, {256, 256}, {257, 512}, {512, 512}};
    for (const auto &c : cases) {
        Bytes b = sequence(c.size);
        if (c.size == 1)
            b[0] = 0x0A;
        bitstream::ACBinFile f(write("ac.bin", b));
        EXPECT_EQ(f.size(), c.size);
        EXPECT_EQ(f.contents, b);
        HexByteList plain = f.hexContents();
        EXPECT_EQ(plain.texts(), HexByteList(b).texts());
        Texts filled = plain.texts();
        // Filling goes up to whole pages and adds nothing to a full one; an empty file stays
        // empty.
        filled.resize(c.filled, "FF");
        EXPECT_EQ(f.hexContentsFilled().texts(), filled) << c.size;
    }
    bitstream::ACBinFile one(write("one", Bytes{0x0A}));
    EXPECT_EQ(one.hexContents().texts(), (Texts{"0A"}));
    EXPECT_THROW(bitstream::ACBinFile(path("missing")), util::IOError);
}

}  // namespace
