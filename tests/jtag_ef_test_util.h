#pragma once
// The embedded-flash tests' world: the FPGA model with its flash, an opened
// engine, and small helpers to drive and read the flash.
#include "sim/embedded_flash.h"
#include "tests/files_test_util.h"
#include "codes/instructions.h"
#include "tests/jtag_test_util.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace jtag_ef_test {

using namespace jtag_test;

// An erased flash of 1024 rows unless told otherwise.
inline sim::EmbeddedFlashConfig erased(size_t rows = 1024) {
    sim::EmbeddedFlashConfig c;
    c.rows = rows;
    c.initial = 0xFF;
    return c;
}

struct FlashBench : Bench<> {
    explicit FlashBench(sim::EmbeddedFlashConfig config = erased()) {
        flash = sim::EmbeddedFlash::attach(*fpga, config);
        open();
    }
    // The row prefix in a transfer of its own.
    void prefix() {
        engine.send_buffer.extend(assp_mode::EF_ROW_PREFIX_SEQ.data(), assp_mode::EF_ROW_PREFIX_SEQ.size());
        engine._write();
    }
    void programRow(const Bytes &row, int64_t address) {
        prefix();
        engine.jtag_ef_prog_one_X(row, address);
    }
    // ISC mode, the read instruction and the address, queued.
    void enterRead(int64_t row) {
        engine.writeInst(instructions::ISC_ENABLE, false);
        engine.writeInst(instructions::JTAG_EF_READ, false);
        engine.jtag_ef_prog_write_one_X_address(row);
    }
    // Decoded events without what TDO carried.
    std::vector<std::string> eventShapes() const {
        std::vector<std::string> v;
        for (std::string t : events()) {
            const size_t out = t.find(" out=");
            if (out != std::string::npos)
                t.erase(out);
            v.push_back(t);
        }
        return v;
    }
    // Every instruction loaded since the open, as the device saw them.
    std::vector<uint32_t> loaded() const { return fpga->instructions(); }

    std::shared_ptr<sim::EmbeddedFlash> flash;
};

inline std::string upperHex(const Bytes &b) {
    std::string s;
    char d[3];
    for (uint8_t x : b) {
        std::snprintf(d, sizeof d, "%02X", x);
        s += d;
    }
    return s;
}

// The event text of a word programmed from image bytes b0..b3.
inline std::string wordEvent(const Bytes &row, size_t y) {
    char t[32];
    std::snprintf(t, sizeof t, "DR32 in=0x%02X%02X%02X%02X", row[4 * y], row[4 * y + 1], row[4 * y + 2], row[4 * y + 3]);
    return t;
}

}  // namespace jtag_ef_test
