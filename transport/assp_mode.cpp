/*
 * Queues command bytes for a USB cable, sends them, and turns the read-back bytes into numbers,
 * text or raw bytes. Opening a cable picks it from a fresh enumeration by index or location, then
 * sends the pin, divisor, drain and TAP reset steps through the same queue that later callers
 * fill. Every OUT transfer ends in writeAll, which carries on after a short write and books what
 * went in the clock account. Writes on the command stream and _read take their time limits from
 * that account, so a slow TCK with much queued gets a longer wait. The open cable, the queue, the
 * account and the divisor are shared state, and the account starts afresh whenever a cable is
 * opened, dropped or closed.
 */
#include "transport/assp_mode.h"

#include "common/console.h"
#include "common/errors.h"
#include "common/hex.h"
#include "common/sleeper.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace assp_mode {

using util::UsbError;

// ---------------------------------------------------------------------------
// Buffer

namespace detail {
void throwByteRange(long long) { throw util::ValueError("byte must be in range(0, 256)"); }
void throwUnknownValueType() { throw util::ValueError("Unknown value type"); }
}  // namespace detail

namespace {
const char HEX_LOWER[] = "0123456789abcdef";

// Swaps the nibbles, then the bit pairs in each nibble, then the neighbours in each pair. For
// example 0x01 becomes 0x10, then 0x40, then 0x80.
uint8_t bitReverse(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    return b;
}

// "01 02 FF"
std::string spaced(const Bytes &b) {
    std::string s;
    s.reserve(b.size() * 3);
    for (size_t i = 0; i < b.size(); ++i) {
        if (i)
            s += ' ';
        util::appendHexByte(s, b[i]);
    }
    return s;
}
}  // namespace

void Buffer::append(std::string_view text) {
    // Parse everything first so a bad piece appends nothing.
    Bytes parsed;
    parsed.reserve((text.size() + 1) / 2);
    // substr stops at the end of the text, so an odd length leaves a last piece of one digit, and
    // that digit becomes the low nibble of its byte.
    for (size_t i = 0; i < text.size(); i += 2) {
        std::string_view piece = text.substr(i, 2);
        int value = 0;
        for (char c : piece) {
            int d = util::hexDigit(c);
            if (d < 0)
                throw util::ValueError("invalid literal for int() with base 16: '" + std::string(piece) + "'");
            value = value * 16 + d;
        }
        parsed.push_back(static_cast<uint8_t>(value));
    }
    bytes_.insert(bytes_.end(), parsed.begin(), parsed.end());
}

std::vector<std::string> Buffer::hexed() const {
    std::vector<std::string> out;
    out.reserve(bytes_.size());
    for (uint8_t b : bytes_) {
        std::string pair;
        util::appendHexByte(pair, b);
        out.push_back(std::move(pair));
    }
    return out;
}

// ---------------------------------------------------------------------------
// UID commands

namespace {
Bytes withPreamble(const UidPreamble &p) { return Bytes(p.begin(), p.end()); }
}  // namespace

Bytes uidReadWord(uint8_t yaddr, uint8_t xaddr) {
    // The arguments come as y, x but the command carries x first, so the order of the two
    // push_backs must stay. With y 1 and the default row, the bytes after the preamble are 09 01.
    Bytes b = withPreamble(UID_READ_WORD_CMD.preamble);
    b.push_back(xaddr);
    b.push_back(yaddr);
    return b;
}

Bytes uidPrepareRow(uint8_t xaddr) {
    Bytes b = withPreamble(UID_PREPARE_ROW_CMD.preamble);
    b.push_back(xaddr);
    return b;
}

Bytes uidWriteWord(uint8_t yaddr, const std::array<uint8_t, 4> &word, uint8_t xaddr) {
    Bytes b = withPreamble(UID_WRITE_WORD_CMD.preamble);
    b.push_back(xaddr);
    b.push_back(yaddr);
    b.insert(b.end(), word.begin(), word.end());
    return b;
}

