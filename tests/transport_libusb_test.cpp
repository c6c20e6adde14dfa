// The transport object against the simulated cable: opening, selection,
// writing, reading, draining and closing.
#include "tests/transport_test_util.h"

#include "common/errors.h"

#include <chrono>
#include <variant>

using namespace transport_test;
using assp_mode::LibUSB;
using assp_mode::ReadResult;
using sim::BusEvent;
using sim::Status;

namespace {

// The fixture's members are destroyed in reverse order, so the transport object goes before the
// console capture and the simulated bus. GoogleTest builds a new fixture for each test, so queue,
// log and cables start afresh.
class Transport : public SimFixture {};

TEST_F(Transport, ConstructedClosedWithTheFieldDefaults) {
    EXPECT_TRUE(usb.send_buffer.empty());
    EXPECT_EQ(usb.endpoint_in, 0x81);
    EXPECT_EQ(usb.endpoint_out, 0x02);
    EXPECT_EQ(usb.endpoint_in_of_bufsize, 0x83);
    EXPECT_EQ(usb._usb, nullptr);
    EXPECT_EQ(usb.period, 750);
    EXPECT_EQ(usb.parent(), nullptr);
    EXPECT_TRUE(sim->log().empty());  // the constructor touches no device
}

TEST_F(Transport, SignalsCarryTwoValues) {
    QVariant gotText, gotValue, gotMsg, gotMask;
    // A functor connected without a context object runs directly inside the emit, so the locals
    // hold their values before the checks below, with no event loop.
    QObject::connect(&usb, &LibUSB::progressChanged, [&](QVariant t, QVariant v) { gotText = t, gotValue = v; });
    QObject::connect(&usb, &LibUSB::msgChanged, [&](QVariant m, QVariant k) { gotMsg = m, gotMask = k; });
    emit usb.progressChanged(QString("Erasing"), 40);
    emit usb.msgChanged(QString("done"), 0);
    EXPECT_EQ(gotText.toString(), "Erasing");
    EXPECT_EQ(gotValue.toInt(), 40);
    EXPECT_EQ(gotMsg.toString(), "done");
    EXPECT_EQ(gotMask.toInt(), 0);
}

TEST_F(Transport, OpenSendsPinsDivisorDrainAndTapResetEachInItsOwnTransfer) {
    auto c = addCable();
    auto d = usb.open_device();
    ASSERT_TRUE(d);
    EXPECT_EQ(usb._usb, d);
    EXPECT_EQ(sim->logTexts(), (std::vector<std::string>{
                                   "ENUMERATE",
                                   "OUT cable0 0x02 [20 07 00]",
                                   "OUT cable0 0x02 [AB 2D]",
                                   "OUT cable0 0x02 [8B]",
                                   "IN cable0 0x83 4 -> [00 00 00 00]",
                                   "OUT cable0 0x02 [5B 06 7F 5B 00 00]",
                               }));
    // Each transfer's time-out is the base bound (50 ms here) plus the clocks
    // owed ahead of its last byte: none, but the reset's 8 clocks (6 us).
    for (const auto &e : sim->log()) {
        if (e.kind == BusEvent::Kind::Out) {
            EXPECT_EQ(e.timeoutMs, std::optional<unsigned>(e.data.size() == 6 ? 51 : 50)) << e.text();
        }
    }
    EXPECT_EQ(c->tapState(), sim::TapState::Idle);
    EXPECT_EQ(c->pins(), 0x00);
    EXPECT_EQ(c->divisor(), 45u);
    EXPECT_EQ(usb.period, 750);
    EXPECT_TRUE(usb.send_buffer.empty());
    EXPECT_EQ(c->errorsText(), "");
    EXPECT_TRUE(console.lines().empty());  // nothing stale, nothing printed
    EXPECT_EQ(usb._usb_devices.size(), 1u);
}

// The count endpoint reports 3, so the drain asks 0x81 for exactly three bytes in one transfer.
// They are printed on one line as upper-case hex behind the "_x: " prefix.
TEST_F(Transport, OpenDrainsStaleBytesAndPrintsThem) {
    auto c = addCable();
    c->queueReadback(hx("01 02 FF"));
    ASSERT_TRUE(usb.open_device());
    EXPECT_EQ(c->waitingBytes(), 0u);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"_x: 01 02 FF"});
    auto reads = transfers(0x81);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].requested, 3u);
}

