// What every file reader and writer does with inputs that are not plain
// files, with oversized inputs, with names that are not UTF-8, and when a
// save runs out of room; one table of readers and one of writers.
#include "files/bitstream.h"

#include "catalogue/ini.h"
#include "catalogue/init.h"
#include "catalogue/lookups.h"
#include "catalogue/settings.h"
#include "common/errors.h"
#include "common/file_access.h"
#include "common/quoting.h"
#include "tests/test_names.h"

#include <gtest/gtest.h>

#include <QCborValue>
#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using util::MAX_DATA_FILE;
using util::MAX_SMALL_FILE;
using util::MAX_TEXT_FILE;

// Files by the bytes of their names (QFile would decode them).
void put(const std::string &path, const std::string &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// A whole output file, read past the readers and their bounds.
std::string slurp(const std::string &path) {
    std::string out;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

bool isThere(const std::string &path) {
    struct stat st;
    // lstat looks at the entry itself, so a dangling or looping link also counts as there.
    return ::lstat(path.c_str(), &st) == 0;
}

// 0xE9 opens a three-byte sequence in UTF-8, and neither the end of the name nor the ASCII
// character of an ending can continue it, so the name is not valid UTF-8.
std::string latin1(const std::string &stem) { return stem + "caf\xE9"; }  // "café" in Latin-1

// A Unix socket bound at `path` (its file stays when the socket is closed).
void makeSocket(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0) << std::strerror(errno);
    ::close(fd);
}

// Each test runs in a fresh folder of its own: the stored objects and the
// part-number file have names relative to the working directory.
class FileInput : public testing::Test {
protected:
    // Both init calls have to come before the change of folder, since they look for the data files
    // from the old one. A failed ASSERT in here makes googletest skip the test body.
    void SetUp() override {
        sq::init();  // in the programs' folder, beside the data files
        bitstream::init();
        ASSERT_TRUE(dir_.isValid());
        saved_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("data/output")));
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("data/devices")));
    }
    // Leaves the temporary folder before `dir_`, destroyed with the fixture, removes it, and
    // returns to where the next SetUp finds the data files.
    void TearDown() override {
        QDir::setCurrent(saved_);
        // The user-flash reader writes the package into the shared rows.
        sq::getDeviceByName("SQ5K-4")->package.reset();
    }

private:
    QTemporaryDir dir_;
    QString saved_;
};

// An ".fs" bitstream in the newer layout for the SQ5KS-4C.
const std::string FS_TEXT = "//ORVEX Version: V2.0.0//Device-package: sq5ks-4c-QN48\n0101010111110000\n";

// 1000 bytes of 0x55 with eight bytes laid over 24 to 31; the last four, at 28 to 31, are the ID
// code 0100381B that the "bin_header" row expects.
std::string binImage() {
    std::string b(1000, '\x55');
    const char id[] = {0x06, 0, 0, 0, 0x01, 0x00, 0x38, 0x1B};
    std::copy(std::begin(id), std::end(id), b.begin() + 24);
    return b;
}

// ----------------------------------------------------------------- readers

struct ReaderCase {
    const char *what;
    const char *ext;           // the readers tell kinds of file by their ends
    std::uint64_t bound;       // the largest input it reads
    std::string content;       // a valid input
    std::string expected;      // what `read` gives for it
    // Every stem then leads to the same path, so the tests have to clear or overwrite what the
    // step before left there.
    bool fixedName;            // reads one name only (the part-number file)
    bool missingIsNoInput;     // a missing file is no error
    // Gets both forms because the stored-object reader takes the stem and finds the path itself,
    // the part-number reader takes neither, and the others open `path`.
    std::function<std::string(const std::string &stem, const std::string &path)> read;
};

// Joins the entries up to the first "FF", which cuts off the page fill. The rows' own data must
// therefore hold no FF byte, or the text would end early.
std::string texts(const bitstream::HexByteList &l) {
    std::string out;
    for (const std::string &t : l.texts()) {
        if (t == "FF")
            break;
        out += t;
    }
    return out;
}

