#pragma once
// A software model of the cable and of what sits behind it, for tests:
//  - SimCable: the cable itself. A strict streaming parser of the command
//    stream on 0x02, an IEEE 1149.1 TAP tracked clock by clock, the
//    read-back stream (0x83 count, 0x81 data), UID storage behind the UID
//    commands on 0x03, fault injection, and a transcript of every transfer
//    and of the JTAG events it decoded.
//    It is driven through its endpoint API (out/in/reset), with no USB
//    layer needed, so it can also sit behind real libusb under umockdev.
//  - JtagTarget: what the cable's TCK/TMS/TDI reach. LoopbackTarget wires
//    TDO to TDI; TapTarget is an IEEE TAP with an instruction register and
//    pluggable data registers, the base of richer device models.
//  - SimBus: a UsbBackend of simulated cables that tests add, remove and
//    reorder, with one log of every transfer, reset and sleep in virtual
//    time. ScopedSimBus installs a bus as the USB backend and as the
//    sleeper for the scope of a test.
#include "transport/assp_mode.h"
#include "common/errors.h"
#include "common/sleeper.h"
#include "transport/usb_backend.h"

#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

using assp_mode::Bytes;

// ---------------------------------------------------------------------------
// Time. Virtual by default: it moves only with sleeps, clocks, time-outs and
// the microframe of each IN transfer the cable answers.

// A per-transfer cost model of the USB link, with a cable that clocks in
// real time: for benchmarks and for waits in virtual time.
struct LatencyModel {
    double perTransfer = 125e-6;   // one microframe per bulk transfer
    double perInRead = 125e-6;     // one more for an IN read: the host must ask
    double bytesPerSecond = 40e6;  // usable bulk bandwidth
    // The cable's command buffer, in bytes: it takes the bytes of an OUT
    // transfer only as they fit. The real cable's size is not known; 4 KiB
    // is a guess.
    size_t commandBuffer = 4096;
    // The longest an IN read waits (the cable NAKs) for the cable to run
    // what it holds before it answers with what it has by then.
    double inWait = 50e-3;
};

class SimClock {
public:
    // Seconds since the clock started (the host's time).
    double now() const;
    void advance(double seconds);

    // With a latency model the cable runs its commands on its own time line,
    // overlapping the transfers that follow:
    //  - an OUT transfer waits while the cable holds one transfer besides the
    //    one it runs, then costs its microframe and bytes; on the command
    //    stream the cable then takes its bytes only as its command buffer
    //    has room (a command leaves the buffer when it has run, the data of
    //    a byte shift as it is clocked), and the
    //    transfer ends when its last byte is in, or at its time-out with the
    //    bytes taken by then;
    //  - an IN read waits, at most inWait, for the cable to run what it
    //    holds, then answers with what it has (captured bytes count once the
    //    command that captured them has run), then costs its microframes
    //    and bytes.
    // Without one the host waits for every clock as the cable takes it, and
    // transfers cost nothing but an IN transfer's microframe.
    void setLatency(std::optional<LatencyModel> model);
    const std::optional<LatencyModel> &latency() const { return latency_; }

    // Before the cable takes an OUT transfer, with the host's time-out.
    void outTransfer(size_t bytes, double timeout);
    // The time-out passed before the cable could take any byte of it.
    bool outBlocked() const { return blocked_; }
    // How many bytes of the current transfer's command stream the cable can
    // have taken by its time-out, given the commands run so far.
    size_t outRoom() const;
    // The cable runs a command, or the data bytes of a byte shift taken so
    // far, of `ticks` ticks of its 60 MHz base clock (a TCK clock is
    // divisor ticks) whose last byte is byte `end - 1` of the current
    // transfer; returns when it is done.
    double runCommand(size_t end, uint64_t ticks);
    static constexpr double TICKS_PER_SECOND = assp_mode::TCK_BASE_HZ;
    // After the cable took `taken` bytes of its command stream from the
    // transfer; `timedOut`: the time-out ended the transfer.
    void outTaken(size_t taken, bool timedOut);
    // Around an IN transfer: before the cable answers, after it did.
    void inRequest();
    void inAnswered(size_t bytes, bool answered);
    // When the cable finishes the work it holds.
    double cableDoneAt() const { return cableDone_; }

