#pragma once
// The cable transport: the send queue, the TAP state numbers, the cable's
// command set, the UID commands and the transport object LibUSB.
#include "transport/clock_account.h"
#include "transport/usb_backend.h"

#include <QObject>
#include <QVariant>

#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace assp_mode {

// ---------------------------------------------------------------------------
// Buffer: the queue of command bytes waiting for the next _write.

class Buffer;

namespace detail {
template <typename T>
concept ByteInteger = std::integral<std::remove_cvref_t<T>> && !std::same_as<std::remove_cvref_t<T>, char>;

template <typename T>
concept CharText = std::convertible_to<const T &, std::string_view>;

// A list of integer items (not text).
template <typename T>
concept IntegerList = std::ranges::input_range<const T &> && !CharText<T> &&
                      std::integral<std::remove_cvref_t<std::ranges::range_value_t<const T &>>> &&
                      !std::same_as<std::remove_cvref_t<std::ranges::range_value_t<const T &>>, char>;

[[noreturn]] void throwByteRange(long long value);
[[noreturn]] void throwUnknownValueType();

template <typename V>
constexpr bool inByteRange(V v) {
    if constexpr (std::is_same_v<V, bool>) {
        return true;
    } else {
        if constexpr (std::is_signed_v<V>) {
            if (v < 0)
                return false;
        }
        if constexpr (sizeof(V) > 1)
            return static_cast<unsigned long long>(v) <= 255;
        return true;
    }
}
}  // namespace detail

class Buffer {
public:
    Buffer() = default;

    // An integer: one byte (0 to 255, else util::ValueError).
    template <detail::ByteInteger T>
    void append(T value) {
        if (!detail::inByteRange(value))
            detail::throwByteRange(static_cast<long long>(value));
        bytes_.push_back(static_cast<uint8_t>(value));
    }
    // A text of hexadecimal digit pairs, either case; an odd last digit is a
    // byte of its own ("ABC" gives AB 0C).
    void append(std::string_view hexText);
    void append(const std::string &hexText) { append(std::string_view(hexText)); }
    void append(const char *hexText) {
        if (!hexText)  // a null pointer is "none", not a text
            detail::throwUnknownValueType();
        append(std::string_view(hexText));
    }
    void append(std::nullptr_t) { detail::throwUnknownValueType(); }
    // A list of byte values, appended in order.
    void append(std::initializer_list<int> list) { extend(list); }
    template <detail::IntegerList L>
    void append(const L &list) { extend(list); }
    // Anything else: "Unknown value type", nothing appended.
    template <typename T>
        requires(!detail::ByteInteger<T> && !detail::CharText<T> && !detail::IntegerList<T>)
    void append(const T &) { detail::throwUnknownValueType(); }

    // Appends every value of a list; checks them all first, so a value out
    // of range appends nothing.
    void extend(std::initializer_list<int> list) { extendRange(list); }
    template <detail::IntegerList L>
    void extend(const L &list) { extendRange(list); }
    // Fast path for byte data.
    void extend(const uint8_t *data, size_t n) { bytes_.insert(bytes_.end(), data, data + n); }

    // One two-digit upper-case hexadecimal text per byte.
    std::vector<std::string> hexed() const;

    void clear() { bytes_.clear(); }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    uint8_t operator[](size_t i) const { return bytes_[i]; }
    const Bytes &bytes() const { return bytes_; }
    auto begin() const { return bytes_.begin(); }
    auto end() const { return bytes_.end(); }
    void reserve(size_t n) { bytes_.reserve(n); }
    bool operator==(const Bytes &other) const { return bytes_ == other; }

private:
    template <typename R>
    void extendRange(const R &list) {
        for (const auto &v : list) {
            if (!detail::inByteRange(v))
                detail::throwByteRange(static_cast<long long>(v));
        }
        for (const auto &v : list)
            bytes_.push_back(static_cast<uint8_t>(v));
    }

    Bytes bytes_;
};

// ---------------------------------------------------------------------------
// TAP state numbers (IEEE 1149.1 controller states), never instantiated.

