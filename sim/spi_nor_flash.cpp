// The SPI NOR flash model.
#include "sim/spi_nor_flash.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace sim {

namespace {

// Models a SPI NOR flash at the level of pin edges. Rising clock edges shift in opcode, address
// and program data, falling edges put answer bits on MISO, and raising chip select is what makes
// write enable, program and erase take effect. Selecting the chip opens a Transaction that the
// edges and end() fill in, while misuse on the pins is logged as a violation and not thrown.
// Programs and erases need the write-enable latch and start a busy period on the SimClock, during
// which only status is answered.
enum : uint8_t {
    CMD_READ = 0x03,
    CMD_PROGRAM = 0x02,
    CMD_WRDI = 0x04,
    CMD_STATUS = 0x05,
    CMD_WREN = 0x06,
    CMD_SECTOR_ERASE = 0x20,
    CMD_CHIP_ERASE = 0x60,
    CMD_CHIP_ERASE_ALT = 0xC7,
    CMD_JEDEC_ID = 0x9F,
};

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

std::string hex6(uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%06X", v & 0xFFFFFF);
    return b;
}

// Bytes of opcode and address before a command's data.
size_t headerBytes(uint8_t op) {
    // Unknown opcodes count as 1 byte too, so rising() passes over what follows them and end()
    // still finds the opcode in in_[0].
    switch (op) {
    case CMD_READ:
    case CMD_PROGRAM:
    case CMD_SECTOR_ERASE: return 4;
    default: return 1;
    }
}

bool knownOpcode(uint8_t op) {
    switch (op) {
    case CMD_READ:
    case CMD_PROGRAM:
    case CMD_WRDI:
    case CMD_STATUS:
    case CMD_WREN:
    case CMD_SECTOR_ERASE:
    case CMD_CHIP_ERASE:
    case CMD_CHIP_ERASE_ALT:
    case CMD_JEDEC_ID: return true;
    default: return false;
    }
}

}  // namespace

std::string SpiFlashModel::Transaction::text() const {
    std::string s = hex2(opcode);
    // Appended piece by piece: "a" + b + c trips a false -Wrestrict in g++ 12.
    if (address) {
        s += " @";
        s += hex6(*address);
    }
    // A 16-byte read at 0x1000 prints as "03 @001000 16".
    if (opcode == CMD_PROGRAM || opcode == CMD_READ) {
        s += ' ';
        s += std::to_string(dataBytes);
    }
    if (ignored)
        s += " (ignored)";
    return s;
}

SpiFlashModel::SpiFlashModel(std::shared_ptr<SimClock> clock, SpiFlashChip chip)
    : clock_(clock ? std::move(clock) : std::make_shared<SimClock>()), chip_(chip) {
    // The upper limit is what 3 address bytes can reach, and whole sectors keep a sector erase
    // inside mem_.
    if (chip_.size == 0 || chip_.size > (1u << 24) || chip_.size % SECTOR != 0)
        throw std::invalid_argument("SPI flash size must be a whole number of 4 KiB sectors, at most 16 MiB");
    mem_.assign(chip_.size, 0xFF);
}

// ---------------------------------------------------------------------------
// Pins

void SpiFlashModel::cs(bool level) {
    if (level == cs_)
        return;
    cs_ = level;
    if (!level)
        begin();
    else
        end();
}

// Select is applied before the clock edge and deselect after it, so an edge that comes in the same
// call as a chip-select change still belongs to the transaction.
void SpiFlashModel::drive(bool csLevel, bool sck, bool mosi) {
    if (!csLevel)
        cs(false);
    if (sck != sck_) {
        if (sck)
            rising(mosi);
        else
            falling();
    }
    if (csLevel)
        cs(true);
}

void SpiFlashModel::rising(bool mosi) {
    sck_ = true;
    if (!selected_)
        return;
    shiftIn_ = static_cast<uint8_t>(shiftIn_ << 1 | (mosi ? 1 : 0));
    ++bitsIn_;
    if (bitsIn_ % 8 != 0)
        return;
    const uint8_t byte = shiftIn_;
    shiftIn_ = 0;
    // While in_ is empty, the byte just completed is itself the opcode.
    const uint8_t op = in_.empty() ? byte : in_[0];
    const size_t header = headerBytes(op);
    if (in_.size() < header) {
        in_.push_back(byte);
        return;
    }
    // Data bytes of a page program go to the page buffer; others are not kept.
    if (op == CMD_PROGRAM && !busyAtStart_) {
        // dataBytes does not include this byte yet, so it is the byte's offset from the start
        // address. The offset wraps inside the page: starting 2 bytes before the page's end, the
        // third byte lands at offset 0, and after a full page new bytes replace earlier ones.
        const size_t i = transactions_.back().dataBytes;
        pageBuf_[(addressOf() + i) % PAGE] = byte;
        pageSet_[(addressOf() + i) % PAGE] = true;
    }
    if (op == CMD_PROGRAM)
        ++transactions_.back().dataBytes;
}

