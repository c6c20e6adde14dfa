// The simulated cable: command-stream parser, TAP tracking, read-back,
// UID storage, faults and transcript.
#include "sim/sim.h"

#include "common/hex.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace sim {

namespace ap = assp_mode;

// ---------------------------------------------------------------------------
// Clock

double SimClock::now() const { return seconds_ + static_cast<double>(ticks_) / TICKS_PER_SECOND; }

// Zero and negative steps do nothing. Callers rely on this: they pass "target minus now" and mean
// "wait until then, if it is still ahead".
void SimClock::advance(double seconds) {
    if (seconds > 0)
        seconds_ += seconds;
}

// Starts the timing model afresh from the present moment, or turns it off when given none. Stream
// positions count from 0 again, so the old departures, which hold old positions, must go too.
void SimClock::setLatency(std::optional<LatencyModel> model) {
    latency_ = model;
    cableDone_ = arrival_ = previousDone_ = lastDone_ = deadline_ = now();
    blocked_ = false;
    streamIn_ = departed_ = 0;
    departures_.clear();
}

// Tells when the byte at stream position `pos` gets into the command buffer; a latency model must
// be set. The first bufferful enters on arrival. With a buffer of 100, byte 100 needs one byte
// gone and so waits for the first command to finish.
double SimClock::entryTime(uint64_t pos) {
    const uint64_t room = latency_->commandBuffer;
    if (pos < room)
        return arrival_;
    // The commands up to byte `need - 1` must have run and left the buffer.
    const uint64_t need = pos + 1 - room;
    // Dropped entries are not needed again, since the positions asked for do not go back.
    // `departed_` remembers how far they reached, which outRoom() counts from.
    while (!departures_.empty() && departures_.front().end < need) {
        departed_ = departures_.front().end;
        departures_.pop_front();
    }
    if (departures_.empty())  // a command longer than the whole buffer
        return std::max(arrival_, cableDone_);
    return std::max(arrival_, departures_.front().done);
}

// Moves the host to the moment its bytes have reached the cable and sets the deadline that
// outRoom() and outTaken() use. `timeout` is in seconds.
void SimClock::outTransfer(size_t bytes, double timeout) {
    if (!latency_)
        return;
    blocked_ = false;
    deadline_ = now() + timeout;
    // The cable holds one transfer while it runs another.
    if (previousDone_ > deadline_) {
        // The host waits out its whole time-out. The flag then makes outRoom() answer 0 and
        // outTaken() leave the books alone, as nothing was transferred.
        advance(deadline_ - now());
        arrival_ = now();
        blocked_ = true;
        return;
    }
    advance(previousDone_ - now());
    // Fixed cost plus bytes over rate: 1000 bytes at 1,000,000 bytes per second take 1 ms on top
    // of `perTransfer`.
    advance(latency_->perTransfer + static_cast<double>(bytes) / latency_->bytesPerSecond);
    arrival_ = now();
}

// Counts, from the start of the current transfer, the bytes that can enter the buffer before the
// deadline. With a buffer of 100, 250 bytes streamed earlier and commands up to byte 200 done in
// time, the limit is 300 and the room 50. Running further commands can raise the answer, so the
// parser asks again.
size_t SimClock::outRoom() const {
    if (!latency_)
        return SIZE_MAX;
    if (blocked_)
        return 0;
    uint64_t gone = departed_;
    for (const auto &d : departures_) {
        // Completion times do not decrease along the queue, so the first late command ends the
        // search.
        if (d.done > deadline_)
            break;
        gone = d.end;
    }
    const uint64_t limit = gone + latency_->commandBuffer;
    return limit > streamIn_ ? static_cast<size_t>(std::min<uint64_t>(limit - streamIn_, SIZE_MAX)) : 0;
}

// `end` is the offset just past the command within the current transfer. The command starts once
// the cable is free and its last byte is in the buffer, whichever is later, and the time it
// finishes is returned. Without a model the ticks are summed as an integer, which keeps long runs
// free of rounding.
double SimClock::runCommand(size_t end, uint64_t ticks) {
    if (!latency_) {
        ticks_ += ticks;
        return now();
    }
    const uint64_t last = streamIn_ + end;
    cableDone_ = std::max(cableDone_, entryTime(last - 1)) + static_cast<double>(ticks) / TICKS_PER_SECOND;
    departures_.push_back({last, cableDone_});
    return cableDone_;
}

// Closes the books on a transfer after the cable has parsed it. The host gets control back when
// the last byte taken has entered the buffer, or at the deadline if the transfer timed out.
void SimClock::outTaken(size_t taken, bool timedOut) {
    if (!latency_ || blocked_)
        return;
    if (timedOut)
        advance(deadline_ - now());
    else if (taken > 0)
        advance(entryTime(streamIn_ + taken - 1) - now());
    // Moved on just now, because runCommand() and the entryTime() call above take positions
    // relative to the start of this transfer.
    streamIn_ += taken;
    // A transfer without timed commands counts as done on arrival. The two completion times then
    // shift by one, so the next transfer waits for the one before this.
    cableDone_ = std::max(cableDone_, arrival_);
    previousDone_ = lastDone_;
    lastDone_ = cableDone_;
}

// Waits for the cable to finish its commands, but no longer than `inWait`. If it is already idle
// the step is negative and nothing happens.
void SimClock::inRequest() {
    if (latency_)
        advance(std::min(cableDone_ - now(), latency_->inWait));
}

// Without a model an answered read costs one fixed step, so a loop polling the count still sees
// time pass. An unanswered one costs nothing here; the bus moves the clock to the time-out itself.
void SimClock::inAnswered(size_t bytes, bool answered) {
    if (!latency_) {
        if (answered)
            advance(IN_FRAME_SECONDS);
        return;
    }
    advance(latency_->perTransfer + latency_->perInRead + static_cast<double>(bytes) / latency_->bytesPerSecond);
}

// ---------------------------------------------------------------------------
// TAP

TapState tapNext(TapState s, bool tms) {
    using S = TapState;
    // Each row gives the next state for TMS high, then low. Five clocks with TMS high reach Reset
    // from any state: DrShift goes through DrExit1, DrUpdate, DrSelect and IrSelect.
    switch (s) {
    case S::Reset: return tms ? S::Reset : S::Idle;
    case S::Idle: return tms ? S::DrSelect : S::Idle;
    case S::DrSelect: return tms ? S::IrSelect : S::DrCapture;
    case S::DrCapture: return tms ? S::DrExit1 : S::DrShift;
    case S::DrShift: return tms ? S::DrExit1 : S::DrShift;
    case S::DrExit1: return tms ? S::DrUpdate : S::DrPause;
    case S::DrPause: return tms ? S::DrExit2 : S::DrPause;
    case S::DrExit2: return tms ? S::DrUpdate : S::DrShift;
    case S::DrUpdate: return tms ? S::DrSelect : S::Idle;
    case S::IrSelect: return tms ? S::Reset : S::IrCapture;
    case S::IrCapture: return tms ? S::IrExit1 : S::IrShift;
    case S::IrShift: return tms ? S::IrExit1 : S::IrShift;
    case S::IrExit1: return tms ? S::IrUpdate : S::IrPause;
    case S::IrPause: return tms ? S::IrExit2 : S::IrPause;
    case S::IrExit2: return tms ? S::IrUpdate : S::IrShift;
    case S::IrUpdate: return tms ? S::DrSelect : S::Idle;
    }
    return S::Reset;
}