Bytes defaultUid() {
    static const char ALPHABET[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string pool(ALPHABET, 36);
    Bytes uid{'U'};
    auto *rng = QRandomGenerator::global();
    // Each drawn character is erased from the pool, which is what keeps the seven distinct.
    // bounded() excludes its upper limit, so the index is valid for the pool as it shrinks from 36
    // to 30 characters.
    for (int k = 0; k < 7; ++k) {
        auto i = rng->bounded(static_cast<quint32>(pool.size()));
        uid.push_back(static_cast<uint8_t>(pool[i]));
        pool.erase(pool.begin() + i);
    }
    return uid;
}

// ---------------------------------------------------------------------------
// Locations

std::string locationDigits(int bus, const std::vector<int> &portNumbers) {
    std::string s = std::to_string(bus);
    for (int p : portNumbers)
        s += std::to_string(p);
    return s;
}

std::string locationDigits(const UsbDevice &device) { return locationDigits(device.bus, device.port_numbers); }

// The decimal digits are read as if they were hexadecimal: bus 1 at ports 2 and 3 gives "123",
// which matches location 0x123 and not 123. A location whose hex form has a letter, such as 0x1A,
// matches no device.
bool locationMatches(const UsbDevice &device, uint64_t location) {
    // Compared as numbers without converting the digits, which may not fit
    // 64 bits: strip leading zeros and compare with the location in hex.
    std::string digits = locationDigits(device);
    // A negative bus or port number would put a minus sign among the digits; such a device matches
    // no location.
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    size_t nz = digits.find_first_not_of('0');
    digits = nz == std::string::npos ? "0" : digits.substr(nz);
    char buf[24];
    // The format must stay upper case without padding or prefix, because the result is compared as
    // text with digits stripped of leading zeros. A 64-bit value needs at most 16 digits, so a
    // longer digit string simply compares unequal.
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(location));
    return digits == buf;
}

// ---------------------------------------------------------------------------
// ReadResult

ReadResult ReadResult::integer(Bytes magnitudeBigEndian) {
    ReadResult r;
    r.kind_ = Kind::Integer;
    r.data_ = std::move(magnitudeBigEndian);
    return r;
}

ReadResult ReadResult::text(std::string s) {
    ReadResult r;
    r.kind_ = Kind::Text;
    r.text_ = std::move(s);
    return r;
}

ReadResult ReadResult::bytes(Bytes b) {
    ReadResult r;
    r.kind_ = Kind::Bytes;
    r.data_ = std::move(b);
    return r;
}

// Leading zero bytes are allowed at any length; only a nonzero byte above the lowest eight is
// refused. Nine bytes 00 .. 00 05 give 5, and an empty magnitude gives 0.
uint64_t ReadResult::value() const {
    if (kind_ != Kind::Integer)
        throw util::ValueError("read result is not an integer");
    uint64_t v = 0;
    size_t n = data_.size();
    for (size_t i = 0; i < n; ++i) {
        if (n - i > 8 && data_[i] != 0)
            throw util::ValueError("read result does not fit 64 bits");
        v = (v << 8) | data_[i];
    }
    return v;
}

uint64_t ReadResult::bits(size_t shift, unsigned count) const {
    if (kind_ != Kind::Integer)
        throw util::ValueError("read result is not an integer");
    if (count > 64)
        throw util::ValueError("at most 64 bits at once");
    uint64_t v = 0;
    const size_t total = data_.size() * 8;
    // Walks from the highest wanted bit down and pushes each into v from the right. With data 12
    // 34, shift 4 and count 8, it reads bits 11 to 4 and gives 0x23. Bits beyond the data read as
    // 0, as they would for a number with leading zeros.
    for (unsigned k = count; k-- > 0;) {
        size_t bit = shift + k;  // bit index from the least significant end
        bool set = false;
        if (bit < total) {
            uint8_t byte = data_[data_.size() - 1 - bit / 8];
            set = (byte >> (bit % 8)) & 1;
        }
        v = (v << 1) | (set ? 1 : 0);
    }
    return v;
}

std::string ReadResult::hex() const {
    std::string s;
    s.reserve(data_.size() * 2);
    for (uint8_t b : data_)
        util::appendHexByte(s, b);
    return s;
}

// ---------------------------------------------------------------------------
// _read bound

namespace {
// One value for the whole process: every LibUSB object reads it anew at the start of each _read
// and writeAll, so a change takes effect from the next call.
std::chrono::milliseconds g_readWait{DEFAULT_USB_TIMEOUT_MS};
}

std::chrono::milliseconds readWaitLimit() { return g_readWait; }

// Returns the previous limit so that a test can put it back afterwards.
std::chrono::milliseconds setReadWaitLimitForTesting(std::chrono::milliseconds limit) {
    auto old = g_readWait;
    g_readWait = limit;
    return old;
}

