// The simulated USB bus: devices, the USB backend seam, the log, and the
// scoped installation for tests.
#include "sim/sim.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace ap = assp_mode;
using util::UsbError;

// The sleep and enumerate cases return at once and so carry no status or repeat suffix; the cable
// events fall through to the common tail. An IN answered with four zero bytes three times running
// ends in "4 -> [00 00 00 00] x3". At most 32 data bytes are shown.
std::string BusEvent::text() const {
    char buf[64];
    std::string s;
    switch (kind) {
    case Kind::Enumerate:
        return "ENUMERATE";
    case Kind::Sleep:
        std::snprintf(buf, sizeof buf, "SLEEP %g", seconds);
        return buf;
    case Kind::Reset:
        s = "RESET " + cable;
        break;
    case Kind::Release:
        s = "RELEASE " + cable;
        break;
    case Kind::Out:
        std::snprintf(buf, sizeof buf, "OUT %s 0x%02X [", cable.c_str(), endpoint);
        s = buf + hexBytes(data, 32) + "]";
        break;
    case Kind::In:
        std::snprintf(buf, sizeof buf, "IN %s 0x%02X %zu -> [", cable.c_str(), endpoint, requested);
        s = buf + hexBytes(data, 32) + "]";
        break;
    }
    if (status != Status::Ok)
        s += std::string(" ") + statusName(status);
    if (repeats > 1)
        s += " x" + std::to_string(repeats);
    return s;
}

namespace {
// An IN that asks and gets exactly what the one before it did (the count
// polled while waiting) is folded into that entry, so a long wait costs one.
void logIn(std::vector<BusEvent> &log, BusEvent ev) {
    // Just the newest entry is compared, so any other event in between starts a new entry. The
    // time is left out of the comparison: a folded entry keeps the time of its first poll.
    if (!log.empty()) {
        BusEvent &last = log.back();
        if (last.kind == BusEvent::Kind::In && last.cable == ev.cable && last.endpoint == ev.endpoint &&
            last.requested == ev.requested && last.timeoutMs == ev.timeoutMs && last.status == ev.status &&
            last.data == ev.data) {
            ++last.repeats;
            return;
        }
    }
    log.push_back(std::move(ev));
}
}  // namespace

// One listed device: a handle onto a simulated cable.
class SimUsbDevice : public ap::UsbDevice {
public:
    // The handle shares ownership of the bus state and the cable, so it stays usable after the
    // cable has left the bus list. The parameter hides the inherited field of the same name, hence
    // `this->bus`.
    SimUsbDevice(std::shared_ptr<SimBus::State> bus, std::shared_ptr<SimCable> cable)
        : bus_(std::move(bus)), cable_(std::move(cable)) {
        const auto &config = cable_->config();
        idVendor = config.idVendor;
        idProduct = config.idProduct;
        this->bus = config.bus;
        port_numbers = config.ports;
        speed = config.speed;
    }

    size_t write(uint8_t endpoint, const Bytes &data, std::optional<unsigned> timeoutMs) override {
        BusEvent ev{BusEvent::Kind::Out};
        ev.time = bus_->clock->now();
        ev.cable = cable_->name();
        ev.endpoint = endpoint;
        // With recording off the event is still logged, with its status and endpoint but without
        // bytes.
        if (bus_->recordData)
            ev.data = data;
        ev.timeoutMs = timeoutMs;
        size_t delivered = 0;
        const double start = bus_->clock->now();
        // This must come before the cable sees the data: it sets the arrival time and deadline
        // from which the cable then works out how much it has room for.
        bus_->clock->outTransfer(data.size(), timeoutSeconds(timeoutMs));
        ev.status = cable_->out(endpoint, data, &delivered);
        // Just the command endpoint feeds the timed command buffer. A UID transfer passes 0, so
        // the clock's position in the command stream does not move.
        bus_->clock->outTaken(endpoint == ap::EP_COMMAND_OUT ? delivered : 0, ev.status == Status::Timeout);
        ++bus_->stats.outs;
        // Counts the bytes offered, even when the cable took fewer.
        bus_->stats.outBytes += data.size();
        const Status st = ev.status;
        bus_->log.push_back(std::move(ev));
        // As libusb: a transfer that failed after part of it went reports
        // that part.
        if (st != Status::Ok && delivered == 0)
            fail(st, "write to", endpoint, timeoutMs, start);
        return delivered;
    }

