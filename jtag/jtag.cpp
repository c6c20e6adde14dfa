// The JTAG engine.
#include "jtag/jtag.h"

#include "files/bitstream.h"
#include "common/errors.h"
#include "common/file_access.h"
#include "common/quoting.h"
#include "codes/instructions.h"
#include "common/sleeper.h"

#include <array>
#include <cstdio>

namespace assp_mode {

namespace {

// Serves the error text of tapPath. Real states are indexes into TAP::states, the three special
// values are named by hand, and anything else appears as its number.
std::string stateName(int s) {
    if (s >= 0 && s < static_cast<int>(TAP::states.size()))
        return std::string(TAP::states[static_cast<size_t>(s)]);
    switch (s) {
    case TAP::UNKNOWN_STATE: return "UNKNOWN_STATE";
    case TAP::RUN_TEST_IDLE_STATE_0_LOOP: return "RUN_TEST_IDLE_STATE_0_LOOP";
    case TAP::RUN_TEST_IDLE_STATE_SELF: return "RUN_TEST_IDLE_STATE_SELF";
    default: return std::to_string(s);
    }
}

// One row of the table: a pair of states and the command that moves between them. The second byte
// is the clock count less one and the third holds the TMS levels, lowest bit first. IDLE to
// DRSHIFT, 5B 02 01, is three clocks with TMS 1, 0, 0.
struct TapPath {
    int src, dst;
    std::array<uint8_t, 3> first;
    bool twoCommands;  // row 1 is two TMS commands
};

// The only moves the engine makes; nothing is computed.
constexpr TapPath TAP_PATHS[] = {
    {TAP::UNKNOWN_STATE, TAP::IDLE, {0x5B, 0x06, 0xFF}, true},  // then 5B 00 00
    {TAP::IDLE, TAP::IRSHIFT, {0x5B, 0x03, 0x03}, false},
    {TAP::IDLE, TAP::DRSHIFT, {0x5B, 0x02, 0x01}, false},
    {TAP::IREXIT1, TAP::IDLE, {0x5B, 0x04, 0x01}, false},
    {TAP::IDLE, TAP::RUN_TEST_IDLE_STATE_SELF, {0x5B, 0x00, 0x00}, false},
    {TAP::IREXIT1, TAP::DRCAPTURE, {0x5B, 0x02, 0x03}, false},
    {TAP::IREXIT1, TAP::DRSHIFT, {0x5B, 0x03, 0x03}, false},
    {TAP::DRSHIFT, TAP::DREXIT1, {0x5B, 0x00, 0x01}, false},
    {TAP::DREXIT1, TAP::IDLE, {0x5B, 0x03, 0x01}, false},
    {TAP::IDLE, TAP::IDLE, {0x5B, 0x05, 0x1B}, false},
};

// Takes a wide signed type so that callers can pass size - 1 unconverted: a size of 0 arrives as
// -1 and is refused instead of wrapping to 255.
void checkByte(long long v, const char *what) {
    if (v < 0 || v > 255)
        throw util::ValueError(std::string(what) + " " + std::to_string(v) + " does not fit a byte (0 to 255)");
}

// The TMS clock that leaves a shift state carrying bit 7 of `last` on TDI.
uint8_t exitTms(uint8_t last) { return (last >> 7) ? 0x81 : 0x01; }

}  // namespace

std::string JTAG::namingFile(const std::string &file, const std::string &text) {
    const std::string name = util::quotedPath(file);
    if (text.find(name) != std::string::npos)
        return text;
    return name + ": " + text;
}

void JTAG::rethrowWithText(const util::Error &e, const std::string &text) {
    if (const auto *f = dynamic_cast<const util::FileError *>(&e))
        throw util::FileError(f->kind, text);
    if (dynamic_cast<const util::ValueError *>(&e))
        throw util::ValueError(text);
    if (dynamic_cast<const util::LookupError *>(&e))
        throw util::LookupError(text);
    if (dynamic_cast<const util::IOError *>(&e))
        throw util::IOError(text);
    throw util::Error(text);
}

RegisterPair registerPair(uint32_t value) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", value);
    std::string bin(32, '0');
    // Writes bit i at index 31 - i, so the text reads from bit 31 down to bit 0: 5 ends in "101".
    // efFinish indexes the text by this rule.
    for (int i = 0; i < 32; ++i)
        if ((value >> i) & 1)
            bin[31 - static_cast<size_t>(i)] = '1';
    return {hex, bin};
}

