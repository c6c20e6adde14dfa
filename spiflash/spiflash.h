#pragma once
// SPI flash programming through the bridge design loaded into the FPGA.
//
// Every exchange with the flash is one data-register scan while the FPGA's
// instruction register holds JTAG_BRIDGE_SEL: a three-byte header naming the
// kind of SPI transaction, the bytes for the flash, and for a read the
// flash's answer, which reaches TDO three bit times late.
#include "jtag/jtag.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace assp_mode {

// The instruction that routes data-register scans to the bridge.
inline constexpr int JTAG_BRIDGE_SEL = 0x42;

// Operation bytes: the length of the SPI transaction the bridge runs.
inline constexpr uint8_t BRIDGE_OP_2BIT = 0xD2;
inline constexpr uint8_t BRIDGE_OP_8BIT = 0xBD;
inline constexpr uint8_t BRIDGE_OP_16BIT = 0xDD;
inline constexpr uint8_t BRIDGE_OP_4BYTE = 0xC4;
inline constexpr uint8_t BRIDGE_OP_260BYTE = 0xCC;
inline constexpr uint8_t BRIDGE_OP_261BYTE = 0xCD;

// 09 BB OP, shifted bit 7 first: three 0 bits, the header 01001, BB, OP.
inline constexpr std::array<uint8_t, 3> BRIDGE_HEADER(uint8_t op) { return {0x09, 0xBB, op}; }

// The bytes of one bridge scan, Run-Test/Idle to Run-Test/Idle: header,
// `payload` (in shift commands of at most 256 bytes), and for a read
// (`readBytes` > 0) three skipped bits and a window of `readBytes` captured
// bytes (at most 256). util::ValueError for an empty payload or a read
// window outside 0..256.
std::vector<uint8_t> BRIDGE_SCAN(uint8_t op, std::span<const uint8_t> payload, size_t readBytes = 0);

// How long the flash may stay busy before a wait gives up: several times a
// 25-series chip's datasheet maxima (3 ms, 400 ms, 100 s).
struct BusyLimits {
    double pageProgram = 0.05;
    double sectorErase = 2.0;
    double chipErase = 300.0;
};
enum class BusyWait { PageProgram, SectorErase, ChipErase };

class SpiProgrammingBaseXAL : public JTAG {
    Q_OBJECT
public:
    SpiProgrammingBaseXAL();

    // --- Bridge scans (queued, never sent) ---------------------------------------
    // The payload is what the send queue takes (an integer, a text of hex
    // digit pairs, a list of byte values) and must be exactly 1, 1, 2 or 4
    // bytes; util::ValueError otherwise, with nothing queued.
    template <typename P>
    void transfer2bits(const P &value) { queueTransfer(BRIDGE_OP_2BIT, payloadBytes(value), 1); }
    template <typename P>
    void transfer8bits(const P &value) { queueTransfer(BRIDGE_OP_8BIT, payloadBytes(value), 1); }
    template <typename P>
    void transfer16bits(const P &value) { queueTransfer(BRIDGE_OP_16BIT, payloadBytes(value), 2); }
    template <typename P>
    void transfer4bytes(const P &value) { queueTransfer(BRIDGE_OP_4BYTE, payloadBytes(value), 4); }
    void writeEnable();
    void writeDisable();

    // --- Flash commands ----------------------------------------------------------
    // The JEDEC identification as six upper-case hex digits. Sends what was queued.
    std::string readSpiId();
    // Polls the status read with `value` until the write-in-progress bit
    // (bit 0) is clear. util::IOError naming the operation when it stays set
    // longer than the limit of `op`.
    template <typename P = std::string_view>
    void spiBusy(const P &value = "05", BusyWait op = BusyWait::ChipErase) {
        pollBusy(single(payloadBytes(value)), op);
    }
    // Page number 0..0xFFFF; 256 data bytes as a list or a 512-digit text.
    template <typename P>
    void programOnePage260(int64_t address, const P &value) {
        programPage(address, payloadBytes(value));
    }
    // The page at `address` × 256 as 512 upper-case hex digits.
    std::string readOnePage260(int64_t address);
    // Sector number 0..0xFFF; leaves a write-disable scan queued.
    void sector_erase(int64_t addr);
    // Erases the whole chip; leaves a write-disable scan queued.
    void bulkErase();

    // --- The flow ----------------------------------------------------------------
    // Writes the image of `datafile` into the SPI flash from `startAddr`
    // through the bridge of `_IDCode` (or `xal_bridge_fs`). True when done;
    // false after a verify mismatch, which it reports on msgChanged.
    bool prog_spi_flash(const std::string &_IDCode, const std::string &datafile, int64_t startAddr = 0,
                        bool verify = true, std::optional<std::string> xal_bridge_fs = std::nullopt,
                        bool hideprocess = true);

    // Status values a loaded bridge may read.
    static constexpr std::array<uint32_t, 3> BRIDGE_STATUS = {0x6020, 0x1F020, 0x3F020};
    // Bridge bitstreams, by ID-code text, relative to the program directory.
    static constexpr std::string_view BRIDGE_PATH = "data/spi/xal_bridges/{}.fs";

    BusyLimits busyLimits;

private:
    template <typename P>
    static Bytes payloadBytes(const P &value) {
        Buffer b;
        b.append(value);
        return b.bytes();
    }
    static uint8_t single(const Bytes &b);
    void queueTransfer(uint8_t op, const Bytes &payload, size_t count);
    void pollBusy(uint8_t statusCommand, BusyWait op);
    void programPage(int64_t address, const Bytes &data);
};

// ---------------------------------------------------------------------------
// Slave-SPI access: chip select from the cable's I/O pins, instruction and
// read frames clocked with the TAP idle. Not the instruction-code table
// instructions::SSPI.

class SSPI : public LibUSB {
    Q_OBJECT
public:
    // Chip select low (high): the pin command five times, sent with
    // whatever was queued.
    void setCSLow();
    void setCSHigh();
    // One instruction and a read of `bytescount` bytes between chip select
    // low and high (raised first, so the transaction starts on an edge). `inst` is one byte: 0..255 or two hex digits;
    // `bytescount` 1..256; util::ValueError before anything is sent
    // otherwise. The answer stays in the cable for readAnswer.
    void readCode(int inst, int bytescount);
    void readCode(std::string_view inst, int bytescount);
    // Takes back the answer readCode left in the cable: `bytescount` bytes
    // in the order the port sent them, each byte's first bit its bit 7.
    Bytes readAnswer(size_t bytescount);

private:
    void queueChipSelect(uint8_t level);
    void chipSelect(uint8_t level);
    void frames(uint8_t inst, int bytescount);
};

}  // namespace assp_mode
