// Peak memory of every file reader, per byte of its input, on the shapes of
// input that cost each one most: blank or one-character lines, many short
// keys or sections, one long line, plain bytes. Each reader runs in a child
// process of its own, and the figure is the child's peak resident memory
// above what it held when it started, so every allocation counts (Qt's and
// the C library's too). The inputs are written into a temporary folder at
// run time and removed with it.
//
//   files_memory [MiB]   size of the data-file inputs (default 64); a kind
//                        with a lower size bound is read at its bound
//
// A reader whose peak passes 4 times its file's size plus 16 MB is marked
// MISSED, and the program then exits with status 1.
#include "files/bitstream.h"

#include "catalogue/ini.h"
#include "catalogue/init.h"
#include "catalogue/lookups.h"
#include "catalogue/settings.h"
#include "common/console.h"
#include "common/file_access.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double TARGET_FACTOR = 4.0;
constexpr double TARGET_CONSTANT = 16e6;

long peakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;  // KiB on Linux
}

using Unit = std::function<std::string(std::uint64_t index)>;

// One input: `head` of the file's size, then unit(0), unit(1), ... while the
// file stays within its size, then `pad` up to exactly that size.
struct Shape {
    std::function<std::string(std::uint64_t size)> head;
    Unit unit;
    char pad;
};

void generate(const std::string &path, std::uint64_t size, const Shape &shape) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::string chunk = shape.head(size);
    std::uint64_t written = 0;
    auto flush = [&] {
        if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) {
            std::perror(path.c_str());
            std::exit(2);
        }
        written += chunk.size();
        chunk.clear();
    };
    if (shape.unit)
        for (std::uint64_t i = 0;; ++i) {
            const std::string u = shape.unit(i);
            if (written + chunk.size() + u.size() > size)
                break;
            chunk += u;
            if (chunk.size() >= (1u << 20))
                flush();
        }
    chunk.append(static_cast<std::size_t>(size - written - chunk.size()), shape.pad);
    flush();
    std::fclose(f);
}

std::function<std::string(std::uint64_t)> head(std::string text) {
    return [text](std::uint64_t) { return text; };
}
Unit repeat(std::string text) {
    return [text](std::uint64_t) { return text; };
}
Shape lines(std::string line, std::string first = "") { return {head(std::move(first)), repeat(std::move(line)), '\n'}; }

// The parts appended in order; g++ 12 at -O3 warns wrongly (-Wrestrict) on
// "literal" + std::string.
template <typename... Parts> std::string cat(const Parts &...parts) {
    std::string s;
    ((s += parts), ...);
    return s;
}

std::string hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
    return buf;
}

// Bytes that look random enough to defeat nothing in particular.
const Shape BYTES{head(""),
                  [](std::uint64_t i) {
                      std::string s(4096, '\0');
                      for (std::size_t k = 0; k < s.size(); ++k)
                          s[k] = static_cast<char>((i * 4096 + k) * 2654435761u >> 13);
                      return s;
                  },
                  '\0'};

// Data lines of a 5,536-bit design with CRLF line ends.
const Shape DESIGN{head("//ORVEX Version: V1.9.8\r\n"),
                   [](std::uint64_t i) {
                       std::string s(5536, '0');
                       for (std::size_t k = 0; k < s.size(); ++k)
                           s[k] = static_cast<char>('0' + (((i + 1) * (k + 7) * 2654435761u) >> 17 & 1));
                       return s + "\r\n";
                   },
                   '\n'};

// A CBOR array of one-byte items `item` filling the file.
Shape cborArray(char item) {
    return {[](std::uint64_t size) {
                std::string h(1, '\x9B');  // an array with an 8-byte length
                for (int k = 7; k >= 0; --k)
                    h.push_back(static_cast<char>((size - 9) >> (8 * k)));
                return h;
            },
            nullptr, item};
}

struct Case {
    const char *reader;
    const char *shape;
    const char *file;     // its name in the temporary folder
    std::uint64_t bound;  // the reader's size bound
    Shape input;
    std::function<void(const std::string &path)> read;
};

// A small ".fs" bitstream of the SQ5KS-4C, to merge a firmware into.
const std::string FS_4C = "//ORVEX Version: V2.0.0//Device-package: SQ5KS-4C-QN48\n1111000011110000\n";