    // The microframe an IN transfer costs without a latency model.
    static constexpr double IN_FRAME_SECONDS = 125e-6;

private:
    // When byte `pos` of the stream is in the command buffer.
    double entryTime(uint64_t pos);

    double seconds_ = 0;
    uint64_t ticks_ = 0;  // clock time, kept exact
    std::optional<LatencyModel> latency_;
    double cableDone_ = 0;    // latency model: end of the cable's work
    double arrival_ = 0;      // latency model: when the current transfer arrived
    double previousDone_ = 0; // latency model: end of the transfer before the last
    double lastDone_ = 0;     // latency model: end of the last transfer
    double deadline_ = 0;     // latency model: the current transfer's time-out
    bool blocked_ = false;
    // Latency model, command buffer: the stream bytes taken so far, and the
    // commands still in the buffer, as (stream end, done at).
    uint64_t streamIn_ = 0;
    uint64_t departed_ = 0;  // stream bytes that left the buffer before departures_
    struct Departure {
        uint64_t end;
        double done;
    };
    std::deque<Departure> departures_;
};

// ---------------------------------------------------------------------------
// IEEE 1149.1 TAP controller states, numbered as assp_mode::TAP.

enum class TapState : int {
    Reset = 0, Idle, DrSelect, DrCapture, DrShift, DrExit1, DrPause, DrExit2, DrUpdate,
    IrSelect, IrCapture, IrShift, IrExit1, IrPause, IrExit2, IrUpdate
};

TapState tapNext(TapState s, bool tms);
const char *tapName(TapState s);  // "RESET", "IDLE", ... as assp_mode::TAP::states

// ---------------------------------------------------------------------------
// JTAG targets behind the cable.

class JtagTarget {
public:
    virtual ~JtagTarget() = default;
    // One TCK clock. `state` is the TAP state during this clock (before TMS
    // moves it); returns the TDO level the cable samples on this clock.
    virtual bool clock(TapState state, bool tms, bool tdi) = 0;
    // A clock run (9B) of `clocks` clocks is about to start in `state`.
    virtual void onClockRun(TapState /*state*/, uint64_t /*clocks*/) {}
    // The cable set its I/O pin levels (20 07 L).
    virtual void onPins(uint8_t /*levels*/) {}
    // The cable's TCK divisor (AB D, and when the target is set): each
    // clock from now on lasts D ticks of its 60 MHz base clock.
    virtual void onDivisor(unsigned /*divisor*/) {}
    // The cable took an embedded-flash row prefix (BB F0 00 00).
    virtual void onRowPrefix() {}
    // Whether clocks in Run-Test/Idle with TMS low do anything here; when
    // not, the cable counts a clock run's clocks without making each one.
    virtual bool watchesIdleClocks() const { return true; }
};

// TDO wired to TDI: every captured bit is the bit just sent.
class LoopbackTarget : public JtagTarget {
public:
    bool clock(TapState, bool, bool tdi) override { return tdi; }
    bool watchesIdleClocks() const override { return false; }
};

// A data register between TDI and TDO.
class DataRegister {
public:
    virtual ~DataRegister() = default;
    virtual void capture() {}
    // Shifts one bit in; returns the bit presented on TDO before the shift.
    virtual bool shift(bool tdi) = 0;
    virtual void update() {}
};

// A 1-bit bypass register (captures 0).
class BypassRegister : public DataRegister {
public:
    void capture() override { bit_ = false; }
    bool shift(bool tdi) override {
        bool out = bit_;
        bit_ = tdi;
        return out;
    }

private:
    bool bit_ = false;
};

// A fixed-length register of 1 to 64 bits: shifts right, TDI into the top
// bit, TDO from bit 0, so an LSB-first frame loads the natural value.
class ValueRegister : public DataRegister {
public:
    explicit ValueRegister(unsigned length = 32, uint64_t value = 0, bool readOnly = false);
    void capture() override;
    bool shift(bool tdi) override;
    void update() override;