struct TAP {
    TAP() = delete;
    static constexpr int UNKNOWN_STATE = -1;
    static constexpr int RESET = 0;
    static constexpr int IDLE = 1;
    static constexpr int DRSELECT = 2;
    static constexpr int DRCAPTURE = 3;
    static constexpr int DRSHIFT = 4;
    static constexpr int DREXIT1 = 5;
    static constexpr int DRPAUSE = 6;
    static constexpr int DREXIT2 = 7;
    static constexpr int DRUPDATE = 8;
    static constexpr int IRSELECT = 9;
    static constexpr int IRCAPTURE = 10;
    static constexpr int IRSHIFT = 11;
    static constexpr int IREXIT1 = 12;
    static constexpr int IRPAUSE = 13;
    static constexpr int IREXIT2 = 14;
    static constexpr int IRUPDATE = 15;
    static constexpr int RUN_TEST_IDLE_STATE_0_LOOP = 16;
    static constexpr int RUN_TEST_IDLE_STATE_SELF = 17;

    // The sixteen real states in number order: a name's position is its number.
    static constexpr std::array<std::string_view, 16> states = {
        "RESET",   "IDLE",     "DRSELECT", "DRCAPTURE", "DRSHIFT", "DREXIT1", "DRPAUSE", "DREXIT2",
        "DRUPDATE", "IRSELECT", "IRCAPTURE", "IRSHIFT", "IREXIT1", "IRPAUSE", "IREXIT2", "IRUPDATE"};
};

// ---------------------------------------------------------------------------
// The cable's command stream on OUT endpoint 0x02. Counts are sent minus one.

inline constexpr uint8_t SET_IO_PINS_CMD = 0x20;                 // 07, levels (bit 1: slave-SPI CS)
inline constexpr uint8_t CLOCK_TMS_CMD = 0x5B;                   // n-1 (0..6), B
inline constexpr uint8_t CLOCK_TMS_READ_CMD = 0x5C;
inline constexpr uint8_t SHIFT_BITS_LSB_CMD = 0x6B;              // n-1 (0..7), B
inline constexpr uint8_t SHIFT_BITS_LSB_READ_CMD = 0x6C;
inline constexpr uint8_t SHIFT_BITS_MSB_CMD = 0x6D;              // n-1 (0..7), B
inline constexpr uint8_t SHIFT_BITS_MSB_READ_CMD = 0x6E;
inline constexpr uint8_t SHIFT_BYTES_LSB_CMD = 0x7B;             // n-1 (0..255), n bytes
inline constexpr uint8_t SHIFT_BYTES_LSB_READ_CMD = 0x7C;
inline constexpr uint8_t SHIFT_BYTES_MSB_CMD = 0x7D;             // n-1 (0..255), n bytes
inline constexpr uint8_t SHIFT_BYTES_MSB_READ_CMD = 0x7E;
inline constexpr uint8_t SHIFT_BYTES_MSB_READ_LEN16_CMD = 0x31;  // n-1 low, high, n bytes
inline constexpr uint8_t SEND_READ_DATA_CMD = 0x8B;
inline constexpr uint8_t CLOCK_TCK_CMD = 0x9B;                   // L, H: (H*256+L)+1 clocks
inline constexpr uint8_t SET_TCK_DIVISOR_CMD = 0xAB;             // D: TCK = 60 MHz / D
inline constexpr uint8_t EF_ROW_PREFIX_CMD = 0xBB;               // F0 00 00, alone in its transfer

// What each command asks of the cable: its length up to any data bytes, how
// its TCK clocks follow from its operands, and whether it captures TDO.
struct CommandShape {
    enum class Clocks : uint8_t {
        None,
        Bits,     // operand 1 + 1: TMS clocks, bit shifts
        Bytes,    // 8 x (operand 1 + 1), that many data bytes follow
        Bytes16,  // 8 x (operands 1, 2 low first + 1), that many data bytes follow
        Run,      // operands 1, 2 low first + 1
    };
    uint8_t head = 1;  // opcode and operands
    Clocks clocks = Clocks::None;
    bool captures = false;
};