    Bytes read(uint8_t endpoint, size_t size, std::optional<unsigned> timeoutMs) override {
        BusEvent ev{BusEvent::Kind::In};
        ev.time = bus_->clock->now();
        ev.cable = cable_->name();
        ev.endpoint = endpoint;
        ev.requested = size;
        ev.timeoutMs = timeoutMs;
        const double start = bus_->clock->now();
        // Time moves on here first, so that whatever the cable finishes during the wait is already
        // visible to the read that follows.
        bus_->clock->inRequest();
        InResult r = cable_->in(endpoint, size);
        bus_->clock->inAnswered(r.data.size(), r.status == Status::Ok);
        ++bus_->stats.ins;
        bus_->stats.inBytes += r.data.size();
        ev.status = r.status;
        ev.data = r.data;
        // Logged before the status is checked, so a read that throws still leaves its entry.
        logIn(bus_->log, std::move(ev));
        if (r.status != Status::Ok)
            fail(r.status, "read from", endpoint, timeoutMs, start);
        return std::move(r.data);
    }

    void reset() override {
        BusEvent ev{BusEvent::Kind::Reset};
        ev.time = bus_->clock->now();
        ev.cable = cable_->name();
        // The cable is reset before the event is stored, so the entry carries the outcome even
        // when an exception follows.
        ev.status = cable_->reset();
        const Status st = ev.status;
        bus_->log.push_back(std::move(ev));
        if (st != Status::Ok)
            throw UsbError(usbErrorKind(st), std::string("reset of ") + cable_->name() + " failed: " + statusName(st));
        // Raw libusb reports a device that re-enumerated during the reset as not found.
        if (cable_->reenumerateOnReset())
            throw UsbError(UsbError::Kind::NotFound, "reset of " + cable_->name() + ": device re-enumerated (not found)");
    }

    void release() override {
        BusEvent ev{BusEvent::Kind::Release};
        ev.time = bus_->clock->now();
        ev.cable = cable_->name();
        bus_->log.push_back(std::move(ev));
        cable_->release();
    }

private:
    // As the libusb backend: a time-out of 0 or none is the default bound (raw
    // libusb would wait without end).
    static unsigned timeoutOf(std::optional<unsigned> timeoutMs) {
        return timeoutMs && *timeoutMs ? *timeoutMs : ap::DEFAULT_USB_TIMEOUT_MS;
    }
    static double timeoutSeconds(std::optional<unsigned> timeoutMs) { return timeoutOf(timeoutMs) / 1000.0; }

    // A time-out ends the transfer that long after it began.
    [[noreturn]] void fail(Status st, const char *what, uint8_t endpoint, std::optional<unsigned> timeoutMs,
                           double start) {
        char buf[128];
        if (st == Status::Timeout) {
            const unsigned ms = timeoutOf(timeoutMs);
            // Adds just the rest of the time-out. A 500 ms transfer begun at 2.0 s with the clock
            // now at 2.1 s advances 0.4 s; if the clock is already past the deadline, the negative
            // step is ignored.
            bus_->clock->advance(start + ms / 1000.0 - bus_->clock->now());
            std::snprintf(buf, sizeof buf, "%s endpoint 0x%02X of %s timed out after %u ms", what, endpoint,
                          cable_->name().c_str(), ms);
        } else {
            std::snprintf(buf, sizeof buf, "%s endpoint 0x%02X of %s failed: %s", what, endpoint,
                          cable_->name().c_str(), statusName(st));
        }
        throw UsbError(usbErrorKind(st), buf);
    }

    std::shared_ptr<SimBus::State> bus_;
    std::shared_ptr<SimCable> cable_;
};

// ---------------------------------------------------------------------------

SimBus::SimBus() : state_(std::make_shared<State>()) {}

// Gives the cable a name, the bus clock and the recording flag, but leaves listing it to the
// caller. Named cables use up a number too: after one named cable, the first unnamed one is
// "cable1".
std::shared_ptr<SimCable> SimBus::adopt(CableConfig config) {
    if (config.name.empty())
        config.name = "cable" + std::to_string(named_);
    ++named_;
    auto c = std::make_shared<SimCable>(std::move(config));
    c->setClock(state_->clock);
    c->setRecordData(state_->recordData);
    return c;
}

std::shared_ptr<SimCable> SimBus::addCable(CableConfig config) {
    auto c = adopt(std::move(config));
    cables_.push_back(c);
    return c;
}

std::shared_ptr<SimCable> SimBus::insertCable(size_t position, CableConfig config) {
    auto c = adopt(std::move(config));
    // A position past the end is cut to the end, so the insert cannot go out of range.
    cables_.insert(cables_.begin() + static_cast<long>(std::min(position, cables_.size())), c);
    return c;
}

