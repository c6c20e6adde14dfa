// Slave-SPI access from the cable's pins.
#include "spiflash/spiflash.h"

#include "common/errors.h"
#include "common/hex.h"

namespace assp_mode {

namespace {
// Runs a read instruction over the slave-SPI port, with chip select driven through the cable's I/O
// pins. A read is split in two: readCode validates its arguments, clocks the instruction and the
// read between two chip-select edges and leaves the answer in the cable, and readAnswer fetches it
// afterwards. The caller must ask for the same byte count in both.
constexpr uint8_t CS_LOW = 0x00, CS_HIGH = 0x02;  // bit 1 of the pin levels

void checkCount(int bytescount) {
    if (bytescount < 1 || bytescount > 256)
        throw util::ValueError("readCode: bytescount " + std::to_string(bytescount) + " is outside 1 to 256");
}
}  // namespace

void SSPI::queueChipSelect(uint8_t level) {
    for (int k = 0; k < 5; ++k) {
        const uint8_t cmd[] = {SET_IO_PINS_CMD, 0x07, level};
        send_buffer.extend(cmd, sizeof cmd);
    }
}

void SSPI::chipSelect(uint8_t level) {
    queueChipSelect(level);
    _write();
}

void SSPI::setCSLow() { chipSelect(CS_LOW); }
void SSPI::setCSHigh() { chipSelect(CS_HIGH); }

void SSPI::readCode(int inst, int bytescount) {
    if (inst < 0 || inst > 255)
        throw util::ValueError("readCode: instruction " + std::to_string(inst) + " does not fit a byte (0 to 255)");
    checkCount(bytescount);
    frames(static_cast<uint8_t>(inst), bytescount);
}

void SSPI::readCode(std::string_view inst, int bytescount) {
    if (inst.size() != 2 || util::hexDigit(inst[0]) < 0 || util::hexDigit(inst[1]) < 0)
        throw util::ValueError("readCode: instruction \"" + std::string(inst) + "\" is not two hexadecimal digits");
    checkCount(bytescount);
    // The first digit is the high half: "9F" gives 9 << 4 | 15 = 0x9F.
    frames(static_cast<uint8_t>(util::hexDigit(inst[0]) << 4 | util::hexDigit(inst[1])), bytescount);
}

void SSPI::frames(uint8_t inst, int bytescount) {
    clearUSBBuffer();
    // Chip select is low after the open: without a rising edge first the
    // port would take everything clocked since then as this transaction.
    queueChipSelect(CS_HIGH);
    // Sends the queued high level together with the low one, in that order, which makes the
    // falling edge that opens the transaction.
    setCSLow();
    const uint8_t instruction[] = {SHIFT_BYTES_MSB_CMD, 0x03, inst, 0x00, 0x00, 0x00};
    send_buffer.extend(instruction, sizeof instruction);
    // The count byte is the length minus one, so 256 bytes are coded as 0xFF.
    const uint8_t read[] = {SHIFT_BYTES_MSB_READ_CMD, static_cast<uint8_t>(bytescount - 1)};
    send_buffer.extend(read, sizeof read);
    const Bytes zeros(static_cast<size_t>(bytescount), 0);
    send_buffer.extend(zeros.data(), zeros.size());
    setCSHigh();
}

Bytes SSPI::readAnswer(size_t bytescount) {
    if (bytescount < 1 || bytescount > 256)
        throw util::ValueError("readAnswer: bytescount " + std::to_string(bytescount) + " is outside 1 to 256");
    return _read(bytescount, 4).data();
}

}  // namespace assp_mode