namespace detail {
struct CommandRow {
    uint8_t opcode;
    CommandShape shape;
};
using C = CommandShape::Clocks;
inline constexpr CommandRow COMMAND_ROWS[] = {
    {SET_IO_PINS_CMD, {3, C::None, false}},
    {CLOCK_TMS_CMD, {3, C::Bits, false}},
    {CLOCK_TMS_READ_CMD, {3, C::Bits, true}},
    {SHIFT_BITS_LSB_CMD, {3, C::Bits, false}},
    {SHIFT_BITS_LSB_READ_CMD, {3, C::Bits, true}},
    {SHIFT_BITS_MSB_CMD, {3, C::Bits, false}},
    {SHIFT_BITS_MSB_READ_CMD, {3, C::Bits, true}},
    {SHIFT_BYTES_LSB_CMD, {2, C::Bytes, false}},
    {SHIFT_BYTES_LSB_READ_CMD, {2, C::Bytes, true}},
    {SHIFT_BYTES_MSB_CMD, {2, C::Bytes, false}},
    {SHIFT_BYTES_MSB_READ_CMD, {2, C::Bytes, true}},
    {SHIFT_BYTES_MSB_READ_LEN16_CMD, {3, C::Bytes16, true}},
    {SEND_READ_DATA_CMD, {1, C::None, false}},
    {CLOCK_TCK_CMD, {3, C::Run, false}},
    {SET_TCK_DIVISOR_CMD, {2, C::None, false}},
    {EF_ROW_PREFIX_CMD, {4, C::None, false}},
};
}  // namespace detail

// The command set by opcode; a byte that is no command counts as one byte
// without clocks.
inline constexpr std::array<CommandShape, 256> COMMAND_SET = [] {
    std::array<CommandShape, 256> t{};
    for (const auto &row : detail::COMMAND_ROWS)
        t[row.opcode] = row.shape;
    return t;
}();

// Seven clocks of TMS 1 (Test-Logic-Reset from anywhere), one of TMS 0 (Run-Test/Idle).
inline constexpr std::array<uint8_t, 6> TAP_RESET_SEQ = {0x5B, 0x06, 0x7F, 0x5B, 0x00, 0x00};
inline constexpr std::array<uint8_t, 4> EF_ROW_PREFIX_SEQ = {EF_ROW_PREFIX_CMD, 0xF0, 0x00, 0x00};

// Endpoints of the cable.
inline constexpr uint8_t EP_COMMAND_OUT = 0x02;
inline constexpr uint8_t EP_UID_OUT = 0x03;
inline constexpr uint8_t EP_DATA_IN = 0x81;
inline constexpr uint8_t EP_COUNT_IN = 0x83;

// USB identity of the cable.
inline constexpr uint16_t CABLE_VENDOR_ID = 0x33AA;
inline constexpr uint16_t CABLE_PRODUCT_ID = 0x0120;

// ---------------------------------------------------------------------------
// UID commands on OUT endpoint 0x03. Each opens with a 4-byte preamble naming
// the operation. The three preamble values are this build's own; the cable
// model in sim/ uses these same constants.

using UidPreamble = std::array<uint8_t, 4>;
struct UidPreambles {
    UidPreamble read;
    UidPreamble prepare;
    UidPreamble write;
};
inline constexpr UidPreambles UID_PREAMBLE = {
    {0xA5, 0x5A, 0x52, 0x44},  // read a word
    {0xA5, 0x5A, 0x50, 0x52},  // prepare the row
    {0xA5, 0x5A, 0x57, 0x52},  // write a word
};

// One UID command kind: its preamble and its whole length in bytes.
struct UidCommand {
    UidPreamble preamble;
    size_t length;
};
inline constexpr UidCommand UID_READ_WORD_CMD = {UID_PREAMBLE.read, 6};        // preamble, x, y
inline constexpr UidCommand UID_PREPARE_ROW_CMD = {UID_PREAMBLE.prepare, 5};   // preamble, x
inline constexpr UidCommand UID_WRITE_WORD_CMD = {UID_PREAMBLE.write, 10};     // preamble, x, y, 4 data