// A plain search for the exact pair. Equal states are no shortcut: IDLE to IDLE has its own row,
// and a state without such a row throws like any unknown pair.
std::vector<uint8_t> tapPath(int src, int dst) {
    for (const auto &p : TAP_PATHS) {
        if (p.src == src && p.dst == dst) {
            std::vector<uint8_t> b(p.first.begin(), p.first.end());
            if (p.twoCommands)
                b.insert(b.end(), {0x5B, 0x00, 0x00});
            return b;
        }
    }
    throw util::ValueError("no TAP path from " + stateName(src) + " to " + stateName(dst));
}

// Moves to Shift-IR, shifts bits 0 to 6, sends bit 7 together with the TMS clock that leaves the
// shift state, then returns to idle. JTAG shifts the last bit on that exit clock, hence seven bits
// and not eight. For 0x83 the exit byte is 0x81, for 0x11 it is 0x01.
std::vector<uint8_t> irFrame(int inst) {
    checkByte(inst, "instruction");
    const auto i = static_cast<uint8_t>(inst);
    return {0x5B, 0x03, 0x03, SHIFT_BITS_LSB_CMD, 0x06, i, CLOCK_TMS_CMD, 0x00, exitTms(i), 0x5B, 0x04, 0x01};
}

// The 32 bits are split as 24 in whole bytes, 7 in a bit shift and the last one on the exit clock;
// the closing command is Update-DR and idle. When reading, all three data commands switch to their
// capturing form, since each carries part of the value.
std::vector<uint8_t> drFrame(std::span<const uint8_t, 4> b, bool r) {
    return {0x5B,
            0x02,
            0x01,
            r ? SHIFT_BYTES_LSB_READ_CMD : SHIFT_BYTES_LSB_CMD,
            0x02,
            b[0],
            b[1],
            b[2],
            r ? SHIFT_BITS_LSB_READ_CMD : SHIFT_BITS_LSB_CMD,
            0x06,
            b[3],
            r ? CLOCK_TMS_READ_CMD : CLOCK_TMS_CMD,
            0x00,
            exitTms(b[3]),
            0x5B,
            0x01,
            0x01};
}

// ---------------------------------------------------------------------------

JTAG::JTAG() {
    // Receivers of msgChanged take the record out of its QVariant, also
    // across queued connections.
    static const int registered = qRegisterMetaType<sq::MsgData>("sq::MsgData");
    (void)registered;
}

// A send covers everything queued so far, not just this frame. Longer transfers are built that
// way: many calls without sending, then one that sends.
void JTAG::queue(std::span<const uint8_t> frame, bool send) {
    send_buffer.extend(frame.data(), frame.size());
    if (send)
        _write();
}

void JTAG::pause(double seconds) { util::sleepSeconds(seconds); }

void JTAG::emitMsg(const sq::MsgData &record, int mask) {
    emit msgChanged(QVariant::fromValue(record), QVariant(mask));
}

void JTAG::moveTAPState(int src, int dst, bool send_at_once) { queue(tapPath(src, dst), send_at_once); }

void JTAG::run_tck(int64_t count, bool send_at_once) {
    if (count > 0) {
        // Each command stores its clock count less one in 16 bits, low byte first. 150000 clocks
        // become two full runs of 65536 and a rest of 18928, stored as 18927 = 0x49EF, so EF 49.
        const int64_t full = count / 65536, rest = count % 65536;
        std::vector<uint8_t> b;
        b.reserve(static_cast<size_t>(full + 1) * 3);
        for (int64_t k = 0; k < full; ++k)
            b.insert(b.end(), {CLOCK_TCK_CMD, 0xFF, 0xFF});
        // An exact multiple of 65536 needs no further command. Without this test a rest of 0 would
        // be stored as FF FF and add 65536 clocks.
        if (rest)
            b.insert(b.end(), {CLOCK_TCK_CMD, static_cast<uint8_t>((rest - 1) & 0xFF), static_cast<uint8_t>((rest - 1) >> 8)});
        queue(b, false);
    }
    if (send_at_once)
        _write();
}

void JTAG::writeInst(int inst, bool send_at_once) { queue(irFrame(inst), send_at_once); }

