// The simulated cable clocking in real time (the latency model): captured
// bytes show on 0x83 and leave on 0x81 only once the clocks before them have
// run, and an OUT transfer goes in only as the command buffer has room.
#include "tests/transport_test_util.h"

#include "common/errors.h"

namespace {

using transport_test::Bytes;
using transport_test::hx;
using sim::BusEvent;
using sim::SimBus;
using sim::Status;

constexpr double RUN_SECONDS = 65536 * 750e-9;  // 9B FF FF at divisor 45

struct Clocking : testing::Test {
    explicit Clocking(size_t buffer = 4096) {
        cable = bus.addCable();
        dev = bus.enumerate().at(0);
        dev->write(0x02, hx("5B 00 00"));  // to Run-Test/Idle, where clock runs go
        tck0 = cable->tckCount();
        sim::LatencyModel m;
        m.commandBuffer = buffer;
        bus.setLatency(m);
    }
    uint32_t count() {
        const Bytes b = dev->read(0x83, 4);
        return b.at(0) | b.at(1) << 8 | b.at(2) << 16 | static_cast<uint32_t>(b.at(3)) << 24;
    }

    SimBus bus;
    std::shared_ptr<sim::SimCable> cable;
    assp_mode::UsbDevicePtr dev;
    uint64_t tck0 = 0;
};

TEST_F(Clocking, DefaultCommandBufferIsFourKiB) { EXPECT_EQ(sim::LatencyModel{}.commandBuffer, 4096u); }

TEST_F(Clocking, CapturedBytesShowOnlyOnceTheClocksBeforeThemRan) {
    const double t0 = bus.now();
    dev->write(0x02, hx("9B FF FF 9B FF FF 9B FF FF 7C 00 A5"));  // 147 ms of clocks, then 8 captured
    EXPECT_EQ(cable->waitingBytes(), 1u);  // captured in the model
    EXPECT_EQ(count(), 0u);                // but the cable has not run it yet
    EXPECT_EQ(cable->visibleBytes(), 0u);
    EXPECT_THROW(dev->read(0x81, 1), util::UsbError);  // nothing to hand over
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(dev->read(0x81, 1), hx("A5"));
    EXPECT_GE(bus.now() - t0, 3 * RUN_SECONDS);
    EXPECT_EQ(cable->errorsText(), "");
}

TEST_F(Clocking, APollWaitsAtMostInWaitForTheCableThenAnswersWhatItHas) {
    dev->write(0x02, hx("9B FF FF 9B FF FF 9B FF FF 9B FF FF 9B FF FF 7C 00 A5"));  // 246 ms
    const double t0 = bus.now();
    size_t polls = 0;
    while (count() == 0)
        ++polls;
    // Four polls of 50 ms and two microframes found nothing; the fifth
    // answered as soon as the run was done.
    EXPECT_EQ(polls, 4u);
    EXPECT_NEAR(bus.now() - bus.clock().cableDoneAt(), 250e-6, 1e-6);
    EXPECT_LT(bus.now() - t0, 5 * RUN_SECONDS + 1e-3);
}

struct SmallBuffer : Clocking {
    SmallBuffer() : Clocking(16) {}
};

TEST_F(SmallBuffer, AnOutTransferGoesInOnlyAsTheBufferHasRoom) {
    const double t0 = bus.now();
    dev->write(0x02, hx("9B FF FF"));  // 49 ms, holding 3 of the 16 bytes
    // 16 bytes: the last needs the run's 3 bytes out of the buffer.
    dev->write(0x02, hx("9B 00 00 9B 00 00 9B 00 00 9B 00 00 9B 00 00 8B"));
    EXPECT_GE(bus.now() - t0, RUN_SECONDS);
    EXPECT_LT(bus.now() - t0, RUN_SECONDS + 1e-3);
    EXPECT_EQ((cable->tckCount() - tck0) % 65536, 5u);
    EXPECT_EQ(cable->errorsText(), "");
}

TEST_F(SmallBuffer, ATimeOutEndsTheTransferWithTheBytesTakenByThen) {
    dev->write(0x02, hx("9B FF FF"));
    const Bytes second = hx("9B 00 00 9B 00 00 9B 00 00 9B 00 00 9B 00 00 8B");
    const double t0 = bus.now();
    // As libusb: a time-out after part of it went reports that part.
    EXPECT_EQ(dev->write(0x02, second, 10), 13u);
    EXPECT_NEAR(bus.now() - t0, 0.010, 1e-9);
    const auto &last = cable->transcript().back();
    EXPECT_EQ(last.status, Status::Timeout);
    EXPECT_EQ(last.data, Bytes(second.begin(), second.begin() + 13));
    EXPECT_EQ(bus.log().back().status, Status::Timeout);
    // The rest follows in the next transfer, as after any short write.
    EXPECT_EQ(dev->write(0x02, Bytes(second.begin() + 13, second.end())), 3u);
    EXPECT_EQ((cable->tckCount() - tck0) % 65536, 5u);
    EXPECT_EQ(cable->errorsText(), "");
}

TEST_F(SmallBuffer, AByteShiftLongerThanTheBufferGoesInAsItsDataIsClocked) {
    Bytes shift = {0x7B, 0x1F};  // 32 data bytes: twice the buffer
    for (int i = 0; i < 32; ++i)
        shift.push_back(static_cast<uint8_t>(i));
    const double t0 = bus.now();
    EXPECT_EQ(dev->write(0x02, shift, 100), shift.size());
    EXPECT_LT(bus.now() - t0, 0.001);
    EXPECT_EQ(cable->transcript().back().status, Status::Ok);
    EXPECT_EQ(cable->tckCount() - tck0, 256u);
    EXPECT_GE(bus.clock().cableDoneAt() - t0, 256 * 750e-9);
    ASSERT_FALSE(cable->events().empty());
    EXPECT_EQ(cable->events().back().bits, 256u);
    EXPECT_EQ(cable->events().back().tdi, Bytes(shift.begin() + 2, shift.end()));
    EXPECT_EQ(cable->errorsText(), "");
}

TEST_F(SmallBuffer, ATransferThatCannotStartInItsTimeOutTakesNothing) {
    dev->write(0x02, hx("9B FF FF 9B FF FF 9B FF FF 9B FF FF 9B FF FF 8B"));  // the buffer full
    const double t0 = bus.now();
    try {
        dev->write(0x02, hx("9B 00 00"), 20);
        FAIL() << "no time-out";
    } catch (const util::UsbError &e) {
        EXPECT_EQ(e.kind, util::UsbError::Kind::Timeout);
    }
    EXPECT_NEAR(bus.now() - t0, 0.020, 1e-9);
    EXPECT_EQ(cable->transcript().back().status, Status::Timeout);
    EXPECT_TRUE(cable->transcript().back().data.empty());
    EXPECT_EQ((cable->tckCount() - tck0) % 65536, 0u);
    dev->write(0x02, hx("9B 00 00"));  // once there is room it goes
    EXPECT_EQ((cable->tckCount() - tck0) % 65536, 1u);
    EXPECT_EQ(cable->errorsText(), "");
}

// TCK = 60 MHz / divisor, at whatever divisor the cable was sent last.
class ClockingAtDivisor : public testing::TestWithParam<unsigned> {};

TEST_P(ClockingAtDivisor, ARunLastsItsClocksAtThatRate) {
    const unsigned divisor = GetParam();
    const double run = 65536.0 * divisor / 60e6;
    for (bool latency : {false, true}) {
        SCOPED_TRACE(latency ? "latency model" : "no latency model");
        SimBus bus;
        auto cable = bus.addCable();
        auto dev = bus.enumerate().at(0);
        dev->write(0x02, hx("5B 00 00"));
        if (latency)
            bus.setLatency(sim::LatencyModel{});
        dev->write(0x02, Bytes{0xAB, static_cast<uint8_t>(divisor)});
        EXPECT_EQ(cable->divisor(), divisor);
        const double t0 = bus.now();
        dev->write(0x02, hx("9B FF FF 9B FF FF"));
        const sim::JtagEvent &e = cable->events().back();
        ASSERT_EQ(e.kind, sim::JtagEvent::Kind::Tck);
        EXPECT_EQ(e.value, 2 * 65536u);
        EXPECT_NEAR(e.to - e.from, 2 * run, 1e-12);
        if (latency)
            EXPECT_NEAR(bus.clock().cableDoneAt() - t0, 2 * run, 1e-3);  // from the transfer's arrival
        else
            EXPECT_NEAR(bus.now() - t0, 2 * run, 1e-12);
        EXPECT_EQ(cable->errorsText(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Divisors, ClockingAtDivisor, testing::Values(1u, 9u, 10u, 45u, 120u, 255u),
                         [](const auto &info) { return "Divisor" + std::to_string(info.param); });

TEST(ClockingOff, AnAnsweredInTransferCostsAMicroframeAndClocksCostTheHost) {
    SimBus bus;
    bus.addCable();
    auto dev = bus.enumerate().at(0);
    dev->write(0x02, hx("5B 00 00"));
    const double t0 = bus.now();
    dev->write(0x02, hx("9B FF FF"));
    EXPECT_NEAR(bus.now() - t0, RUN_SECONDS, 1e-12);  // the host waits for the clocks
    dev->read(0x83, 4);
    EXPECT_NEAR(bus.now() - t0, RUN_SECONDS + sim::SimClock::IN_FRAME_SECONDS, 1e-12);
}

}  // namespace