inline constexpr uint8_t UID_XADDR = 0x09;  // the row holding the UID
inline constexpr uint8_t UID_WORDS = 8;     // words 0x00..0x07 in the row; the UID uses 0 and 1
inline constexpr size_t UID_LENGTH = 8;

// The bytes of each UID command.
Bytes uidReadWord(uint8_t yaddr, uint8_t xaddr = UID_XADDR);
Bytes uidPrepareRow(uint8_t xaddr = UID_XADDR);
Bytes uidWriteWord(uint8_t yaddr, const std::array<uint8_t, 4> &word, uint8_t xaddr = UID_XADDR);

// A fresh default UID: "U" and seven distinct characters of 0-9 and A-Z.
Bytes defaultUid();

// ---------------------------------------------------------------------------
// Helpers shared with the editor.

// The location digits of a cable: the decimal digits of the bus number and
// of each port number, in order, without separators ("123" for bus 1 at
// ports 2, 3). Read as a hexadecimal number they give the location number.
std::string locationDigits(int bus, const std::vector<int> &portNumbers);
std::string locationDigits(const UsbDevice &device);

// Whether a device's location number equals `location` (compared as numbers).
bool locationMatches(const UsbDevice &device, uint64_t location);

// ---------------------------------------------------------------------------
// The result of _read, by mode.

class ReadResult {
public:
    enum class Kind { Integer, Text, Bytes };

    // Integer results (modes 1, 2, 4): `magnitude` is the number's bytes,
    // most significant first, one per byte read.
    static ReadResult integer(Bytes magnitudeBigEndian);
    static ReadResult text(std::string s);
    static ReadResult bytes(Bytes b);

    Kind kind() const { return kind_; }
    bool isInteger() const { return kind_ == Kind::Integer; }

    // Integer: the magnitude bytes, most significant first. Bytes: the bytes.
    const Bytes &data() const { return data_; }
    // Text result (mode 3).
    const std::string &str() const { return text_; }

    // The integer as a number; util::ValueError when it does not fit 64 bits
    // or the result is not an integer.
    uint64_t value() const;
    // (integer >> shift) & (2^count - 1), count at most 64: exact at any size.
    uint64_t bits(size_t shift, unsigned count) const;
    // The integer in upper-case hexadecimal digits, two per byte read.
    std::string hex() const;

    bool operator==(const ReadResult &) const = default;

private:
    Kind kind_ = Kind::Bytes;
    Bytes data_;
    std::string text_;
};

// The base bound on the transport's waits for the cable (default 2 s): _read's
// wait for the waiting count, and each write of the command stream. Every
// such wait adds the TCK time the cable is still owed (see LibUSB), measured
// on util::monotonicSeconds(). Tests with a simulated cable shorten it.
std::chrono::milliseconds readWaitLimit();
std::chrono::milliseconds setReadWaitLimitForTesting(std::chrono::milliseconds limit);

// clearUSBBuffer drains at most this many stale bytes, in chunks of
// CLEAR_DRAIN_CHUNK.
inline constexpr size_t CLEAR_DRAIN_CHUNK = 4096;
inline constexpr size_t CLEAR_DRAIN_LIMIT = 1 << 20;

// ---------------------------------------------------------------------------
// The transport object. Owns its queue and at most one open cable.

class LibUSB : public QObject {
    Q_OBJECT
public:
    LibUSB();
    ~LibUSB() override;

    // Every cable (vendor 0x33AA, product 0x0120) on the bus, in enumeration order.
    std::vector<UsbDevicePtr> listDevices();

    // Opens the cable at `channel` in a fresh enumeration, or, when a
    // location number other than 0 is given, the first cable with that
    // location. Sends pins, divisor, drain and TAP reset, each in its own
    // transfer. Returns the cable, or nullptr when none matches.
    UsbDevicePtr open_device(int channel = 0, std::optional<int64_t> location = std::nullopt);
    // A location given as text never equals a cable's number: drops the open
    // cable, enumerates, and returns nullptr.
    UsbDevicePtr open_device(int channel, std::string_view location);
    UsbDevicePtr open_device(int channel, const char *location);