void JTAG::write(std::optional<int> in_bits, std::optional<std::vector<int>> in_bytes, std::optional<int> size, bool lsb,
                 bool read_out, bool /*send_at_once*/) {
    const bool bits = in_bits && *in_bits != 0;
    const bool bytes = !bits && in_bytes && !in_bytes->empty();
    if (!bits && !bytes)
        return;
    if (!size)
        throw util::ValueError("write: size is missing");
    // The cable takes the count less one, so sizes 1 to 256 pass and 0 or 257 throw.
    checkByte(static_cast<long long>(*size) - 1, "write: size - 1");
    if (bits) {
        checkByte(*in_bits, "write: in_bits");
        const uint8_t cmd = lsb ? (read_out ? SHIFT_BITS_LSB_READ_CMD : SHIFT_BITS_LSB_CMD)
                                : (read_out ? SHIFT_BITS_MSB_READ_CMD : SHIFT_BITS_MSB_CMD);
        const uint8_t frame[] = {cmd, static_cast<uint8_t>(*size - 1), static_cast<uint8_t>(*in_bits)};
        queue(frame, true);
        return;
    }
    // Every value is checked while copying, before anything is queued, so a bad one in the middle
    // leaves no half frame behind. The other overload then checks the count against `size`.
    std::vector<uint8_t> data;
    data.reserve(in_bytes->size());
    for (int v : *in_bytes) {
        checkByte(v, "write: byte");
        data.push_back(static_cast<uint8_t>(v));
    }
    write(data, *size, lsb, read_out);
}

// Adds no TMS clock, so the TAP stays in its shift state and the next call continues the same
// scan. fast_program depends on this to send an image in pieces.
void JTAG::write(std::span<const uint8_t> in_bytes, int size, bool lsb, bool read_out) {
    if (in_bytes.empty())
        return;
    checkByte(static_cast<long long>(size) - 1, "write: size - 1");
    // The cable frames the stream by the count: any other number of bytes
    // would turn data into commands or commands into data.
    if (static_cast<size_t>(size) != in_bytes.size())
        throw util::ValueError("write: size " + std::to_string(size) + " does not match the " +
                               std::to_string(in_bytes.size()) + " bytes given");
    const uint8_t cmd = lsb ? (read_out ? SHIFT_BYTES_LSB_READ_CMD : SHIFT_BYTES_LSB_CMD)
                            : (read_out ? SHIFT_BYTES_MSB_READ_CMD : SHIFT_BYTES_MSB_CMD);
    // A full block of 256 bytes has the count byte 0xFF.
    const uint8_t head[] = {cmd, static_cast<uint8_t>(size - 1)};
    send_buffer.extend(head, 2);
    send_buffer.extend(in_bytes.data(), in_bytes.size());
    _write();
}

std::optional<uint32_t> JTAG::writeDR(std::optional<std::vector<int>> in_bytes, bool read_out, bool send_at_once) {
    if (!in_bytes || in_bytes->size() < 4)
        throw util::IndexError("writeDR: four byte values are needed, got " + std::to_string(in_bytes ? in_bytes->size() : 0));
    if (in_bytes->size() > 4)
        throw util::ValueError("writeDR: four byte values are needed, got " + std::to_string(in_bytes->size()));
    // The frame is built from this copy after all four values have passed, so a bad value leaves
    // the queue untouched.
    std::array<uint8_t, 4> b{};
    for (size_t i = 0; i < 4; ++i) {
        checkByte((*in_bytes)[i], "writeDR: byte");
        b[i] = static_cast<uint8_t>((*in_bytes)[i]);
    }
    // A capturing frame is always sent: its answer leaves the cable only then.
    queue(drFrame(b, read_out), send_at_once || read_out);
    if (!read_out)
        return std::nullopt;
    return static_cast<uint32_t>(_read(4).value());
}

void JTAG::jtag_reset() { queue(TAP_RESET_SEQ, true); }

// ---------------------------------------------------------------------------

uint32_t JTAG::readCode(int inst) {
    // Tested before the buffer is cleared, so a bad instruction has no effect on the cable.
    checkByte(inst, "instruction");
    // Replies left from earlier commands would otherwise be read as the first bytes of this
    // register's value.
    clearUSBBuffer();
    writeInst(inst);
    return *writeDR(std::vector<int>{0, 0, 0, 0});
}

