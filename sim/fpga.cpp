// The FPGA model: instructions, registers, SRAM erase and load, wake-up.
#include "sim/fpga.h"

#include "codes/instructions.h"
#include "catalogue/lookups.h"

#include <cstdio>
#include <stdexcept>

namespace sim {

namespace I = instructions;

// Answers the cable as a simulated FPGA would and records steps taken out of order as violations.
// Loading an instruction picks the data register for the scans that follow, updates the ISC, erase
// and load state, and then tells the blocks. An SRAM image is gathered by the loader, stored at
// Update-DR and turned into a running design only at ISC_DISABLE. Idle clocks are added up in base
// clock ticks, which decide whether an erase ran long enough.
std::string tickMicroseconds(uint64_t ticks) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g us", static_cast<double>(ticks) * 1e6 / assp_mode::TCK_BASE_HZ);
    return buf;
}

const char *designName(Design d) {
    switch (d) {
    case Design::None: return "none";
    case Design::User: return "user";
    case Design::Bridge: return "bridge";
    case Design::Invalid: return "invalid";
    }
    return "?";
}

FpgaConfig FpgaConfig::forDevice(const std::string &deviceName) {
    const std::string id = sq::getIdcodeByName(deviceName);
    if (id == "00000000")
        throw std::invalid_argument("no device \"" + deviceName + "\" in the catalogue");
    // Only the ID code comes from the catalogue; the status values, user codes and erase time keep
    // their defaults.
    FpgaConfig c;
    c.idcode = static_cast<uint32_t>(std::stoul(id, nullptr, 16));
    return c;
}

FpgaModel::FpgaModel(FpgaConfig config)
    : TapTarget(8, I::READ_ID_CODE), config_(config), status_(config.statusUnconfigured) {
    idReg_ = std::make_shared<ValueRegister>(32, config_.idcode, true);
    // Reads the configuration at each capture, so a change made through config() shows in the next
    // scan.
    idReg_->onCapture = [this] { return uint64_t{config_.idcode}; };
    userReg_ = std::make_shared<ValueRegister>(32, 0, true);
    userReg_->onCapture = [this] { return uint64_t{userCode_}; };
    statusReg_ = std::make_shared<ValueRegister>(32, 0, true);
    statusReg_->onCapture = [this] {
        // A scripted value serves one capture and replaces the computed status whole, injected
        // bits included.
        if (!scripted_.empty()) {
            uint32_t v = scripted_.front();
            scripted_.pop_front();
            return uint64_t{v};
        }
        return uint64_t{status()};
    };
    loader_ = std::make_shared<SramLoader>(*this);
    select();
}

void FpgaModel::addBlock(std::shared_ptr<Block> block) {
    blocks_.push_back(std::move(block));
    // The new block may own the instruction that is already loaded, so the register is chosen
    // again.
    select();
}

void FpgaModel::setDesign(Design design, uint32_t status, uint32_t userCode) {
    design_ = design;
    status_ = status;
    userCode_ = userCode;
}

void FpgaModel::scriptStatus(std::vector<uint32_t> values) { scripted_.insert(scripted_.end(), values.begin(), values.end()); }

WakeResult FpgaModel::defaultWake(const Bytes &image) const {
    if (image.empty())
        return {Design::None, config_.statusUnconfigured, 0};
    if (!bridgeImage_.empty() && image == bridgeImage_)
        return {Design::Bridge, config_.statusConfigured, config_.bridgeUserCode};
    return {Design::User, config_.statusConfigured, config_.userCode};
}

void FpgaModel::violation(std::string text) { violations_.push_back(std::move(text)); }

std::string FpgaModel::violationsText() const {
    std::string s;
    for (const auto &v : violations_)
        s += v + "\n";
    return s;
}

// ---------------------------------------------------------------------------

void FpgaModel::select() {
    // Blocks are asked first, in the order they were added, so a block can take over an
    // instruction the model would answer itself. An instruction nobody owns gets the bypass
    // register.
    const uint32_t ir = instruction();
    for (auto &b : blocks_) {
        if (DataRegister *r = b->reg(ir)) {
            selected_ = r;
            return;
        }
    }
    switch (ir) {
    case I::READ_ID_CODE: selected_ = idReg_.get(); break;
    case I::READ_USER_CODE: selected_ = userReg_.get(); break;
    case I::READ_STATUS_REGISTER: selected_ = statusReg_.get(); break;
    case I::FAST_PROGRAM: selected_ = loader_.get(); break;
    default: selected_ = &bypass_; break;
    }
}

DataRegister &FpgaModel::selectedRegister() { return *selected_; }

bool FpgaModel::clock(TapState s, bool tms, bool tdi) {
    // TMS high in an Update state leads straight to Select-DR-Scan and skips Run-Test/Idle. The
    // scan is recorded but still carried out.
    if (config_.checkScanStart && tms && (s == TapState::DrUpdate || s == TapState::IrUpdate)) {
        violation(std::string("scan started from ") + tapName(s) + ", not Run-Test/Idle");
    }
    return TapTarget::clock(s, tms, tdi);
}