    void closeDevice();
    // Resets and forgets the open cable; nothing when none is open.
    void close_device();

    // Sends the TCK divisor (1 to 255: TCK = 60 MHz / value) and sets
    // `period` to that clock's period in whole ns, rounded down, so N //
    // period clocks last at least that many periods (45 gives 750, 10 gives
    // 166). Anything else, 0 included, fails before anything is queued,
    // `period` unchanged.
    void set_frequency(int value);
    void set_IO_as_mpsse();
    // Sends 8B (with whatever is queued) and drains the stale read-back
    // bytes. Never fails.
    void clearUSBBuffer();

    // Sends the whole queue to endpoint_out, then empties it. A transfer the
    // cable takes only part of is followed by one with the rest (see
    // writeAll). util::IOError "USB Not Opened" with no cable; on failure the
    // queue keeps the bytes that did not go out.
    void _write();
    // Waits until `size` read-back bytes are waiting, at most the base bound
    // plus the cable time owed at the call; reads them and returns them by
    // mode: 1 big-endian integer, 2 little-endian integer, 3 lower-case hex
    // text, 4 bit-reversed mode-1 integer, else the bytes.
    ReadResult _read(size_t size, int mode = 1, bool reverse = true);

    // The TCK time handed to the open cable and not yet seen done, in
    // seconds: the clocks of every command written, each at the divisor it
    // was sent at, less the clocks up to the captured bytes read back since
    // (their reading shows that everything before them has run); at most
    // until a cable clocking at that rate from the start of each write
    // would be done with everything written.
    double cableTimeOwed() const;

    // The UID of the open cable, one character per byte (Latin-1: byte k is
    // the character with code k).
    std::string getUid();
    // Writes `uid` (8 bytes) into the open cable; absent or empty writes a
    // fresh default UID. Another length fails before anything is sent.
    void setUid(std::optional<Bytes> uid = std::nullopt);

    Buffer send_buffer;
    int endpoint_in = EP_DATA_IN;
    int endpoint_out = EP_COMMAND_OUT;
    int endpoint_in_of_bufsize = EP_COUNT_IN;
    UsbDevicePtr _usb;
    int period = 750;  // TCK period in whole ns (see set_frequency)
    std::vector<UsbDevicePtr> _usb_devices;

signals:
    void progressChanged(QVariant text, QVariant value);
    void msgChanged(QVariant message, QVariant mask);

protected:
    // The open cable; util::IOError "USB Not Opened" when there is none.
    UsbDevice &openCable();
    UsbDevicePtr openChosen(UsbDevicePtr device);
    // Forgets the open cable without a reset, releasing its handle.
    void dropCable();
    // Every OUT transfer: sends all of `data` to `endpoint`. When the cable
    // takes only part of a transfer, the rest goes in the next one, until all
    // went or the bound passes. A transfer that takes nothing of the rest,
    // the bound, or a failed transfer after some bytes went, fails with a
    // util::UsbError naming how many bytes went; `sent`, when given, holds
    // that count also on failure. On endpoint_out the bound is the base
    // bound plus the cable time owed ahead of the last byte (this data's own
    // clocks included), since a cable takes a transfer only as its command
    // buffer has room: it is the first transfer's time-out, and the rest of
    // a short write has what is left of it from the first one's return.
    // Elsewhere the bound is the base bound and `timeoutMs` the time-out.
    void writeAll(uint8_t endpoint, const Bytes &data, std::optional<unsigned> timeoutMs = std::nullopt,
                  size_t *sent = nullptr);
    // The waiting count on endpoint_in_of_bufsize: 4 bytes, little-endian.
    uint32_t readCount();

private:
    // The account behind cableTimeOwed(), kept from the open of the cable.
    ClockAccount account_;
    // The divisor the cable clocks at: TCK = 60 MHz / divisor_.
    unsigned divisor_ = 45;
};

}  // namespace assp_mode
