// Peak memory of every file reader, per byte of its input, on the shapes of
// input that cost each one most: blank or one-character lines, many short
// keys or sections, one long line, plain bytes. Each reader runs in a child
// process of its own, and the figure is the child's peak resident memory
// above what it held when it started, so every allocation counts (Qt's and
// the C library's too). The inputs are written into a temporary folder at
// run time and removed afterwards.
//
//   files_memory [MiB]   size of the data-file inputs (default 64); a kind
//                        with a lower size bound is read at its bound
//
// A reader whose peak passes 4 times its file's size plus 16 MB is reported,
// and the program then exits with status 1.
#include "files/bitstream.h"

#include "catalogue/ini.h"
#include "catalogue/init.h"
#include "catalogue/lookups.h"
#include "catalogue/settings.h"
#include "common/errors.h"
#include "common/file_access.h"

#include <QCborArray>
#include <QCborValue>
#include <QSettings>
#include <QTemporaryDir>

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

// Writes `prefix`, then unit(0), unit(1), ... while the file stays within
// `size` bytes, then pads it with `pad` to exactly `size` bytes.
void generate(const std::string &path, std::uint64_t size, const std::string &prefix,
              const std::function<std::string(std::uint64_t)> &unit, char pad) {
    // (unit returns "" to stop early: the rest is padding)
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::string chunk = prefix;
    std::uint64_t written = 0;
    auto flush = [&] {
        if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) {
            std::perror(path.c_str());
            std::exit(2);
        }
        written += chunk.size();
        chunk.clear();
    };
    for (std::uint64_t i = 0;; ++i) {
        const std::string u = unit(i);
        if (u.empty() || written + chunk.size() + u.size() > size)
            break;
        chunk += u;
        if (chunk.size() >= (1u << 20))
            flush();
    }
    chunk.append(static_cast<std::size_t>(size - written - chunk.size()), pad);
    flush();
    std::fclose(f);
}

struct Case {
    const char *reader;
    const char *shape;
    const char *file;     // its name in the temporary folder
    std::uint64_t bound;  // the reader's size bound
    std::function<std::string(std::uint64_t size)> prefix;
    std::function<std::string(std::uint64_t)> unit;
    char pad;
    std::function<void(const std::string &path)> read;
};

std::string repeat(const char *text) { return text; }

std::function<std::string(std::uint64_t)> fixed(std::string text) {
    return [text](std::uint64_t) { return text; };
}

std::string hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
    return buf;
}

std::string bytesUnit(std::uint64_t i) {
    std::string s(4096, '\0');
    for (std::size_t k = 0; k < s.size(); ++k)
        s[k] = static_cast<char>((i * 4096 + k) * 2654435761u >> 13);
    return s;
}

std::string dataLine(std::uint64_t i) {
    std::string s(5536, '0');
    for (std::size_t k = 0; k < s.size(); ++k)
        s[k] = static_cast<char>('0' + (((i + 1) * (k + 7) * 2654435761u) >> 17 & 1));
    return s + "\r\n";
}

// The head of a CBOR array of one-byte items that fills a file of `size`
// bytes.
std::string cborArrayHead(std::uint64_t size) {
    std::string h(1, '\x9B');  // an array with an 8-byte length
    for (int k = 7; k >= 0; --k)
        h.push_back(static_cast<char>((size - 9) >> (8 * k)));
    return h;
}

