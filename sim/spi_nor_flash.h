#pragma once
// A serial NOR flash of the common 25-series kind, behind its four pins, for
// every path that reaches an SPI flash in the simulator (the boundary-scan
// chain, the SPI bridge design).
//
// Pins, SPI mode 0:
//   cs(level)        chip select; falling starts a transaction, rising ends
//                    it and executes program, erase and write-enable commands
//   rising(mosi)     SCK rising edge: the flash samples MOSI
//   falling()        SCK falling edge: the flash drives its next MISO bit
//   miso()           the level on MISO; high (pull-up) whenever the flash is
//                    not driving it, which includes CS high
//   drive(cs, sck, mosi)  the same from pin levels, for models that update
//                    all pins at once; edges are taken in a fixed order
//
// Commands: 9F JEDEC ID (3 bytes, then repeated), 05 status (continuous,
// re-read per byte), 06 write enable, 04 write disable, 20 4 KiB sector
// erase, 60/C7 chip erase, 02 page program (at most 256 bytes, wraps within
// the page, AND), 03 read (continuous, wraps at the end of the chip).
// Addresses are 24 bits.
//
// Busy times run in virtual time on the simulator's SimClock: a program or
// erase sets WIP for the chip's figure (typical or maximum) from the moment
// CS rises. While busy the flash ignores every command but 05, as real parts
// do, and records it. Contents change when the command executes, which no
// read can observe before WIP clears.
//
// What the flash records for tests: violations (program or erase without
// write enable, program over bytes already programmed, more than 256 bytes
// in a page program, a command while busy, a command cut mid-byte, an
// unknown opcode), every transaction, the erase history with per-sector
// counts, and a program count per page.
#include "sim/sim.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace sim {

// The figures of one chip. The defaults are those of a 64 Mbit 3 V part
// (Winbond W25Q64 class), from its datasheet.
struct SpiFlashChip {
    struct Busy {
        double typical;  // seconds
        double maximum;
    };
    std::array<uint8_t, 3> jedecId = {0xEF, 0x40, 0x17};
    uint32_t size = 8u << 20;  // bytes; at most 16 MiB (24-bit addresses)
    Busy pageProgram = {0.4e-3, 3e-3};
    Busy sectorErase = {45e-3, 400e-3};
    Busy chipErase = {20.0, 100.0};
};

// Which figure of the table the busy times take.
enum class SpiBusyCase { Typical, Maximum };

class SpiFlashModel {
public:
    static constexpr uint32_t PAGE = 256;
    static constexpr uint32_t SECTOR = 4096;

    // Status register bits.
    static constexpr uint8_t WIP = 0x01;
    static constexpr uint8_t WEL = 0x02;

    // `clock` is the simulator's time line (SimBus::sharedClock()); without
    // one the flash keeps its own, which moves only by tests advancing it.
    explicit SpiFlashModel(std::shared_ptr<SimClock> clock = nullptr, SpiFlashChip chip = {});

    // --- Pins ---------------------------------------------------------------
    void cs(bool level);
    void rising(bool mosi);
    void falling();
    bool miso() const { return miso_; }
    // Pin levels as a model drives them together. Order: CS falling, then
    // the SCK edge, then CS rising, so a transaction's first and last clocks
    // stay inside it.
    void drive(bool csLevel, bool sck, bool mosi);
    bool csLevel() const { return cs_; }
    bool sckLevel() const { return sck_; }

    // --- Chip and time ------------------------------------------------------
    const SpiFlashChip &chip() const { return chip_; }
    void setBusyCase(SpiBusyCase c) { busyCase_ = c; }
    // A program or erase started from now on never finishes: WIP stays set.
    void setNeverReady(bool on) { neverReady_ = on; }
    // Status bits 2..7 that always read set (block protect and the like);
    // they only read back, they protect nothing.
    void setStickyStatusBits(uint8_t bits) { sticky_ = static_cast<uint8_t>(bits & ~(WIP | WEL)); }
    // The status register as a 05 read would give it now.
    uint8_t status() const;
    bool busy() const;
    SimClock &clock() { return *clock_; }

    // --- Contents -----------------------------------------------------------
    std::span<const uint8_t> contents() const { return mem_; }
    Bytes read(uint32_t address, size_t length) const;  // wraps at the end
    // Direct writes, bypassing the command set (no records).
    void load(uint32_t address, std::span<const uint8_t> bytes);
    void fill(uint8_t value);
    // A byte that never programs (it still erases to FF).
    void stickByte(uint32_t address) { stuck_.insert(address % chip_.size); }

    // --- Records ------------------------------------------------------------
    struct Transaction {
        uint8_t opcode = 0;
        std::optional<uint32_t> address;  // for 02, 03, 20
        size_t dataBytes = 0;             // after opcode and address (in or out)
        size_t bits = 0;                  // clocks while selected
        double start = 0;                 // virtual seconds at CS falling
        bool ignored = false;             // not executed (busy, no WEL, cut, unknown)
        // "9F", "05", "02 @001200 256", "20 @003000", "03 @000000 4096".
        std::string text() const;
    };
    struct Erase {
        bool chip = false;
        uint32_t address = 0;  // sector start; 0 for a chip erase
        double time = 0;
    };
    const std::vector<Transaction> &transactions() const { return transactions_; }
    std::vector<std::string> transactionTexts() const;
    const std::vector<Erase> &eraseHistory() const { return erases_; }
    // Erases that covered this sector (sector erases and chip erases).
    size_t sectorEraseCount(uint32_t sector) const;
    size_t pageProgramCount(uint32_t page) const;
    // Pages programmed at least once, in order.
    std::vector<uint32_t> programmedPages() const;

    const std::vector<std::string> &violations() const { return violations_; }
    std::string violationsText() const;  // one per line; empty when clean
    void clearRecords();

private:
    void begin();
    void end();
    void execute(Transaction &t);
    uint8_t outputByte(size_t index);
    void violation(std::string text);
    void startBusy(const SpiFlashChip::Busy &b);
    uint32_t addressOf() const;

    std::shared_ptr<SimClock> clock_;
    SpiFlashChip chip_;
    SpiBusyCase busyCase_ = SpiBusyCase::Typical;
    bool neverReady_ = false;
    uint8_t sticky_ = 0;
    bool wel_ = false;
    double busyUntil_ = -1;  // virtual seconds; infinity when never ready

    Bytes mem_;
    std::set<uint32_t> stuck_;
    std::map<uint32_t, size_t> pagePrograms_;
    std::map<uint32_t, size_t> sectorErases_;
    size_t chipErases_ = 0;

    // Pins and the transaction in progress.
    bool cs_ = true, sck_ = false, miso_ = true;
    bool selected_ = false;
    bool busyAtStart_ = false;
    size_t bitsIn_ = 0;
    uint8_t shiftIn_ = 0;
    Bytes in_;         // whole bytes received
    uint8_t out_ = 0;  // byte being shifted out
    std::array<uint8_t, PAGE> pageBuf_{};  // page program data by offset in the page
    std::array<bool, PAGE> pageSet_{};

    std::vector<Transaction> transactions_;
    std::vector<Erase> erases_;
    std::vector<std::string> violations_;
};

}  // namespace sim