// --- choosing the cable -------------------------------------------------------

struct SelectCase {
    const char *what;
    int channel;
    // The alternative held decides how open_device is called: monostate means no location
    // argument, nullptr_t a null C string. A number and the same number as text stay distinct,
    // which the cases below depend on.
    std::variant<std::monostate, int64_t, std::string, std::nullptr_t> location;
    // Counts positions in the test's own cable list, which leaves out the foreign device although
    // that one is first on the bus.
    int expected;  // index among the cables, -1 for none
};

class OpenSelection : public SimFixture, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(OpenSelection, OpensTheChosenCableOnly) {
    // Another vendor's device first: never listed, never touched.
    sim::CableConfig other;
    // Bus and ports equal those of the first matching cable, so a lookup by location that skipped
    // the vendor check would pick this device instead.
    other.idVendor = 0x0403;
    other.idProduct = 0x6010;
    other.bus = 1;
    other.ports = {2, 3};
    auto foreign = sim->addCable(other);
    // A location is the bus number and the port numbers written one after the other in decimal and
    // then read as hex. Bus 3 with port 10 gives "310", so 0x310 = 784. The scheme is not unique:
    // bus 1 port 12 and bus 11 port 2 both give "112".
    std::vector<std::shared_ptr<sim::SimCable>> cables = {
        addCable(1, {2, 3}),  // 0x123 = 291
        addCable(3, {10}),    // 0x310 = 784
        addCable(1, {12}),    // 0x112 = 274
        addCable(11, {2}),    // 0x112 = 274 too
    };
    const auto &p = GetParam();
    assp_mode::UsbDevicePtr d;
    // Each branch passes the value on in its own type. Converting them to a common type first
    // would hide the difference between 291 and "291".
    if (std::holds_alternative<std::monostate>(p.location))
        d = usb.open_device(p.channel);
    else if (auto *n = std::get_if<int64_t>(&p.location))
        d = usb.open_device(p.channel, *n);
    else if (auto *text = std::get_if<std::string>(&p.location))
        d = usb.open_device(p.channel, *text);
    else
        d = usb.open_device(p.channel, static_cast<const char *>(nullptr));

    // The device list is filled with the four matching cables even when the selection then finds
    // none.
    EXPECT_EQ(usb._usb_devices.size(), 4u);
    EXPECT_EQ(foreign->transferCount(), 0u);
    if (p.expected < 0) {
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(usb._usb, nullptr);
    } else {
        ASSERT_NE(d, nullptr);
        // Bus and ports identify the cable here, because the location number alone could not tell
        // the two that share 274 apart.
        EXPECT_EQ(d->bus, cables[static_cast<size_t>(p.expected)]->config().bus);
        EXPECT_EQ(d->port_numbers, cables[static_cast<size_t>(p.expected)]->config().ports);
    }
    for (size_t i = 0; i < cables.size(); ++i) {
        // A full open makes four OUT transfers: pins, divisor, 8B and the TAP reset. A cable that
        // was passed over must show none, so trying cables in turn would fail.
        size_t want = static_cast<int>(i) == p.expected ? 4 : 0;
        EXPECT_EQ(cables[i]->outs(0x02).size(), want) << "cable " << i;
    }
}

// A non-zero number selects by location and overrides the channel, while 0 or a null string falls
// back to the channel. Text matches nothing, not even "0". Channel -1 does not wrap round to the
// last cable. 123 fails because it is 0x7B, whereas the first cable is 0x123.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenSelection,
    ::testing::Values(SelectCase{"first_by_default", 0, std::monostate{}, 0},
                      SelectCase{"channel_1", 1, std::monostate{}, 1},
                      SelectCase{"last_channel", 3, std::monostate{}, 3},
                      SelectCase{"channel_past_the_end", 4, std::monostate{}, -1},
                      SelectCase{"negative_channel", -1, std::monostate{}, -1},
                      SelectCase{"location_291", 0, int64_t{291}, 0},
                      SelectCase{"location_784", 0, int64_t{784}, 1},
                      SelectCase{"shared_274_opens_the_first", 0, int64_t{274}, 2},
                      SelectCase{"location_wins_over_channel", 3, int64_t{291}, 0},
                      SelectCase{"location_0_is_channel_0", 0, int64_t{0}, 0},
                      SelectCase{"location_0_uses_the_channel", 2, int64_t{0}, 2},
                      SelectCase{"unknown_location", 0, int64_t{0x999}, -1},
                      SelectCase{"decimal_digits_are_not_the_number", 0, int64_t{123}, -1},
                      SelectCase{"negative_location", 0, int64_t{-291}, -1},
                      SelectCase{"location_as_text", 0, std::string("291"), -1},
                      SelectCase{"location_as_text_0", 0, std::string("0"), -1},
                      SelectCase{"null_text_is_no_location", 1, nullptr, 1}),
    [](const auto &info) { return std::string(info.param.what); });