std::vector<Case> cases() {
    using util::MAX_DATA_FILE;
    using util::MAX_SMALL_FILE;
    using util::MAX_TEXT_FILE;
    const auto header = [](const std::string &p) { bitstream::FsFile f(p); };
    const auto image = [](const std::string &p) { bitstream::FsFile::contents(p); };
    const auto firmware = [](const std::string &p) { bitstream::ArmFwFile::contents(p); };
    const auto userFlash = [](const std::string &p) { bitstream::UserFlashFile(p).contents(); };
    const auto ini = [](const std::string &p) { sq::IniReader().read(p); };
    const auto csv = [](const std::string &) { sq::getDeviceByPN("absent"); };
    const auto stored = [](const std::string &) { sq::read_from_local("obj"); };
    const std::string ufHead = "//File Format: hex\n//Device-package: SQ5K-9-BG256\n";
    return {
        {"FsFile (the .fs header)", "blank lines", "blank.fs", MAX_DATA_FILE, lines("\n", "0\n0\n0\n"), header},
        {"FsFile (the .fs header)", "one-digit lines", "digits.fs", MAX_DATA_FILE, lines("0\n"), header},
        {"FsFile (the .fs header)", "header of short items", "items.fs", MAX_DATA_FILE,
         {head("//ORVEX Version: V1.9.8\n"), [](std::uint64_t i) { return cat("//k", std::to_string(i), ":\n"); }, '\n'},
         header},
        {"FsFile (the .fs header)", "one long data line", "long.fs", MAX_DATA_FILE,
         {head("0000\n0000\n0000\n"), nullptr, '1'}, header},
        {"FsFile.contents (.fs)", "one-digit lines", "digits.fs", MAX_DATA_FILE, lines("0\n"), image},
        {"FsFile.contents (.fs)", "4-bit lines", "nibbles.fs", MAX_DATA_FILE, lines("1010\n"), image},
        {"FsFile.contents (.fs)", "blank lines", "blank.fs", MAX_DATA_FILE, lines("\n"), image},
        {"FsFile.contents (.fs)", "5,536-bit lines", "design.fs", MAX_DATA_FILE, DESIGN, image},
        {"FsFile.contents (.bin)", "bytes", "design.bin", MAX_DATA_FILE, BYTES, image},
        {"ACBinFile", "bytes", "raw.dat", MAX_DATA_FILE, BYTES, [](const std::string &p) { bitstream::ACBinFile f(p); }},
        {"ArmFwFile.contents (.bin)", "bytes", "fw.bin", MAX_DATA_FILE, BYTES, firmware},
        {"ArmFwFile.contents (.ini)", "one-character lines", "fw.ini", util::MAX_FIRMWARE_TEXT, lines("Z\n"), firmware},
        {"ArmFwFile.contents (.ini)", "32-digit lines", "fw.ini", util::MAX_FIRMWARE_TEXT,
         lines("0123456789ABCDEF0123456789ABCDEF\r\n"), firmware},
        {"ArmFwFile.append2bin", "firmware of bytes", "fw.bin", MAX_DATA_FILE, BYTES,
         [](const std::string &p) {
             std::string bits(64, '\0');
             const char id[] = {0x01, 0x00, static_cast<char>(0x98), 0x1B};
             std::copy(std::begin(id), std::end(id), bits.begin() + 28);
             util::saveFile("design4c.bin", bits);
             bitstream::ArmFwFile::append2bin("design4c.bin", p);
         }},
        {"ArmFwFile.append2fs", "firmware of bytes", "fw.bin", MAX_DATA_FILE, BYTES,
         [](const std::string &p) {
             util::saveFile("design4c.fs", FS_4C);
             bitstream::ArmFwFile::append2fs("design4c.fs", p);
         }},
        {"bin2hex (C header)", "bytes", "in.bin", MAX_DATA_FILE, BYTES,
         [](const std::string &p) { bitstream::bin2hex(p, "out.h"); }},
        {"UserFlashFile.contents", "word lines", "uf.txt", MAX_TEXT_FILE,
         {head(ufHead), [](std::uint64_t i) { return cat("[", hex(i % 300), ":", hex(i % 64), "] 1\n"); }, '\n'},
         userFlash},
        {"UserFlashFile.contents", "one long line", "uf.txt", MAX_TEXT_FILE, {head(ufHead + "[0:0] "), nullptr, 'A'},
         userFlash},
        {"IniReader", "blank lines", "blank.ini", MAX_SMALL_FILE, lines("\n"), ini},
        {"IniReader", "short keys", "keys.ini", MAX_SMALL_FILE,
         {head("[s]\n"), [](std::uint64_t i) { return cat("k", std::to_string(i), "=\n"); }, '\n'}, ini},
        {"IniReader", "empty sections", "sections.ini", MAX_SMALL_FILE,
         {head(""), [](std::uint64_t i) { return cat("[", std::to_string(i), "]\n"); }, '\n'}, ini},
        {"IniReader", "continuation lines", "values.ini", MAX_SMALL_FILE, lines(" v\n", "[s]\nk = v\n"), ini},
        {"getDeviceByPN (device CSV)", "blank lines", "data/devices/device_info.csv", MAX_SMALL_FILE, lines("\n"),
         csv},
        {"getDeviceByPN (device CSV)", "one line of commas", "data/devices/device_info.csv", MAX_SMALL_FILE,
         {head(""), nullptr, ','}, csv},
        {"settings (.settings.ini)", "short keys", ".settings.ini", MAX_SMALL_FILE,
         {head("[General]\n"), [](std::uint64_t i) { return cat("k", std::to_string(i), "=1\n"); }, '\n'},
         [](const std::string &) {
             sq::init();
             sq::settings().value(QStringLiteral("orvex_cable_data"));
         }},
        {"read_from_local (stored object)", "array of small integers", "data/output/obj.uidb", MAX_SMALL_FILE,
         cborArray('\0'), stored},
        {"read_from_local (stored object)", "array of empty arrays", "data/output/obj.uidb", MAX_SMALL_FILE,
         cborArray('\x80'), stored},
        {"util::readFile", "bytes", "plain.txt", MAX_TEXT_FILE, BYTES, [](const std::string &p) { util::readFile(p); }},
    };
}

