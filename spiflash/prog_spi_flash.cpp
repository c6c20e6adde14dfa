// The SPI flash programming flow: bridge loaded and checked, flash found,
// sectors erased, pages programmed and verified, FPGA restarted.
#include "spiflash/spiflash.h"

#include "files/bitstream.h"
#include "common/errors.h"
#include "common/hex.h"
#include "common/quoting.h"
#include "codes/instructions.h"
#include "catalogue/spi_flash.h"

#include <algorithm>
#include <cstdio>

namespace assp_mode {

namespace {
// Writes a bitstream image into the SPI flash and restarts the FPGA. The image and its position
// are validated first, then the bridge is loaded and confirmed by its status word and the flash's
// identification. Only after that are the sectors erased and the pages written one at a time, each
// read back when verification is asked for. The first mismatch stops the writing and skips the
// restart. Refusals are thrown as util::ValueError, while a mismatch is reported as a message and
// a false result.
constexpr int64_t SECTOR = 4096;
constexpr int64_t PAGE = 256;
constexpr int64_t ADDRESS_SPACE = int64_t{1} << 24;  // 24-bit addresses

std::string hexText(std::span<const uint8_t> bytes) {
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes)
        util::appendHexByte(s, b);
    return s;
}

// The size of the flash that answered `spi_id`: its entry in the SPI flash
// list, else the ID's capacity byte where it reads as 2^n bytes (64 KiB to
// 2 GiB; some makers number their sizes otherwise). None when neither says.
struct FlashSize {
    std::string chip;  // as messages name it
    std::optional<uint64_t> bytes;
    std::string source;
};
FlashSize flashSize(const sq::ExFlashList &chips, const std::string &spi_id) {
    FlashSize f{"with ID " + spi_id, std::nullopt, ""};
    if (const sq::ExFlashList::Entry *e = chips.findByIdcode(spi_id)) {
        f.chip = util::quoted(e->first) + " (ID " + spi_id + ")";
        f.bytes = e->second.sizeBytes();
        if (f.bytes) {
            f.source = std::string("its size in ") + sq::ExFlashes::spi_db;
            return f;
        }
    }
    const int capacity = std::stoi(spi_id.substr(4, 2), nullptr, 16);
    if (capacity >= 0x10 && capacity <= 0x1F) {
        f.bytes = uint64_t{1} << capacity;
        f.source = "by its ID's capacity byte";
    }
    return f;
}
}  // namespace

bool SpiProgrammingBaseXAL::prog_spi_flash(const std::string &_IDCode, const std::string &datafile, int64_t startAddr,
                                           bool verify, std::optional<std::string> xal_bridge_fs, bool hideprocess) {
    namespace I = instructions;
    // Every input is read and checked before anything is sent: the SRAM
    // erase would stop the running design for nothing, an unaligned start
    // would erase data below it, an image past 16 MiB would not fit the
    // address bytes.
    const bitstream::HexByteList buf = checkedImage(datafile);
    if (startAddr < 0 || startAddr % SECTOR != 0)
        throw util::ValueError("prog_spi_flash: startAddr " + std::to_string(startAddr) +
                               " is not a multiple of 4096 (a sector)");
    const int64_t length = static_cast<int64_t>(buf.size());
    auto endsPast = [&](const std::string &what) {
        return util::ValueError("prog_spi_flash: the image " + util::quotedPath(datafile) + " of " +
                                std::to_string(length) + " bytes from " + std::to_string(startAddr) +
                                " ends past " + what);
    };
    if (startAddr > ADDRESS_SPACE - length)  // no sum: a huge startAddr must not wrap
        throw endsPast("the 16 MiB of 24-bit addresses");
    const sq::ExFlashList &chips = sq::ExFlashes::exFlashes();  // a list it cannot read fails here, not later
    const std::span<const uint8_t> image = buf.allValues();

    const int64_t sectors = length / SECTOR + (length % SECTOR ? 1 : 0);
    std::string bridge = xal_bridge_fs.value_or("");
    if (bridge.empty()) {
        bridge = std::string(BRIDGE_PATH);
        bridge.replace(bridge.find("{}"), 2, _IDCode);
    }
    bitstream::HexByteList bridgeImage;
    try {
        bridgeImage = checkedImage(bridge);
    } catch (const util::Error &e) {
        rethrowWithText(e, "prog_spi_flash: no SPI bridge design for ID code " + util::quoted(_IDCode) + ": " +
                               e.what() + ". The bridge bitstreams come from the FPGA maker, one for each ID code");
    }

    reconfigSRAM();
    setProgress("Loading XAL-Bridge...", 0);
    loadSram(bridgeImage.allValues(), true);
    run_tck(200);
    const uint32_t status = readCode(I::READ_STATUS_REGISTER);
    if (std::find(BRIDGE_STATUS.begin(), BRIDGE_STATUS.end(), status) == BRIDGE_STATUS.end())
        throw util::ValueError("Load " + util::quotedPath(bridge) + " failed");
    writeInst(JTAG_BRIDGE_SEL);
    transfer2bits("FF");
    const std::string spi_id = readSpiId();
    if (spi_id.starts_with("FF") || spi_id.starts_with("00"))
        throw util::ValueError("SPI-Flash not found: its identification read " + spi_id.substr(0, 2) + " " +
                               spi_id.substr(2, 2) + " " + spi_id.substr(4, 2) + " through the bridge " +
                               util::quotedPath(bridge) +
                               " (no flash answered, or that bridge is not the design for this FPGA)");
    // A 25-series flash wraps addresses past its end: the image's tail
    // would land on address 0 and read back as written.
    const FlashSize size = flashSize(chips, spi_id);
    if (size.bytes && static_cast<uint64_t>(startAddr + length) > *size.bytes)
        throw endsPast("the end of the SPI flash " + size.chip + " of " + std::to_string(*size.bytes) + " bytes (" +
                       size.source + ")");

    setProgress("Erasing...", 0);
    for (int64_t s = 0; s < sectors; ++s)
        sector_erase(s + (startAddr >> 12));

    setProgress("Programming...", 0);
    const int64_t addr_count = length / PAGE;
    bool complete = true;
    for (int64_t index = 0; index < addr_count; ++index) {
        const auto values = image.subspan(static_cast<size_t>(index * PAGE), PAGE);
        const int64_t x_addr = (startAddr >> 8) + index;
        programPage(x_addr, Bytes(values.begin(), values.end()));
        if (verify && readOnePage260(x_addr) != hexText(values)) {
            char text[48];
            std::snprintf(text, sizeof text, "Verify failed at 0x%llx00", static_cast<unsigned long long>(x_addr));
            setErrorMsg(std::string(text));
            complete = false;
            break;
        }
        setProgress("Programming...", static_cast<int>(index * 100 / addr_count));
    }
    if (complete) {
        writeInst(I::READ_ID_CODE, false);
        writeInst(I::REPROGRAM, false);
        writeInst(I::ISC_NOOP);
    }
    pause(1);
    const RegisterPair user = readUserCode();
    if (!hideprocess)
        setMsg("User Code: 0x" + user.first);
    const RegisterPair st = readStatusRegister();
    if (!hideprocess)
        setMsg("Status Code: 0x" + st.first);
    return complete;
}

}  // namespace assp_mode