// Channels count from zero, so with two cables channel 2 is the first one past the end. The null
// result comes after enumeration and before any transfer.
TEST_F(Transport, TwoCablesChannelTwoReturnsNoneAndSendsNothing) {
    auto a = addCable(1, {1});
    auto b = addCable(1, {2});
    EXPECT_EQ(usb.open_device(2), nullptr);
    EXPECT_EQ(a->transferCount() + b->transferCount(), 0u);
    EXPECT_EQ(sim->logTexts(), std::vector<std::string>{"ENUMERATE"});
}

// The old handle has to be given up before the bus is listed again, hence RELEASE ahead of
// ENUMERATE in the log. Unlike closeDevice, this path does not reset the cable being dropped.
TEST_F(Transport, ReopeningReleasesTheDroppedCableWithoutReset) {
    auto a = addCable(1, {1});
    auto b = addCable(1, {2});
    ASSERT_TRUE(usb.open_device(0));
    ASSERT_TRUE(a->handleOpen());
    sim->clearLog();
    ASSERT_TRUE(usb.open_device(1));
    EXPECT_FALSE(a->handleOpen());
    EXPECT_EQ(a->releases(), 1u);
    EXPECT_EQ(a->resets(), 0u);
    ASSERT_GE(sim->log().size(), 2u);
    EXPECT_EQ(sim->log()[0].text(), "RELEASE cable0");
    EXPECT_EQ(sim->log()[1].text(), "ENUMERATE");
    EXPECT_EQ(b->outs(0x02).size(), 4u);
}

// The list follows the order on the bus and is not sorted by bus number: the cable on bus 2 comes
// first until the other one is moved ahead of it. A matching vendor id with a different product id
// is not enough to be listed.
TEST_F(Transport, ListDevicesKeepsCablesInBusOrder) {
    EXPECT_TRUE(usb.listDevices().empty());
    sim::CableConfig other;
    other.idVendor = 0x33AA;
    other.idProduct = 0x0121;  // same maker, other product
    sim->addCable(other);
    auto a = addCable(2, {1});
    auto b = addCable(1, {4, 2});
    auto list = usb.listDevices();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->bus, 2);
    EXPECT_EQ(list[1]->port_numbers, (std::vector<int>{4, 2}));
    sim->moveCable(b, 0);
    ASSERT_TRUE(usb.open_device());
    // Listing again must leave the open cable alone: its OUT count stays at the four transfers of
    // the open.
    list = usb.listDevices();  // also with a cable open
    EXPECT_EQ(list[0]->bus, 1);
    EXPECT_EQ(b->outs(0x02).size(), 4u);
    EXPECT_EQ(a->transferCount(), 0u);
}

// An enumeration failure is an exception, which keeps it apart from the empty list or null pointer
// that mean no cable was found.
TEST_F(Transport, EnumerationErrorsReachTheCaller) {
    sim->setEnumerateFault(util::UsbError::Kind::Access);
    EXPECT_THROW(usb.listDevices(), util::UsbError);
    EXPECT_THROW(usb.open_device(), util::UsbError);
}

// --- writing ------------------------------------------------------------------

TEST_F(Transport, WriteWithoutCableKeepsTheQueueForTheNextOpen) {
    auto c = addCable();
    // Queued without a cable on purpose: the failed write must leave these bytes in place. The
    // next open appends its pin command behind them, so both leave in a single transfer, 9B 00 00
    // followed by 20 07 00.
    usb.send_buffer.append("9B0000");
    try {
        usb._write();
        FAIL();
    } catch (const util::IOError &e) {
        EXPECT_STREQ(e.what(), "USB Not Opened");
    }
    EXPECT_EQ(usb.send_buffer.bytes(), hx("9B 00 00"));
    EXPECT_TRUE(sim->log().empty());
    ASSERT_TRUE(usb.open_device());
    ASSERT_FALSE(c->outs(0x02).empty());
    EXPECT_EQ(c->outs(0x02)[0], hx("9B 00 00 20 07 00"));
}