const char *tapName(TapState s) {
    // The enum's numeric order has to match the order of the name table, as the value is used
    // directly as an index.
    int i = static_cast<int>(s);
    if (i < 0 || i >= 16)
        return "?";
    return ap::TAP::states[static_cast<size_t>(i)].data();
}

// ---------------------------------------------------------------------------
// Registers and the TAP target

ValueRegister::ValueRegister(unsigned length, uint64_t value, bool readOnly)
    : readOnly(readOnly), length_(length), value_(value) {
    // The bounds matter to the shifts below: length 0 would wrap `length_ - 1`, and more than 64
    // bits do not fit the storage.
    if (length < 1 || length > 64)
        throw std::invalid_argument("a value register holds 1 to 64 bits, not " + std::to_string(length));
}

// A capture callback takes precedence over the stored value, which lets a register report
// something live.
void ValueRegister::capture() { shift_ = onCapture ? onCapture() : value_; }

// Bit 0 leaves first and TDI enters at the top, so after `length_` clocks the first bit sent sits
// in bit 0. A 4-bit register holding 0101 sends 1, 0, 1, 0.
bool ValueRegister::shift(bool tdi) {
    bool out = shift_ & 1;
    shift_ >>= 1;
    if (tdi)
        shift_ |= uint64_t{1} << (length_ - 1);
    return out;
}

// A 5-bit register masks with 0x1F; 64 bits are handled apart because shifting a 64-bit value by
// 64 is undefined. A read-only register still records the update and runs the callback but keeps
// its value, which is otherwise stored before the callback runs.
void ValueRegister::update() {
    uint64_t mask = length_ >= 64 ? ~uint64_t{0} : ((uint64_t{1} << length_) - 1);
    uint64_t v = shift_ & mask;
    updates_.push_back(v);
    if (!readOnly)
        value_ = v;
    if (onUpdate)
        onUpdate(v);
}

TapTarget::TapTarget(unsigned irLength, uint32_t resetInstruction)
    : irLength_(irLength), resetIr_(resetInstruction), ir_(resetInstruction) {
    if (irLength < 1 || irLength > 32)
        throw std::invalid_argument("an instruction register holds 1 to 32 bits, not " + std::to_string(irLength));
}

void TapTarget::setRegister(uint32_t instruction, std::shared_ptr<DataRegister> reg) {
    regs_[instruction] = std::move(reg);
}

// Looked up on every use, so a newly loaded instruction applies from the next capture. An
// instruction without a register, or with a null one, selects the bypass register.
DataRegister &TapTarget::selectedRegister() {
    auto it = regs_.find(ir_);
    if (it != regs_.end() && it->second)
        return *it->second;
    return bypass_;
}

// Works first on the state the clock finds and then on the state it enters. A clock in a shift
// state with TMS high therefore still shifts its bit before leaving, and an update happens on
// entering the update state.
bool TapTarget::clock(TapState s, bool tms, bool tdi) {
    bool tdo = idleTdo;
    switch (s) {
    case TapState::Idle:
        ++idleSinceIr_;
        onIdleClock();
        break;
    case TapState::DrCapture:
        selectedRegister().capture();
        break;
    case TapState::DrShift:
        tdo = selectedRegister().shift(tdi);
        break;
    case TapState::IrCapture:
        irShift_ = 1;  // IEEE: the two lowest bits capture 01
        break;
    case TapState::IrShift:
        tdo = irShift_ & 1;
        irShift_ >>= 1;
        if (tdi)
            irShift_ |= uint32_t{1} << (irLength_ - 1);
        break;
    default:
        break;
    }
    TapState next = tapNext(s, tms);
    // Acts on a change of state alone, so staying in Reset with TMS high does not call onReset()
    // over and over.
    if (next != s) {
        if (next == TapState::Reset) {
            ir_ = resetIr_;
            onReset();
        } else if (next == TapState::DrUpdate) {
            selectedRegister().update();
        } else if (next == TapState::IrUpdate) {
            uint32_t mask = irLength_ >= 32 ? ~uint32_t{0} : ((uint32_t{1} << irLength_) - 1);
            // The instruction is in place and the idle count cleared before the callback runs, so
            // the callback sees the new selection. An 8-bit register masks with 0xFF.
            ir_ = irShift_ & mask;
            idleSinceIr_ = 0;
            onInstruction(ir_);
        }
    }
    state_ = next;
    return tdo;
}

// ---------------------------------------------------------------------------
// Texts

const char *statusName(Status s) {
    switch (s) {
    case Status::Ok: return "OK";
    case Status::Timeout: return "TIMEOUT";
    case Status::NoDevice: return "NO_DEVICE";
    case Status::Pipe: return "PIPE";
    case Status::Io: return "IO";
    }
    return "?";
}

util::UsbError::Kind usbErrorKind(Status s) {
    using K = util::UsbError::Kind;
    switch (s) {
    case Status::Timeout: return K::Timeout;
    case Status::NoDevice: return K::NoDevice;
    case Status::Pipe: return K::Pipe;
    case Status::Io: return K::Io;
    case Status::Ok: break;
    }
    return K::Other;
}

std::string hexBytes(const Bytes &b, size_t limit) {
    std::string s;
    size_t n = std::min(limit, b.size());
    // Two digits and a space per byte, plus four characters for the " ..." that marks bytes left
    // out.
    s.reserve(n * 3 + 4);
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        util::appendHexByte(s, b[i]);
    }
    if (n < b.size())
        s += " ...";
    return s;
}