std::vector<Case> cases() {
    using util::MAX_DATA_FILE;
    using util::MAX_TEXT_FILE;
    const auto fsHeader = [](const std::string &p) { bitstream::FsFile f(p); };
    const auto fsImage = [](const std::string &p) { bitstream::FsFile::contents(p); };
    const auto ini = [](const std::string &p) {
        sq::IniReader r;
        r.read(p);
    };
    const auto csv = [](const std::string &) { sq::getDeviceByPN("absent"); };
    return {
        {"FsFile (the .fs header)", "blank lines", "blank.fs", MAX_DATA_FILE, fixed(""), [](auto) { return repeat("\n"); },
         '\n', fsHeader},
        {"FsFile (the .fs header)", "one-digit lines", "digits.fs", MAX_DATA_FILE, fixed(""),
         [](auto) { return repeat("0\n"); }, '\n', fsHeader},
        {"FsFile (the .fs header)", "header of short items", "items.fs", MAX_DATA_FILE, fixed("//ORVEX Version: V1.9.8\n"),
         [](std::uint64_t i) { return "//k" + std::to_string(i) + ":\n"; }, '\n', fsHeader},
        {"FsFile (the .fs header)", "one data line", "long.fs", MAX_DATA_FILE, fixed("0000\n0000\n0000\n"), [](auto) { return repeat("01"); },
         '1', fsHeader},
        {"FsFile.contents (.fs)", "one-digit lines", "digits.fs", MAX_DATA_FILE, fixed(""),
         [](auto) { return repeat("0\n"); }, '\n', fsImage},
        {"FsFile.contents (.fs)", "4-bit lines", "nibbles.fs", MAX_DATA_FILE, fixed(""),
         [](auto) { return repeat("1010\n"); }, '\n', fsImage},
        {"FsFile.contents (.fs)", "blank lines", "blank.fs", MAX_DATA_FILE, fixed(""), [](auto) { return repeat("\n"); },
         '\n', fsImage},
        {"FsFile.contents (.fs)", "5,536-bit lines", "design.fs", MAX_DATA_FILE, fixed("//ORVEX Version: V1.9.8\r\n"),
         dataLine, '\n', fsImage},
        {"FsFile.contents (.bin)", "bytes", "design.bin", MAX_DATA_FILE, fixed(""), bytesUnit, '\0', fsImage},
        {"ACBinFile", "bytes", "raw.dat", MAX_DATA_FILE, fixed(""), bytesUnit, '\0',
         [](const std::string &p) { bitstream::ACBinFile f(p); }},
        {"ArmFwFile.contents (.bin)", "bytes", "fw.bin", MAX_DATA_FILE, fixed(""), bytesUnit, '\0',
         [](const std::string &p) { bitstream::ArmFwFile::contents(p); }},
        {"ArmFwFile.contents (.ini)", "one-character lines", "fw.ini", util::MAX_SMALL_FILE, fixed(""),
         [](auto) { return repeat("Z\n"); }, '\n', [](const std::string &p) { bitstream::ArmFwFile::contents(p); }},
        {"ArmFwFile.contents (.ini)", "32-digit lines", "fw32.ini", util::MAX_SMALL_FILE, fixed(""),
         [](auto) { return repeat("0123456789ABCDEF0123456789ABCDEF\r\n"); }, '\n',
         [](const std::string &p) { bitstream::ArmFwFile::contents(p); }},
        {"bin2hex (C header)", "bytes", "in.bin", MAX_DATA_FILE, fixed(""), bytesUnit, '\0',
         [](const std::string &p) { bitstream::bin2hex(p, p + ".h"); }},
        {"UserFlashFile.contents", "word lines", "uf.txt", MAX_TEXT_FILE,
         fixed("//File Format: hex\n//Device-package: SQ5K-9-BG256\n"),
         [](std::uint64_t i) { return "[" + hex(i % 300) + ":" + hex(i % 64) + "] 1\n"; },
         '\n', [](const std::string &p) { bitstream::UserFlashFile(p).contents(); }},
        {"UserFlashFile.contents", "one long line", "uf_long.txt", MAX_TEXT_FILE,
         fixed("//File Format: hex\n//Device-package: SQ5K-9-BG256\n[0:0] "), [](auto) { return repeat("A"); }, 'A',
         [](const std::string &p) { bitstream::UserFlashFile(p).contents(); }},
        {"IniReader", "blank lines", "blank.ini", util::MAX_SMALL_FILE, fixed(""), [](auto) { return repeat("\n"); }, '\n', ini},
        {"IniReader", "short keys", "keys.ini", util::MAX_SMALL_FILE, fixed("[s]\n"),
         [](std::uint64_t i) { return "k" + std::to_string(i) + "=\n"; }, '\n', ini},
        {"IniReader", "empty sections", "sections.ini", util::MAX_SMALL_FILE, fixed(""),
         [](std::uint64_t i) { return "[" + std::to_string(i) + "]\n"; }, '\n', ini},
        {"IniReader", "continuation lines", "values.ini", util::MAX_SMALL_FILE, fixed("[s]\nk = v\n"),
         [](auto) { return repeat(" v\n"); }, '\n', ini},
        {"getDeviceByPN (device CSV)", "blank lines", "data/devices/device_info.csv", util::MAX_SMALL_FILE, fixed(""),
         [](auto) { return repeat("\n"); }, '\n', csv},
        {"getDeviceByPN (device CSV)", "commas", "data/devices/device_info.csv", util::MAX_SMALL_FILE, fixed(""),
         [](auto) { return repeat(","); }, ',', csv},
        {"settings (.settings.ini)", "short keys", ".settings.ini", util::MAX_SMALL_FILE, fixed("[General]\n"),
         [](std::uint64_t i) { return "k" + std::to_string(i) + "=1\n"; }, '\n',
         [](const std::string &) {
             sq::init();
             sq::settings().value(QStringLiteral("orvex_cable_data"));
         }},
        {"read_from_local (stored object)", "array of small integers", "data/output/obj.uidb",
         util::MAX_SMALL_FILE, cborArrayHead, [](auto) { return std::string(); }, '\0',
         [](const std::string &) { sq::read_from_local("obj"); }},
        {"read_from_local (stored object)", "array of empty arrays", "data/output/obj.uidb", util::MAX_SMALL_FILE,
         cborArrayHead, [](auto) { return std::string(); }, '\x80',
         [](const std::string &) { sq::read_from_local("obj"); }},
        {"util::readFile", "bytes", "plain.txt", MAX_TEXT_FILE, fixed(""), bytesUnit, '\0',
         [](const std::string &p) { util::readFile(p); }},
    };
}