namespace {
double seconds(std::chrono::milliseconds ms) { return static_cast<double>(ms.count()) / 1000.0; }

// Less owed than this is not named in an error: it does not show at 0.1 s.
constexpr double OWED_WORTH_NAMING = 0.05;

// "5.0 s: 2.0 s, plus 3.0 s of clocks queued ahead", or "2.0 s" when
// nothing worth naming was owed.
std::string boundText(double base, double owed) {
    char buf[96];
    if (owed < OWED_WORTH_NAMING)
        std::snprintf(buf, sizeof buf, "%.1f s", base + owed);
    else
        std::snprintf(buf, sizeof buf, "%.1f s: %.1f s, plus %.1f s of clocks queued ahead", base + owed, base, owed);
    return buf;
}

// A transfer's time-out in whole milliseconds, at least 1 (0 means "none").
unsigned timeoutMsFor(uint64_t baseMs, uint64_t owedTicks) {
    constexpr uint64_t TICKS_PER_MS = TCK_BASE_HZ / 1000;
    // Rounds the owed ticks up, so the time-out is never shorter than the clocks need. At 60 MHz a
    // millisecond is 60000 ticks, so a base of 2000 ms with 60001 owed ticks gives 2002 ms.
    const uint64_t ms = baseMs + (owedTicks + TICKS_PER_MS - 1) / TICKS_PER_MS;
    return static_cast<unsigned>(std::clamp<uint64_t>(ms, 1, std::numeric_limits<unsigned>::max()));
}
unsigned timeoutMsFor(double s) {
    const double ms = std::ceil(s * 1000.0);
    // Written as a negated comparison so that NaN also lands here. A deadline already passed gives
    // a negative number of seconds and so a time-out of 1 ms, not an unlimited one.
    if (!(ms >= 1))
        return 1;
    if (ms >= static_cast<double>(std::numeric_limits<unsigned>::max()))
        return std::numeric_limits<unsigned>::max();
    return static_cast<unsigned>(ms);
}
}  // namespace

// ---------------------------------------------------------------------------
// LibUSB

LibUSB::LibUSB() : QObject(nullptr) {}

double LibUSB::cableTimeOwed() const { return account_.owedSeconds(util::monotonicSeconds()); }

LibUSB::~LibUSB() = default;

UsbDevice &LibUSB::openCable() {
    if (!_usb)
        throw util::IOError("USB Not Opened");
    return *_usb;
}

std::vector<UsbDevicePtr> LibUSB::listDevices() {
    std::vector<UsbDevicePtr> cables;
    for (auto &d : usbBackend().enumerate())
        if (d && d->idVendor == CABLE_VENDOR_ID && d->idProduct == CABLE_PRODUCT_ID)
            cables.push_back(d);
    return cables;
}

// The member is emptied before the release, so the object holds no cable even when releasing
// throws. That error is swallowed because the callers go on to look for another cable.
void LibUSB::dropCable() {
    account_ = {};
    // Dropped without the reset of closing, but its handle is given back.
    if (auto old = std::exchange(_usb, nullptr)) {
        try {
            old->release();
        } catch (const std::exception &) {
        }
    }
}

UsbDevicePtr LibUSB::open_device(int channel, std::optional<int64_t> location) {
    dropCable();
    _usb_devices = listDevices();
    // Location 0 counts as no location and falls back to the channel. A negative location still
    // selects by location, but then matches nothing, so no cable is opened by accident through its
    // channel.
    const bool byLocation = location.has_value() && *location != 0;
    UsbDevicePtr chosen;
    for (size_t i = 0; i < _usb_devices.size(); ++i) {
        const auto &d = _usb_devices[i];
        bool match = byLocation ? (*location > 0 && locationMatches(*d, static_cast<uint64_t>(*location)))
                                : (channel >= 0 && i == static_cast<size_t>(channel));
        if (match) {
            chosen = d;
            break;
        }
    }
    return openChosen(chosen);
}

UsbDevicePtr LibUSB::open_device(int, std::string_view) {
    dropCable();
    _usb_devices = listDevices();
    return nullptr;
}

UsbDevicePtr LibUSB::open_device(int channel, const char *location) {
    // A null text is no location at all.
    if (!location)
        return open_device(channel);
    return open_device(channel, std::string_view(location));
}

// The order matters: _usb must be set first because the steps below all write through it, and the
// divisor is set before the TAP reset so that its clocks run at a known rate. Each step empties
// the queue in a transfer of its own.
UsbDevicePtr LibUSB::openChosen(UsbDevicePtr device) {
    if (!device)
        return nullptr;
    _usb = device;
    account_ = {};
    set_IO_as_mpsse();
    set_frequency(45);
    clearUSBBuffer();
    account_ = {};  // whatever the drain found was not this session's
    send_buffer.append(TAP_RESET_SEQ);
    _write();
    return device;
}