namespace {
// Reads the bits lowest first: bytes 34 12 give 0x1234 for 16 bits and 0x234 for 12. Bits past the
// 64th are ignored, and `b` must hold at least the bits asked for.
uint64_t packedValue(const Bytes &b, size_t bits) {
    uint64_t v = 0;
    for (size_t i = 0; i < bits && i < 64; ++i)
        if ((b[i / 8] >> (i % 8)) & 1)
            v |= uint64_t{1} << i;
    return v;
}

std::string hexValue(uint64_t v, size_t bits) {
    // One digit per four bits, rounded up: 5 bits print as two digits, 10 bits as three. Zero bits
    // still print one.
    int digits = static_cast<int>(std::max<size_t>(1, (bits + 3) / 4));
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
    return buf;
}

// Bits must be added in order from index 0, since a new byte is opened at each multiple of 8 and
// the last byte is the one written. Index 10 sets bit 2 of the second byte.
void pushBit(Bytes &b, size_t index, bool bit) {
    if (index % 8 == 0)
        b.push_back(0);
    if (bit)
        b.back() |= static_cast<uint8_t>(1u << (index % 8));
}

std::string bitsText(const Bytes &b, size_t bits) {
    // Up to 64 bits read best as one number; longer ones are shown as their first 16 bytes in the
    // order they were clocked.
    if (bits <= 64)
        return hexValue(packedValue(b, bits), bits);
    return "[" + hexBytes(b, 16) + "]";
}
}  // namespace

uint64_t JtagEvent::tdiValue() const { return packedValue(tdi, bits); }
uint64_t JtagEvent::tdoValue() const { return packedValue(tdo, bits); }

std::string JtagEvent::text() const {
    char buf[64];
    switch (kind) {
    case Kind::Pins:
        std::snprintf(buf, sizeof buf, "PINS 0x%02X", static_cast<unsigned>(value));
        return buf;
    case Kind::Divisor:
        return "DIV " + std::to_string(value);
    case Kind::Flush:
        return "FLUSH";
    case Kind::RowPrefix:
        return "ROWPREFIX";
    case Kind::Tms:
        std::snprintf(buf, sizeof buf, "TMS %zu bits 0x%02X", bits, static_cast<unsigned>(value));
        return buf;
    case Kind::Ir:
        // The width is named unless it is 8: the value 0x22 prints as "IR 0x22" in 8 bits and as
        // "IR10 0x022" in 10.
        return (bits == 8 ? std::string("IR ") : "IR" + std::to_string(bits) + " ") + bitsText(tdi, bits);
    case Kind::Dr:
        return "DR" + std::to_string(bits) + " in=" + bitsText(tdi, bits) + " out=" + bitsText(tdo, bits);
    case Kind::Tck:
        return "TCK " + std::to_string(value);
    case Kind::Shift:
        return "SHIFT " + std::to_string(bits) + " in=" + bitsText(tdi, bits) + " out=" + bitsText(tdo, bits);
    }
    return "?";
}

// ---------------------------------------------------------------------------
// SimCable

SimCable::SimCable(CableConfig config)
    : config_(std::move(config)), clock_(std::make_shared<SimClock>()), target_(std::make_shared<LoopbackTarget>()) {
    // Every word starts as 0xFF; setUid() then fills the first two, and any others keep that
    // value.
    for (auto &w : uidRow_)
        w = {0xFF, 0xFF, 0xFF, 0xFF};
    setUid(config_.uid);
}

SimCable::~SimCable() = default;

// A null clock is replaced by a new private one, so the other methods can use the pointer
// unchecked.
void SimCable::setClock(std::shared_ptr<SimClock> clock) { clock_ = clock ? std::move(clock) : std::make_shared<SimClock>(); }

// The new target is told the divisor in force, because it missed the command that set it. The
// cable's TAP state carries on as it was.
void SimCable::setTarget(std::shared_ptr<JtagTarget> target) {
    target_ = target ? std::move(target) : std::make_shared<LoopbackTarget>();
    target_->onDivisor(divisor_);
}

Bytes SimCable::uid() const {
    Bytes b(uidRow_[0].begin(), uidRow_[0].end());
    b.insert(b.end(), uidRow_[1].begin(), uidRow_[1].end());
    return b;
}

void SimCable::setUid(const Bytes &u) {
    // Byte 5 goes to word 1, place 1. A short UID is filled up with zeros and bytes past the
    // eighth are ignored.
    for (size_t i = 0; i < 8; ++i)
        uidRow_[i / 4][i % 4] = i < u.size() ? u[i] : 0;
}

void SimCable::queueReadback(const Bytes &bytes) {
    readback_.insert(readback_.end(), bytes.begin(), bytes.end());
    // With nothing waiting, the bytes can be read at once. Otherwise they line up behind captures
    // not yet visible, since the host must get the bytes in order.
    if (pendingVisible_.empty())
        visibleEnd_ = handedOver_ + readback_.size();
    else
        pendingVisible_.push_back({handedOver_ + readback_.size(), clock_->now()});
}

// Positions count all bytes captured since the last reset, so handing bytes over does not disturb
// them. With 10 handed over and the visible end at 14, 4 can be read. The inner min keeps the
// unsigned difference from wrapping.
size_t SimCable::visibleBytes() {
    if (!clock_->latency())
        return readback_.size();
    const double t = clock_->now();
    while (!pendingVisible_.empty() && pendingVisible_.front().at <= t) {
        visibleEnd_ = pendingVisible_.front().end;
        pendingVisible_.pop_front();
    }
    return static_cast<size_t>(std::min<uint64_t>(visibleEnd_ - std::min(visibleEnd_, handedOver_), readback_.size()));
}

std::string SimCable::errorsText() const {
    std::string s;
    for (const auto &e : errors_)
        s += "transfer " + std::to_string(e.transfer) + " offset " + std::to_string(e.offset) + ": " + e.message + "\n";
    return s;
}

// Errors are collected against the current transfer and not thrown; whether the command still runs
// is up to the caller.
void SimCable::error(size_t offset, std::string message) { errors_.push_back({curTransfer_, offset, std::move(message)}); }

// --- faults ---

void SimCable::addFault(FaultRule rule) { faults_.push_back({rule, 0, 0}); }

void SimCable::failNextOut(uint8_t endpoint, Status status) {
    FaultRule r;
    r.endpoint = endpoint;
    r.out = true;
    r.status = status;
    addFault(r);
}

void SimCable::failNextIn(uint8_t endpoint, Status status) {
    FaultRule r;
    r.endpoint = endpoint;
    r.out = false;
    r.status = status;
    addFault(r);
}

// The rule carries an Ok status because out() knows it by its byte count: the first `bytes` bytes
// get through and the transfer succeeds in part.
void SimCable::shortenNextOut(uint8_t endpoint, size_t bytes) {
    FaultRule r;
    r.endpoint = endpoint;
    r.out = true;
    r.status = Status::Ok;
    r.shortWrite = bytes;
    addFault(r);
}

// Does not plug a disconnected cable back in; that takes replug(). The transcript and the
// collected errors stay as well.
void SimCable::clearFaults() {
    faults_.clear();
    disconnectAt_.reset();
    countOverride_.reset();
    countLimit_.reset();
    countStall_ = 0;
    dataChunk_.reset();
    tdoStuck_.reset();
    resetFault_.reset();
    reenumerateOnReset_ = false;
}

