// Embedded flash: row access, image programming, and the image with MCU
// firmware.
#include "jtag/jtag.h"

#include "files/bitstream.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/quoting.h"
#include "codes/instructions.h"
#include "catalogue/lookups.h"

#include <cstdio>
#include <sstream>

namespace assp_mode {

namespace I = instructions;

namespace {


// Bytes 0 to 3 of the image. The provisional header goes in first; the final
// one (no 1 bit the provisional lacks) is programmed over it only once the
// flash compared equal, so a flash that did not verify never boots.
constexpr uint8_t PROVISIONAL_HEADER[4] = {0xF7, 0xF7, 0x3F, 0x4F};
// Each byte must satisfy final & provisional == final, for example 0x53 & 0xF7 == 0x53, because
// row 0 gets this value on top of the other without an erase. Keep that true when either array
// changes.
constexpr uint8_t FINAL_HEADER[4] = {0x53, 0x51, 0x35, 0x4B};

std::string upperHex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// A header row: the four header bytes, then 252 bytes FF.
std::vector<uint8_t> headerRow(std::span<const uint8_t, 4> header) {
    // The FF fill is what lets this row go over an already programmed row 0: it asks for no new 0
    // bit in bytes 4 to 255, so the image data there stays as it was.
    std::vector<uint8_t> row(JTAG::EF_ROW_BYTES, 0xFF);
    std::copy(header.begin(), header.end(), row.begin());
    return row;
}

// The change is made in the image buffer itself, so a later jtag_ef_verify on the same buffer
// expects the header that was really programmed and not the one from the file.
void setHeader(bitstream::HexByteList &image, std::span<const uint8_t, 4> header) {
    for (size_t i = 0; i < 4; ++i)
        image.set(i, header[i]);
}

// The autoboot row from a device record's pattern ("53 51 35 4B").
std::vector<uint8_t> autobootRow(const std::string &pattern) {
    // Splits at white space and reads each piece as hex, so "53 51 35 4B" gives four bytes. A
    // piece that is not a number makes std::stoul throw.
    std::vector<uint8_t> row;
    std::istringstream in(pattern);
    std::string t;
    while (in >> t)
        row.push_back(static_cast<uint8_t>(std::stoul(t, nullptr, 16)));
    // Pads with FF to a whole row, for the same reason as in headerRow: bytes behind the pattern
    // must leave the programmed image alone.
    row.resize(JTAG::EF_ROW_BYTES, 0xFF);
    return row;
}

// The constant false lets a bool flow report, store the code and leave in one return statement.
// efInput ignores the result and returns nullopt instead.
bool refuse(JTAG &engine, const std::string &text, int code) {
    engine.setErrorMsg(text);
    sq::exit_code = code;
    return false;
}

}  // namespace

// --- Row access ----------------------------------------------------------------

bool JTAG::jtag_ef_erase_tsmc() {
    reconfigSRAM();
    // reconfigSRAM ended with ISC_DISABLE, so ISC mode has to be entered again here. This and the
    // following steps are queued without sending.
    writeInst(I::ISC_ENABLE, false);
    writeInst(I::JTAG_EF_ERASE, false);
    // Seven 0 bits into the erase register, a pause after the sixth, then Update-DR.
    static constexpr uint8_t scan[] = {0x5B, 0x04, 0x00, 0x5B, 0x02, 0x01, 0x5B, 0x04, 0x00,
                                       0x5B, 0x01, 0x01, 0x5B, 0x04, 0x0D};
    queue(scan, false);
    // The erase time is a clock run inside the transfer, so it follows the scan directly with no
    // host delay between them. With a period of 500, for example, it would be 300000 clocks.
    run_tck(150000000 / period, false);
    writeInst(I::ISC_DISABLE, false);
    // The first send since reconfigSRAM: ISC_ENABLE, the erase scan, its clock run and ISC_DISABLE
    // all leave together here.
    writeInst(I::ISC_NOOP);
    writeInst(I::REPROGRAM, false);
    writeInst(I::ISC_NOOP);
    writeInst(I::READ_ID_CODE);
    writeInst(I::READ_ID_CODE);
    writeInst(I::ISC_NOOP);
    pause(1);
    return true;
}

void JTAG::jtag_ef_prog_write_one_X_address(int64_t addr) {
    // Row 896 becomes 0xE000 and is scanned as 00 E0 00 00, lowest byte first. The six free low
    // bits are enough to number the 64 words of a row. Shifting as unsigned keeps the operation
    // defined for any argument.
    const auto v = static_cast<uint32_t>(static_cast<uint64_t>(addr) << 6);
    const std::array<uint8_t, 4> b = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                      static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    queue(drFrame(b, false), false);
}

void JTAG::jtag_ef_prog_one_X(std::span<const uint8_t> data_bytes, int64_t address, bool) {
    if (data_bytes.size() % 4 != 0)
        throw util::ValueError("jtag_ef_prog_one_X: " + std::to_string(data_bytes.size()) +
                               " bytes are not whole words of 4");
    // From here to the last instruction everything is only queued, so the waits between words are
    // counted in clocks and do not depend on host timing.
    writeInst(I::ISC_ENABLE, false);
    writeInst(I::JTAG_EF_PROGRAM, false);
    // Rows above 0 get an extra clock run before the address scan; row 0 goes straight to its
    // address.
    if (address > 0)
        run_tck(15400 / period, false);
    jtag_ef_prog_write_one_X_address(address);
    run_tck(15400 / period, false);
    // The address was scanned once, before the loop, so the words must follow in image order
    // without a gap. A full row takes 64 rounds, each a data scan and its own wait.
    for (size_t i = 0; i < data_bytes.size(); i += 4) {
        // The word's value, least significant byte first.
        const std::array<uint8_t, 4> w = {data_bytes[i + 3], data_bytes[i + 2], data_bytes[i + 1], data_bytes[i]};
        // Image bytes 53 51 35 4B are queued as 4B 35 51 53, which the register receives as the
        // value 0x5351354B.
        queue(drFrame(w, false), false);
        run_tck(12000 / period, false);
    }
    run_tck(6000 / period, false);
    writeInst(I::ISC_DISABLE, false);
    // This call sends, and with it the whole row queued above. Turning its send off would leave
    // the row waiting in the buffer.
    writeInst(I::READ_ID_CODE);
}

std::array<uint8_t, 4> JTAG::jtag_ef_read_one_Y(std::span<const uint8_t>) {
    // Scans in zeros to shift 32 bits out. The result can be dereferenced because writeDR returns
    // a value whenever it reads, which is its default.
    const uint32_t v = *writeDR(std::vector<int>{0, 0, 0, 0});
    // Taking the value from its top byte down undoes the byte swap of jtag_ef_prog_one_X:
    // 0x5351354B comes back as 53 51 35 4B.
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// Just the length of `data_bytes` matters, and the address argument is ignored: reading goes on
// from wherever the device stands, so the caller must have scanned the start address. A length of
// 10 reads three words and returns 12 bytes.
std::vector<uint8_t> JTAG::jtag_ef_read_one_X(std::span<const uint8_t> data_bytes, int64_t, bool) {
    std::vector<uint8_t> out;
    out.reserve((data_bytes.size() + 3) / 4 * 4);
    for (size_t i = 0; i < data_bytes.size(); i += 4) {
        const auto w = jtag_ef_read_one_Y(data_bytes.subspan(i));
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

bool JTAG::jtag_ef_verify(const bitstream::HexByteList &buf, int64_t address_from) {
    writeInst(I::ISC_ENABLE, false);
    writeInst(I::JTAG_EF_READ, false);
    // Set once for the whole comparison; later rows rely on reads continuing from one word to the
    // next. These queued frames leave with the first word read.
    jtag_ef_prog_write_one_X_address(address_from);
    const size_t rows = buf.pageCount();
    // A buffer without rows skips the loop and counts as equal, which is how an empty firmware
    // passes.
    for (size_t x = 0; x < rows; ++x) {
        const std::span<const uint8_t> expected = buf.page(x);
        const std::vector<uint8_t> actual = jtag_ef_read_one_X(expected);
        // The four-iterator form also compares the lengths, so a row read back longer than
        // expected counts as a difference.
        if (!std::equal(actual.begin(), actual.end(), expected.begin(), expected.end())) {
            char addr[32];
            std::snprintf(addr, sizeof addr, "0x%llx", static_cast<unsigned long long>(x) << 6);
            util::console(upperHex(actual));
            util::console(upperHex(expected));
            util::console(std::to_string(x) + " " + addr + " " + " x_values != values ");
            setErrorMsg("Verify Failed at " + std::to_string(x));
            return false;
        }
        // Integer division keeps this below 100: the last of 896 rows gives 895 * 100 / 896 = 99.
        setProgress("Verifying...", static_cast<int>(x * 100 / rows));
    }
    return true;
}

std::vector<uint8_t> JTAG::jtag_ef_read_acbin_4C(std::optional<std::string>, bool) { return {}; }

// --- Flows -----------------------------------------------------------------------

void JTAG::efProgramRow(std::span<const uint8_t> row, int64_t address) {
    send_buffer.extend(EF_ROW_PREFIX_SEQ.data(), EF_ROW_PREFIX_SEQ.size());
    // Sends the prefix before the row is queued; without this call the two would share one
    // transfer.
    _write();
    jtag_ef_prog_one_X(row, address);
}

std::optional<bitstream::HexByteList> JTAG::efInput(const std::string &fileName, bool firmware, size_t maxRows,
                                                    const std::string &room) {
    const int code = firmware ? sq::EXITCODE::error_fw_file_not_found : sq::EXITCODE::error_fs_file_not_found;
    std::optional<bitstream::HexByteList> list;
    try {
        list = checkedImage(fileName, firmware);
    } catch (const util::Error &e) {
        refuse(*this, e.what(), code);
        return std::nullopt;
    }
    if (list->pageCount() > maxRows) {
        refuse(*this,
               std::string("The ") + (firmware ? "MCU firmware" : "bitstream") + " file " +
                   util::quotedPath(fileName) + " has " + std::to_string(list->pageCount()) +
                   " rows, more than the " + std::to_string(maxRows) + " that fit: " + room,
               code);
        return std::nullopt;
    }
    return list;
}

bool JTAG::efFinish() {
    // A failure found earlier in the run (a verify difference) keeps its
    // code: what the status shows after it follows from it.
    auto store = [](int code) {
        // The first code stored wins, which works because both flows reset exit_code to no_error
        // at their start.
        if (sq::exit_code == sq::EXITCODE::no_error)
            sq::exit_code = code;
    };
    // Two separate readings are used below: the first decides whether the device woke up, the
    // second whether an error bit is set. Errors are tested first and so take precedence.
    const RegisterPair first = readStatusRegister();
    emitMsg(sq::msg("Status Code: 0x" + first.first), 0);
    const RegisterPair second = readStatusRegister();
    if (sq::StatusCodes::hasErr(second.first)) {
        emitMsg(sq::msg_error("Program failed"), 0);
        // The lowest set error bit names the fault.
        static constexpr int codes[] = {sq::EXITCODE::error_crc, sq::EXITCODE::error_bad_cmd,
                                        sq::EXITCODE::error_id_failed, sq::EXITCODE::error_timeout};
        for (size_t bit = 0; bit < 4; ++bit) {
            // The text has bit 31 first, so bit n is at index 31 - n. For 0x00000004 the '1' is at
            // index 29, bit 2, which stores error_id_failed. If none of the four bits is set, the
            // code stays unchanged.
            if (second.second[31 - bit] == '1') {
                store(codes[bit]);
                break;
            }
        }
        return false;
    }
    if (!sq::StatusCodes::hasDoneFinal(first.first)) {
        emitMsg(sq::msg_error("Finished, but wakes up failed"), 0);
        store(sq::EXITCODE::error_flash_program_no_wakeup);
        return false;
    }
    emitMsg(sq::msg("User Code: 0x" + readUserCode().first), 0);
    return true;
}

bool JTAG::jtag_ef_prog(std::optional<std::string>, const std::string &bitstreamFile, bool mcu, bool verify) {
    sq::exit_code = sq::EXITCODE::no_error;
    readStatusRegister();  // opening read; its value is not used
    std::optional<bitstream::HexByteList> buf =
        efInput(bitstreamFile, false, EF_ROWS, "the embedded flash has " + std::to_string(EF_ROWS) + " rows");
    if (!buf)
        return false;

    if (!mcu)
        setHeader(*buf, verify ? PROVISIONAL_HEADER : FINAL_HEADER);

    const size_t rows = buf->pageCount();
    for (size_t x = 0; x < rows; ++x) {
        efProgramRow(buf->page(x), static_cast<int64_t>(x));
        setProgress("Programming...", static_cast<int>(x * 100 / rows));
    }

    bool ok = true;
    if (verify) {
        ok = jtag_ef_verify(*buf, 0);
        if (ok) {
            writeInst(I::ISC_DISABLE);
            writeInst(I::ISC_NOOP);
            efProgramRow(headerRow(FINAL_HEADER), 0);
            setMsg("Program and verify successfully!");
        } else {
            sq::exit_code = sq::EXITCODE::error_flash_program_verify_failed;
        }
    }

    writeInst(I::READ_ID_CODE);
    writeInst(I::REPROGRAM);
    writeInst(I::ISC_NOOP);
    pause(0.5);
    return efFinish() && ok;
}

bool JTAG::jtag_ef_prog_mcubin_4C(const std::string &bitStreamFile, const std::string &mcubinfilname, bool security,
                                  bool verify, bool, std::optional<std::string>) {
    sq::exit_code = sq::EXITCODE::no_error;
    const sq::DevicePtr dist_device = sq::getDeviceByIdcode(sq::SQ5KS_4C_ID);
    eflash = dist_device->embflash_type;
    setProgress("Programming MCU Firmware", 1);

    // Both files are read and checked before the flash is erased.
    constexpr int fwRows = EF_ROWS - _addr_of_fw_starting;
    std::optional<bitstream::HexByteList> fsbuf =
        efInput(bitStreamFile, false, _addr_of_fw_starting,
                "the MCU firmware starts at row " + std::to_string(_addr_of_fw_starting));
    if (!fsbuf)
        return false;
    const std::optional<bitstream::HexByteList> mcubinbuf =
        efInput(mcubinfilname, true, fwRows,
                "the embedded flash holds " + std::to_string(fwRows) + " from row " +
                    std::to_string(_addr_of_fw_starting));
    if (!mcubinbuf)
        return false;
    const size_t addr_count = fsbuf->pageCount();
    const size_t X_Addr_num = mcubinbuf->pageCount();

    if (security)
        (void)jtag_ef_read_acbin_4C();

    if (!jtag_ef_erase_tsmc()) {
        emitMsg(sq::msg_error("Erase Failed!"), 0);
        emitMsg(sq::msg_error("Quit!"), 0);
        return false;
    }

    setHeader(*fsbuf, verify ? PROVISIONAL_HEADER : FINAL_HEADER);
    for (size_t r = 0; r < addr_count; ++r) {
        efProgramRow(fsbuf->page(r), static_cast<int64_t>(r));
        setProgress("Programming...", static_cast<int>(r * 100 / addr_count));
    }
    for (size_t i = 0; i < X_Addr_num; ++i) {
        efProgramRow(mcubinbuf->page(i), _addr_of_fw_starting + static_cast<int64_t>(i));
        setProgress("Programming...", static_cast<int>(i * 100 / X_Addr_num));
    }
    writeInst(I::ISC_DISABLE);
    writeInst(I::ISC_NOOP);
    setProgress("Programming...", 100);

    bool ok = true;
    if (verify) {
        setProgress("Preparing...", 1);
        writeInst(I::REPROGRAM);
        writeInst(I::ISC_NOOP);
        pause(1);
        const bool res1 = jtag_ef_verify(*fsbuf);
        const bool res2 = jtag_ef_verify(*mcubinbuf, _addr_of_fw_starting);
        ok = res1 && res2;
        if (ok) {
            setMsg("Program and Verify firmware successfully.");
            // The autoboot row only over a flash that verified.
            writeInst(I::ISC_ENABLE);
            efProgramRow(autobootRow(dist_device->embflash_autoboot_pattern.value_or("53 51 35 4B")), 0);
            writeInst(I::ISC_DISABLE);
        } else {
            setErrorMsg("Program and Verify firmware Failed!");
            sq::exit_code = sq::EXITCODE::error_flash_program_verify_failed;
        }
    }

    writeInst(I::ISC_NOOP);
    writeInst(I::REPROGRAM);
    writeInst(I::ISC_NOOP);
    pause(0.5);
    return efFinish() && ok;
}

}  // namespace assp_mode
