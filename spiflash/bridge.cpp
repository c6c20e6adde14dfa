// Bridge scans and the SPI flash commands built on them.
#include "spiflash/spiflash.h"

#include "common/errors.h"
#include "common/sleeper.h"

#include <cstdio>

namespace assp_mode {

namespace {

// Turns SPI flash commands into data-register scans for the bridge design and runs them over the
// cable. A scan is assembled as a byte vector: TMS clocks into Shift-DR, the bridge header, the
// payload, for some reads a captured window, then TMS clocks back to Run-Test/Idle. Commands
// without an answer are only queued, while those with one append the send-back byte, flush the
// queue and take the result from _read. Program and erase queue a write enable first, then poll
// the status until the flash is ready. All of it needs JTAG_BRIDGE_SEL in the instruction register
// beforehand.
constexpr uint8_t TO_SHIFT_DR[] = {0x5B, 0x02, 0x01};    // Run-Test/Idle to Shift-DR
constexpr uint8_t TAIL[] = {0x5B, 0x00, 0x01};           // last bit, to Exit1-DR
// Four clocks with TMS 1, 0, 0, 0, lowest bit first: the first enters Update-DR, the second
// Run-Test/Idle, and the last two stay there.
constexpr uint8_t TO_IDLE[] = {0x5B, 0x03, 0x01};        // Update-DR, Run-Test/Idle
constexpr uint8_t SKIP_3[] = {SHIFT_BITS_LSB_CMD, 0x02, 0x00};

void add(std::vector<uint8_t> &v, std::span<const uint8_t> b) { v.insert(v.end(), b.begin(), b.end()); }

// The count byte holds the length minus one, so one command carries 1 to 256 bytes. 260 bytes
// become a command with count FF and a second with count 03; empty data adds nothing.
void addShift(std::vector<uint8_t> &v, uint8_t cmd, std::span<const uint8_t> data) {
    for (size_t p = 0; p < data.size(); p += 256) {
        const size_t n = std::min<size_t>(256, data.size() - p);
        v.push_back(cmd);
        v.push_back(static_cast<uint8_t>(n - 1));
        add(v, data.subspan(p, n));
    }
}

void addHeader(std::vector<uint8_t> &v, uint8_t op) {
    add(v, TO_SHIFT_DR);
    v.insert(v.end(), {SHIFT_BYTES_MSB_CMD, 0x02});
    add(v, BRIDGE_HEADER(op));
}

void addEnd(std::vector<uint8_t> &v) {
    add(v, TAIL);
    add(v, TO_IDLE);
}

// Three address bytes, most significant first.
std::array<uint8_t, 3> address24(int64_t a) {
    return {static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
}

void checkRange(int64_t v, int64_t max, const char *what) {
    if (v < 0 || v > max) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s %lld is outside 0 to 0x%llX (24-bit addresses)", what,
                      static_cast<long long>(v), static_cast<long long>(max));
        throw util::ValueError(buf);
    }
}

const char *busyName(BusyWait op) {
    switch (op) {
    case BusyWait::PageProgram: return "page program";
    case BusyWait::SectorErase: return "sector erase";
    case BusyWait::ChipErase: return "chip erase";
    }
    return "?";
}

}  // namespace

std::vector<uint8_t> BRIDGE_SCAN(uint8_t op, std::span<const uint8_t> payload, size_t readBytes) {
    if (payload.empty())
        throw util::ValueError("bridge scan without payload");
    if (readBytes > 256)
        throw util::ValueError("bridge read window of " + std::to_string(readBytes) + " bytes (at most 256)");
    std::vector<uint8_t> v;
    v.reserve(16 + payload.size() + readBytes + 2 * (payload.size() / 256 + 1));
    addHeader(v, op);
    addShift(v, SHIFT_BYTES_MSB_CMD, payload);
    if (readBytes) {
        // Drops the three bit times by which the answer lags, so the captured bytes start on the
        // flash's own byte boundary.
        add(v, SKIP_3);
        const std::vector<uint8_t> zeros(readBytes, 0);
        addShift(v, SHIFT_BYTES_MSB_READ_CMD, zeros);
    }
    addEnd(v);
    return v;
}

SpiProgrammingBaseXAL::SpiProgrammingBaseXAL() = default;

uint8_t SpiProgrammingBaseXAL::single(const Bytes &b) {
    if (b.size() != 1)
        throw util::ValueError("a status command is one byte, got " + std::to_string(b.size()));
    return b[0];
}

void SpiProgrammingBaseXAL::queueTransfer(uint8_t op, const Bytes &payload, size_t count) {
    // The count byte is fixed by the operation: another length would leave
    // bytes the cable reads as commands.
    if (payload.size() != count)
        throw util::ValueError("bridge payload of " + std::to_string(payload.size()) + " bytes, the operation takes " +
                               std::to_string(count));
    queue(BRIDGE_SCAN(op, payload), false);
}