// Lets `n` more transfers through. At transfer 7 with n = 2, transfers 8 and 9 pass and 10 finds
// the cable gone.
void SimCable::disconnectAfter(size_t n) { disconnectAt_ = transferNo_ + n; }

void SimCable::unplug() {
    connected_ = false;
    handleOpen_ = false;
}

void SimCable::replug() {
    connected_ = true;
    // Without this the next transfer would be past the old limit and unplug the cable again.
    disconnectAt_.reset();
    handleOpen_ = false;
}

// Returns the first rule that applies, in the order they were added, or null. An unplugged cable
// comes before all rules; its rule is static so that a pointer to it can be returned.
const FaultRule *SimCable::checkFaults(uint8_t endpoint, bool out) {
    static const FaultRule UNPLUGGED = [] {
        FaultRule r;
        r.status = Status::NoDevice;
        return r;
    }();
    if (disconnectAt_ && transferNo_ > *disconnectAt_)
        unplug();
    if (!connected_)
        return &UNPLUGGED;
    for (auto &f : faults_) {
        if (f.rule.endpoint && *f.rule.endpoint != endpoint)
            continue;
        if (f.rule.out && *f.rule.out != out)
            continue;
        if (f.rule.shortWrite && !out)
            continue;
        // A rule that has been used up is passed over, so a later one can take its turn. A `times`
        // of 0 does not run out.
        if (f.rule.times != 0 && f.failed >= f.rule.times)
            continue;
        // With a skip of 2, the third matching transfer is the first to fail. A transfer let
        // through here can still be caught by a later rule.
        if (f.seen++ < f.rule.skip)
            continue;
        ++f.failed;
        return &f.rule;
    }
    return nullptr;
}

// IN data is kept even with recording off, because in() compares it to fold repeated polls. The
// reference returned points into the transcript, so use it before the next entry is added.
Transfer &SimCable::record(uint8_t endpoint, bool out, const Bytes &data, size_t requested) {
    Transfer t;
    t.number = transferNo_;
    t.time = clock_->now();
    t.endpoint = endpoint;
    t.out = out;
    if (recordData_ || !out)
        t.data = data;
    t.requested = requested;
    transcript_.push_back(std::move(t));
    return transcript_.back();
}

void SimCable::open() {
    handleOpen_ = true;
    ++opens_;
}

// Counts a release just when the handle was open, so releasing twice counts once. The next
// transfer opens it again.
void SimCable::release() {
    if (handleOpen_)
        ++releases_;
    handleOpen_ = false;
}

Status SimCable::reset() {
    ++resets_;
    // The attempt is counted first, but a reset that fails leaves the parser and the read-back
    // untouched.
    if (!connected_)
        return Status::NoDevice;
    if (resetFault_)
        return *resetFault_;
    // The cable starts afresh; the JTAG chain and the stored UID do not.
    inCmd_ = false;
    hdr_.clear();
    dataLeft_ = 0;
    headerDone_ = false;
    tckMerge_ = false;
    inScan_ = false;
    // The buffer, the positions counting into it and the queue of pending positions must be
    // cleared together; an old position would make bytes visible at the wrong time.
    readback_.clear();
    handedOver_ = visibleEnd_ = 0;
    pendingVisible_.clear();
    partial_ = 0;
    partialBits_ = 0;
    uidAnswers_.clear();
    uidPrepared_ = false;
    uidPart_.clear();
    owed_.clear();
    handleOpen_ = false;
    return Status::Ok;
}

// --- endpoints ---

Status SimCable::out(uint8_t endpoint, const Bytes &data, size_t *delivered) {
    // The number goes up before the fault check, which compares it with the disconnect limit.
    ++transferNo_;
    curTransfer_ = transferNo_;
    if (delivered)
        *delivered = 0;
    const FaultRule *f = checkFaults(endpoint, true);
    // A short-write rule that allows as many bytes as the transfer has cuts nothing, and the
    // transfer goes through whole.
    const bool cut = f && f->shortWrite && *f->shortWrite < data.size();
    // A short write: the cable only ever sees the bytes that got through.
    const Bytes taken = cut ? Bytes(data.begin(), data.begin() + static_cast<long>(*f->shortWrite)) : Bytes{};
    const Bytes &got = cut ? taken : data;
    Transfer &t = record(endpoint, true, got, 0);
    // The failed transfer is in the transcript, but the parser has seen none of it and `delivered`
    // stays 0.
    if (f && !f->shortWrite) {
        t.status = f->status;
        return f->status;
    }
    if (!handleOpen_)
        open();
    if (endpoint != ap::EP_COMMAND_OUT && endpoint != ap::EP_UID_OUT) {
        transcript_.back().status = Status::Pipe;
        return Status::Pipe;
    }
    // The time-out passed before the cable had room for a byte of it.
    if (clock_->outBlocked() || (endpoint == ap::EP_COMMAND_OUT && !got.empty() && clock_->outRoom() == 0)) {
        t.status = Status::Timeout;
        // Not a byte reached the cable, so the entry keeps none. The check stands before the owed
        // bytes are compared, which leaves them owed for the retry.
        t.data.clear();
        return Status::Timeout;
    }
    // After a short write the next transfer must carry on with the bytes the
    // cable did not take; anything else desynchronises the cable.
    if (!owed_.empty()) {
        // After a 10-byte write cut at 4, the next transfer on the same endpoint must begin with
        // the 6 missing bytes; more may follow them.
        const bool resumed = endpoint == owedEndpoint_ && data.size() >= owed_.size() &&
                             std::equal(owed_.begin(), owed_.end(), data.begin());
        if (!resumed) {
            error(0, "does not carry on with the " + std::to_string(owed_.size()) + " bytes [" + hexBytes(owed_, 8) +
                         "] transfer " + std::to_string(owedTransfer_) + " left untaken");
            // The start of the broken-off UID command is dropped, or it would be glued to an
            // unrelated one.
            uidPart_.clear();
        }
        owed_.clear();
    }
    if (cut) {
        owed_.assign(data.begin() + static_cast<long>(got.size()), data.end());
        owedEndpoint_ = endpoint;
        owedTransfer_ = curTransfer_;
    }
    // Tells parseStream() that a command left open at the end is the work of the cut and not an
    // error of the host.
    cutShort_ = cut;
    if (endpoint == ap::EP_COMMAND_OUT) {
        const size_t took = parseStream(got);
        if (took < got.size()) {  // the time-out ended it: the rest must follow
            // Taken from `data` and not from `got`, so that bytes held back by a short-write rule
            // are owed as well.
            owed_.assign(data.begin() + static_cast<long>(took), data.end());
            owedEndpoint_ = endpoint;
            owedTransfer_ = curTransfer_;
            Transfer &last = transcript_.back();
            // With recording off the entry holds no data, and resizing it would fill it with
            // zeros.
            if (recordData_)
                last.data.resize(took);
            last.status = Status::Timeout;
            cutShort_ = false;
            if (delivered)
                *delivered = took;
            return Status::Timeout;
        }
    } else if (cut) {
        uidPart_.insert(uidPart_.end(), got.begin(), got.end());  // the command is complete with the rest
    } else {
        // Joins the part kept from an earlier short write with this transfer, so uidCommand() sees
        // one whole command.
        Bytes command = std::move(uidPart_);
        uidPart_.clear();
        command.insert(command.end(), got.begin(), got.end());
        uidCommand(command);
    }
    cutShort_ = false;
    if (delivered)
        *delivered = got.size();
    return Status::Ok;
}