struct Result {
    long peakKiB = 0;
    char outcome[200] = "";
};

// Runs `read` in a child process; its peak above its start and how it ended.
Result measure(const Case &c, const std::string &path) {
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(2);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        Result r;
        const long before = peakKiB();
        try {
            c.read(path);
            std::snprintf(r.outcome, sizeof r.outcome, "read");
        } catch (const std::exception &e) {
            std::snprintf(r.outcome, sizeof r.outcome, "refused: %.150s", e.what());
        }
        r.peakKiB = peakKiB() - before;
        ssize_t n = ::write(fds[1], &r, sizeof r);
        (void)n;
        ::_exit(0);
    }
    ::close(fds[1]);
    Result r;
    if (::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
        std::snprintf(r.outcome, sizeof r.outcome, "the reader's process died");
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    const std::uint64_t dataSize = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64) * util::MiB;
    bitstream::init();
    QTemporaryDir dir;
    if (!dir.isValid() || ::chdir(dir.path().toLocal8Bit().constData()) != 0)
        return 2;
    ::mkdir("data", 0700);
    ::mkdir("data/devices", 0700);
    ::mkdir("data/output", 0700);

    std::printf("| reader | input | file size | peak memory | per file byte | target (4x + 16 MB) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    bool missed = false;
    for (const Case &c : cases()) {
        const std::uint64_t size = std::min(dataSize, c.bound);
        generate(c.file, size, c.prefix(size), c.unit, c.pad);
        const Result r = measure(c, c.file);
        const double peak = static_cast<double>(r.peakKiB) * 1024.0;
        const double target = TARGET_FACTOR * static_cast<double>(size) + TARGET_CONSTANT;
        const bool ok = peak <= target;
        missed = missed || !ok;
        std::printf("| %s | %s | %.1f MiB | %.1f MiB | %.2f | %s%s%s |\n", c.reader, c.shape,
                    static_cast<double>(size) / util::MiB, peak / util::MiB, peak / static_cast<double>(size),
                    ok ? "met" : "MISSED", r.outcome[0] == 'r' && r.outcome[2] == 'f' ? "; " : "",
                    r.outcome[0] == 'r' && r.outcome[2] == 'f' ? r.outcome : "");
        std::fflush(stdout);
        std::remove(c.file);
        std::remove((std::string(c.file) + ".h").c_str());
    }
    if (missed)
        std::printf("files_memory: a reader's peak memory passed its target\n");
    return missed ? 1 : 0;
}