void SpiFlashModel::falling() {
    sck_ = false;
    if (!selected_ || in_.empty())
        return;
    const uint8_t op = in_[0];
    if (op != CMD_READ && op != CMD_STATUS && op != CMD_JEDEC_ID)
        return;
    // Status stays readable while busy, or a host could not poll for the end; other reads leave
    // MISO high.
    if (busyAtStart_ && op != CMD_STATUS)
        return;
    const size_t header = headerBytes(op) * 8;
    if (bitsIn_ < header)
        return;
    // The ID command has an 8-bit header, so the falling edge after the 8th rising one gives k = 0
    // and puts out bit 7 of the first ID byte, ready for the next rising edge.
    const size_t k = bitsIn_ - header;  // output bit index
    // Each byte is fetched as its first bit goes out, so one long status read can see the busy bit
    // drop between bytes.
    if (k % 8 == 0)
        out_ = outputByte(k / 8);
    miso_ = (out_ >> (7 - k % 8)) & 1;
}

// Output lasts as long as the clock does: the ID repeats every 3 bytes, and a read runs past the
// last address to 0.
uint8_t SpiFlashModel::outputByte(size_t index) {
    switch (in_[0]) {
    case CMD_JEDEC_ID: return chip_.jedecId[index % 3];
    case CMD_STATUS: return status();
    case CMD_READ: return mem_[(addressOf() + index) % chip_.size];
    default: return 0xFF;
    }
}

// Gives 0 until all 3 address bytes are in. Addresses past the end wrap: on a 1 MiB chip 0x100010
// becomes 0x000010.
uint32_t SpiFlashModel::addressOf() const {
    if (in_.size() < 4)
        return 0;
    return (uint32_t{in_[1]} << 16 | uint32_t{in_[2]} << 8 | in_[3]) % chip_.size;
}

void SpiFlashModel::begin() {
    selected_ = true;
    // Sampled once at select, so a command begun while busy is refused even if the operation ends
    // before chip select rises.
    busyAtStart_ = busy();
    bitsIn_ = 0;
    shiftIn_ = 0;
    in_.clear();
    pageSet_.fill(false);
    miso_ = true;
    Transaction t;
    t.start = clock_->now();
    transactions_.push_back(t);
}

void SpiFlashModel::end() {
    if (!selected_)
        return;
    selected_ = false;
    miso_ = true;
    Transaction &t = transactions_.back();
    t.bits = bitsIn_;
    if (bitsIn_ == 0) {
        transactions_.pop_back();  // CS pulsed without a clock
        return;
    }
    if (in_.empty()) {
        t.ignored = true;
        violation("chip select raised after " + std::to_string(bitsIn_) + " bits, inside the command byte");
        return;
    }
    t.opcode = in_[0];
    if (in_.size() >= 4)
        t.address = addressOf();
    if (!knownOpcode(t.opcode)) {
        t.ignored = true;
        violation("unknown command " + hex2(t.opcode));
        return;
    }
    if (busyAtStart_ && t.opcode != CMD_STATUS) {
        t.ignored = true;
        violation("command " + hex2(t.opcode) + " while busy");
        return;
    }
    execute(t);
}

void SpiFlashModel::execute(Transaction &t) {
    const uint8_t op = t.opcode;
    if (op == CMD_READ || op == CMD_STATUS || op == CMD_JEDEC_ID) {
        // Answered while clocked; whole bytes clocked out count as read.
        const size_t header = headerBytes(op) * 8;
        if (op == CMD_READ && bitsIn_ > header)
            t.dataBytes = (bitsIn_ - header) / 8;
        return;
    }
    // Commands that act at CS rising need whole bytes, and exactly their
    // header (a page program: header and at least one data byte).
    const size_t header = headerBytes(op) * 8;
    // A sector erase must end at exactly 32 bits and a chip erase at 8; a program may end at 40,
    // 48 and so on, but not at 44.
    const bool exact = op == CMD_PROGRAM ? bitsIn_ >= header + 8 && bitsIn_ % 8 == 0 : bitsIn_ == header;
    if (!exact) {
        t.ignored = true;
        violation("command " + hex2(op) + " ended after " + std::to_string(bitsIn_) + " bits");
        return;
    }
    if (op == CMD_WREN) {
        wel_ = true;
        return;
    }
    if (op == CMD_WRDI) {
        wel_ = false;
        return;
    }
    const char *what = op == CMD_PROGRAM ? "page program" : op == CMD_SECTOR_ERASE ? "sector erase" : "chip erase";
    if (!wel_) {
        t.ignored = true;
        violation(std::string(what) + (t.address ? " @" + hex6(*t.address) : "") + " without write enable");
        return;
    }
    // Each write enable pays for one operation. Clearing it after the length check means a command
    // cut short leaves the latch set.
    wel_ = false;
    const double now = clock_->now();
    if (op == CMD_PROGRAM) {
        if (t.dataBytes > PAGE)
            violation("page program @" + hex6(*t.address) + " of " + std::to_string(t.dataBytes) +
                      " bytes, more than a page");
        const uint32_t page = *t.address / PAGE * PAGE;
        size_t over = 0;
        for (uint32_t i = 0; i < PAGE; ++i) {
            // Offsets the host did not send keep their contents.
            if (!pageSet_[i])
                continue;
            const uint32_t a = page + i;
            const uint8_t data = pageBuf_[i];
            // Counts bytes programmed again without an erase; 0xFF on either side is no conflict.
            if (mem_[a] != 0xFF && data != 0xFF)
                ++over;
            // Programming can only clear bits: 0xF0 over 0x3C leaves 0x30. Addresses in stuck_
            // keep their old value.
            if (!stuck_.count(a))
                mem_[a] &= data;
        }
        if (over)
            violation("page program @" + hex6(*t.address) + " over " + std::to_string(over) +
                      " bytes already programmed");
        ++pagePrograms_[page / PAGE];
        // The new contents are already in mem_; the busy period only holds off later commands.
        startBusy(chip_.pageProgram);
    } else if (op == CMD_SECTOR_ERASE) {
        const uint32_t start = *t.address / SECTOR * SECTOR;
        std::fill(mem_.begin() + start, mem_.begin() + start + SECTOR, 0xFF);
        ++sectorErases_[start / SECTOR];
        erases_.push_back({false, start, now});
        startBusy(chip_.sectorErase);
    } else {
        std::fill(mem_.begin(), mem_.end(), 0xFF);
        ++chipErases_;
        erases_.push_back({true, 0, now});
        startBusy(chip_.chipErase);
    }
}