    unsigned length() const { return length_; }
    uint64_t value() const { return value_; }       // captured/updated value
    void setValue(uint64_t v) { value_ = v; }       // what the next Capture-DR loads
    const std::vector<uint64_t> &updates() const { return updates_; }  // every Update-DR

    std::function<uint64_t()> onCapture;           // if set, supplies the captured value
    std::function<void(uint64_t)> onUpdate;        // called at Update-DR
    bool readOnly;                                 // Update-DR leaves the value (ID codes)

private:
    unsigned length_;
    uint64_t value_;
    uint64_t shift_ = 0;
    std::vector<uint64_t> updates_;
};

// An IEEE 1149.1 TAP: instruction register (1 to 32 bits, default 8, captures
// ...01), a data register chosen per instruction (BYPASS when none is
// registered). Test-Logic-Reset loads the reset instruction. Device models
// derive from it and override the hooks.
class TapTarget : public JtagTarget {
public:
    explicit TapTarget(unsigned irLength = 8, uint32_t resetInstruction = 0x11);

    bool clock(TapState state, bool tms, bool tdi) override;

    void setRegister(uint32_t instruction, std::shared_ptr<DataRegister> reg);
    uint32_t instruction() const { return ir_; }
    TapState state() const { return state_; }
    bool idleTdo = false;  // TDO level outside the shift states
    // Clocks spent in Run-Test/Idle since the last Update-IR.
    uint64_t idleClocksSinceInstruction() const { return idleSinceIr_; }

protected:
    virtual DataRegister &selectedRegister();
    virtual void onReset() {}
    virtual void onInstruction(uint32_t /*ir*/) {}
    virtual void onIdleClock() {}

private:
    unsigned irLength_;
    uint32_t resetIr_;
    uint32_t ir_;
    uint32_t irShift_ = 0;
    TapState state_ = TapState::Reset;
    uint64_t idleSinceIr_ = 0;
    std::map<uint32_t, std::shared_ptr<DataRegister>> regs_;
    BypassRegister bypass_;
};

// ---------------------------------------------------------------------------
// What a transfer came to, for the endpoint API.

enum class Status {
    Ok,
    Timeout,   // the cable did not answer (NAK until the host gives up)
    NoDevice,  // unplugged
    Pipe,      // endpoint stalled / no such endpoint
    Io,        // transfer error
};
const char *statusName(Status s);
util::UsbError::Kind usbErrorKind(Status s);

struct InResult {
    Status status = Status::Ok;
    Bytes data;
};

// One transfer as the cable saw it.
struct Transfer {
    size_t number = 0;  // 1-based, every transfer of the cable (OUT and IN)
    double time = 0;    // virtual seconds at the start of the transfer
    uint8_t endpoint = 0;
    bool out = false;
    Bytes data;             // OUT: bytes sent; IN: bytes returned
    size_t requested = 0;   // IN: bytes asked for
    Status status = Status::Ok;
    // IN: how many identical transfers in a row this entry stands for (a
    // wait polls the count millions of times).
    size_t repeats = 1;
};

// A protocol violation found by the strict parser.
struct ProtocolError {
    size_t transfer = 0;  // transfer number
    size_t offset = 0;    // byte offset in that transfer
    std::string message;
};

// A decoded event of the command stream (what the device saw).
struct JtagEvent {
    enum class Kind {
        Pins,        // value = level byte
        Divisor,     // value = divisor
        Flush,       // 8B
        RowPrefix,   // BB F0 00 00
        Tms,         // bits = clocks, value = TMS bits (bit 0 first), tdi/tdo per clock
        Ir,          // a completed Shift-IR: bits, tdi/tdo packed bit 0 first
        Dr,          // a completed Shift-DR
        Tck,         // value = clocks (consecutive 9B merged)
        Shift,       // shift clocks outside Shift-DR/IR (e.g. slave-SPI with the TAP idle)
    };
    explicit JtagEvent(Kind k = Kind::Flush) : kind(k) {}
    Kind kind;
    size_t transfer = 0;
    uint64_t value = 0;
    size_t bits = 0;
    Bytes tdi;  // packed, first bit in bit 0 of byte 0
    Bytes tdo;
    bool captured = false;  // any TDO bit of it went to the read-back stream
    TapState endState = TapState::Reset;
    // Tck: on the cable's time line, when its first clock began and its
    // last ended.
    double from = 0, to = 0;