void LibUSB::closeDevice() { close_device(); }

void LibUSB::close_device() {
    // Taking the cable out of the member first means the object counts as closed however the reset
    // ends, and a second call does nothing.
    auto dev = std::exchange(_usb, nullptr);
    if (!dev)
        return;
    account_ = {};
    try {
        dev->reset();
    } catch (const UsbError &e) {
        // A cable that re-enumerates during the reset is closed all the same.
        if (e.kind == UsbError::Kind::NotFound)
            return;
        try {
            dev->release();
        } catch (const std::exception &) {
        }
        // The inner handler has finished by now, so this rethrows the error of the reset and not
        // one from the release.
        throw;
    }
}

void LibUSB::set_frequency(int value) {
    if (value < 0 || value > 255)
        detail::throwByteRange(value);
    if (value == 0)
        throw util::ValueError("TCK divisor 0 gives no clock (TCK = 60 MHz / divisor): it must be 1 to 255");
    send_buffer.append({SET_TCK_DIVISOR_CMD, value});
    // divisor_ and period change only after this returns. If the write fails, both still describe
    // the clock set earlier, and the clocks written afterwards are counted at that rate.
    _write();
    divisor_ = static_cast<unsigned>(value);
    // Rounded down: a wait turned into N // period clocks then lasts at
    // least its clocks times period on the wire (45 gives exactly 750).
    period = static_cast<int>(uint64_t{1000000000} * static_cast<unsigned>(value) / TCK_BASE_HZ);
}

void LibUSB::set_IO_as_mpsse() {
    send_buffer.append({SET_IO_PINS_CMD, 0x07, 0x00});
    _write();
}

// A reply shorter than four bytes is taken as it is, with the absent high bytes as 0, and an empty
// one means nothing is waiting. Bytes 10 01 00 00 give 272.
uint32_t LibUSB::readCount() {
    Bytes b = openCable().read(static_cast<uint8_t>(endpoint_in_of_bufsize), 4);
    uint32_t n = 0;
    for (size_t i = 0; i < b.size() && i < 4; ++i)
        n |= static_cast<uint32_t>(b[i]) << (8 * i);
    return n;
}

void LibUSB::clearUSBBuffer() {
    try {
        send_buffer.append(SEND_READ_DATA_CMD);
        _write();
        const uint32_t count = readCount();
        if (count == 0)
            return;
        // A count the cable cannot really hold (garbage, a desynchronised
        // stream) must not make us allocate or wait for it all.
        const size_t want = std::min<size_t>(count, CLEAR_DRAIN_LIMIT);
        Bytes drained;
        while (drained.size() < want) {
            // _usb is used directly here because readCount above has already gone through
            // openCable. An empty chunk ends the drain, so a count larger than what is really
            // there does not loop forever.
            Bytes chunk = _usb->read(static_cast<uint8_t>(endpoint_in), std::min(CLEAR_DRAIN_CHUNK, want - drained.size()));
            if (chunk.empty())
                break;
            drained.insert(drained.end(), chunk.begin(), chunk.end());
            // Credited chunk by chunk, so bytes already drained stay booked if a later read
            // throws.
            account_.read(chunk.size());
        }
        util::console("_x: " + spaced(drained));
    } catch (const std::exception &) {
        // Draining is best effort: a stale byte left behind is caught by the
        // next drain.
    }
}