TEST_F(Transport, FailedWriteKeepsItsBytesAtTheHeadOfTheNextTransfer) {
    auto c = openOne();
    // The open has already clocked the cable during the TAP reset, so clocks are measured as a
    // difference from here.
    const auto clocks = c->tckCount();
    usb.send_buffer.append("5B0000");
    c->failNextOut(0x02, Status::Io);
    EXPECT_THROW(usb._write(), util::UsbError);
    EXPECT_EQ(usb.send_buffer.bytes(), hx("5B 00 00"));
    // New commands go behind the bytes that failed, so the cable sees them in the order they were
    // queued.
    usb.send_buffer.append("9B0100");
    usb._write();
    EXPECT_TRUE(usb.send_buffer.empty());
    ASSERT_EQ(c->outs(0x02).size(), 1u);  // the failed one never reached the cable
    EXPECT_EQ(c->outs(0x02)[0], hx("5B 00 00 9B 01 00"));
    // The second byte of each command is the clock count minus one: 5B 00 00 gives one clock and
    // 9B 01 00 gives two. The failed attempt adds none.
    EXPECT_EQ(c->tckCount() - clocks, 1u + 2u);
}

// Short writes: the cable takes only the first bytes of a transfer.
sim::FaultRule cutOut(size_t taken, size_t times = 1) { return shortOut(0x02, 0, taken, times); }

struct ShortWriteCase {
    const char *what;
    std::vector<sim::FaultRule> faults;
    std::chrono::milliseconds bound;
    std::vector<Bytes> transfers;         // what reached the cable, transfer by transfer
    std::optional<util::UsbError::Kind> error;
    const char *message;                  // a piece of the error
    Bytes left;                           // the queue afterwards
    bool latency = false;                 // transfers take time (the latency model)
};

class ShortWrite : public SimFixture, public ::testing::WithParamInterface<ShortWriteCase> {};

// 9B 00 00 (one clock) and 7B 03 with four data bytes.
const Bytes SHORT_WRITE_QUEUE = hx("9B 00 00 7B 03 11 22 33 44");

TEST_P(ShortWrite, TheRestFollowsUntilAllWentOrTheWriteFails) {
    const auto &p = GetParam();
    auto c = openOne();
    const auto clocks = c->tckCount();
    for (const auto &f : p.faults)
        c->addFault(f);
    if (p.latency)
        sim->setLatency(sim::LatencyModel{});
    const auto oldBound = assp_mode::setReadWaitLimitForTesting(p.bound);
    usb.send_buffer.extend(SHORT_WRITE_QUEUE.data(), SHORT_WRITE_QUEUE.size());
    try {
        usb._write();
        EXPECT_FALSE(p.error) << "no error";
    } catch (const util::UsbError &e) {
        ASSERT_TRUE(p.error) << e.what();
        EXPECT_EQ(e.kind, *p.error) << e.what();
        EXPECT_NE(std::string(e.what()).find(p.message), std::string::npos) << e.what();
    }
    assp_mode::setReadWaitLimitForTesting(oldBound);
    EXPECT_EQ(c->outs(0x02), p.transfers);
    EXPECT_EQ(usb.send_buffer.bytes(), p.left);
    EXPECT_EQ(c->errorsText(), "");

    // What stayed queued goes next, so the cable ends up with the whole
    // stream once, in order, and decodes every command.
    c->clearFaults();
    usb._write();
    Bytes got;
    for (const auto &t : c->outs(0x02))
        got.insert(got.end(), t.begin(), t.end());
    EXPECT_EQ(got, SHORT_WRITE_QUEUE);
    EXPECT_EQ(c->tckCount() - clocks, 1u + 32u);
    EXPECT_EQ(c->errorsText(), "");
}

