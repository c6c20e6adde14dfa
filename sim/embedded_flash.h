#pragma once
// The FPGA's embedded flash, as a block of the FPGA model: rows of 64 words
// of 4 bytes, mass erase, word programming by AND, word reads with an
// auto-incrementing address, and booting on REPROGRAM.
//
// It records what a test needs to tell a good flow from a bad one: how
// often each word was programmed, which rows were read, and violations (a
// row program without its row prefix, a word before its wait has run, an
// erase cut short, access outside ISC mode or outside the flash).
#include "sim/fpga.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace sim {

struct EmbeddedFlashConfig {
    size_t rows = 1024;       // enough for firmware from row 896
    uint8_t initial = 0x00;   // not erased, so a missing erase shows
    // Time in Run-Test/Idle each step needs, in clocks of 750 ns (see
    // CLOCK_750NS_TICKS).
    uint64_t eraseClocks = 200000;  // 150 ms
    uint64_t addressClocks = 20;    // after the address, before the first word
    uint64_t wordClocks = 16;       // after each word
    uint64_t lastWordClocks = 8;    // more after the last word of a row
};

class EmbeddedFlash : public FpgaModel::Block {
public:
    static constexpr size_t ROW_BYTES = 256;
    static constexpr size_t ROW_WORDS = 64;

    explicit EmbeddedFlash(FpgaModel &fpga, EmbeddedFlashConfig config = {});
    // Makes a flash and adds it to the model.
    static std::shared_ptr<EmbeddedFlash> attach(FpgaModel &fpga, EmbeddedFlashConfig config = {});

    const EmbeddedFlashConfig &config() const { return config_; }
    size_t rows() const { return config_.rows; }

    // --- Contents -----------------------------------------------------------
    Bytes row(size_t r) const;
    // Rows first..first+count-1, joined.
    Bytes rows(size_t first, size_t count) const;
    // Puts bytes in place from row `first` on (no program counted).
    void load(size_t first, const Bytes &bytes);

    // --- Counts -------------------------------------------------------------
    // Programs of word y of row r since the last erase.
    unsigned programCount(size_t r, size_t y) const { return counts_.at(r * ROW_WORDS + y); }
    // The same count for every word of the row, or -1 when they differ.
    int rowProgramCount(size_t r) const;
    // Words read from row r.
    unsigned readCount(size_t r) const { return reads_.at(r); }
    uint64_t wordsRead() const { return wordsRead_; }
    uint64_t wordsProgrammed() const { return wordsProgrammed_; }
    // Completed mass erases.
    size_t erases() const { return erases_; }
    // Row programs (address loads under JTAG_EF_PROGRAM).
    size_t rowPrograms() const { return rowPrograms_; }

    // --- Faults -------------------------------------------------------------
    // Word y of row r never takes a program.
    void stickWord(size_t r, size_t y = 0) { stuck_.insert({r, y}); }

    // --- Block --------------------------------------------------------------
    DataRegister *reg(uint32_t ir) override;
    void onInstruction(uint32_t ir, uint32_t previous) override;
    void onIdleClock() override;
    void onRowPrefix() override { prefix_ = true; }
    std::optional<WakeResult> boot() override;

private:
    // A 32-bit register: TDI into bit 31, TDO from bit 0; calls back at
    // Capture-DR for the value to load and at Update-DR with the value.
    class Reg : public DataRegister {
    public:
        std::function<uint32_t()> onCapture;
        std::function<void(uint32_t)> onUpdate;
        void capture() override { shift_ = onCapture ? onCapture() : 0; }
        bool shift(bool tdi) override {
            const bool out = shift_ & 1;
            shift_ = shift_ >> 1 | (tdi ? 0x80000000u : 0u);
            return out;
        }
        void update() override {
            if (onUpdate)
                onUpdate(shift_);
        }

    private:
        uint32_t shift_ = 0;
    };

    void programUpdate(uint32_t v);
    uint32_t readCapture();
    void readUpdate(uint32_t v);
    void endErase();
    bool inFlash(size_t r) const { return r < config_.rows; }

    FpgaModel &fpga_;
    EmbeddedFlashConfig config_;
    Bytes data_;
    std::vector<unsigned> counts_;
    std::vector<unsigned> reads_;
    std::set<std::pair<size_t, size_t>> stuck_;
    Reg program_, read_, erase_;

    bool addressed_ = false;  // the address of this instruction load arrived
    size_t row_ = 0, word_ = 0;
    uint64_t idle_ = 0;       // Run-Test/Idle ticks since the last program/address update
    uint64_t needed_ = 0;     // ticks the last update needs before the next word
    bool wordsPending_ = false;  // a word was programmed since the address
    bool prefix_ = false;
    bool erasing_ = false;
    uint64_t eraseIdle_ = 0;  // ticks
    size_t erases_ = 0, rowPrograms_ = 0;
    uint64_t wordsRead_ = 0, wordsProgrammed_ = 0;
};

}  // namespace sim