// Callers may rely on a normal return meaning that all of the data went. Empty data still makes
// one zero-length transfer and then returns.
void LibUSB::writeAll(uint8_t endpoint, const Bytes &data, std::optional<unsigned> timeoutMs, size_t *sent) {
    UsbDevice &dev = openCable();
    const bool stream = endpoint == static_cast<uint8_t>(endpoint_out);
    const auto baseMs = readWaitLimit();
    // On the stream, the bound counts this data's clocks as if all of it
    // goes (they are ahead of its last byte); the account takes only what
    // went, each part at the moment the write began.
    double moment = 0;
    StreamTally whole;
    uint64_t owedTicks = 0;
    if (stream) {
        moment = util::monotonicSeconds();
        // The new data is added to a copy of the running tally, so nothing is booked in the
        // account until a transfer has returned.
        whole = account_.written();
        whole.add(data);
        owedTicks = account_.owedTicks(moment) + account_.ticksOf(whole, divisor_);
    }
    const double owed = static_cast<double>(owedTicks) / ClockAccount::TICKS_PER_SECOND;
    // A lambda, so that the text is only built when an error needs it.
    auto bound = [&] { return boundText(seconds(baseMs), owed); };
    // The first transfer has the whole bound as its time-out; the rest of a
    // short write has what is left of it, from when the first returned (a
    // transfer that goes whole, the usual case, reads no clock).
    double deadline = 0;
    size_t went = 0;
    if (sent)
        *sent = 0;
    auto cut = [&](UsbError::Kind kind, const std::string &why) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "write to endpoint 0x%02X: %zu of %zu bytes went", endpoint, went, data.size());
        return UsbError(kind, buf + why);
    };
    Bytes rest;
    for (;;) {
        // The first pass sends the caller's bytes without copying; only a short write pays for a
        // copy of the remainder. If 60 of 100 bytes went, rest holds the last 40.
        if (went > 0)
            rest.assign(data.begin() + static_cast<std::ptrdiff_t>(went), data.end());
        const Bytes &chunk = went > 0 ? rest : data;
        // On the command stream the caller's timeoutMs is replaced by the computed one; on other
        // endpoints it goes unchanged to each transfer.
        std::optional<unsigned> timeout = timeoutMs;
        if (stream)
            timeout = went > 0 ? timeoutMsFor(deadline - util::monotonicSeconds())
                               : timeoutMsFor(static_cast<uint64_t>(std::max<int64_t>(baseMs.count(), 0)), owedTicks);
        size_t n = 0;
        try {
            // Capped at the chunk's length so that went can never pass data.size(), which the end
            // test and the iterator arithmetic above depend on.
            n = std::min(dev.write(endpoint, chunk, timeout), chunk.size());
        } catch (const UsbError &e) {
            // Once bytes have gone, the error must say how many, since sending everything again
            // would repeat commands. It keeps the original kind so that callers can still tell a
            // time-out from a vanished cable.
            if (went > 0)
                throw cut(e.kind, std::string("; then ") + e.what());
            if (e.kind == UsbError::Kind::Timeout && owed >= OWED_WORTH_NAMING)
                throw UsbError(e.kind, std::string(e.what()) + " (" + bound() + ")");
            throw;
        }
        if (stream) {
            // When all went at once, the tally made for the bound is already the right one.
            // Otherwise a tally of just the n accepted bytes is booked, so clocks of commands that
            // never reached the cable are not counted as owed.
            if (went == 0 && n == chunk.size()) {
                account_.wrote(whole, divisor_, moment);
            } else {
                StreamTally part = account_.written();
                part.add(chunk.data(), n);
                account_.wrote(part, divisor_, moment);
            }
        }
        // Reached with went still 0 only on the first transfer, so the deadline is set once and
        // later short writes do not extend it.
        if (went == 0 && n < chunk.size())
            deadline = util::monotonicSeconds() + seconds(baseMs) + owed;
        went += n;
        // Updated before the throws below, because _write uses this count to trim its queue after
        // a failure.
        if (sent)
            *sent = went;
        if (went == data.size())
            return;
        // The cable took part of it: the rest follows, as long as it moves.
        if (n == 0)
            throw cut(UsbError::Kind::Io, went > 0 ? "; the cable took none of the rest" : "; the cable took none");
        if (util::monotonicSeconds() >= deadline)
            throw cut(UsbError::Kind::Timeout, " in " + bound());
    }
}

// The queue is emptied only after everything went. An empty queue still results in a transfer, and
// a failure before any byte went leaves the queue as it was.
void LibUSB::_write() {
    size_t sent = 0;
    try {
        writeAll(static_cast<uint8_t>(endpoint_out), send_buffer.bytes(), std::nullopt, &sent);
    } catch (...) {
        // What went is at the cable; the rest stays queued for the next _write.
        if (sent > 0) {
            // Copied out first because clearing the queue would destroy the source. With 10 bytes
            // queued and 4 gone, the next _write begins with the fifth.
            Bytes rest(send_buffer.begin() + static_cast<std::ptrdiff_t>(sent), send_buffer.end());
            send_buffer.clear();
            send_buffer.extend(rest.data(), rest.size());
        }
        throw;
    }
    send_buffer.clear();
}