InResult SimCable::in(uint8_t endpoint, size_t size) {
    ++transferNo_;
    curTransfer_ = transferNo_;
    InResult r;
    if (const FaultRule *f = checkFaults(endpoint, false)) {
        r.status = f->status;
    } else {
        if (!handleOpen_)
            open();
        if (endpoint == ap::EP_COUNT_IN) {
            std::array<uint8_t, 4> word{};
            // A waiting UID word is answered ahead of the byte count, one word per read, in the
            // order the reads were commanded.
            if (!uidAnswers_.empty()) {
                word = uidAnswers_.front();
                uidAnswers_.pop_front();
            } else {
                // The later steps win: the override replaces even a limited count, and a stall
                // turns either into 0 for as many polls as it has left. With 20 bytes waiting and
                // a limit of 8 the host reads 8. The data endpoint does not follow these settings.
                uint32_t n = static_cast<uint32_t>(std::min<size_t>(visibleBytes(), UINT32_MAX));
                if (countLimit_)
                    n = std::min(n, *countLimit_);
                if (countOverride_)
                    n = *countOverride_;
                if (countStall_ > 0) {
                    --countStall_;
                    n = 0;
                }
                // Lowest byte first: a count of 258 goes out as 02 01 00 00.
                word = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                        static_cast<uint8_t>(n >> 24)};
            }
            r.data.assign(word.begin(), word.begin() + static_cast<long>(std::min<size_t>(size, 4)));
        } else if (endpoint == ap::EP_DATA_IN) {
            const size_t visible = visibleBytes();
            if (visible == 0 || size == 0) {
                // Nothing to hand over: the cable does not answer.
                r.status = size == 0 ? Status::Ok : Status::Timeout;
            } else {
                size_t n = std::min(size, visible);
                // A chunk of 0 is taken as 1, so a read with bytes visible always gets on.
                if (dataChunk_)
                    n = std::min(n, std::max<size_t>(*dataChunk_, 1));
                r.data.assign(readback_.begin(), readback_.begin() + static_cast<long>(n));
                readback_.erase(readback_.begin(), readback_.begin() + static_cast<long>(n));
                // Goes up by what the buffer lost, so their sum stays the total captured since the
                // reset.
                handedOver_ += n;
            }
        } else {
            r.status = Status::Pipe;
        }
    }
    if (!transcript_.empty()) {
        // An answer equal to the last entry raises its repeat count, as the bus log does. The
        // transfer number has gone up all the same, so numbers in the transcript can have gaps.
        Transfer &last = transcript_.back();
        if (!last.out && last.endpoint == endpoint && last.requested == size && last.status == r.status &&
            last.data == r.data) {
            ++last.repeats;
            return r;
        }
    }
    Transfer &t = record(endpoint, false, r.data, size);
    t.status = r.status;
    return r;
}

// --- UID commands ---

void SimCable::uidCommand(const Bytes &d) {
    // The size test comes first so that a shorter command is not read past its end; it then ends
    // up as unknown.
    auto starts = [&](const ap::UidPreamble &p) { return d.size() >= 4 && std::equal(p.begin(), p.end(), d.begin()); };
    if (starts(ap::UID_PREAMBLE.read)) {
        if (d.size() != ap::UID_READ_WORD_CMD.length)
            return error(0, "UID read: " + std::to_string(d.size()) + " bytes, not 6");
        if (d[4] != ap::UID_XADDR || d[5] >= ap::UID_WORDS)
            return error(4, "UID read: no word x=" + std::to_string(d[4]) + " y=" + std::to_string(d[5]));
        uidAnswers_.push_back(uidRow_[d[5]]);
    } else if (starts(ap::UID_PREAMBLE.prepare)) {
        if (d.size() != ap::UID_PREPARE_ROW_CMD.length)
            return error(0, "UID prepare: " + std::to_string(d.size()) + " bytes, not 5");
        if (d[4] != ap::UID_XADDR)
            return error(4, "UID prepare: no row " + std::to_string(d[4]));
        // Stays set until the cable is reset, so several words can follow one prepare. Each must
        // wait until the busy time of the step before it is over.
        uidPrepared_ = true;
        uidBusyUntil_ = clock_->now() + UID_BUSY_SECONDS;
    } else if (starts(ap::UID_PREAMBLE.write)) {
        if (d.size() != ap::UID_WRITE_WORD_CMD.length)
            return error(0, "UID write: " + std::to_string(d.size()) + " bytes, not 10");
        if (d[4] != ap::UID_XADDR || d[5] >= ap::UID_WORDS)
            return error(4, "UID write: no word x=" + std::to_string(d[4]) + " y=" + std::to_string(d[5]));
        if (!uidPrepared_)
            return error(0, "UID write without a prepared row");
        double now = clock_->now();
        // The small margin absorbs rounding when the host slept for exactly the busy time. A write
        // that comes too early is reported and leaves the word as it was.
        if (now + 1e-9 < uidBusyUntil_) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "UID write while busy (%.3f s too early); word %u not written",
                          uidBusyUntil_ - now, static_cast<unsigned>(d[5]));
            return error(0, buf);
        }
        // The bytes after the two address bytes are the word itself; the length check above keeps
        // the copy within it.
        std::copy(d.begin() + 6, d.end(), uidRow_[d[5]].begin());
        uidBusyUntil_ = now + UID_BUSY_SECONDS;
    } else {
        error(0, "unknown UID command [" + hexBytes(d, 8) + "]");
    }
}

// --- command stream ---