void SpiFlashModel::startBusy(const SpiFlashChip::Busy &b) {
    // No clock time reaches infinity, so a chip set to never be ready stays busy for good.
    busyUntil_ = neverReady_ ? std::numeric_limits<double>::infinity()
                             : clock_->now() + (busyCase_ == SpiBusyCase::Typical ? b.typical : b.maximum);
}

bool SpiFlashModel::busy() const { return clock_->now() < busyUntil_; }

uint8_t SpiFlashModel::status() const {
    // Bits in sticky_ show in every status byte, whatever the chip is doing.
    uint8_t s = sticky_;
    if (busy())
        s |= WIP | WEL;  // the latch clears when the operation ends
    if (wel_)
        s |= WEL;
    return s;
}

// ---------------------------------------------------------------------------
// Contents and records

Bytes SpiFlashModel::read(uint32_t address, size_t length) const {
    // Reads the array directly, so it works while busy and leaves no transaction behind.
    Bytes b(length);
    for (size_t i = 0; i < length; ++i)
        b[i] = mem_[(address + i) % chip_.size];
    return b;
}

void SpiFlashModel::load(uint32_t address, std::span<const uint8_t> bytes) {
    // Replaces bytes outright, without write enable, so unlike a page program it can turn 0 bits
    // back to 1.
    for (size_t i = 0; i < bytes.size(); ++i)
        mem_[(address + i) % chip_.size] = bytes[i];
}

void SpiFlashModel::fill(uint8_t value) { std::fill(mem_.begin(), mem_.end(), value); }

std::vector<std::string> SpiFlashModel::transactionTexts() const {
    std::vector<std::string> v;
    for (const auto &t : transactions_)
        v.push_back(t.text());
    return v;
}

size_t SpiFlashModel::sectorEraseCount(uint32_t sector) const {
    auto it = sectorErases_.find(sector);
    // A chip erase counts for every sector: 2 erases of this sector and 1 chip erase give 3.
    return (it == sectorErases_.end() ? 0 : it->second) + chipErases_;
}

size_t SpiFlashModel::pageProgramCount(uint32_t page) const {
    auto it = pagePrograms_.find(page);
    return it == pagePrograms_.end() ? 0 : it->second;
}

std::vector<uint32_t> SpiFlashModel::programmedPages() const {
    std::vector<uint32_t> v;
    for (const auto &[p, n] : pagePrograms_)
        v.push_back(p);
    return v;
}

void SpiFlashModel::violation(std::string text) { violations_.push_back(std::move(text)); }

std::string SpiFlashModel::violationsText() const {
    std::string s;
    for (const auto &v : violations_)
        s += v + "\n";
    return s;
}

void SpiFlashModel::clearRecords() {
    // A transaction in progress keeps its record.
    if (selected_ && !transactions_.empty()) {
        // rising() and end() use transactions_.back() while selected, so the list must not become
        // empty here. The copy is taken first because assign() replaces the elements.
        Transaction t = transactions_.back();
        transactions_.assign(1, t);
    } else {
        transactions_.clear();
    }
    erases_.clear();
    pagePrograms_.clear();
    sectorErases_.clear();
    chipErases_ = 0;
    violations_.clear();
}

}  // namespace sim