using std::chrono::milliseconds;
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortWrite,
    ::testing::Values(
        ShortWriteCase{"cut_once", {cutOut(6)}, milliseconds(50),
                       {hx("9B 00 00 7B 03 11"), hx("22 33 44")}, std::nullopt, "", {}},
        ShortWriteCase{"every_transfer_cut_to_two_bytes", {cutOut(2, 0)}, milliseconds(50),
                       {hx("9B 00"), hx("00 7B"), hx("03 11"), hx("22 33"), hx("44")}, std::nullopt, "", {}},
        ShortWriteCase{"nothing_taken", {cutOut(0)}, milliseconds(50), {Bytes{}},
                       util::UsbError::Kind::Io, "0 of 9 bytes went", SHORT_WRITE_QUEUE},
        ShortWriteCase{"rest_not_taken", {cutOut(6), cutOut(0)}, milliseconds(50), {hx("9B 00 00 7B 03 11"), Bytes{}},
                       util::UsbError::Kind::Io, "6 of 9 bytes went", hx("22 33 44")},
        ShortWriteCase{"rest_fails", {cutOut(6), outFault(0x02, 0, Status::Pipe)}, milliseconds(50),
                       {hx("9B 00 00 7B 03 11")}, util::UsbError::Kind::Pipe, "6 of 9 bytes went", hx("22 33 44")},
        // The bound for the rest is the base (none here) plus the 33 clocks
        // owed, 24.75 us from the first transfer's return; the second
        // transfer alone takes longer.
        ShortWriteCase{"bound_passes", {cutOut(4, 0)}, milliseconds(0), {hx("9B 00 00 7B"), hx("03 11 22 33")},
                       util::UsbError::Kind::Timeout, "8 of 9 bytes went", hx("44"), true}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(Transport, WriteTimeoutAndUnplugAreUsbErrorsOfTheirKind) {
    auto c = openOne();
    c->failNextOut(0x02, Status::Timeout);
    usb.send_buffer.append(0x8B);
    try {
        usb._write();
        FAIL();
    } catch (const util::UsbError &e) {
        EXPECT_EQ(e.kind, util::UsbError::Kind::Timeout);
    }
    // The 8B from the timed-out write is still queued, so the next write has something to send and
    // meets the missing device. It stays queued after that failure too.
    sim->removeCable(c);
    try {
        usb._write();
        FAIL();
    } catch (const util::UsbError &e) {
        EXPECT_EQ(e.kind, util::UsbError::Kind::NoDevice);
    }
    EXPECT_EQ(usb.send_buffer.bytes(), hx("8B"));
}

TEST_F(Transport, SetFrequency) {
    auto c = openOne();
    usb.set_frequency(30);
    EXPECT_EQ(c->outs(0x02), std::vector<Bytes>{hx("AB 1E")});
    EXPECT_EQ(usb.period, 500);
    EXPECT_EQ(c->divisor(), 30u);
    // 0 gives no clock rate: refused as a value out of range is.
    for (int bad : {256, -1, 1000, 0}) {
        EXPECT_THROW(usb.set_frequency(bad), util::ValueError) << bad;
        EXPECT_TRUE(usb.send_buffer.empty());
        EXPECT_EQ(usb.period, 500);
    }
    EXPECT_EQ(c->outs(0x02).size(), 1u);
    EXPECT_EQ(c->divisor(), 30u);
    usb.set_IO_as_mpsse();
    EXPECT_EQ(c->outs(0x02).back(), hx("20 07 00"));
}

// TCK = 60 MHz / divisor; the period in whole ns is rounded down, so N //
// period clocks never last less than that many periods.
TEST_F(Transport, SetFrequencySetsThePeriodOfThatClock) {
    openOne();
    const std::pair<int, int> periods[] = {{1, 16}, {9, 150}, {10, 166}, {45, 750}, {120, 2000}, {255, 4250}};
    for (auto [divisor, ns] : periods) {
        usb.set_frequency(divisor);
        EXPECT_EQ(usb.period, ns) << divisor;
    }
}

// --- reading ------------------------------------------------------------------

struct ReadCase {
    const char *what;
    int mode;
    bool reverse;
    ReadResult expected;
};

class ReadModes : public SimFixture, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadModes, FourWaitingBytes) {
    auto c = openOne();
    c->queueReadback(hx("01 02 03 04"));
    auto r = usb._read(4, GetParam().mode, GetParam().reverse);
    EXPECT_EQ(r, GetParam().expected);
    EXPECT_EQ(c->waitingBytes(), 0u);
}