const ReaderCase READERS[] = {
    {"fs_header", ".fs", MAX_DATA_FILE, FS_TEXT, "0100981B", false, false,
     [](const std::string &, const std::string &p) { return bitstream::FsFile(p).idcode(); }},
    {"fs_image", ".fs", MAX_DATA_FILE, FS_TEXT, "55F0", false, false,
     [](const std::string &, const std::string &p) { return texts(bitstream::FsFile::contents(p)); }},
    {"binx_header", ".binx", MAX_DATA_FILE, std::string{'\x00', '\x1A'} + "//Device-package: SQ5K-4-Q", "0100381B",
     false, false, [](const std::string &, const std::string &p) { return bitstream::FsFile(p).idcode(); }},
    {"bin_header", ".bin", MAX_DATA_FILE, binImage(), "0100381B", false, false,
     [](const std::string &, const std::string &p) { return bitstream::FsFile(p).idcode(); }},
    {"bin_image", ".bin", MAX_DATA_FILE, "\x01\x02", "0102", false, false,
     [](const std::string &, const std::string &p) { return texts(bitstream::FsFile::contents(p)); }},
    {"raw_binary", ".dat", MAX_DATA_FILE, "\x01\x02\x03", "010203", false, false,
     [](const std::string &, const std::string &p) { return texts(bitstream::ACBinFile(p).hexContents()); }},
    {"firmware_bin", ".bin", MAX_DATA_FILE, "\x01\x02\x03\x04", "04030201", false, false,
     [](const std::string &, const std::string &p) { return texts(bitstream::ArmFwFile::contents(p)); }},
    {"firmware_text", ".ini", util::MAX_FIRMWARE_TEXT, "000000010000000200000003000000AB\n", "000000AB00000003", false, false,
     [](const std::string &, const std::string &p) {
         return texts(bitstream::ArmFwFile::contents(p)).substr(0, 16);
     }},
    {"user_flash", ".txt", MAX_TEXT_FILE, "//File Format: hex\n//Device-package: SQ5K-4-QN88\n[0:0] 12345678\n",
     "12345678", false, false,
     [](const std::string &, const std::string &p) {
         bitstream::UserFlashFile f(p);
         const auto &pages = f.contents();
         return !pages.empty() && pages.begin()->second.find("12345678") != std::string::npos ? "12345678" : "absent";
     }},
    {"c_header", ".bin", MAX_DATA_FILE, "\x01\xAB", "0x1, 0xab, ", false, false,
     [](const std::string &, const std::string &p) {
         bitstream::bin2hex(p, "out.h");
         const std::string h = slurp("out.h");
         const std::size_t at = h.find("0x");
         return at == std::string::npos ? h : h.substr(at, 11);
     }},
    {"ini", ".ini", MAX_SMALL_FILE, "[chip]\nsize = 4\n", "4", false, true,
     [](const std::string &, const std::string &p) {
         sq::IniReader r;
         return r.read(p) ? r.get("chip", "size").value_or("none") : std::string("no input");
     }},
    {"stored_object", ".uidb", MAX_SMALL_FILE, QCborValue(42).toCbor().toStdString(), "42", false, true,
     [](const std::string &stem, const std::string &) {
         return std::to_string(sq::read_from_local(stem, QCborValue(QStringLiteral("fallback"))).toInteger(-1));
     }},
    {"part_number_file", ".csv", MAX_SMALL_FILE, "x,PN-1,y,SQ5K-4\n", "SQ5K-4", true, false,
     [](const std::string &, const std::string &) {
         const sq::DevicePtr d = sq::getDeviceByPN("PN-1");
         return d ? d->device_name : std::string("none");
     }},
    {"text_file", ".txt", MAX_TEXT_FILE, std::string("any\0text", 8), std::string("any\0text", 8), false, false,
     [](const std::string &, const std::string &p) { return util::readFile(p); }},
};

// googletest finds this by argument-dependent lookup and shows the row's name in its messages;
// without it, it would dump the bytes of the struct.
void PrintTo(const ReaderCase &c, std::ostream *os) { *os << c.what; }

// Where a reader finds the input of that stem.
std::string inputPath(const ReaderCase &c, const std::string &stem) {
    if (c.fixedName)
        return sq::DEVICE_INFO_CSV;
    if (std::string(c.ext) == ".uidb")
        return sq::storedObjectPath(stem);
    return stem + c.ext;
}