struct Result {
    long peakKiB = 0;
    bool refused = false;
    char reason[72] = "";
};

// Runs the reader in a child process: its peak above its start, and whether
// it read the input or refused it.
Result measure(const Case &c) {
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(2);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        Result r;
        const util::ConsoleCapture quiet;  // the firmware merge prints an ID code
        const long before = peakKiB();
        try {
            c.read(c.file);
        } catch (const std::exception &e) {
            r.refused = true;
            std::snprintf(r.reason, sizeof r.reason, "%s", e.what());
        }
        r.peakKiB = peakKiB() - before;
        ssize_t n = ::write(fds[1], &r, sizeof r);
        (void)n;
        ::_exit(0);
    }
    ::close(fds[1]);
    Result r;
    if (::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) {
        r.refused = true;
        std::snprintf(r.reason, sizeof r.reason, "the reader's process died");
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return r;
}

std::string sizeText(double bytes) {
    char buf[32];
    if (bytes >= util::MiB)
        std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / util::MiB);
    else
        std::snprintf(buf, sizeof buf, "%.0f KiB", bytes / util::KiB);
    return buf;
}

}  // namespace

int main(int argc, char **argv) {
    // Other arguments (those scripts/bench.sh hands every benchmark) are not ours.
    const bool given = argc > 1 && argv[1][0] >= '1' && argv[1][0] <= '9';
    const std::uint64_t dataSize = (given ? std::strtoull(argv[1], nullptr, 10) : 64) * util::MiB;
    bitstream::init();
    QTemporaryDir dir;
    if (!dir.isValid() || ::chdir(dir.path().toLocal8Bit().constData()) != 0)
        return 2;
    ::mkdir("data", 0700);
    ::mkdir("data/devices", 0700);
    ::mkdir("data/output", 0700);

    std::printf("| reader | input | file | peak memory | per file byte | 4x + 16 MB | outcome |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    bool missed = false;
    for (const Case &c : cases()) {
        const std::uint64_t size = std::min(dataSize, c.bound);
        generate(c.file, size, c.input);
        const Result r = measure(c);
        const double peak = static_cast<double>(r.peakKiB) * 1024.0;
        const bool met = peak <= TARGET_FACTOR * static_cast<double>(size) + TARGET_CONSTANT;
        missed = missed || !met;
        std::printf("| %s | %s | %s | %s | %.2f | %s | %s%s |\n", c.reader, c.shape,
                    sizeText(static_cast<double>(size)).c_str(), sizeText(peak).c_str(),
                    peak / static_cast<double>(size), met ? "met" : "MISSED", r.refused ? "refused: " : "read",
                    r.reason);
        std::fflush(stdout);
        for (const char *made : {c.file, "out.h", "fw_withFW.bin", "design4c_withFW.bin", "design4c_withFW.fs"})
            std::remove(made);
    }
    if (missed)
        std::printf("files_memory: a reader's peak memory passed 4 times its file's size plus 16 MB\n");
    return missed ? 1 : 0;
}
