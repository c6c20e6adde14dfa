#pragma once
// Readers and writers of bitstream, firmware, raw binary and user-flash files.
//
// Images come out as HexByteList (one byte per entry, pages of 256). File
// kinds are told apart by the exact, case-sensitive end of the name. Readers
// open, read and close their files within one call; writers read and check
// every input first and then write through an atomic save, so a failure
// leaves no output file and no partial one behind.
#include "files/fs_lines.h"
#include "files/hex_byte_list.h"

#include "catalogue/devices.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bitstream {

// Initialises what this module needs (the conversions). Reads no file and
// uses no catalogue table; safe to call any number of times.
void init();

// A header: lower-case keys to texts.
using Header = std::map<std::string, std::string>;

// The firmware's place in the image on the SQ5KS-4C: page 896, byte 0x38000.
inline constexpr int FW_START_PAGE = 896;
inline constexpr long long FW_START_BYTE = 896LL * 256;

// Writes the bytes of `input_filename` as a C header defining
// `char const bitstream_all[N + 1]`, twenty "0x.." values to a line.
// util::IOError when the input cannot be read (the output is not touched) or
// the output cannot be written.
void bin2hex(const std::string &input_filename, const std::string &output_filename);

// True when the ".fs" file is in the older header layout: it has no line
// matching "ORVEX\sVersion:\s[vV]<major>.<minor>.<micro>", or the first such
// line's version, compared as a whole, is below 1.9.2. Reads the file on every
// call (util::IOError when it cannot).
bool isOlderCommentFormat(const std::string &fsFileName);

// One bitstream file (".fs", ".binx" or ".bin"): header flags, identity and,
// through the static readers, the image.
class FsFile {
public:
    // Reads the header once. util::IOError for a missing ".fs", ".binx" or
    // ".bin" file; other names touch no file.
    explicit FsFile(std::string fsFileName);

    std::string fsFileName;
    // ".fs" only: the non-comment lines, stripped, blank lines kept.
    FsLines lines;
    Header fsheader;

    // Reads the header from the file anew (fsheader is not changed).
    Header getHeader() const;
    // The entries of a header text "//Key: value//Key: value...".
    static Header analysiser(std::string_view comments);

    bool isSecureMode() const;
    bool isEncrypted() const;
    bool isCompressed() const;
    bool hasSecuritybit() const;
    bool isJTAGAsRegularIO() const;
    bool isBackgroundprogramming() const;
    std::string spiaddr() const;
    std::string usercode() const;
    std::string idcode() const;
    std::string chksum() const;
    std::string createdTime() const;
    std::string orvexVersion() const;

    // The non-comment lines of an existing ".fs" file, stripped, blank lines
    // included; empty for a missing file or another name.
    static FsLines readlines(const std::string &fsFileName);
    // The image of a ".bin" (raw bytes) or ".fs" (data lines of bits) file,
    // padded with 0xFF to whole pages; empty for any other name (no file is
    // opened). A UTF-8 byte-order mark at the start of an ".fs" file is
    // skipped, here and by every other reader of ".fs" text. util::IOError
    // when the file cannot be read, util::ValueError for a data line that is
    // not a base-2 number.
    static HexByteList contents(const std::string &fsFileName);

private:
    static HexByteList image(const std::string &fsFileName);
    bool flag(const char *key) const;
    std::string value(const char *key, const char *fallback) const;
    bool olderFs() const;
};

// MCU firmware files (".bin" raw bytes, ".ini" text) and the merges of a
// firmware into a bitstream at byte 0x38000.
class ArmFwFile {
public:
    explicit ArmFwFile(std::string fwFileName) : fwFileName(std::move(fwFileName)) {}
    std::string fwFileName;

    // The firmware as a hex byte list padded to whole pages: a ".bin" as its
    // byte-swapped stream (each group of four bytes reversed), an ".ini" line
    // by line as its four words in reverse order (text kept unchecked, upper
    // case); empty for any other name.
    static HexByteList contents(const std::string &fwFileName);
    // Merges the ".bin" bitstream and the firmware into "<name>_withFW.bin"
    // and returns that name. Prints the bitstream's ID code on every call and
    // returns none, writing nothing, when it is not the SQ5KS-4C's. For that
    // device, util::ValueError for a bitstream name not ending ".bin", a
    // bitstream that reaches past byte 0x38000, or a firmware that is not a
    // ".bin" file (raw bytes; an ".ini" cannot be merged) or is empty.
    static std::optional<std::string> append2bin(const std::string &fs_filename, const std::string &fw_filename);
    // The same for an ".fs" bitstream (ID code from its header, nothing
    // printed), writing "<name>_withFW.fs": the filler, on a line of its own,
    // brings the entries that contents() makes of the data lines to 0x38000,
    // so the firmware is at byte 0x38000 of the merged file's image also
    // where a line is not a whole number of bytes. util::ValueError, besides,
    // for a data line that is no base-2 number.
    static std::optional<std::string> append2fs(const std::string &fs_filename, const std::string &fw_filename);

private:
    static HexByteList image(const std::string &fwFileName);
    static std::optional<std::string> mergeBin(const std::string &fs_filename, const std::string &fw_filename);
    static std::optional<std::string> mergeFs(const std::string &fs_filename, const std::string &fw_filename);
};

// A file of bytes held whole in memory.
class ACBinFile {
public:
    // util::IOError when the file cannot be read.
    explicit ACBinFile(const std::string &filename);
    std::vector<std::uint8_t> contents;

    std::size_t size() const { return contents.size(); }
    // One entry per byte, no padding.
    HexByteList hexContents() const;
    // Padded with "FF" to whole pages.
    HexByteList hexContentsFilled() const;
};

// A user-flash data file: format and device in its header, "[X:Y] DATA" word
// lines after it; merged into a ".bin" image at the device's user-flash pages.
class UserFlashFile {
public:
    // Reads nothing yet.
    explicit UserFlashFile(std::string ufsFileName) : ufsfile(std::move(ufsFileName)) {}

    std::string ufsfile;
    // The catalogue's own record named by the file (shared), or null.
    sq::DevicePtr device;
    // 2 hex, 1 bin, 0 not yet read; none when the file names another format.
    std::optional<int> dataformat = 0;
    // Page number -> 512 hexadecimal digits (256 bytes, first byte first).
    std::map<long long, std::string> ubuf;

    // Reads the header: sets dataformat and device and writes the package
    // text into the device record. util::ValueError when the header names no
    // known format or no device, util::LookupError for a device the catalogue
    // does not know.
    void comments();
    // Runs comments(), reads the word lines and stores one page per row X
    // from 0 to the largest X; returns ubuf itself.
    std::map<long long, std::string> &contents();
    // Writes "<src less .bin>_withUserFlash.bin": the source image, 0xFF up to
    // the first user-flash page, then the user-flash pages. Returns its name.
    std::string append2bin(const std::string &src_hex_file);

private:
    std::map<long long, std::string> &readPages();
    std::string merge(const std::string &src_hex_file);
};

}  // namespace bitstream