ReadResult LibUSB::_read(size_t size, int mode, bool reverse) {
    UsbDevice &dev = openCable();
    const double base = seconds(readWaitLimit());
    const double now = util::monotonicSeconds();
    const double owed = account_.owedSeconds(now);
    // Fixed once for both phases: the count and the data share this one deadline, and reading
    // bytes does not move it.
    const double deadline = now + base + owed;
    auto waited = [&](const char *what, size_t have) {
        return UsbError(UsbError::Kind::Timeout, "_read: waited " + boundText(base, owed) + (owed >= OWED_WORTH_NAMING ? ", " : " ") +
                                                     "for " + what + " of " + std::to_string(size) +
                                                     " read-back bytes, the cable holds " + std::to_string(have));
    };

    // The count first: back to back, no pause, until enough bytes wait.
    for (;;) {
        uint32_t count = readCount();
        // The count is compared before the clock is checked, so even a bound of zero asks the
        // cable once and succeeds if enough is already waiting. A count above size is fine; the
        // surplus stays in the cable.
        if (count >= size)
            break;
        if (util::monotonicSeconds() >= deadline)
            throw waited("the count", count);
    }

    Bytes data;
    data.reserve(size);
    while (data.size() < size) {
        // Asks only for what is still lacking, so bytes beyond size are left for the next read. An
        // empty chunk is not an error; the loop tries again until the deadline.
        Bytes chunk = dev.read(static_cast<uint8_t>(endpoint_in), size - data.size());
        data.insert(data.end(), chunk.begin(), chunk.end());
        account_.read(chunk.size());
        if (data.size() < size && util::monotonicSeconds() >= deadline)
            throw waited("the data", data.size());
    }
    // With reverse on, the default, the first byte read becomes the least significant in mode 1:
    // 12 34 from the cable gives 0x3412. This also turns the order round for the text and byte
    // results.
    if (reverse)
        std::reverse(data.begin(), data.end());

    switch (mode) {
    case 1:
        return ReadResult::integer(std::move(data));
    case 2:
        // Undoes the reversal above when reverse is on, so 12 34 from the cable gives 0x1234.
        std::reverse(data.begin(), data.end());
        return ReadResult::integer(std::move(data));
    case 3: {
        std::string s;
        s.reserve(data.size() * 2);
        for (uint8_t b : data) {
            s += HEX_LOWER[b >> 4];
            s += HEX_LOWER[b & 15];
        }
        return ReadResult::text(std::move(s));
    }
    case 4: {
        // The mode-1 integer with its bits reversed over size*8 bits.
        std::reverse(data.begin(), data.end());
        for (auto &b : data)
            b = bitReverse(b);
        return ReadResult::integer(std::move(data));
    }
    default:
        return ReadResult::bytes(std::move(data));
    }
}

std::string LibUSB::getUid() {
    UsbDevice &dev = openCable();
    std::string uid;
    for (uint8_t y : {uint8_t{0x00}, uint8_t{0x01}}) {
        // The reply comes on the endpoint that readCount also uses by default, so each word must
        // be read before anything else asks for a count. A short reply is not padded: the returned
        // text is then shorter than eight characters.
        writeAll(EP_UID_OUT, uidReadWord(y), 1000);
        Bytes word = dev.read(EP_COUNT_IN, 4);
        uid.append(word.begin(), word.end());
    }
    return uid;
}

void LibUSB::setUid(std::optional<Bytes> uid) {
    const bool given = uid.has_value() && !uid->empty();
    // Each word command carries 4 data bytes: a UID of another length would
    // make a malformed command, so it is refused before anything is sent.
    if (given && uid->size() != UID_LENGTH)
        throw util::ValueError("UID must be 8 bytes, got " + std::to_string(uid->size()));
    // Called only for its check: with no cable open it throws before a default UID is drawn or
    // printed.
    openCable();

    writeAll(EP_UID_OUT, uidPrepareRow());
    util::sleepSeconds(0.1);

    Bytes u;
    if (given) {
        u = *uid;
    } else {
        u = defaultUid();
        // A generated UID is printed because the function returns nothing, so the caller would
        // otherwise have to read it back with getUid.
        util::console("b'" + std::string(u.begin(), u.end()) + "'");
    }
    // The row is prepared once, then both words are written, bytes 0 to 3 as word 0 and 4 to 7 as
    // word 1. The fixed indices hold because a given UID was checked for length and a default one
    // is always 8 bytes.
    writeAll(EP_UID_OUT, uidWriteWord(0x00, {u[0], u[1], u[2], u[3]}));
    util::sleepSeconds(0.1);
    writeAll(EP_UID_OUT, uidWriteWord(0x01, {u[4], u[5], u[6], u[7]}));
}

}  // namespace assp_mode
