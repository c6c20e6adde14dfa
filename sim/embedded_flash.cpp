// The embedded flash block of the FPGA model.
#include "sim/embedded_flash.h"

#include "codes/instructions.h"

#include <algorithm>
#include <string>

namespace sim {

namespace I = instructions;

namespace {
// The header row 0 must begin with for the device to boot from the flash.
constexpr uint8_t BOOT_HEADER[4] = {0x53, 0x51, 0x35, 0x4B};

std::string at(size_t r, size_t y) { return "word " + std::to_string(y) + " of row " + std::to_string(r); }
}  // namespace

EmbeddedFlash::EmbeddedFlash(FpgaModel &fpga, EmbeddedFlashConfig config)
    : fpga_(fpga),
      config_(config),
      data_(config.rows * ROW_BYTES, config.initial),
      counts_(config.rows * ROW_WORDS, 0),
      reads_(config.rows, 0) {
    // Program and erase get no capture callback, so their scans shift out zeros.
    program_.onUpdate = [this](uint32_t v) { programUpdate(v); };
    read_.onCapture = [this] { return readCapture(); };
    read_.onUpdate = [this](uint32_t v) { readUpdate(v); };
    // The scanned value is ignored: Update-DR itself starts the erase, and another one during a
    // running erase starts its time again.
    erase_.onUpdate = [this](uint32_t) {
        if (!fpga_.iscEnabled()) {
            fpga_.violation("flash erase without ISC_ENABLE");
            return;
        }
        erasing_ = true;
        eraseIdle_ = 0;
    };
}

std::shared_ptr<EmbeddedFlash> EmbeddedFlash::attach(FpgaModel &fpga, EmbeddedFlashConfig config) {
    auto f = std::make_shared<EmbeddedFlash>(fpga, config);
    fpga.addBlock(f);
    return f;
}

Bytes EmbeddedFlash::row(size_t r) const { return rows(r, 1); }

// A range is cut at the last row, and one that starts past it gives an empty result: with 1024
// rows, rows(1020, 10) returns rows 1020 to 1023.
Bytes EmbeddedFlash::rows(size_t first, size_t count) const {
    const size_t end = std::min(config_.rows, first + count);
    if (first >= end)
        return {};
    return Bytes(data_.begin() + static_cast<long>(first * ROW_BYTES), data_.begin() + static_cast<long>(end * ROW_BYTES));
}

// Overwrites bytes outright, so unlike a program it can turn 0 bits into 1s. Bytes past the end of
// the flash are dropped.
void EmbeddedFlash::load(size_t first, const Bytes &bytes) {
    const size_t start = first * ROW_BYTES;
    for (size_t i = 0; i < bytes.size() && start + i < data_.size(); ++i)
        data_[start + i] = bytes[i];
}

int EmbeddedFlash::rowProgramCount(size_t r) const {
    const unsigned c = programCount(r, 0);
    for (size_t y = 1; y < ROW_WORDS; ++y)
        if (programCount(r, y) != c)
            return -1;
    return static_cast<int>(c);
}

DataRegister *EmbeddedFlash::reg(uint32_t ir) {
    switch (ir) {
    case I::JTAG_EF_PROGRAM: return &program_;
    case I::JTAG_EF_READ: return &read_;
    case I::JTAG_EF_ERASE: return &erase_;
    default: return nullptr;
    }
}

// Settles what the outgoing instruction left behind: a running erase is ended by any new
// instruction, a NOOP included, and the wait after a row's last word is checked here because no
// further word follows to check it.
void EmbeddedFlash::onInstruction(uint32_t ir, uint32_t previous) {
    if (erasing_)
        endErase();
    if (previous == I::JTAG_EF_PROGRAM && wordsPending_) {
        // With the defaults this is (16 + 8) * 45 = 1080 ticks, or 18 us.
        const uint64_t need = (config_.wordClocks + config_.lastWordClocks) * CLOCK_750NS_TICKS;
        if (idle_ < need)
            fpga_.violation("row " + std::to_string(row_) + " left after " + tickMicroseconds(idle_) + " of " +
                            tickMicroseconds(need) + " behind its last word");
    }
    (void)ir;
    // The next update is taken as an address again, even when the same instruction is loaded
    // twice.
    addressed_ = false;
    wordsPending_ = false;
}

void EmbeddedFlash::onIdleClock() {
    // One clock lasts divisor() ticks, so the default erase of 200000 * 45 ticks takes 200000
    // clocks at divisor 45 but 100000 at divisor 90.
    const unsigned ticks = fpga_.divisor();
    idle_ += ticks;
    if (erasing_ && (eraseIdle_ += ticks) >= config_.eraseClocks * CLOCK_750NS_TICKS) {
        std::fill(data_.begin(), data_.end(), uint8_t{0xFF});
        // Program counts start over with the contents; the read counts and the stuck words stay.
        std::fill(counts_.begin(), counts_.end(), 0u);
        erasing_ = false;
        ++erases_;
    }
}

void EmbeddedFlash::endErase() {
    // Cut short: only part of the flash is erased.
    erasing_ = false;
    const uint64_t need = config_.eraseClocks * CLOCK_750NS_TICKS;
    fpga_.violation("flash erase cut short after " + tickMicroseconds(eraseIdle_) + " of " + tickMicroseconds(need) +
                    " in Run-Test/Idle");
    // Rows are erased in proportion to the time that ran: half the time with 1024 rows gives done
    // = 512, so rows 0 to 511 read 0xFF and the rest keep their contents.
    const size_t done = static_cast<size_t>(config_.rows * eraseIdle_ / need);
    std::fill(data_.begin(), data_.begin() + static_cast<long>(done * ROW_BYTES), uint8_t{0xFF});
}

// The first update after an instruction load is the address, and each later one is a data word for
// the next place. A missing ISC_ENABLE, a missing prefix or a short wait is recorded, but the
// update still takes effect.
void EmbeddedFlash::programUpdate(uint32_t v) {
    if (!fpga_.iscEnabled())
        fpga_.violation("flash program without ISC_ENABLE");
    if (!addressed_) {
        addressed_ = true;
        // The low 6 bits are the word and the rest the row: 0xE005 is word 5 of row 896.
        row_ = v >> 6;
        word_ = v & 63;
        ++rowPrograms_;
        if (!prefix_)
            fpga_.violation("row " + std::to_string(row_) + " programmed without the row prefix since the last row");
        // An address uses the prefix up, so the next row needs its own.
        prefix_ = false;
        idle_ = 0;
        needed_ = config_.addressClocks * CLOCK_750NS_TICKS;
        return;
    }
    if (idle_ < needed_)
        fpga_.violation(at(row_, word_) + " programmed after " + tickMicroseconds(idle_) + " of " +
                        tickMicroseconds(needed_) + " in Run-Test/Idle");
    // Programming does not run on into the next row as reading does: word_ stays past the end
    // until a new address arrives.
    if (word_ >= ROW_WORDS) {
        fpga_.violation("word programmed past the end of row " + std::to_string(row_));
    } else if (!inFlash(row_)) {
        fpga_.violation(at(row_, word_) + " programmed outside the flash of " + std::to_string(config_.rows) + " rows");
    } else {
        const size_t w = row_ * ROW_WORDS + word_;
        // A stuck word is counted too, so its fault shows only in the contents.
        ++counts_[w];
        ++wordsProgrammed_;
        // AND can only clear bits: 0xF0 programmed over 0x3C leaves 0x30, so a row needs an erase
        // before it can take new contents.
        if (!stuck_.count({row_, word_})) {
            // The register holds b0 << 24 | b1 << 16 | b2 << 8 | b3.
            for (size_t k = 0; k < 4; ++k)
                data_[w * 4 + k] &= static_cast<uint8_t>(v >> (24 - 8 * k));
        }
    }
    ++word_;
    idle_ = 0;
    needed_ = config_.wordClocks * CLOCK_750NS_TICKS;
    wordsPending_ = true;
}

// Gives the word at the current address without moving on; readUpdate does that at the end of the
// scan. The word is counted here, before any of its bits are shifted out.
uint32_t EmbeddedFlash::readCapture() {
    if (!addressed_)
        return 0;  // the address scan itself
    if (!fpga_.iscEnabled())
        fpga_.violation("flash read without ISC_ENABLE");
    if (!inFlash(row_)) {
        fpga_.violation(at(row_, word_) + " read outside the flash of " + std::to_string(config_.rows) + " rows");
        return 0xFFFFFFFF;
    }
    ++reads_[row_];
    ++wordsRead_;
    const uint8_t *b = &data_[(row_ * ROW_WORDS + word_) * 4];
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

void EmbeddedFlash::readUpdate(uint32_t v) {
    if (!addressed_) {
        addressed_ = true;
        row_ = v >> 6;
        word_ = v & 63;
        return;
    }
    // Word 63 of row 5 is followed by word 0 of row 6. The row may step past the end of the flash,
    // which is reported only if another word is captured there.
    if (++word_ == ROW_WORDS) {
        word_ = 0;
        ++row_;
    }
}

// Only the first four bytes of row 0 decide; the rest of the image is not checked.
std::optional<WakeResult> EmbeddedFlash::boot() {
    if (std::equal(std::begin(BOOT_HEADER), std::end(BOOT_HEADER), data_.begin()))
        return WakeResult{Design::User, fpga_.config().statusConfigured, fpga_.config().userCode};
    return WakeResult{Design::None, fpga_.config().statusUnconfigured, 0};
}

}  // namespace sim