    // The TDI (or TDO) bits as a number, for scans of at most 64 bits.
    uint64_t tdiValue() const;
    uint64_t tdoValue() const;
    // "IR 0x41", "DR32 in=0x12345678 out=0x00000000", "TCK 8000",
    // "TMS 5 bits 0x1F", "PINS 0x00", "DIV 45", "FLUSH", "ROWPREFIX", "SHIFT 8".
    std::string text() const;
};

// A rule that fails matching transfers.
struct FaultRule {
    std::optional<uint8_t> endpoint;  // any endpoint when empty
    std::optional<bool> out;          // OUT only / IN only when set
    size_t skip = 0;                  // matching transfers that still pass first
    size_t times = 1;                 // how many then fail (0 = every one after)
    Status status = Status::Timeout;
    // OUT only: instead of failing, the transfer reports success but the
    // cable takes just its first `shortWrite` bytes (a short write). The
    // next OUT transfer must carry on with the rest (a protocol error if
    // not); a command cut this way completes with it.
    std::optional<size_t> shortWrite;
};

// USB identity of a simulated device.
struct CableConfig {
    std::string name;  // for logs; empty gives "cable<N>"
    uint16_t idVendor = assp_mode::CABLE_VENDOR_ID;
    uint16_t idProduct = assp_mode::CABLE_PRODUCT_ID;
    int bus = 1;
    std::vector<int> ports = {1};
    int speed = 3;             // libusb speed code
    Bytes uid = Bytes(8, 0);   // words 0 and 1 of row 0x09; blank by default
};

// ---------------------------------------------------------------------------

class SimCable {
public:
    explicit SimCable(CableConfig config = {});
    ~SimCable();
    SimCable(const SimCable &) = delete;
    SimCable &operator=(const SimCable &) = delete;

    const CableConfig &config() const { return config_; }
    CableConfig &config() { return config_; }
    const std::string &name() const { return config_.name; }

    // --- Endpoint API -------------------------------------------------------
    // OUT transfer (0x02 command stream, 0x03 UID commands). The bytes reach
    // the cable only when the status is Ok, or with a latency model when the
    // time-out ended a transfer on 0x02 (Timeout); `delivered`, when given,
    // gets how many of them did (fewer after a short write or a time-out).
    Status out(uint8_t endpoint, const Bytes &data, size_t *delivered = nullptr);
    // IN transfer of up to `size` bytes (0x81 read-back data, 0x83 count or
    // UID answer). 0x81 with nothing waiting does not answer (Timeout).
    InResult in(uint8_t endpoint, size_t size);
    // USB device reset: parser, read-back bytes and UID answers cleared; the
    // TAP and the stored UID stay. Fails when a reset fault is set.
    Status reset();
    // The host let go of the device (handle released without reset).
    void release();
    // The host opened a handle (counted; the first transfer on a closed
    // handle opens it too).
    void open();

    // --- State --------------------------------------------------------------
    TapState tapState() const { return tap_; }
    unsigned divisor() const { return divisor_; }
    uint8_t pins() const { return pins_; }
    uint64_t tckCount() const { return tck_; }
    size_t waitingBytes() const { return readback_.size(); }  // whole bytes
    // Of those, the bytes the cable would hand over now: with a latency
    // model, only those whose capturing command has run.
    size_t visibleBytes();
    unsigned pendingBits() const { return partialBits_; }      // bits of a partial byte
    // Queue read-back bytes directly (e.g. stale data before an open).
    void queueReadback(const Bytes &bytes);

    // UID row 0x09: 8 words of 4 bytes.
    Bytes uid() const;  // words 0 and 1
    void setUid(const Bytes &eightBytes);

    bool handleOpen() const { return handleOpen_; }
    size_t opens() const { return opens_; }
    size_t resets() const { return resets_; }
    size_t releases() const { return releases_; }
    bool connected() const { return connected_; }

    // --- Target -------------------------------------------------------------
    void setTarget(std::shared_ptr<JtagTarget> target);
    JtagTarget &target() { return *target_; }

