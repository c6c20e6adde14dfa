// Feeds arbitrary bytes, as a file, to one reader of the bitstream module
// (chosen with FUZZ_READER at build time). A reader may succeed or throw one
// of util's errors; anything else, or a result that breaks its shape, aborts.
#include "files/bitstream.h"
#include "files/file_io.h"

#include "codes/base_transform.h"
#include "common/errors.h"
#include "common/textlines.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#define READER_FS 1
#define READER_BINX 2
#define READER_BIN 3
#define READER_FW_INI 4
#define READER_USERFLASH 5

namespace {

void require(bool ok) {
    if (!ok)
        std::abort();
}

// A private folder for the input file (and any merged output). Every file
// is removed after its run; the empty folder is removed at exit.
const std::string &folder() {
    static const std::string *dir = [] {
        char tmpl[] = "/tmp/fuzz_files_XXXXXX";
        const char *d = mkdtemp(tmpl);
        require(d != nullptr);
        auto *s = new std::string(d);  // never destroyed: the exit handler reads it
        std::atexit([] { rmdir(folder().c_str()); });
        return s;
    }();
    return *dir;
}

std::vector<std::string> &written() {
    static auto *files = new std::vector<std::string>;
    return *files;
}

std::string put(const char *name, std::string_view data) {
    const std::string path = folder() + "/" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    require(f != nullptr);
    require(std::fwrite(data.data(), 1, data.size(), f) == data.size());
    std::fclose(f);
    written().push_back(path);
    return path;
}

void removeWritten() {
    for (const std::string &p : written())
        std::remove(p.c_str());
    written().clear();
}

void headerQuestions(const bitstream::FsFile &f) {
    (void)f.isSecureMode();
    (void)f.isEncrypted();
    (void)f.spiaddr();
    (void)f.chksum();
    try {
        (void)f.idcode();
        (void)f.usercode();
    } catch (const util::Error &) {
    }
}

[[maybe_unused]] void fuzzFs(std::string_view data) {
    const std::string path = put("input.fs", data);
    // The image, checked against the plain conversion of every data line.
    bool failed = false;
    bitstream::HexByteList image;
    try {
        image = bitstream::FsFile::contents(path);
    } catch (const util::ValueError &) {
        failed = true;
    }
    bitstream::HexByteList expected;
    bool expectedFailed = false;
    try {
        // A UTF-8 byte-order mark at the start is no part of the first line.
        const std::string_view text = data.substr(0, 3) == "\xEF\xBB\xBF" ? data.substr(3) : data;
        for (std::string_view line : util::splitLines(text)) {
            const std::string_view s = util::strip(line);
            if (s.empty() || s.substr(0, 2) == "//")
                continue;
            const std::string hex = base_transform::bin2hex(s);
            for (std::size_t i = 0; i < hex.size(); i += 2)
                expected.appendText(std::string_view(hex).substr(i, 2));
        }
        expected.padToPage();
    } catch (const util::ValueError &) {
        expectedFailed = true;
    }
    require(failed == expectedFailed);
    if (!failed) {
        require(image == expected);
        require(image.size() % 256 == 0);
    }
    try {
        bitstream::FsFile f(path);
        headerQuestions(f);
    } catch (const util::Error &) {
    }
}

[[maybe_unused]] void fuzzHeader(const char *name, std::string_view data) {
    const std::string path = put(name, data);
    try {
        bitstream::FsFile f(path);
        headerQuestions(f);
    } catch (const util::Error &) {
    }
}

[[maybe_unused]] void fuzzFirmwareIni(std::string_view data) {
    const std::string path = put("firmware.ini", data);
    const bitstream::HexByteList l = bitstream::ArmFwFile::contents(path);
    require(l.size() % 256 == 0);
    for (std::size_t i = 0; i < l.size(); i += 97) {
        const std::string t = l.text(i);
        require(!t.empty() && t.size() <= 2);
    }
}

[[maybe_unused]] void fuzzUserFlash(std::string_view data) {
    const std::string path = put("userflash.txt", data);
    bitstream::UserFlashFile f(path);
    try {
        f.contents();
    } catch (const util::Error &) {
        return;
    }
    const sq::FlashType &flash = *f.device->userflash;
    for (const auto &[page, digits] : f.ubuf) {
        require(digits.size() == 512);
        require(page >= flash.starts && page < static_cast<long long>(flash.starts) + flash.number);
    }
    // The merge checks every page before it writes.
    const std::string source = put("source.bin", std::string_view("\x01\x02\x03", 3));
    try {
        const std::string out = f.append2bin(source);
        written().push_back(out);
        const auto pages = static_cast<std::uint64_t>(static_cast<long long>(flash.starts) + flash.number);
        require(util::InputFile(out, util::MAX_DATA_FILE).size() == pages * 256);
    } catch (const util::ValueError &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    bitstream::init();
    const std::string_view data(reinterpret_cast<const char *>(bytes), size);
#if FUZZ_READER == READER_FS
    fuzzFs(data);
#elif FUZZ_READER == READER_BINX
    fuzzHeader("input.binx", data);
#elif FUZZ_READER == READER_BIN
    fuzzHeader("input.bin", data);
    // The same bytes as a raw image and as a firmware stream.
    const std::string path = folder() + "/input.bin";
    require(bitstream::FsFile::contents(path).size() == (size + 255) / 256 * 256);
    require(bitstream::ArmFwFile::contents(path).size() == (size + 255) / 256 * 256);
#elif FUZZ_READER == READER_FW_INI
    fuzzFirmwareIni(data);
#elif FUZZ_READER == READER_USERFLASH
    fuzzUserFlash(data);
#else
#error "FUZZ_READER selects the reader"
#endif
    removeWritten();
    return 0;
}