RegisterPair JTAG::readUserCode() { return registerPair(readCode(instructions::READ_USER_CODE)); }
RegisterPair JTAG::readIDCode() { return registerPair(readCode(instructions::READ_ID_CODE)); }
RegisterPair JTAG::readStatusRegister() { return registerPair(readCode(instructions::READ_STATUS_REGISTER)); }

// ---------------------------------------------------------------------------

void JTAG::reconfigSRAM() {
    namespace I = instructions;
    // The caller gets the device back with ISC mode off and must load ISC_ENABLE before
    // programming, as fast_program and jtag_ef_erase_tsmc do.
    writeInst(I::READ_ID_CODE);
    writeInst(I::ISC_ENABLE);
    writeInst(I::ISC_ERASE);
    writeInst(I::ISC_NOOP);
    // Clocks the erase while the TAP idles; ERASE_DONE must come after this run. With a period of
    // 500, for example, it would be 12000 clocks.
    run_tck(6000000 / period);
    writeInst(I::ERASE_DONE);
    writeInst(I::ISC_DISABLE);
    writeInst(I::ISC_NOOP);
    pause(0.1);
}

bitstream::HexByteList JTAG::checkedImage(const std::string &file, bool firmware) {
    bitstream::HexByteList image;
    try {
        image = firmware ? bitstream::ArmFwFile::contents(file) : bitstream::FsFile::contents(file);
    } catch (const util::Error &e) {
        const std::string text = namingFile(file, e.what());
        if (text == e.what())
            throw;
        rethrowWithText(e, text);
    }
    const char *what = firmware ? "MCU firmware" : "bitstream";
    if (image.empty()) {
        // The readers give nothing for a name they do not know, so a typo in
        // the kind must not read as an empty file.
        const char *kinds[2][2] = {{".fs", ".bin"}, {".bin", ".ini"}};
        const auto &k = kinds[firmware];
        if (!file.ends_with(k[0]) && !file.ends_with(k[1]))
            throw util::ValueError(util::quotedPath(file) + " is not a kind of file the " + what +
                                   " reader loads: its name must end in " + k[0] + " or " + k[1] + " (lower case)");
        throw util::ValueError(std::string("No ") + what + " image in " + util::quotedPath(file) +
                               " (the file holds no data)");
    }
    if (!image.allNumbers()) {
        try {
            (void)image.allValues();
        } catch (const util::ValueError &e) {
            throw util::ValueError(std::string("The ") + what + " file " + util::quotedPath(file) +
                                   " holds an entry that is not a byte: " + e.what());
        }
    }
    return image;
}

void JTAG::fast_program(const std::string &bitstreamFile, std::optional<std::string>, std::optional<std::string>, bool,
                        bool hideprocess) {
    // Read and check the whole image first: erasing the running design for
    // a file that cannot be loaded would be for nothing.
    const bitstream::HexByteList image = checkedImage(bitstreamFile);
    loadSram(image.allValues(), hideprocess);
}

void JTAG::loadSram(std::span<const uint8_t> data, bool hideprocess) {
    namespace I = instructions;
    reconfigSRAM();
    writeInst(I::ISC_ENABLE);
    writeInst(I::INIT_ADDRESS);
    writeInst(I::FAST_PROGRAM);
    moveTAPState(TAP::IDLE, TAP::DRSHIFT);
    const size_t n = data.size();
    for (size_t p = 0; p < n; p += 256) {
        const size_t len = std::min<size_t>(256, n - p);
        write(data.subspan(p, len), static_cast<int>(len), false, false);
        if (!hideprocess)
            emit progressChanged(QVariant(QStringLiteral("Programming...")), QVariant(static_cast<int>(p * 100 / n)));
    }
    // Exit1-DR (one more 0 bit behind the image), Update-DR, Run-Test/Idle.
    const uint8_t leave[] = {0x5B, 0x02, 0x03};
    queue(leave, false);
    writeInst(I::ISC_DISABLE);
    writeInst(I::ISC_NOOP);
    pause(1);
    const RegisterPair user = readUserCode();
    if (!hideprocess)
        emitMsg(sq::msg("User Code: 0x" + user.first), 0);
    const RegisterPair status = readStatusRegister();
    if (!hideprocess)
        emitMsg(sq::msg("Status Code: 0x" + status.first), 0);
}

}  // namespace assp_mode