    // --- Strictness ---------------------------------------------------------
    void setStrict(bool strict) { strict_ = strict; }
    const std::vector<ProtocolError> &errors() const { return errors_; }
    std::string errorsText() const;  // one line per error, empty when clean
    void clearErrors() { errors_.clear(); }

    // --- Faults -------------------------------------------------------------
    void addFault(FaultRule rule);
    // Shorthands: the next matching transfer fails, or is cut short.
    void failNextOut(uint8_t endpoint, Status status = Status::Timeout);
    void failNextIn(uint8_t endpoint, Status status = Status::Timeout);
    void shortenNextOut(uint8_t endpoint, size_t bytes);
    void clearFaults();
    // After `n` more transfers the cable is unplugged (NoDevice from then on).
    void disconnectAfter(size_t n);
    void unplug();
    void replug();  // connected again (handle closed)
    // The 0x83 count reports exactly this (a count that never grows, garbage).
    void setCountOverride(std::optional<uint32_t> count) { countOverride_ = count; }
    // The next `polls` count reads report 0 (the bytes arrive late).
    void stallCount(size_t polls) { countStall_ = polls; }
    // The 0x83 count never reports more than this.
    void setCountLimit(std::optional<uint32_t> limit) { countLimit_ = limit; }
    // 0x81 hands over at most this many bytes per transfer (short reads).
    void setDataChunk(std::optional<size_t> bytes) { dataChunk_ = bytes; }
    // TDO stuck at a level (true: no target / all FF).
    void setTdoStuck(std::optional<bool> level) { tdoStuck_ = level; }
    // Reset fails with this status; or the device re-enumerates during the
    // reset (the host sees "not found"; the reset itself happened).
    void setResetFault(std::optional<Status> status) { resetFault_ = status; }
    void setReenumerateOnReset(bool on) { reenumerateOnReset_ = on; }
    bool reenumerateOnReset() const { return reenumerateOnReset_; }

    // --- Instrumentation ----------------------------------------------------
    // Every transfer; IN transfers that repeat the one before exactly are
    // folded into it (Transfer::repeats).
    const std::vector<Transfer> &transcript() const { return transcript_; }
    const std::vector<JtagEvent> &events() const { return events_; }
    // The events as texts; TMS moves only when asked for.
    std::vector<std::string> eventTexts(bool withTms = false) const;
    // OUT transfers to one endpoint, in order.
    std::vector<Bytes> outs(uint8_t endpoint) const;
    void clearTranscript();  // transfers and events
    size_t transferCount() const { return transferNo_; }
    // Keep the bytes of OUT transfers in the transcript (on by default;
    // benchmarks switch it off).
    void setRecordData(bool on) { recordData_ = on; }

    // --- Time ---------------------------------------------------------------
    void setClock(std::shared_ptr<SimClock> clock);
    SimClock &clock() { return *clock_; }
    const SimClock &clock() const { return *clock_; }

    // UID timing: the cable is busy this long after prepare and after each
    // word write; a write in that time is ignored and reported.
    static constexpr double UID_BUSY_SECONDS = 0.1;

private:
    struct Fault {
        FaultRule rule;
        size_t seen = 0;
        size_t failed = 0;
    };
    // The fault rule that fires on this transfer, if any (NoDevice when unplugged).
    const FaultRule *checkFaults(uint8_t endpoint, bool out);
    Transfer &record(uint8_t endpoint, bool out, const Bytes &data, size_t requested);
    void error(size_t offset, std::string message);

    // Parses what the cable takes of a transfer on 0x02 (all of it, or with
    // a latency model what fits its command buffer by the time-out); returns
    // how many bytes it took.
    size_t parseStream(const Bytes &data);
    void uidCommand(const Bytes &data);
    void beginCommand(uint8_t op);
    void execute();
    void endCommand();
    void shiftByte(uint8_t b, bool lsbFirst, bool capture);
    bool clockOne(bool tms, bool tdi, bool capture);
    void pushTdo(bool bit);
    void finishScan();
    void addEvent(JtagEvent ev);