class Readers : public FileInput, public testing::WithParamInterface<ReaderCase> {
protected:
    // The reader's error for the input at stem, or "" when it read.
    std::string errorFor(const std::string &stem) {
        // Only util::IOError is turned into text; another exception leaves the function and fails
        // the test.
        try {
            GetParam().read(stem, inputPath(GetParam(), stem));
        } catch (const util::IOError &e) {
            return e.what();
        }
        return "";
    }
};

TEST_P(Readers, ReadTheirValidInput) {
    const ReaderCase &c = GetParam();
    put(inputPath(c, "input"), c.content);
    EXPECT_EQ(c.read("input", inputPath(c, "input")), c.expected);
}

TEST_P(Readers, RefuseWhatIsNotARegularFileNamingItsKind) {
    const ReaderCase &c = GetParam();
    struct Kind {
        const char *what;
        std::function<void(const std::string &)> make;
        std::string reason;  // "" when the reader takes it as no input
        bool notOpened;      // a relative name's message names the folder too
    };
    const Kind kinds[] = {
        {"FIFO", [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "Not a regular file (a FIFO)",
         false},
        {"endless device", [](const std::string &p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
         "Not a regular file (a character device)", false},
        {"directory", [](const std::string &p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, "Is a directory", false},
        {"symlink loop", [](const std::string &p) { ASSERT_EQ(::symlink(p.substr(p.rfind('/') + 1).c_str(), p.c_str()), 0); },
         "Too many levels of symbolic links", true},
        // Opening one fails with "No such device or address".
        {"socket", makeSocket, "Not a regular file (a socket)", false},
        {"missing", [](const std::string &) {}, c.missingIsNoInput ? "" : "No such file or directory", true},
    };
    const std::string folder = " (in '" + std::filesystem::current_path().string() + "')";
    int n = 0;
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.what);
        const std::string stem = "kind" + std::to_string(n++);
        const std::string p = inputPath(c, stem);
        ::unlink(p.c_str());
        ::rmdir(p.c_str());
        k.make(p);
        if (k.reason.empty())
            EXPECT_EQ(errorFor(stem), "");
        else
            EXPECT_EQ(errorFor(stem), k.reason + ": '" + p + "'" + (k.notOpened && p[0] != '/' ? folder : ""));
    }
}

TEST_P(Readers, RefuseAFileOverTheirBoundBeforeReadingIt) {
    const ReaderCase &c = GetParam();
    const std::string p = inputPath(c, "big");
    put(p, "");
    // Sparse: nothing is written, and nothing may be read.
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(c.bound + 1)), 0);
    EXPECT_EQ(errorFor("big"), "File too large to read (" + std::to_string(c.bound + 1) + " bytes; at most " +
                                   util::sizeText(c.bound) + "): '" + p + "'");
}

// With the bound lowered to the size of a valid input, that input still
// reads, and one byte more is refused.
TEST_P(Readers, ReadAFileOfExactlyTheirBound) {
    const ReaderCase &c = GetParam();
    const std::string p = inputPath(c, "exact");
    const util::ScopedFileBoundForTesting bound(c.content.size());
    put(p, c.content);
    EXPECT_EQ(c.read("exact", p), c.expected);
    put(p, c.content + " ");
    EXPECT_EQ(errorFor("exact"), "File too large to read (" + std::to_string(c.content.size() + 1) +
                                     " bytes; at most " + std::to_string(c.content.size()) + " bytes): '" + p + "'");
}

// A file cut short after it was opened is an error naming it, not a shorter
// input.
TEST_P(Readers, RefuseAFileThatShrinksWhileItIsRead) {
    const ReaderCase &c = GetParam();
    const std::string p = inputPath(c, "shrinks");
    put(p, c.content);
    const std::size_t half = c.content.size() / 2;
    const util::ScopedOpenHookForTesting cut([&](const std::string &opened) {
        if (opened == p) {
            ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(half)), 0);
        }
    });
    EXPECT_EQ(errorFor("shrinks"), "File changed while it was read (" + std::to_string(c.content.size()) +
                                       " bytes when opened, " + std::to_string(half) + " now): '" + p + "'");
}