void SpiProgrammingBaseXAL::writeEnable() { transfer8bits("06"); }
void SpiProgrammingBaseXAL::writeDisable() { transfer8bits("04"); }

std::string SpiProgrammingBaseXAL::readSpiId() {
    clearUSBBuffer();
    // Captured from the first payload bit; the identification sits behind
    // the 8 command bits and the bridge's 3-bit lag.
    std::vector<uint8_t> v;
    addHeader(v, BRIDGE_OP_4BYTE);
    const uint8_t cmd[] = {0x9F, 0, 0, 0, 0, 0};
    addShift(v, SHIFT_BYTES_MSB_READ_CMD, cmd);
    addEnd(v);
    v.push_back(SEND_READ_DATA_CMD);
    queue(v, true);
    // Of the 48 captured bits, 11 come before the identification and 24 belong to it, which leaves
    // 13 below it to shift away.
    const uint64_t id = _read(6, 4).bits(13, 24);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06X", static_cast<unsigned>(id));
    return buf;
}

void SpiProgrammingBaseXAL::pollBusy(uint8_t statusCommand, BusyWait op) {
    clearUSBBuffer();
    // Eight command bits and eight status bits make the 16-bit transaction. The same scan is sent
    // again each round.
    std::vector<uint8_t> poll = BRIDGE_SCAN(BRIDGE_OP_16BIT, std::span<const uint8_t>(&statusCommand, 1), 1);
    poll.push_back(SEND_READ_DATA_CMD);
    const double limit = op == BusyWait::PageProgram   ? busyLimits.pageProgram
                         : op == BusyWait::SectorErase ? busyLimits.sectorErase
                                                       : busyLimits.chipErase;
    const double start = util::monotonicSeconds();
    for (;;) {
        queue(poll, true);
        // Only write-in-progress: protection bits stay set on a ready chip.
        if ((_read(1, 4).value() & 0x01) == 0)
            return;
        // Checked only after a busy answer, so the flash is read at least once and a ready answer
        // counts even when it comes after the limit.
        if (util::monotonicSeconds() - start > limit) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "SPI-Flash still busy after %g s of %s", limit, busyName(op));
            throw util::IOError(buf);
        }
    }
}

void SpiProgrammingBaseXAL::programPage(int64_t address, const Bytes &data) {
    checkRange(address, 0xFFFF, "page number");
    if (data.size() != 256)
        throw util::ValueError("a page program takes 256 data bytes, got " + std::to_string(data.size()));
    // The flash clears its write-enable latch after a program or erase, so every page needs a new
    // one. It is only queued here and leaves ahead of the program scan.
    writeEnable();
    // Page 0x1234 becomes address 0x123400, sent as 12 34 00. The range check above keeps the
    // shifted number within 24 bits.
    const auto a = address24(address << 8);
    const uint8_t cmd[] = {0x02, a[0], a[1], a[2]};
    // Command and data in shift commands of their own: 7D 03 and 7D FF.
    std::vector<uint8_t> v;
    addHeader(v, BRIDGE_OP_260BYTE);
    addShift(v, SHIFT_BYTES_MSB_CMD, cmd);
    addShift(v, SHIFT_BYTES_MSB_CMD, data);
    addEnd(v);
    queue(v, true);
    pollBusy(0x05, BusyWait::PageProgram);
}

std::string SpiProgrammingBaseXAL::readOnePage260(int64_t address) {
    checkRange(address, 0xFFFF, "page number");
    clearUSBBuffer();
    const auto a = address24(address << 8);
    const uint8_t cmd[] = {0x03, a[0], a[1], a[2]};
    std::vector<uint8_t> v = BRIDGE_SCAN(BRIDGE_OP_260BYTE, cmd, 256);
    v.push_back(SEND_READ_DATA_CMD);
    queue(v, true);
    return _read(256, 4).hex();
}

// The enable and erase scans are only queued; the first status poll sends them, so the wait starts
// with the command. Sector 0x012 becomes address 0x012000.
void SpiProgrammingBaseXAL::sector_erase(int64_t addr) {
    checkRange(addr, 0xFFF, "sector number");
    writeEnable();
    const auto a = address24(addr << 12);
    transfer4bytes(std::vector<int>{0x20, a[0], a[1], a[2]});
    pollBusy(0x05, BusyWait::SectorErase);
    writeDisable();
}

void SpiProgrammingBaseXAL::bulkErase() {
    writeEnable();
    transfer8bits("60");
    pollBusy(0x05, BusyWait::ChipErase);
    writeDisable();
}

}  // namespace assp_mode
