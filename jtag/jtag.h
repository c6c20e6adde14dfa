#pragma once
// The JTAG engine: TAP moves, instruction and data register scans, raw
// shifts and clock runs turned into the cable's command bytes; register
// reads; the two report relays; SRAM configuration.
//
// The engine keeps no record of the TAP state. Every scan frame and clock
// run starts and ends in Run-Test/Idle; callers name where a move starts.
#include "transport/assp_mode.h"
#include "catalogue/messages.h"

#include <QString>
#include <QVariant>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace bitstream {
class HexByteList;
}
namespace util {
struct Error;
}

namespace assp_mode {

// A 32-bit register value as (8 upper-case hex digits, 32 binary digits).
using RegisterPair = std::pair<std::string, std::string>;
RegisterPair registerPair(uint32_t value);

// The text form of a value handed to a relay: a text unchanged, an integer
// as its decimal digits.
inline std::string textForm(const std::string &s) { return s; }
inline std::string textForm(std::string_view s) { return std::string(s); }
inline std::string textForm(const char *s) { return s ? s : ""; }
inline std::string textForm(const QString &s) { return s.toStdString(); }
template <typename T>
    requires std::is_arithmetic_v<T>
std::string textForm(T v) {
    if constexpr (std::is_same_v<T, bool>)
        return v ? "True" : "False";
    else if constexpr (std::is_floating_point_v<T>)
        return QString::number(v).toStdString();
    else
        return std::to_string(v);
}

class JTAG : public LibUSB {
    Q_OBJECT
public:
    JTAG();

    // Nothing reads it; callers may set it.
    bool backgroundProgramming = false;

    // --- TAP moves and scans --------------------------------------------------

    // Queues the path from `src` to `dst` (one of ten fixed pairs) and sends
    // when asked. util::ValueError naming both states for any other pair,
    // before anything is queued.
    void moveTAPState(int src, int dst, bool send_at_once = false);
    // `count` clocks in Run-Test/Idle, in runs of at most 65536; sends when
    // asked, even when nothing was queued.
    void run_tck(int64_t count, bool send_at_once = true);
    // The IR scan frame of `inst` (0..255), Run-Test/Idle to Run-Test/Idle.
    void writeInst(int inst, bool send_at_once = true);
    // A raw shift with the TAP already in Shift-IR/DR: `in_bits` (a byte of
    // `size` bits) when given and not 0, else `in_bytes` (`size` bytes) when
    // given and not empty, else nothing. Sends once a command was queued.
    // util::ValueError, before queueing, for a missing size, a value outside
    // a byte, or a byte count other than `size`.
    void write(std::optional<int> in_bits = std::nullopt, std::optional<std::vector<int>> in_bytes = std::nullopt,
               std::optional<int> size = std::nullopt, bool lsb = true, bool read_out = true, bool send_at_once = true);
    // The byte-data form of write, for bulk data.
    void write(std::span<const uint8_t> in_bytes, int size, bool lsb, bool read_out);
    // The 32-bit DR scan frame of exactly four bytes, byte 0 first. With
    // `read_out` the frame is sent and the captured value returned (first
    // byte received least significant). Fewer than four values (or none):
    // util::LookupError; more: util::ValueError; both before queueing.
    std::optional<uint32_t> writeDR(std::optional<std::vector<int>> in_bytes = std::nullopt, bool read_out = true,
                                    bool send_at_once = true);
    // TAP_RESET_SEQ, sent.
    void jtag_reset();

    // --- Register reads ---------------------------------------------------------

    // Drains stale replies, loads `inst` and scans 32 bits out.
    uint32_t readCode(int inst);
    RegisterPair readUserCode();
    RegisterPair readIDCode();
    RegisterPair readStatusRegister();

    // --- SRAM configuration -----------------------------------------------------

    // Loads a bitstream file (".fs" or ".bin") into SRAM as one DR scan.
    // The image is read and checked (checkedImage) before the cable is
    // touched. `deviceID`, `checksum` and `verify` are accepted and unused.
    void fast_program(const std::string &bitstreamFile, std::optional<std::string> deviceID = std::nullopt,
                      std::optional<std::string> checksum = std::nullopt, bool verify = false, bool hideprocess = true);
    // Erases the SRAM configuration.
    void reconfigSRAM();

    // --- Boundary-scan access to an SPI flash -------------------------------------
    // With SCAN_2_SPI loaded and the TAP in Run-Test/Idle, each SPI bit is two
    // scans of the 8-cell pin chain (clock low, then clock high). These queue
    // only; the bytes leave with the next send. Levels other than 0 or 1, and
    // bytes outside 0..255, are util::ValueError before anything is queued.
    void pjtag_bscan_to_spi_one_bit(int do_, int di, int cs);
    // Bit 7 first, chip select low.
    void pjtag_bscan_to_spi_one_byte(int one_byte);
    // Two clocks with the chip select high.
    void pjtag_bscan_to_spi_set_CS_high();
    void pjtag_bscan_to_spi_inst(int inst);
    // Reads the flash's 24-bit identification (0x9F) over the chain:
    // (6 upper-case hex digits, 24 binary digits first bit received first).
    std::pair<std::string, std::string> pjtag_bscan_read_spi_id();

    // --- Embedded flash ---------------------------------------------------------
    // Rows of 256 bytes (64 words of 4); the address register holds row << 6.
    // A word b0 b1 b2 b3 of the image goes on the wire as the value
    // b0 << 24 | b1 << 16 | b2 << 8 | b3, and reads back the same way.