// Bytes arrive as 01 02 03 04. With reverse set, mode 1 puts the last one first, while mode 2
// gives the opposite order. Mode 3 is mode 1 as hex text. Mode 4 is mode 1 with its bits mirrored
// end to end, so 04030201 becomes 8040C020. Modes 0 and 7 both give plain bytes. Clearing reverse
// flips the byte order in each mode tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadModes,
    ::testing::Values(ReadCase{"mode1", 1, true, ReadResult::integer(hx("04 03 02 01"))},
                      ReadCase{"mode2", 2, true, ReadResult::integer(hx("01 02 03 04"))},
                      ReadCase{"mode3", 3, true, ReadResult::text("04030201")},
                      ReadCase{"mode4", 4, true, ReadResult::integer(hx("80 40 C0 20"))},
                      ReadCase{"mode0", 0, true, ReadResult::bytes(hx("04 03 02 01"))},
                      ReadCase{"mode7", 7, true, ReadResult::bytes(hx("04 03 02 01"))},
                      ReadCase{"mode1_forward", 1, false, ReadResult::integer(hx("01 02 03 04"))},
                      ReadCase{"mode2_forward", 2, false, ReadResult::integer(hx("04 03 02 01"))},
                      ReadCase{"mode3_forward", 3, false, ReadResult::text("01020304")},
                      ReadCase{"mode4_forward", 4, false, ReadResult::integer(hx("20 C0 40 80"))},
                      ReadCase{"mode0_forward", 0, false, ReadResult::bytes(hx("01 02 03 04"))}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(Transport, ReadValuesAsNumbers) {
    auto c = openOne();
    // Two reads share this queue: the first must leave the last four bytes for the mode 4 read.
    c->queueReadback(hx("01 02 03 04 01 02 03 04"));
    EXPECT_EQ(usb._read(4).value(), 0x04030201u);
    EXPECT_EQ(usb._read(4, 4).value(), 0x8040C020u);
    c->queueReadback(hx("AB CD"));
    // The last byte comes first and the hex digits are lower case, unlike the upper-case line the
    // drain prints.
    EXPECT_EQ(usb._read(2, 3).str(), "cdab");
}

// Six bytes wait and four are wanted, so the request is sized by the caller and not by the count.
// Over-reading would lose 05 06, which belong to the next read.
TEST_F(Transport, ReadTakesOnlyWhatItAsksFor) {
    auto c = openOne();
    c->queueReadback(hx("01 02 03 04 05 06"));
    EXPECT_EQ(usb._read(4, 0).data(), hx("04 03 02 01"));
    EXPECT_EQ(c->waitingBytes(), 2u);
    auto reads = transfers(0x81);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].requested, 4u);
    EXPECT_EQ(usb._read(2, 0, false).data(), hx("05 06"));
}

TEST_F(Transport, ReadCollectsShortTransfersUntilItHasTheSize) {
    auto c = openOne();
    Bytes page(256);
    // Each byte holds its own index, so a lost, repeated or swapped chunk shows up in the
    // comparison.
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<uint8_t>(i);
    c->queueReadback(page);
    // At most 64 bytes come back per transfer, so 256 bytes take four reads.
    c->setDataChunk(64);
    EXPECT_EQ(usb._read(256, 0, false).data(), page);
    EXPECT_EQ(transfers(0x81).size(), 4u);
}

TEST_F(Transport, ReadPollsTheCountBackToBackUntilEnoughWait) {
    auto c = openOne();
    c->queueReadback(hx("11 22"));
    c->stallCount(5);
    // The first byte to arrive is the least significant, so 11 22 reads as 0x2211. The data
    // endpoint is asked once, after the count has reached 2.
    EXPECT_EQ(usb._read(2).value(), 0x2211u);
    EXPECT_EQ(sim->logTexts(), (std::vector<std::string>{
                                   "IN cable0 0x83 4 -> [00 00 00 00] x5",  // no sleeps between
                                   "IN cable0 0x83 4 -> [02 00 00 00]",
                                   "IN cable0 0x81 2 -> [11 22]",
                               }));
}