namespace {
// Whole length of a fixed-length command; 0 for the byte-shift commands
// (their length follows from the count); -1 for an unknown opcode.
int fixedLength(uint8_t op) {
    switch (op) {
    case ap::SET_IO_PINS_CMD:
    case ap::CLOCK_TMS_CMD:
    case ap::CLOCK_TMS_READ_CMD:
    case ap::SHIFT_BITS_LSB_CMD:
    case ap::SHIFT_BITS_LSB_READ_CMD:
    case ap::SHIFT_BITS_MSB_CMD:
    case ap::SHIFT_BITS_MSB_READ_CMD:
    case ap::CLOCK_TCK_CMD:
        return 3;
    case ap::SEND_READ_DATA_CMD:
        return 1;
    case ap::SET_TCK_DIVISOR_CMD:
        return 2;
    case ap::EF_ROW_PREFIX_CMD:
        return 4;
    case ap::SHIFT_BYTES_LSB_CMD:
    case ap::SHIFT_BYTES_LSB_READ_CMD:
    case ap::SHIFT_BYTES_MSB_CMD:
    case ap::SHIFT_BYTES_MSB_READ_CMD:
    case ap::SHIFT_BYTES_MSB_READ_LEN16_CMD:
        return 0;
    default:
        return -1;
    }
}

bool isShiftState(TapState s) { return s == TapState::DrShift || s == TapState::IrShift; }
}  // namespace

void SimCable::addEvent(JtagEvent ev) {
    ev.transfer = curTransfer_;
    // Stamps the TAP state of this moment, so callers must have moved `tap_` before they add an
    // event.
    ev.endState = tap_;
    events_.push_back(std::move(ev));
}

// Runs one TCK through the target, the read-back, the scan record and the cable's own TAP state. A
// stuck TDO replaces the target's answer before anything uses it, so read-back and events agree.
bool SimCable::clockOne(bool tms, bool tdi, bool capture) {
    const TapState s = tap_;
    bool tdo = target_->clock(s, tms, tdi);
    if (tdoStuck_)
        tdo = *tdoStuck_;
    if (capture)
        pushTdo(tdo);
    ++tck_;
    ++cmdClocks_;

    // Decided by the state before the clock, so the last bit of a scan, sent with TMS high, is
    // counted in.
    if (isShiftState(s)) {
        if (!inScan_) {  // a shift state reached without a capture (e.g. after Reset)
            inScan_ = true;
            scanIsIr_ = s == TapState::IrShift;
            scanBits_ = 0;
            scanTdi_.clear();
            scanTdo_.clear();
            scanCaptured_ = false;
        }
        pushBit(scanTdi_, scanBits_, tdi);
        pushBit(scanTdo_, scanBits_, tdo);
        ++scanBits_;
        scanCaptured_ |= capture;
    } else if (cmdIsShift_) {
        // Bits a shift command clocks outside the shift states belong to no scan. They are
        // gathered apart, and endCommand() reports them as a Shift event.
        pushBit(outsideTdi_, outsideBits_, tdi);
        pushBit(outsideTdo_, outsideBits_, tdo);
        ++outsideBits_;
        outsideCaptured_ |= capture;
    }

    const TapState n = tapNext(s, tms);
    tap_ = n;
    if (n != s) {
        // A new scan starts at capture. Going through pause and back to shift does not pass here,
        // so the bits before and after a pause end up in one event.
        if (n == TapState::DrCapture || n == TapState::IrCapture) {
            inScan_ = true;
            scanIsIr_ = n == TapState::IrCapture;
            scanBits_ = 0;
            scanTdi_.clear();
            scanTdo_.clear();
            scanCaptured_ = false;
        } else if (n == TapState::DrUpdate || n == TapState::IrUpdate) {
            finishScan();
        } else if (n == TapState::Reset) {
            // A scan left through Reset never reached its update, so it is dropped without an
            // event.
            inScan_ = false;
        }
    }
    return tdo;
}

// Called on entering an update state, with `tap_` already there. A scan that went from capture
// straight to exit still gives an event, with 0 bits.
void SimCable::finishScan() {
    if (!inScan_)
        return;
    JtagEvent ev{scanIsIr_ ? JtagEvent::Kind::Ir : JtagEvent::Kind::Dr};
    ev.bits = scanBits_;
    ev.tdi = std::move(scanTdi_);
    ev.tdo = std::move(scanTdo_);
    ev.captured = scanCaptured_;
    inScan_ = false;
    scanTdi_.clear();
    scanTdo_.clear();
    scanBits_ = 0;
    addEvent(std::move(ev));
}

// Packs captured bits lowest first and passes on whole bytes. An unfinished byte lasts from one
// command to the next: 3 bits and later 5 more make one byte.
void SimCable::pushTdo(bool bit) {
    if (bit)
        partial_ |= static_cast<uint8_t>(1u << partialBits_);
    if (++partialBits_ == 8) {
        readback_.push_back(partial_);
        partial_ = 0;
        partialBits_ = 0;
    }
}

void SimCable::beginCommand(uint8_t op) {
    cmdClocks_ = 0;
    cmdIsShift_ = op == ap::SHIFT_BITS_LSB_CMD || op == ap::SHIFT_BITS_LSB_READ_CMD || op == ap::SHIFT_BITS_MSB_CMD ||
                  op == ap::SHIFT_BITS_MSB_READ_CMD || fixedLength(op) == 0;
    outsideBits_ = 0;
    outsideTdi_.clear();
    outsideTdo_.clear();
    outsideCaptured_ = false;
}

void SimCable::endCommand() {
    // 100 clocks at divisor 6 are 600 ticks. A byte shift has charged its clocks while streaming,
    // so nothing is left to charge here; a divisor command has clocked nothing.
    const uint64_t ticks = cmdClocks_ * divisor_;
    const double done = clock_->runCommand(parseAt_, ticks);
    if (hdr_[0] == ap::CLOCK_TCK_CMD && !events_.empty() && events_.back().kind == JtagEvent::Kind::Tck) {
        JtagEvent &run = events_.back();
        // A merged run keeps the start of its first command, and just its end moves on.
        if (!tckMerged_)
            run.from = done - static_cast<double>(ticks) / SimClock::TICKS_PER_SECOND;
        run.to = done;
    }
    // What it captured can be handed over once it has run.
    const uint64_t captured = handedOver_ + readback_.size();
    // Without a model the bytes are visible at once. With one, they wait for the command's
    // finishing time, and a command that captured no whole byte adds no entry.
    if (!clock_->latency() && pendingVisible_.empty())
        visibleEnd_ = captured;
    else if (captured > (pendingVisible_.empty() ? visibleEnd_ : pendingVisible_.back().end))
        pendingVisible_.push_back({captured, done});
    if (outsideBits_) {
        JtagEvent ev{JtagEvent::Kind::Shift};
        ev.bits = outsideBits_;
        ev.tdi = std::move(outsideTdi_);
        ev.tdo = std::move(outsideTdo_);
        ev.captured = outsideCaptured_;
        addEvent(std::move(ev));
        outsideTdi_.clear();
        outsideTdo_.clear();
        outsideBits_ = 0;
    }
    cmdClocks_ = 0;
    cmdIsShift_ = false;
    inCmd_ = false;
    hdr_.clear();
}