    CableConfig config_;
    std::shared_ptr<SimClock> clock_;
    std::shared_ptr<JtagTarget> target_;

    // stream parser: the command being framed, kept across transfers
    bool inCmd_ = false;
    Bytes hdr_;              // opcode and operands (byte-shift commands: opcode and count)
    size_t cmdNeed_ = 0;     // length of hdr_ when complete
    bool headerDone_ = false;
    size_t dataLeft_ = 0;    // data bytes still to come of a byte-shift command
    size_t cmdTransfer_ = 0, cmdOffset_ = 0;
    size_t curTransfer_ = 0, curLength_ = 0;
    uint64_t cmdClocks_ = 0;
    bool cmdIsShift_ = false;
    bool tckMerge_ = false;  // the previous command was a 9B run
    bool tckMerged_ = false; // the current 9B run went on the event of the one before
    bool strict_ = true;

    TapState tap_ = TapState::Reset;
    unsigned divisor_ = 45;
    uint8_t pins_ = 0;
    uint64_t tck_ = 0;

    std::deque<uint8_t> readback_;
    // Read-back bytes handed over since the reset; with a latency model, the
    // end (in bytes ever captured) of those visible, and of those still to
    // become visible when their command is done.
    uint64_t handedOver_ = 0;
    uint64_t visibleEnd_ = 0;
    struct Visible {
        uint64_t end;
        double at;
    };
    std::deque<Visible> pendingVisible_;
    size_t parseAt_ = 0;  // offset in the transfer just past the byte parsed
    uint8_t partial_ = 0;
    unsigned partialBits_ = 0;
    std::deque<std::array<uint8_t, 4>> uidAnswers_;

    std::array<std::array<uint8_t, 4>, 8> uidRow_{};
    bool uidPrepared_ = false;
    double uidBusyUntil_ = 0;

    bool handleOpen_ = false;
    size_t opens_ = 0, resets_ = 0, releases_ = 0;
    bool connected_ = true;
    std::optional<size_t> disconnectAt_;

    std::vector<Fault> faults_;
    // After a short write: the bytes not taken, which the next OUT transfer
    // must begin with, and the part of a cut UID command taken so far.
    Bytes owed_;
    uint8_t owedEndpoint_ = 0;
    size_t owedTransfer_ = 0;
    bool cutShort_ = false;  // the transfer being parsed was cut short
    Bytes uidPart_;
    std::optional<uint32_t> countOverride_, countLimit_;
    size_t countStall_ = 0;
    std::optional<size_t> dataChunk_;
    std::optional<bool> tdoStuck_;
    std::optional<Status> resetFault_;
    bool reenumerateOnReset_ = false;

    std::vector<Transfer> transcript_;
    bool recordData_ = true;
    std::vector<JtagEvent> events_;
    std::vector<ProtocolError> errors_;
    size_t transferNo_ = 0;

    // scan being decoded
    bool inScan_ = false;
    bool scanIsIr_ = false;
    size_t scanBits_ = 0;
    Bytes scanTdi_, scanTdo_;
    bool scanCaptured_ = false;
    // shift clocks of the current command outside Shift-DR/IR
    size_t outsideBits_ = 0;
    Bytes outsideTdi_, outsideTdo_;
    bool outsideCaptured_ = false;
};

// ---------------------------------------------------------------------------
// The bus.

class SimBus;

// One entry of the bus log.
struct BusEvent {
    enum class Kind { Enumerate, Out, In, Reset, Release, Sleep };
    explicit BusEvent(Kind k = Kind::Enumerate) : kind(k) {}
    Kind kind;
    double time = 0;         // virtual seconds at the start
    std::string cable;       // cable name (transfers, resets, releases)
    uint8_t endpoint = 0;
    Bytes data;              // OUT: sent; IN: returned
    size_t requested = 0;    // IN
    std::optional<unsigned> timeoutMs;
    Status status = Status::Ok;
    double seconds = 0;      // Sleep
    size_t repeats = 1;      // IN: identical transfers in a row folded into this entry
    std::string text() const;  // "OUT 0x02 [20 07 00]", "IN ... x5" when folded, "SLEEP 0.1", ...
};