void FpgaModel::onClockRun(TapState s, uint64_t clocks) {
    if (s != TapState::Idle)
        violation("clock run of " + std::to_string(clocks) + " in " + tapName(s) + ", not Run-Test/Idle");
}

void FpgaModel::onRowPrefix() {
    for (auto &b : blocks_)
        b->onRowPrefix();
}

void FpgaModel::onReset() {
    // Test-Logic-Reset loads IDCODE; ISC mode and the design stay.
    endSramErase("a TAP reset");
    select();
}

void FpgaModel::onIdleClock() {
    // At divisor 90 the default erase of 8000 * 45 = 360000 ticks is complete after 4000 idle
    // clocks.
    if (erasing_)
        eraseTicks_ += divisor_;
    for (auto &b : blocks_)
        b->onIdleClock();
}

// Does nothing when no erase is running, so callers need not check. Running out of time does not
// end an erase by itself; the time is judged only here.
void FpgaModel::endSramErase(const char *why) {
    if (!erasing_)
        return;
    erasing_ = false;
    const uint64_t need = config_.sramEraseClocks * CLOCK_750NS_TICKS;
    if (eraseTicks_ < need)
        violation("SRAM erase cut short by " + std::string(why) + " after " + tickMicroseconds(eraseTicks_) + " of " +
                  tickMicroseconds(need) + " in Run-Test/Idle");
}

void FpgaModel::onInstruction(uint32_t ir) {
    // Must be read before the new instruction is logged. Until a first one is loaded, the TAP
    // holds READ_ID_CODE.
    const uint32_t previous = irLog_.empty() ? uint32_t{I::READ_ID_CODE} : irLog_.back();
    irLog_.push_back(ir);
    select();
    // The SRAM erase runs on through NOOPs until ERASE_DONE or another instruction.
    if (erasing_ && ir != I::ISC_NOOP) {
        // This comes before the switch, so an ISC_ERASE loaded during an erase settles the old one
        // before eraseTicks_ goes back to 0.
        char buf[32];
        std::snprintf(buf, sizeof buf, "instruction 0x%02X", ir);
        endSramErase(buf);
    }
    switch (ir) {
    case I::ISC_ENABLE:
        isc_ = true;
        break;
    case I::ISC_ERASE:
        if (!isc_) {
            violation("ISC_ERASE without ISC_ENABLE");
            break;
        }
        erasing_ = true;
        eraseTicks_ = 0;
        ++erases_;
        // The old design is gone as soon as the erase starts, not when its time has run.
        setDesign(Design::None, config_.statusUnconfigured, 0);
        break;
    case I::INIT_ADDRESS:
        initAddress_ = true;
        break;
    case I::ISC_DISABLE:
        isc_ = false;
        initAddress_ = false;
        // Without a load the design stays as it is, so ISC_DISABLE straight after an erase leaves
        // Design::None. Clearing the flag keeps a second ISC_DISABLE from waking the same image
        // again.
        if (loadedSinceEnable_) {
            loadedSinceEnable_ = false;
            setDesign(validator_ ? validator_(sram_) : defaultWake(sram_));
        }
        break;
    case I::REPROGRAM: {
        // The first block that gives a result decides, even when that result is Design::None. With
        // no boot source the device ends unconfigured.
        WakeResult w{Design::None, config_.statusUnconfigured, 0};
        for (auto &b : blocks_) {
            if (auto r = b->boot()) {
                w = *r;
                break;
            }
        }
        setDesign(w);
        break;
    }
    default:
        break;
    }
    // Blocks hear of the instruction last and see the new state: at ISC_DISABLE, iscEnabled() is
    // already false for them.
    for (auto &b : blocks_)
        b->onInstruction(ir, previous);
}

// ---------------------------------------------------------------------------

void FpgaModel::SramLoader::capture() {
    // Each scan starts an empty image, so an image must arrive in one scan; a second scan replaces
    // the first instead of adding to it.
    bytes_.clear();
    cur_ = 0;
    bits_ = 0;
}

bool FpgaModel::SramLoader::shift(bool tdi) {
    // The first bit of a byte ends up as bit 7: 1, 0, 1, 0, 0, 1, 0, 1 gives 0xA5.
    cur_ = static_cast<uint8_t>(cur_ << 1 | (tdi ? 1 : 0));
    if (++bits_ == 8) {
        bytes_.push_back(cur_);
        cur_ = 0;
        bits_ = 0;
    }
    return false;
}

// A violation does not reject the image: it is stored, counted and woken at ISC_DISABLE all the
// same. Bits short of a full byte stay in cur_ and never reach it.
void FpgaModel::SramLoader::update() {
    // The bit shifted on the clock that leaves Shift-DR is not image data.
    if (!m_.isc_)
        m_.violation("SRAM load without ISC_ENABLE");
    else if (!m_.initAddress_)
        m_.violation("SRAM load without INIT_ADDRESS");
    m_.sram_ = std::move(bytes_);
    // A moved-from container has no promised contents, so it is emptied explicitly.
    bytes_.clear();
    ++m_.loads_;
    m_.loadedSinceEnable_ = true;
}

}  // namespace sim