TEST_F(Transport, ReadGivesUpWithAnErrorNamingTheWait) {
    auto c = openOne();
    c->queueReadback(hx("01 02 03 04"));
    // Three of the four bytes are reported. The read must not settle for a partial result: it
    // times out and leaves them all in the cable, so a later read can still get them.
    c->setCountLimit(3);  // the count never reaches 4
    try {
        usb._read(4);
        FAIL() << "no error";
    } catch (const util::UsbError &e) {
        EXPECT_EQ(e.kind, util::UsbError::Kind::Timeout);
        EXPECT_NE(std::string(e.what()).find("waited"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("4 read-back bytes"), std::string::npos) << e.what();
    }
    EXPECT_EQ(c->waitingBytes(), 4u);  // nothing taken
    EXPECT_TRUE(transfers(0x81).empty());
    // The whole wait is one log entry and one transcript entry, however
    // many polls it took.
    auto polls = transfers(0x83);
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_GT(polls[0].repeats, 1u);
    ASSERT_EQ(c->transcript().size(), 1u);
    EXPECT_EQ(c->transcript()[0].repeats, polls[0].repeats);
}

TEST_F(Transport, ReadErrors) {
    // Has to run before openOne, because a missing cable is reported as IOError and not as a
    // UsbError from a transfer.
    EXPECT_THROW(usb._read(4), util::IOError);  // no cable
    auto c = openOne();
    c->failNextIn(0x83, Status::Timeout);
    EXPECT_THROW(usb._read(1), util::UsbError);
    // Without a waiting byte the read would keep polling the count and never reach the data
    // endpoint, where the next fault is set.
    c->queueReadback(hx("01"));
    c->failNextIn(0x81, Status::Pipe);
    try {
        usb._read(1);
        FAIL();
    } catch (const util::UsbError &e) {
        EXPECT_EQ(e.kind, util::UsbError::Kind::Pipe);
    }
}

// --- draining -----------------------------------------------------------------

struct DrainFault {
    const char *what;
    // A function and not a FaultRule, because unplugging the cable is not a transfer fault and
    // needs its own call.
    std::function<void(sim::SimCable &)> inject;
};

class DrainSwallows : public SimFixture, public ::testing::WithParamInterface<DrainFault> {};

// Draining is best effort: failures that _write and _read pass on to their caller end here without
// an exception or any output.
TEST_P(DrainSwallows, ReturnsNormallyAndPrintsNothing) {
    auto c = openOne();
    // Three waiting bytes give the data fault a read to hit. They also make the silence
    // meaningful, since a drain that worked would print them.
    c->queueReadback(hx("01 02 03"));
    GetParam().inject(*c);
    EXPECT_NO_THROW(usb.clearUSBBuffer());
    EXPECT_TRUE(console.lines().empty());
}

// The faults cover each stage in turn, sending 8B, reading the count and reading the data, and
// then a cable that is gone altogether.
INSTANTIATE_TEST_SUITE_P(
    Faults, DrainSwallows,
    ::testing::Values(DrainFault{"write_timeout", [](sim::SimCable &c) { c.failNextOut(0x02, Status::Timeout); }},
                      DrainFault{"write_error", [](sim::SimCable &c) { c.failNextOut(0x02, Status::Io); }},
                      DrainFault{"count_timeout", [](sim::SimCable &c) { c.failNextIn(0x83, Status::Timeout); }},
                      DrainFault{"count_stall", [](sim::SimCable &c) { c.failNextIn(0x83, Status::Pipe); }},
                      DrainFault{"data_error", [](sim::SimCable &c) { c.failNextIn(0x81, Status::Io); }},
                      DrainFault{"unplugged", [](sim::SimCable &c) { c.unplug(); }}),
    [](const auto &info) { return std::string(info.param.what); });

// The 8B is queued before the write is tried, and the write's error is swallowed. The bytes
// therefore stay, and a later successful write sends them.
TEST_F(Transport, DrainWithoutCableLeavesEightBQueued) {
    usb.send_buffer.append("5B0000");
    EXPECT_NO_THROW(usb.clearUSBBuffer());
    EXPECT_EQ(usb.send_buffer.bytes(), hx("5B 00 00 8B"));
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(Transport, DrainSendsTheQueueAheadOfEightB) {
    auto c = openOne();
    usb.send_buffer.append("9B0000");
    usb.clearUSBBuffer();
    EXPECT_EQ(c->outs(0x02), std::vector<Bytes>{hx("9B 00 00 8B")});
    EXPECT_TRUE(console.lines().empty());  // nothing waiting: no read of 0x81
    EXPECT_TRUE(transfers(0x81).empty());
}

TEST_F(Transport, DrainOfAGarbageCountReadsInBoundedChunks) {
    auto c = openOne();
    c->queueReadback(Bytes(10000, 0x5A));
    // The reported count is far above the 10000 bytes really waiting. Taken at face value it would
    // ask for about 4 GiB in one request.
    c->setCountOverride(0xFFFFFFFFu);
    EXPECT_NO_THROW(usb.clearUSBBuffer());
    size_t total = 0;
    for (const auto &e : transfers(0x81)) {
        EXPECT_LE(e.requested, assp_mode::CLEAR_DRAIN_CHUNK);
        // Sums the bytes asked for, not those received, so the limit is checked against the
        // requests themselves.
        total += e.requested;
    }
    EXPECT_LE(total, assp_mode::CLEAR_DRAIN_LIMIT);
    EXPECT_EQ(c->waitingBytes(), 0u);
}

TEST_F(Transport, DrainStopsAtItsLimit) {
    auto c = openOne();
    // 100 bytes over the limit, so exactly that many must be left in the cable.
    c->queueReadback(Bytes(assp_mode::CLEAR_DRAIN_LIMIT + 100, 0x01));
    usb.clearUSBBuffer();
    EXPECT_EQ(c->waitingBytes(), 100u);
    ASSERT_EQ(console.lines().size(), 1u);
    // Four characters of prefix, then three per byte less the last space: three bytes would give 4
    // + 9 - 1 = 12, as in "_x: 01 02 FF". It is a single line however many chunks were read.
    EXPECT_EQ(console.lines()[0].size(), 4 + assp_mode::CLEAR_DRAIN_LIMIT * 3 - 1);
}

// --- closing ------------------------------------------------------------------

TEST_F(Transport, CloseResetsAndForgetsTheCableButKeepsTheQueue) {
    auto c = openOne();
    usb.send_buffer.append(0x8B);
    usb.closeDevice();
    EXPECT_EQ(usb._usb, nullptr);
    EXPECT_EQ(sim->logTexts(), std::vector<std::string>{"RESET cable0"});
    EXPECT_EQ(c->resets(), 1u);
    EXPECT_EQ(usb.send_buffer.bytes(), hx("8B"));
    // Both spellings of close are tried with nothing open, and the log must stay at the single
    // RESET.
    usb.closeDevice();  // nothing open: nothing happens
    usb.close_device();
    EXPECT_EQ(sim->log().size(), 1u);
}

// A reset can make the device drop off the bus and come back, which leaves the old handle useless.
// As the cable is being closed anyway, that counts as success.
TEST_F(Transport, CloseOfACableThatReenumeratesIsAClose) {
    auto c = openOne();
    c->setReenumerateOnReset(true);
    EXPECT_NO_THROW(usb.close_device());
    EXPECT_EQ(usb._usb, nullptr);
    EXPECT_EQ(c->resets(), 1u);
}

// The error is thrown only after the clean-up: the pointer is already null and the handle
// released, so the object does not cling to a cable it could not reset.
TEST_F(Transport, FailedResetReachesTheCallerAndReleasesTheHandle) {
    auto c = openOne();
    c->setResetFault(Status::Io);
    EXPECT_THROW(usb.close_device(), util::UsbError);
    EXPECT_EQ(usb._usb, nullptr);
    EXPECT_FALSE(c->handleOpen());
    EXPECT_EQ(sim->logTexts(), (std::vector<std::string>{"RESET cable0 IO", "RELEASE cable0"}));
}

TEST_F(Transport, CableRemovedBetweenOperations) {
    auto c = openOne();
    // The default uid from addCable is eight zero bytes. The length has to be given, because a
    // string built from a literal would stop at the first zero.
    EXPECT_EQ(usb.getUid(), std::string(8, '\0'));
    sim->removeCable(c);
    EXPECT_THROW(usb.getUid(), util::UsbError);
    // Closing tries the reset on the missing device and throws, yet still forgets the cable.
    // Opening afterwards returns null and does not throw, since an empty bus is not an error.
    EXPECT_THROW(usb.close_device(), util::UsbError);
    EXPECT_EQ(usb._usb, nullptr);
    EXPECT_TRUE(usb.listDevices().empty());
    EXPECT_EQ(usb.open_device(), nullptr);
}

}  // namespace