void SimCable::shiftByte(uint8_t b, bool lsbFirst, bool capture) {
    const TapState s = tap_;
    // Outside an open scan each bit goes through clockOne(), which also opens a scan in a shift
    // state that was reached without a capture.
    if (!isShiftState(s) || !inScan_) {
        for (int k = 0; k < 8; ++k)
            clockOne(false, lsbFirst ? (b >> k) & 1 : (b >> (7 - k)) & 1, capture);
        return;
    }
    // Inside a scan with TMS low the state stays put: a byte at a time.
    uint8_t tdi = 0, tdo = 0;
    for (int k = 0; k < 8; ++k) {
        const bool bit = lsbFirst ? (b >> k) & 1 : (b >> (7 - k)) & 1;
        bool out = target_->clock(s, false, bit);
        if (tdoStuck_)
            out = *tdoStuck_;
        // Bit k is the k-th bit clocked, in either direction. Sending 0x80 highest bit first is
        // recorded as 0x01, and read-back is packed the same way as in pushTdo().
        tdi |= static_cast<uint8_t>(bit << k);
        tdo |= static_cast<uint8_t>(out << k);
    }
    // This path bypasses clockOne(), so the counters it would have kept are brought up to date
    // here.
    tck_ += 8;
    cmdClocks_ += 8;
    if (capture) {
        // On a byte boundary the byte goes in whole. With 3 bits pending, its first 5 bits finish
        // the old byte and the other 3 begin a new one.
        if (partialBits_ == 0) {
            readback_.push_back(tdo);
        } else {
            for (int k = 0; k < 8; ++k)
                pushTdo((tdo >> k) & 1);
        }
    }
    // The same split for the scan record: whole bytes are appended just when the scan so far fills
    // whole bytes.
    if (scanBits_ % 8 == 0) {
        scanTdi_.push_back(tdi);
        scanTdo_.push_back(tdo);
    } else {
        for (int k = 0; k < 8; ++k) {
            pushBit(scanTdi_, scanBits_ + static_cast<size_t>(k), (tdi >> k) & 1);
            pushBit(scanTdo_, scanBits_ + static_cast<size_t>(k), (tdo >> k) & 1);
        }
    }
    scanBits_ += 8;
    scanCaptured_ |= capture;
}

// Runs a command of fixed length once all its bytes are in `hdr_`. The strict checks add errors
// but do not stop the command from running.
void SimCable::execute() {
    const uint8_t op = hdr_[0];
    const size_t at = cmdOffset_;
    switch (op) {
    case ap::SET_IO_PINS_CMD: {
        if (strict_ && hdr_[1] != 0x07)
            error(at, "SET_IO_PINS first operand " + hexBytes({hdr_[1]}) + ", not 07");
        pins_ = hdr_[2];
        target_->onPins(pins_);
        JtagEvent ev{JtagEvent::Kind::Pins};
        ev.value = pins_;
        addEvent(ev);
        break;
    }
    case ap::CLOCK_TMS_CMD:
    case ap::CLOCK_TMS_READ_CMD: {
        // The operand is the count less one. Operands 01 83 give 2 clocks with TMS high, and bit 7
        // holds TDI high for both.
        unsigned n = hdr_[1] + 1u;
        if (strict_ && n > 7)
            error(at, "TMS command with " + std::to_string(n) + " clocks (at most 7)");
        n = std::min(n, 8u);
        const uint8_t b = hdr_[2];
        const bool tdi = b & 0x80;
        JtagEvent ev{JtagEvent::Kind::Tms};
        for (unsigned k = 0; k < n; ++k) {
            const bool tdo = clockOne((b >> k) & 1, tdi, op == ap::CLOCK_TMS_READ_CMD);
            pushBit(ev.tdi, k, tdi);
            pushBit(ev.tdo, k, tdo);
        }
        ev.bits = n;
        ev.value = b & ((1u << n) - 1);
        ev.captured = op == ap::CLOCK_TMS_READ_CMD;
        // Added after the clocks, so a scan that these clocks finish comes before this entry in
        // the event list.
        addEvent(std::move(ev));
        break;
    }
    case ap::SHIFT_BITS_LSB_CMD:
    case ap::SHIFT_BITS_LSB_READ_CMD:
    case ap::SHIFT_BITS_MSB_CMD:
    case ap::SHIFT_BITS_MSB_READ_CMD: {
        unsigned n = hdr_[1] + 1u;
        if (strict_ && n > 8)
            error(at, "bit shift of " + std::to_string(n) + " bits (at most 8)");
        // One data byte holds 8 bits, so a larger count is cut. TMS stays low throughout, and a
        // shift state is not left.
        n = std::min(n, 8u);
        const uint8_t b = hdr_[2];
        const bool lsb = op == ap::SHIFT_BITS_LSB_CMD || op == ap::SHIFT_BITS_LSB_READ_CMD;
        const bool cap = op == ap::SHIFT_BITS_LSB_READ_CMD || op == ap::SHIFT_BITS_MSB_READ_CMD;
        for (unsigned k = 0; k < n; ++k)
            clockOne(false, lsb ? (b >> k) & 1 : (b >> (7 - k)) & 1, cap);
        break;
    }
    case ap::SEND_READ_DATA_CMD: {
        if (strict_ && partialBits_ != 0)
            error(at, "8B with a partial byte pending (" + std::to_string(partialBits_) + " bits)");
        // This just notes the event. Captured bytes become visible when the command that captured
        // them ends, and a partial byte stays pending.
        addEvent(JtagEvent{JtagEvent::Kind::Flush});
        break;
    }
    case ap::CLOCK_TCK_CMD: {
        // Low byte first, count less one: operands 0F 27 give 10000 clocks, and the range is 1 to
        // 65536.
        const uint32_t n = (static_cast<uint32_t>(hdr_[2]) << 8 | hdr_[1]) + 1;
        if (strict_ && tap_ != TapState::Idle)
            error(at, std::string("TCK run outside Run-Test/Idle (in ") + tapName(tap_) + ")");
        target_->onClockRun(tap_, n);
        // A long wait in Run-Test/Idle costs no loop unless the target asks to see each clock;
        // onClockRun() has told it the length already.
        if (tap_ == TapState::Idle && !target_->watchesIdleClocks()) {
            tck_ += n;  // the TAP stays in Run-Test/Idle, nothing is captured
            cmdClocks_ += n;
        } else {
            for (uint32_t k = 0; k < n; ++k)
                clockOne(false, false, false);
        }
        // Back-to-back TCK commands become one event: two runs of 65536 read "TCK 131072". The
        // last event is checked too, since the list may have been cleared in between. endCommand()
        // uses the result to set the run's times.
        tckMerged_ = !events_.empty() && events_.back().kind == JtagEvent::Kind::Tck && tckMerge_;
        if (tckMerged_) {
            events_.back().value += n;
        } else {
            JtagEvent ev{JtagEvent::Kind::Tck};
            ev.value = n;
            addEvent(ev);
        }
        tckMerge_ = true;
        return;  // keeps the merge open
    }
    case ap::SET_TCK_DIVISOR_CMD: {
        if (strict_ && hdr_[1] == 0)
            error(at, "TCK divisor 0");
        divisor_ = hdr_[1];
        target_->onDivisor(divisor_);
        JtagEvent ev{JtagEvent::Kind::Divisor};
        ev.value = divisor_;
        addEvent(ev);
        break;
    }
    case ap::EF_ROW_PREFIX_CMD: {
        if (strict_) {
            if (hdr_[1] != 0xF0 || hdr_[2] != 0x00 || hdr_[3] != 0x00)
                error(at, "row prefix operands " + hexBytes({hdr_[1], hdr_[2], hdr_[3]}) + ", not F0 00 00");
            // The command must have begun at offset 0 of this very transfer, and its four bytes
            // must be all of it.
            if (cmdTransfer_ != curTransfer_ || at != 0 || curLength_ != 4)
                error(at, "row prefix not alone in its transfer");
        }
        addEvent(JtagEvent{JtagEvent::Kind::RowPrefix});
        target_->onRowPrefix();
        break;
    }
    default:
        break;
    }
    // Reached by every command but the TCK run, so anything in between ends a merge.
    tckMerge_ = false;
}