// The cable is unplugged before it leaves the list, so handles already given out get NO_DEVICE
// from then on. A cable that is not listed is left alone.
void SimBus::removeCable(const std::shared_ptr<SimCable> &cable) {
    auto it = std::find(cables_.begin(), cables_.end(), cable);
    if (it == cables_.end())
        return;
    (*it)->unplug();
    cables_.erase(it);
}

void SimBus::moveCable(const std::shared_ptr<SimCable> &cable, size_t position) {
    auto it = std::find(cables_.begin(), cables_.end(), cable);
    if (it == cables_.end())
        return;
    // A copy of the pointer keeps the cable in hand once its list entry is erased. The position
    // counts in the list without it: moving a to 1 in a, b, c gives b, a, c.
    auto c = *it;
    cables_.erase(it);
    cables_.insert(cables_.begin() + static_cast<long>(std::min(position, cables_.size())), c);
}

// The attempt is logged before the injected fault can throw. Each call builds new handles, and
// unplugged cables are left out though they stay in the bus list.
std::vector<ap::UsbDevicePtr> SimBus::enumerate() {
    BusEvent ev{BusEvent::Kind::Enumerate};
    ev.time = now();
    state_->log.push_back(ev);
    if (enumerateFault_)
        throw UsbError(*enumerateFault_, "enumeration failed");
    std::vector<ap::UsbDevicePtr> out;
    for (const auto &c : cables_)
        if (c->connected())
            out.push_back(std::make_shared<SimUsbDevice>(state_, c));
    return out;
}

// No real time passes: the shared clock jumps ahead. The entry carries the time at which the sleep
// began.
void SimBus::sleep(double seconds) {
    BusEvent ev{BusEvent::Kind::Sleep};
    ev.time = now();
    ev.seconds = seconds;
    state_->log.push_back(ev);
    state_->clock->advance(seconds);
}

std::vector<std::string> SimBus::logTexts() const {
    std::vector<std::string> out;
    out.reserve(state_->log.size());
    for (const auto &e : state_->log)
        out.push_back(e.text());
    return out;
}

// Matches by name, not by identity, so cables given the same name share one result. Entries
// without a cable, such as sleeps, are left out.
std::vector<BusEvent> SimBus::logOf(const std::shared_ptr<SimCable> &cable) const {
    std::vector<BusEvent> out;
    for (const auto &e : state_->log)
        if (!e.cable.empty() && e.cable == cable->name())
            out.push_back(e);
    return out;
}

void SimBus::clearLog() { state_->log.clear(); }

// Reaches the cables listed now; later ones take the flag from the shared state when they are
// adopted.
void SimBus::setRecordData(bool on) {
    state_->recordData = on;
    for (const auto &c : cables_)
        c->setRecordData(on);
}

std::string SimBus::errorsText() const {
    std::string s;
    for (const auto &c : cables_) {
        std::string e = c->errorsText();
        size_t pos = 0;
        // Prefixes each line with the cable's name. The cable ends every error with a newline, so
        // the search finds one on each pass and the loop moves on.
        while (pos < e.size()) {
            size_t nl = e.find('\n', pos);
            s += c->name() + ": " + e.substr(pos, nl - pos) + "\n";
            pos = nl + 1;
        }
    }
    return s;
}

// ---------------------------------------------------------------------------

ScopedSimBus::ScopedSimBus(std::shared_ptr<SimBus> bus, std::chrono::milliseconds readWait)
    : bus_(bus ? std::move(bus) : std::make_shared<SimBus>()) {
    // Each call hands back what was installed before, kept for the destructor. The two lambdas
    // hold their own reference to the bus, so it lives as long as the hooks do.
    previousBackend_ = ap::setUsbBackendForTesting(bus_);
    previousSleeper_ = util::setSleeperForTesting([b = bus_](double s) { b->sleep(s); });
    previousClock_ = util::setMonotonicForTesting([b = bus_] { return b->now(); });
    previousReadWait_ = ap::setReadWaitLimitForTesting(readWait);
}

// Restores in the reverse order of installation. Nested scopes must therefore end innermost first,
// or an outer one would put back hooks too early.
ScopedSimBus::~ScopedSimBus() {
    ap::setReadWaitLimitForTesting(previousReadWait_);
    util::setMonotonicForTesting(std::move(previousClock_));
    util::setSleeperForTesting(std::move(previousSleeper_));
    ap::setUsbBackendForTesting(std::move(previousBackend_));
}

}  // namespace sim