TEST_P(Readers, ReadANameThatIsNotUtf8AndThroughALink) {
    const ReaderCase &c = GetParam();
    std::string real;
    if (c.fixedName) {
        real = "data/devices/real.csv";  // the one name can still be a link
    } else {
        const std::string stem = latin1("in_");
        real = inputPath(c, stem);
        put(real, c.content);
        EXPECT_EQ(c.read(stem, real), c.expected);
    }
    put(real, c.content);
    const std::string link = inputPath(c, "link");
    // The target is the last path part alone, because it is resolved from the link's folder, so
    // both names must lie in the same one. Without a slash rfind gives npos, npos + 1 wraps to 0
    // and substr keeps the whole name.
    ASSERT_EQ(::symlink(real.substr(real.rfind('/') + 1).c_str(), link.c_str()), 0);
    EXPECT_EQ(c.read("link", link), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Every, Readers, testing::ValuesIn(READERS), test_names::ByWhat());

// A relative name is looked up in the working folder, which after the
// start-up is the program's, not the caller's: when it cannot be opened or
// created the message names that folder, quoted as names are. An absolute
// name's message stays as it was.
TEST_F(FileInput, ARelativeNameThatCannotBeOpenedNamesTheWorkingFolder) {
    const std::string cwd = std::filesystem::current_path().string();
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("odd\tfolder")));
    put("plain.bin", "\x01");
    struct Case {
        const char *what;
        std::string from;  // working folder
        std::function<void()> call;
        std::string message;
    };
    const Case cases[] = {
        {"missing, relative", cwd, [] { util::readFile("missing.bin"); },
         "No such file or directory: 'missing.bin' (in '" + cwd + "')"},
        {"folder on the way missing, relative", cwd, [] { util::readFile("nowhere/missing.bin"); },
         "No such file or directory: 'nowhere/missing.bin' (in '" + cwd + "')"},
        {"a file on the way, relative", cwd, [] { util::readFile("plain.bin/x.bin"); },
         "Not a directory: 'plain.bin/x.bin' (in '" + cwd + "')"},
        {"missing, absolute", cwd, [cwd] { util::readFile(cwd + "/missing.bin"); },
         "No such file or directory: '" + cwd + "/missing.bin'"},
        {"folder name shown safely", cwd + "/odd\tfolder", [] { util::readFile("missing.bin"); },
         "No such file or directory: 'missing.bin' (in '" + cwd + "/odd\\tfolder')"},
        {"created in a missing folder, relative", cwd, [] { util::saveFile("nowhere/out.bin", "x"); },
         "Cannot create 'nowhere/out.bin' (in '" + cwd + "'): No such file or directory"},
        {"created in a missing folder, absolute", cwd, [cwd] { util::saveFile(cwd + "/nowhere/out.bin", "x"); },
         "Cannot create '" + cwd + "/nowhere/out.bin': No such file or directory"},
        // Found but of the wrong kind: the name alone, as before.
        {"a folder, relative", cwd, [] { util::readFile("odd\tfolder"); }, "Is a directory: 'odd\\tfolder'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::current_path(c.from);
        std::string got;
        try {
            c.call();
        } catch (const util::FileError &e) {
            got = e.what();
        }
        std::filesystem::current_path(cwd);
        EXPECT_EQ(got, c.message);
    }
}