    static constexpr int EF_ROW_BYTES = 256;
    // Rows of the SQ5KS-4C's embedded flash, and the first row of its MCU
    // firmware (byte 0x38000).
    static constexpr int EF_ROWS = 1024;
    static constexpr int _addr_of_fw_starting = 896;

    // The embedded-flash foundry type of the device the firmware flow last
    // programmed; nothing in the engine reads it.
    std::optional<std::string> eflash;

    // Mass erase (SRAM cleared first). Checks nothing; true, always.
    bool jtag_ef_erase_tsmc();
    // Programs one row (a multiple of 4 bytes, 256 for a row) over what the
    // flash holds, as one transfer with its waits as clock runs inside it.
    // util::ValueError for a length not a multiple of 4, before queueing.
    void jtag_ef_prog_one_X(std::span<const uint8_t> data_bytes, int64_t address, bool ef_info = false);
    // Queues the address scan of a row; sends nothing.
    void jtag_ef_prog_write_one_X_address(int64_t addr);
    // Reads the next word (a round trip of its own), b0 first.
    std::array<uint8_t, 4> jtag_ef_read_one_Y(std::span<const uint8_t> Y_data_bytes = {});
    // Reads as many words as `data_bytes` has started groups of 4.
    std::vector<uint8_t> jtag_ef_read_one_X(std::span<const uint8_t> data_bytes, int64_t address = 0,
                                            bool ef_info = false);
    // Compares the whole rows of `buf` with the flash from row `address_from`;
    // at the first difference prints both rows and the row index, reports
    // "Verify Failed at {}" and returns false. Leaves the device in ISC mode.
    bool jtag_ef_verify(const bitstream::HexByteList &buf, int64_t address_from = 0);
    // Programs an image file into an erased flash, verifies it, writes the
    // final header, reconfigures and reports. False on any failure (also in
    // sq::exit_code, reset to no_error at the start).
    bool jtag_ef_prog(std::optional<std::string> device_id, const std::string &bitstreamFile, bool mcu = false,
                      bool verify = true);
    // Erases, programs the FPGA image from row 0 and the MCU firmware from
    // row 896, verifies both, writes the autoboot row, reconfigures and
    // reports. False on any failure.
    bool jtag_ef_prog_mcubin_4C(const std::string &bitStreamFile, const std::string &mcubinfilname, bool security = true,
                                bool verify = true, bool readable = true,
                                std::optional<std::string> csrbinfilename = std::nullopt);
    // Stands for a read of the device's access-control image: reads nothing.
    std::vector<uint8_t> jtag_ef_read_acbin_4C(std::optional<std::string> output = std::nullopt, bool revert = false);

    // --- Relays -----------------------------------------------------------------

    template <typename T>
    void setMsg(const T &msg_text, int msg_mask = 0) {
        emitMsg(sq::msg(textForm(msg_text)), msg_mask);
    }
    template <typename T>
    void setErrorMsg(const T &msg_text) {
        emitMsg(sq::msg_error(textForm(msg_text)), 0);
    }
    template <typename T, typename V>
    void setProgress(const T &text, const V &value) {
        emit progressChanged(QVariant(QString::fromStdString(textForm(text))), QVariant::fromValue(value));
    }

protected:
    // The image of a bitstream file (or, with `firmware`, an MCU firmware
    // file), checked before anything is sent: read, not empty, every entry a
    // byte. The errors (the reader's kind) name the file once, quoted.
    static bitstream::HexByteList checkedImage(const std::string &file, bool firmware = false);
    // `text` (a reader's error, say) naming `file` once: unchanged when it
    // already shows the quoted name, else behind it.
    static std::string namingFile(const std::string &file, const std::string &text);
    // Throws the kind of error `e` is (a file error keeps its kind) with `text`.
    [[noreturn]] static void rethrowWithText(const util::Error &e, const std::string &text);
    // fast_program after its file was read: the SRAM erase, then the image.
    void loadSram(std::span<const uint8_t> image, bool hideprocess);
    // Emits msgChanged with a record and a mask.
    void emitMsg(const sq::MsgData &record, int mask);
    // Appends a whole, already checked frame to the queue and sends when asked.
    void queue(std::span<const uint8_t> frame, bool send);
    // Sleep of the calling thread through the injectable sleeper.
    static void pause(double seconds);

    // Embedded flash: the row prefix in a transfer of its own, then the row.
    void efProgramRow(std::span<const uint8_t> row, int64_t address);
    // Reads an input file of a flow and checks it (checkedImage, and at most
    // `maxRows` rows, `room` telling why) before anything reaches the flash;
    // on a fault reports it, stores the file's error code and gives none.
    std::optional<bitstream::HexByteList> efInput(const std::string &fileName, bool firmware, size_t maxRows,
                                                  const std::string &room);
    // The closing status, exit code and user-code report of both flows.
    bool efFinish();
};

// The bytes of each frame (what the operations queue), for callers that
// assemble longer transfers themselves.
std::vector<uint8_t> tapPath(int src, int dst);   // util::ValueError for a pair not in the table
std::vector<uint8_t> irFrame(int inst);           // 12 bytes
std::vector<uint8_t> drFrame(std::span<const uint8_t, 4> bytes, bool read_out);  // 17 bytes

// Boundary-scan access to an SPI flash: the chain value of one half of an
// SPI bit (clock low or high), and the 12-byte scan that loads it; with
// `capture` the clock that carries cell 51B_data (the flash's output)
// captures TDO.
uint8_t bscanChain(bool sck, int do_, int di, int cs);
std::vector<uint8_t> bscanFrame(uint8_t chain, bool capture = false);

}  // namespace assp_mode
