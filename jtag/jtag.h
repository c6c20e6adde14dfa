#pragma once
// The JTAG engine: TAP moves, instruction and data register scans, raw
// shifts and clock runs turned into the cable's command bytes; register
// reads; the two report relays; SRAM configuration.
//
// The engine keeps no record of the TAP state. Every scan frame and clock
// run starts and ends in Run-Test/Idle; callers name where a move starts.
#include "assp_mode.h"
#include "messages.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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
    // The image is read and checked before the cable is touched.
    // `deviceID`, `checksum` and `verify` are accepted and unused.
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
    // Emits msgChanged with a record and a mask.
    void emitMsg(const sq::MsgData &record, int mask);
    // Appends a whole, already checked frame to the queue and sends when asked.
    void queue(std::span<const uint8_t> frame, bool send);
    // Sleep of the calling thread through the injectable sleeper.
    static void pause(double seconds);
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
