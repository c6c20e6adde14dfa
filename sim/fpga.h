#pragma once
// A model of the FPGA behind the cable's TAP: its instruction table, ID
// code, user code, status register, ISC mode, SRAM erase and load, and
// wake-up. Further parts of the device (embedded flash, the SPI bridge, the
// boundary-scan path) plug in as blocks that own instructions of their own.
//
// The model checks the sequences it is driven with and records every
// protocol violation, so a test can assert that a flow made none.
#include "sim/sim.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// What runs in the FPGA.
enum class Design { None, User, Bridge, Invalid };
const char *designName(Design d);

// Status register bits.
namespace status_bits {
inline constexpr uint32_t CRC_ERROR = 1u << 0;
inline constexpr uint32_t BAD_COMMAND = 1u << 1;
inline constexpr uint32_t ID_FAILED = 1u << 2;
inline constexpr uint32_t TIMEOUT = 1u << 3;
inline constexpr uint32_t VLD = 1u << 12;
inline constexpr uint32_t DONE_FINAL = 1u << 13;
inline constexpr uint32_t POR = 1u << 16;
}  // namespace status_bits

// The outcome of a wake-up: what runs, and what the status and user code read.
struct WakeResult {
    Design design = Design::Invalid;
    uint32_t status = 0x00011020;
    uint32_t userCode = 0;
};
// Decides what an image loaded into SRAM wakes up as.
using WakeValidator = std::function<WakeResult(const Bytes &image)>;

// The device models give the time a step needs in clocks of 750 ns (TCK at
// divisor 45) and keep time in ticks of the cable's 60 MHz base clock, so a
// step needs the same time at any divisor.
inline constexpr uint64_t CLOCK_750NS_TICKS = 45;
// Ticks as microseconds, for messages: "6000 us", "2.5 us".
std::string tickMicroseconds(uint64_t ticks);

struct FpgaConfig {
    uint32_t idcode = 0x0100981B;              // SQ5KS-4C
    uint32_t userCode = 0x12345678;            // of a user design
    uint32_t bridgeUserCode = 0xB81D0000;      // of the SPI bridge design
    uint32_t statusUnconfigured = 0x00011020;  // POR, VLD, no DONE
    uint32_t statusConfigured = 0x0001F020;    // POR, VLD, DONE
    uint64_t sramEraseClocks = 8000;           // 6 ms, in Run-Test/Idle (see CLOCK_750NS_TICKS)
    // Record a scan (Select-DR-Scan) entered from anywhere but Run-Test/Idle.
    bool checkScanStart = true;

    // The configuration of a catalogue device, by name ("SQ5KS-4C").
    static FpgaConfig forDevice(const std::string &deviceName);
};

class FpgaModel : public TapTarget {
public:
    explicit FpgaModel(FpgaConfig config = {});

    // A part of the device with instructions of its own.
    class Block {
    public:
        virtual ~Block() = default;
        // The data register of an instruction this block owns, else nullptr.
        virtual DataRegister *reg(uint32_t /*ir*/) { return nullptr; }
        // At Update-IR: the new instruction and the one it replaces.
        virtual void onInstruction(uint32_t /*ir*/, uint32_t /*previous*/) {}
        virtual void onIdleClock() {}
        // The cable took an embedded-flash row prefix.
        virtual void onRowPrefix() {}
        // REPROGRAM: what booting from this block gives; none when the
        // block is not a boot source.
        virtual std::optional<WakeResult> boot() { return std::nullopt; }
    };
    void addBlock(std::shared_ptr<Block> block);

    FpgaConfig &config() { return config_; }
    const FpgaConfig &config() const { return config_; }

    // --- State ----------------------------------------------------------------
    bool iscEnabled() const { return isc_; }
    Design design() const { return design_; }
    // Puts a design in place (as if woken), with its status and user code.
    void setDesign(Design design, uint32_t status, uint32_t userCode);
    void setDesign(const WakeResult &w) { setDesign(w.design, w.status, w.userCode); }
    // What a status read would give now (scripted values aside).
    uint32_t status() const { return status_ | injected_; }
    uint32_t userCode() const { return userCode_; }
    // Status bits OR'ed into every read from now on.
    void injectStatusBits(uint32_t bits) { injected_ |= bits; }
    // Values the next status reads give, one each, before the computed one.
    void scriptStatus(std::vector<uint32_t> values);

    // The last image loaded into SRAM (bytes as shifted, bit 7 first), and
    // how many loads there were.
    const Bytes &sramImage() const { return sram_; }
    size_t sramLoads() const { return loads_; }
    size_t sramErases() const { return erases_; }
    // Every instruction loaded, in order.
    const std::vector<uint32_t> &instructions() const { return irLog_; }

    // Wake-up after an SRAM load. The default: an empty image stays
    // unconfigured; the registered bridge image wakes as the bridge; any
    // other image wakes as a user design; all with DONE set.
    void setValidator(WakeValidator validator) { validator_ = std::move(validator); }
    void setBridgeImage(Bytes image) { bridgeImage_ = std::move(image); }
    WakeResult defaultWake(const Bytes &image) const;

    // --- Violations -------------------------------------------------------------
    void violation(std::string text);
    const std::vector<std::string> &violations() const { return violations_; }
    std::string violationsText() const;  // one per line; empty when clean
    void clearViolations() { violations_.clear(); }

    // Clocks spent in Run-Test/Idle since the last Update-IR.
    using TapTarget::idleClocksSinceInstruction;

    bool clock(TapState state, bool tms, bool tdi) override;
    void onClockRun(TapState state, uint64_t clocks) override;
    void onDivisor(unsigned divisor) override { divisor_ = divisor; }
    // Ticks of 60 MHz one TCK clock lasts now.
    unsigned divisor() const { return divisor_; }
    void onRowPrefix() override;

protected:
    DataRegister &selectedRegister() override;
    void onReset() override;
    void onInstruction(uint32_t ir) override;
    void onIdleClock() override;

private:
    // Collects the FAST_PROGRAM stream: bytes bit 7 first.
    class SramLoader : public DataRegister {
    public:
        explicit SramLoader(FpgaModel &m) : m_(m) {}
        void capture() override;
        bool shift(bool tdi) override;
        void update() override;

    private:
        FpgaModel &m_;
        Bytes bytes_;
        uint8_t cur_ = 0;
        unsigned bits_ = 0;
    };

    void select();
    void endSramErase(const char *why);

    FpgaConfig config_;
    std::vector<std::shared_ptr<Block>> blocks_;
    std::shared_ptr<ValueRegister> idReg_, userReg_, statusReg_;
    std::shared_ptr<SramLoader> loader_;
    DataRegister *selected_ = nullptr;
    BypassRegister bypass_;

    bool isc_ = false;
    bool initAddress_ = false;
    bool erasing_ = false;
    uint64_t eraseTicks_ = 0;
    unsigned divisor_ = 45;
    bool loadedSinceEnable_ = false;
    Design design_ = Design::None;
    uint32_t status_ = 0;
    uint32_t userCode_ = 0;
    uint32_t injected_ = 0;
    std::deque<uint32_t> scripted_;
    Bytes sram_;
    size_t loads_ = 0, erases_ = 0;
    Bytes bridgeImage_;
    WakeValidator validator_;
    std::vector<uint32_t> irLog_;
    std::vector<std::string> violations_;
};

}  // namespace sim