class SimBus : public assp_mode::UsbBackend {
public:
    SimBus();

    // Adds a device at the end of the enumeration order (or at `position`).
    std::shared_ptr<SimCable> addCable(CableConfig config = {});
    std::shared_ptr<SimCable> insertCable(size_t position, CableConfig config = {});
    // Unplugs and removes a device: it leaves the enumeration, its handles
    // fail with NoDevice.
    void removeCable(const std::shared_ptr<SimCable> &cable);
    // Moves a device to another position in the enumeration order.
    void moveCable(const std::shared_ptr<SimCable> &cable, size_t position);
    const std::vector<std::shared_ptr<SimCable>> &cables() const { return cables_; }
    std::shared_ptr<SimCable> cable(size_t i) const { return cables_.at(i); }

    std::vector<assp_mode::UsbDevicePtr> enumerate() override;
    // Enumeration fails with this error (e.g. the USB layer unavailable).
    void setEnumerateFault(std::optional<util::UsbError::Kind> kind) { enumerateFault_ = kind; }

    // Virtual time shared by every cable of the bus.
    SimClock &clock() { return *state_->clock; }
    // The same clock, for device models that keep time with the bus.
    const std::shared_ptr<SimClock> &sharedClock() const { return state_->clock; }
    double now() const { return state_->clock->now(); }
    void sleep(double seconds);  // what the installed sleeper calls

    // Every transfer, reset, release, enumeration and sleep, in order; IN
    // transfers that repeat the one before exactly are folded into it.
    const std::vector<BusEvent> &log() const { return state_->log; }
    std::vector<std::string> logTexts() const;
    // Only the transfers, resets and releases of one cable.
    std::vector<BusEvent> logOf(const std::shared_ptr<SimCable> &cable) const;
    void clearLog();
    // Keep the bytes of OUT transfers in the log and transcripts (on by
    // default; benchmarks switch it off).
    void setRecordData(bool on);
    // Every cable's protocol errors, one line each ("name: ..."); empty when clean.
    std::string errorsText() const;

    // Transfers made through the bus, counted even when nothing is logged.
    struct Stats {
        size_t outs = 0, ins = 0;
        uint64_t outBytes = 0, inBytes = 0;
    };
    const Stats &stats() const { return state_->stats; }
    void resetStats() { state_->stats = {}; }
    // The cost model of the link (none by default: transfers take no time).
    void setLatency(std::optional<LatencyModel> model) { state_->clock->setLatency(model); }

    // What the devices listed by the bus share with it (they may outlive it).
    struct State {
        std::shared_ptr<SimClock> clock = std::make_shared<SimClock>();
        std::vector<BusEvent> log;
        bool recordData = true;
        Stats stats;
    };

private:
    std::shared_ptr<SimCable> adopt(CableConfig config);

    std::shared_ptr<State> state_;
    std::vector<std::shared_ptr<SimCable>> cables_;
    std::optional<util::UsbError::Kind> enumerateFault_;
    size_t named_ = 0;
};

// Installs a bus as the USB backend, its virtual time as the sleeper and as
// the clock of bounded waits, and shortens _read's wait bound, for its
// lifetime; restores all four after.
class ScopedSimBus {
public:
    explicit ScopedSimBus(std::shared_ptr<SimBus> bus = std::make_shared<SimBus>(),
                          std::chrono::milliseconds readWait = std::chrono::milliseconds(50));
    ~ScopedSimBus();
    ScopedSimBus(const ScopedSimBus &) = delete;
    ScopedSimBus &operator=(const ScopedSimBus &) = delete;

    SimBus &bus() const { return *bus_; }
    SimBus *operator->() const { return bus_.get(); }
    const std::shared_ptr<SimBus> &shared() const { return bus_; }

private:
    std::shared_ptr<SimBus> bus_;
    std::shared_ptr<assp_mode::UsbBackend> previousBackend_;
    util::Sleeper previousSleeper_;
    util::MonotonicClock previousClock_;
    std::chrono::milliseconds previousReadWait_;
};

// Hex text of bytes, "20 07 00".
std::string hexBytes(const Bytes &b, size_t limit = SIZE_MAX);

}  // namespace sim