// Cuts the bytes into commands and runs each as soon as it is complete. Parser state lives in the
// members, so a command may begin in one transfer and end in a later one. Returns the number of
// bytes taken, which falls short just when the buffer gave no room before the deadline.
size_t SimCable::parseStream(const Bytes &data) {
    curLength_ = data.size();
    const size_t n = data.size();
    size_t room = std::min(n, clock_->outRoom());
    size_t i = 0;
    while (i < n) {
        if (i == room) {  // the buffer is full: taken only as commands run
            // The commands run since the last look may have freed space in time, so the room is
            // worked out again before giving up.
            room = std::min(n, clock_->outRoom());
            if (i == room) {
                cutShort_ = true;
                break;
            }
        }
        if (!inCmd_) {
            const uint8_t op = data[i];
            const int len = fixedLength(op);
            if (len < 0) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "unknown opcode %02X at transfer %zu offset %zu", op, curTransfer_, i);
                error(i, buf);
                tckMerge_ = false;
                return n;  // the rest of this transfer cannot be framed
            }
            inCmd_ = true;
            hdr_.clear();
            hdr_.push_back(op);
            cmdTransfer_ = curTransfer_;
            cmdOffset_ = i;
            // The header of a byte shift is the opcode and its count: 3 bytes with the 16-bit
            // count, 2 with the 8-bit one.
            cmdNeed_ = len > 0 ? static_cast<size_t>(len) : (op == ap::SHIFT_BYTES_MSB_READ_LEN16_CMD ? 3 : 2);
            dataLeft_ = 0;
            beginCommand(op);
            if (op == ap::SHIFT_BYTES_MSB_READ_LEN16_CMD && strict_)
                error(i, "31 (16-bit count) framing is not settled");
            ++i;
        } else if (hdr_.size() < cmdNeed_) {
            hdr_.push_back(data[i++]);
        } else {
            // Data bytes of a byte-shift command, streamed as they come.
            const uint8_t op = hdr_[0];
            const bool lsb = op == ap::SHIFT_BYTES_LSB_CMD || op == ap::SHIFT_BYTES_LSB_READ_CMD;
            const bool cap = op != ap::SHIFT_BYTES_LSB_CMD && op != ap::SHIFT_BYTES_MSB_CMD;
            // Takes what the command still needs, what the transfer holds or what the buffer has
            // room for, whichever is least.
            size_t take = std::min(dataLeft_, room - i);
            for (size_t k = 0; k < take; ++k)
                shiftByte(data[i + k], lsb, cap);
            i += take;
            dataLeft_ -= take;
            // Data bytes leave the command buffer as they are clocked, so a
            // shift longer than the buffer still goes in.
            clock_->runCommand(i, cmdClocks_ * divisor_);
            // These clocks have just been charged; left standing, they would be charged again with
            // the next piece.
            cmdClocks_ = 0;
        }

        // endCommand() passes this on as the end of the command, so it has to be set before that
        // call.
        parseAt_ = i;
        if (inCmd_ && hdr_.size() == cmdNeed_) {
            const uint8_t op = hdr_[0];
            if (fixedLength(op) > 0) {
                execute();
                endCommand();
            } else if (!headerDone_) {
                // A byte shift comes through here twice or more: first with the header complete,
                // to set the data count, then after each piece until none is left. The count is at
                // least 1, so the header alone cannot end the command.
                headerDone_ = true;
                // Also count less one: 00 means one byte, and the 16-bit operands FF 01 mean 512.
                dataLeft_ = op == ap::SHIFT_BYTES_MSB_READ_LEN16_CMD ? (hdr_[1] | hdr_[2] << 8) + 1u : hdr_[1] + 1u;
                tckMerge_ = false;
            } else if (dataLeft_ == 0) {
                headerDone_ = false;
                endCommand();
            }
        }
    }
    if (inCmd_ && strict_ && !cutShort_) {  // a cut transfer goes on in the next one
        char buf[112];
        std::snprintf(buf, sizeof buf, "transfer %zu ended inside command %02X begun at transfer %zu offset %zu",
                      curTransfer_, hdr_[0], cmdTransfer_, cmdOffset_);
        error(n, buf);
    }
    return i;
}

// --- instrumentation ---

std::vector<std::string> SimCable::eventTexts(bool withTms) const {
    std::vector<std::string> out;
    for (const auto &e : events_)
        if (withTms || e.kind != JtagEvent::Kind::Tms)
            out.push_back(e.text());
    return out;
}

// Failed and timed-out transfers are left out; one cut by a short-write rule is in, with the bytes
// that got through. With recording off the entries are empty.
std::vector<Bytes> SimCable::outs(uint8_t endpoint) const {
    std::vector<Bytes> out;
    for (const auto &t : transcript_)
        if (t.out && t.endpoint == endpoint && t.status == Status::Ok)
            out.push_back(t.data);
    return out;
}

// The errors, the counters and the parser state stay, and transfer numbers carry on from where
// they were.
void SimCable::clearTranscript() {
    transcript_.clear();
    events_.clear();
}

}  // namespace sim