// Errors name the file safely, whatever bytes its name holds.
TEST_F(FileInput, ErrorsShowNamesAndTextsSafely) {
    struct Case {
        const char *what;
        std::function<void()> call;
        std::string message;
    };
    const std::string nul("a\0b", 3);
    // A user-flash word too long: the file, the line and the word named.
    const std::string badWord = "//File Format: hex\n//Device-package: SQ5K-4-QN88\n[0:0] 123456789\n";
    const std::string in = " (in '" + std::filesystem::current_path().string() + "')";
    const Case cases[] = {
        {"missing with a non-UTF-8 name", [] { bitstream::ACBinFile(latin1("no_") + ".bin"); },
         "No such file or directory: 'no_caf\\xE9.bin'" + in},
        {"control bytes in the name", [] { bitstream::ACBinFile("x\n\ty\x1B.bin"); },
         "No such file or directory: 'x\\n\\ty\\x1B.bin'" + in},
        {"empty .fs", [] { put("empty.fs", ""), bitstream::FsFile("empty.fs"); },
         "Too few lines for a bitstream (0 besides comments; the header reads line 1): 'empty.fs'"},
        {"short .bin", [] { put("short.bin", "\x01\x02"), bitstream::FsFile("short.bin"); },
         "Too short for a bitstream (2 bytes; the header needs 30): 'short.bin'"},
        {"symlink loop .bin", [] { ::symlink("loop.bin", "loop.bin"), bitstream::FsFile("loop.bin"); },
         "Too many levels of symbolic links: 'loop.bin'" + in},
        {"NUL in a data line", [nul] { put("nul.fs", "//c\n01" + nul + "10\n"), bitstream::FsFile::contents("nul.fs"); },
         "'nul.fs', line 2: '01a\\0b10' is not a valid integer in base 2"},
        {"byte-order mark inside the file, before a data line",
         [] { put("bom.fs", "0101\n\xEF\xBB\xBF" "0101\n"), bitstream::FsFile::contents("bom.fs"); },
         "'bom.fs', line 2: '\\xEF\\xBB\\xBF0101' is not a valid integer in base 2"},
        {"user-flash merge before the data is read",
         [badWord] { put("uf.txt", badWord), bitstream::UserFlashFile("uf.txt").append2bin("x.bin"); },
         "No device read yet from the user-flash data file: 'uf.txt'"},
        {"user-flash word that is no number",
         [] {
             put("uf.txt", "//File Format: hex\n//Device-package: SQ5K-4-QN88\n[0:0] ZZ\n");
             put("x.bin", "\x01\x02");
             bitstream::UserFlashFile f("uf.txt");
             f.contents();
             f.append2bin("x.bin");
         },
         "'uf.txt', user-flash page 896: invalid literal for int() with base 16: 'ZZ'"},
        {"user-flash word too long",
         [badWord] { put("uf.txt", badWord), bitstream::UserFlashFile("uf.txt").contents(); },
         "'uf.txt', line 3: a hex-format word has at most 8 digits, not '123456789'"},
        {"long junk line",
         [] { put("junk.fs", std::string(100000, '\xFF') + "\n"), bitstream::FsFile::contents("junk.fs"); },
         [] {
             std::string want = "'junk.fs', line 1: '";
             for (int i = 0; i < 64; ++i)
                 want += "\\xFF";
             return want + "...' (100000 bytes) is not a valid integer in base 2";
         }()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string got;
        try {
            c.call();
        } catch (const util::Error &e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.message);
    }
}

// ----------------------------------------------------------------- writers

struct WriterCase {
    const char *what;
    // Puts the inputs for `stem` in place, the output to hold `size` bytes or more.
    std::function<void(const std::string &stem, std::size_t size)> prepare;
    // Writes the output for `stem`; returns its name.
    std::function<std::string(const std::string &stem, std::size_t size)> write;
};

std::string sq5ks4cBin() {
    std::string b(64, '\x00');
    const char id[] = {0x01, 0x00, static_cast<char>(0x98), 0x1B};
    std::copy(std::begin(id), std::end(id), b.begin() + 28);
    return b;
}

// The two firmware rows ignore `size`: the firmware goes to byte 0x38000, so their outputs pass
// 100000 bytes anyway. The C header row scales its input instead: 100000 / 6 = 16666 bytes, each
// written as the five characters "0x7, ", come to some 83000 characters, far over the 4096 bytes
// of the limit test.
const WriterCase WRITERS[] = {
    {"c_header", [](const std::string &, std::size_t size) { put("in.bin", std::string(size / 6, '\x07')); },
     [](const std::string &stem, std::size_t) {
         bitstream::bin2hex("in.bin", stem + ".h");
         return stem + ".h";
     }},
    {"firmware_into_bin",
     [](const std::string &stem, std::size_t) {
         put(stem + ".bin", sq5ks4cBin());
         put("fw.bin", "\x01\x02\x03\x04");
     },
     [](const std::string &stem, std::size_t) {
         return bitstream::ArmFwFile::append2bin(stem + ".bin", "fw.bin").value_or("none");
     }},
    {"firmware_into_fs",
     [](const std::string &stem, std::size_t) {
         put(stem + ".fs", FS_TEXT);
         put("fw.bin", "\x01\x02\x03\x04");
     },
     [](const std::string &stem, std::size_t) {
         return bitstream::ArmFwFile::append2fs(stem + ".fs", "fw.bin").value_or("none");
     }},
    {"user_flash_into_bin",
     [](const std::string &stem, std::size_t) {
         put("uf.txt", "//File Format: hex\n//Device-package: SQ5K-4-QN88\n[0:0] 12345678\n");
         put(stem + ".bin", "\x01\x02");
     },
     [](const std::string &stem, std::size_t) {
         bitstream::UserFlashFile f("uf.txt");
         f.contents();
         return f.append2bin(stem + ".bin");
     }},
    {"stored_object", [](const std::string &, std::size_t) {},
     [](const std::string &stem, std::size_t size) {
         sq::save_to_local(stem, QCborValue(QByteArray(static_cast<int>(size), 'x')));
         return sq::storedObjectPath(stem);
     }},
};

void PrintTo(const WriterCase &c, std::ostream *os) { *os << c.what; }

class Writers : public FileInput, public testing::WithParamInterface<WriterCase> {};

TEST_P(Writers, WriteANameThatIsNotUtf8AsItsBytes) {
    GetParam().prepare(latin1("out_"), 100);
    const std::string out = GetParam().write(latin1("out_"), 100);
    EXPECT_NE(out.find("out_caf\xE9"), std::string::npos) << out;
    EXPECT_TRUE(isThere(out)) << util::quotedPath(out);
    // Nothing under the name's UTF-8 reading.
    std::string utf8 = out;
    // Trades the one byte E9 for the two that encode the same letter in UTF-8, which is the name a
    // writer that decoded and re-encoded it would have used.
    utf8.replace(utf8.find('\xE9'), 1, "\xC3\xA9");
    EXPECT_FALSE(isThere(utf8));
}

// Over a file-size limit the save fails with the system's reason and leaves
// neither the output nor a temporary behind. Run in a child process: the
// limit is the process's own.
TEST_P(Writers, ReportTheSystemsReasonWhenTheFileSizeLimitStopsThem) {
    // Has to run before the fork: under the 4096-byte limit the larger inputs could not be written
    // either.
    GetParam().prepare("limited", 100000);
    // Failures noted by googletest in the child would be lost with it, so the child sends its
    // message through a pipe and the parent does the checking.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
        const rlimit limit{4096, 4096};
        // Reaches the parent if the write succeeds, and then fails the check for the system's
        // reason.
        std::string message = "no error";
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            message = "setrlimit failed";
        } else {
            try {
                GetParam().write("limited", 100000);
            } catch (const util::IOError &e) {
                message = e.what();
            } catch (...) {
                message = "another error";
            }
        }
        // The size limit applies to files, not to pipes, so the report gets through. _exit then
        // ends the child at once, so it neither goes on with the test nor runs the cleanup that
        // belongs to the parent.
        ssize_t ignored = ::write(pipeFds[1], message.data(), message.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string message;
    char buf[4096];
    ssize_t n;
    // read gives 0 once no write end is open, which is why the parent closes its own copy first;
    // otherwise this loop would never finish.
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
        message.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if a signal killed the child, as SIGXFSZ would by default.
    EXPECT_TRUE(WIFEXITED(status));

    EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
    EXPECT_NE(message.find("limited"), std::string::npos) << message;
    EXPECT_EQ(message.find("canceled"), std::string::npos) << message;
    // QDir::Hidden is needed because a temporary may have a name starting with a dot, which
    // entryList would leave out. The inputs limited.bin and limited.fs are still there and match
    // none of the patterns below.
    for (const QString &dir : {QStringLiteral("."), QStringLiteral("data/output")})
        for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
            EXPECT_FALSE(name.contains(QStringLiteral("limited_with")) || name.contains(QStringLiteral(".tmp")) ||
                         name.endsWith(QStringLiteral(".h")) || name.endsWith(QStringLiteral(".uidb")))
                << name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Every, Writers, testing::ValuesIn(WRITERS), test_names::ByWhat());

TEST_F(FileInput, SaveKeepsThePermissionsOfTheFileItReplaces) {
    put("kept.txt", "old");
    // chmod sets the mode exactly, whereas the mode of a newly created file is cut by the umask.
    ASSERT_EQ(::chmod("kept.txt", 0640), 0);
    util::saveFile("kept.txt", "new");
    struct stat st;
    ASSERT_EQ(::stat("kept.txt", &st), 0);
    // The mask drops the file-type bits and keeps the permissions together with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(util::readFile("kept.txt"), "new");
}

// The names in a folder, as their bytes.
std::set<std::string> namesIn(const std::string &folder) {
    std::set<std::string> out;
    if (DIR *d = ::opendir(folder.c_str())) {
        while (const dirent *e = ::readdir(d))
            if (std::string n = e->d_name; n != "." && n != "..")
                out.insert(n);
        ::closedir(d);
    }
    return out;
}

// A target name up to the 255 bytes a name may have is saved: the temporary
// beside it takes a shorter part of it, cut on a character.
TEST_F(FileInput, SaveTakesATargetNameOfUpTo255Bytes) {
    // A 4-byte character: the temporary's cut falls inside one.
    std::string fourByte = "a";
    for (int i = 0; i < 63; ++i)
        fourByte += "\xF0\x9F\x98\x80";
    const struct Case {
        const char *what;
        std::string name;
    } cases[] = {
        {"242 bytes: taken whole", std::string(242, 'a')},
        {"243 bytes", std::string(243, 'b')},
        {"255 bytes", std::string(251, 'c') + ".bin"},
        {"253 bytes, nearly all 4-byte characters", fourByte},
    };
    for (const Case &c : cases) {
        for (const std::string folder : {".", "data/output"}) {
            SCOPED_TRACE(std::string(c.what) + " in " + folder);
            const std::string target = folder + "/" + c.name;
            util::OutputFile out(target);
            out.write("new");
            const std::set<std::string> during = namesIn(folder);
            ASSERT_EQ(during.size(), folder == "." ? 2u : 1u);  // "." holds data/ too
            const std::string temp = *during.rbegin() == "data" ? *during.begin() : *during.rbegin();
            EXPECT_LE(temp.size(), 255u);
            const std::size_t kept = temp.rfind(".tmp");
            ASSERT_NE(kept, std::string::npos);
            EXPECT_EQ(temp.substr(0, kept), c.name.substr(0, kept));
            EXPECT_EQ(util::quoted(temp, 255).find("\\x"), std::string::npos) << util::quoted(temp, 255);
            out.commit();
            EXPECT_EQ(slurp(target), "new");
            EXPECT_EQ(namesIn(folder).count(c.name), 1u);
            EXPECT_EQ(namesIn(folder).size(), during.size());
            ::unlink(target.c_str());
        }
    }
}

// What is added to a file after it was opened is not read.
TEST_F(FileInput, ReadAtStopsAtTheSizeTheFileHadWhenOpened) {
    put("grows.txt", "abcdef");
    const util::InputFile file("grows.txt", MAX_TEXT_FILE);
    std::FILE *more = std::fopen("grows.txt", "ab");
    ASSERT_NE(more, nullptr);
    ASSERT_EQ(std::fwrite("ghij", 1, 4, more), 4u);
    ASSERT_EQ(std::fclose(more), 0);
    const struct Case {
        std::uint64_t offset;
        std::size_t count;
        std::string read;
    } cases[] = {{0, 16, "abcdef"}, {2, 3, "cde"}, {4, 16, "ef"}, {6, 16, ""}, {8, 2, ""}};
    for (const Case &c : cases) {
        char buf[16];
        const std::size_t n = file.readAt(c.offset, buf, c.count);
        EXPECT_EQ(std::string(buf, n), c.read) << c.offset << " " << c.count;
    }
}

}  // namespace
