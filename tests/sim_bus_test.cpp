// The simulated bus: devices as listed, add/remove/reorder, the log in
// virtual time, and its installation as backend and sleeper.
#include "sim/sim.h"

#include "transport/assp_mode.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/sleeper.h"

#include <gtest/gtest.h>

using assp_mode::Bytes;
using sim::BusEvent;
using sim::CableConfig;
using sim::SimBus;
using sim::Status;

namespace {

// Builds a cable configuration from the three values these tests vary. The other fields keep their
// defaults, so the first test can compare the product and vendor numbers of an untouched cable
// with the engine's constants.
CableConfig config(int bus, std::vector<int> ports, int speed = 3) {
    CableConfig s;
    s.bus = bus;
    s.ports = std::move(ports);
    s.speed = speed;
    return s;
}

TEST(SimBus, ListsDevicesAsConfiguredInBusOrder) {
    SimBus bus;
    CableConfig odd = config(7, {}, 9);  // a bus with no ports, an unknown speed code
    odd.idVendor = 0x1234;
    odd.idProduct = 0x5678;
    auto a = bus.addCable(config(1, {2, 3}, 2));
    auto b = bus.addCable(odd);
    // Inserting at index 0 puts this cable first in the enumeration although it was made last.
    // Names follow the order of creation, not position, so it is still cable2.
    auto c = bus.insertCable(0, config(3, {10}, 5));
    auto list = bus.enumerate();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->bus, 3);
    EXPECT_EQ(list[0]->speed, 5);
    EXPECT_EQ(list[1]->port_numbers, (std::vector<int>{2, 3}));
    EXPECT_EQ(list[1]->speed, 2);
    EXPECT_EQ(list[2]->idVendor, 0x1234);
    EXPECT_EQ(list[2]->idProduct, 0x5678);
    EXPECT_TRUE(list[2]->port_numbers.empty());
    EXPECT_EQ(list[2]->speed, 9);
    EXPECT_EQ(list[1]->idVendor, assp_mode::CABLE_VENDOR_ID);
    EXPECT_EQ(list[1]->idProduct, assp_mode::CABLE_PRODUCT_ID);
    EXPECT_EQ(a->name(), "cable0");
    EXPECT_EQ(c->name(), "cable2");

    // The order goes from c, a, b to a, b, c with the move. Taking a out then leaves b on bus 7
    // followed by c on bus 3.
    bus.moveCable(c, 2);
    bus.removeCable(a);
    list = bus.enumerate();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->bus, 7);
    EXPECT_EQ(list[1]->bus, 3);
}

TEST(SimBus, RemovedCableFailsItsOldHandlesWithNoDevice) {
    SimBus bus;
    auto a = bus.addCable();
    auto dev = bus.enumerate().at(0);
    // This write succeeds while the cable is on the bus, so the failures below come from the
    // removal and not from a handle that never worked.
    dev->write(0x02, {0x8B});
    bus.removeCable(a);
    try {
        dev->write(0x02, {0x8B});
        // Reached when the write returns normally. FAIL records a failure and leaves the test
        // without throwing, so the catch block cannot swallow it. The explicit try is needed
        // because the kind of the error is checked, not just its type.
        FAIL();
    } catch (const util::UsbError &e) {
        EXPECT_EQ(e.kind, util::UsbError::Kind::NoDevice);
    }
    EXPECT_THROW(dev->read(0x83, 4), util::UsbError);
    EXPECT_THROW(dev->reset(), util::UsbError);
    EXPECT_TRUE(bus.enumerate().empty());
}

TEST(SimBus, DisconnectedCableLeavesTheEnumeration) {
    SimBus bus;
    auto a = bus.addCable();
    // With a limit of 0 the very next transfer finds the cable gone. Enumerating is not a
    // transfer, so the handle can still be fetched on the next line.
    a->disconnectAfter(0);
    auto dev = bus.enumerate().at(0);
    EXPECT_THROW(dev->write(0x02, {0x8B}), util::UsbError);
    EXPECT_TRUE(bus.enumerate().empty());
    EXPECT_EQ(bus.cables().size(), 1u);  // still on the bus, unplugged
}

TEST(SimBus, TimeoutsCostTheirTimeInVirtualTime) {
    SimBus bus;
    auto a = bus.addCable();
    auto dev = bus.enumerate().at(0);
    a->failNextIn(0x83, Status::Timeout);
    a->failNextOut(0x03, Status::Timeout);
    const double t0 = bus.now();
    EXPECT_THROW(dev->read(0x83, 4), util::UsbError);
    EXPECT_DOUBLE_EQ(bus.now() - t0, 2.0);  // the default time-out
    // An explicit time-out of 1000 ms replaces the default of 2 s, so the virtual clock goes from
    // 2.0 to 3.0 s. The I/O error further down costs no time, and the clock stays at 3.0.
    EXPECT_THROW(dev->write(0x03, assp_mode::uidReadWord(0), 1000), util::UsbError);
    EXPECT_DOUBLE_EQ(bus.now() - t0, 3.0);
    a->failNextOut(0x02, Status::Io);
    try {
        dev->write(0x02, {0x8B});
        FAIL();
    } catch (const util::UsbError &e) {
        EXPECT_EQ(e.kind, util::UsbError::Kind::Io);
    }
    EXPECT_DOUBLE_EQ(bus.now() - t0, 3.0);
}

TEST(SimBus, RepeatedPollsFoldIntoOneEntryWithACount) {
    SimBus bus;
    auto c = bus.addCable();
    auto dev = bus.enumerate().at(0);
    bus.clearLog();
    // A long wait for a count: the same question, the same answer, many times.
    const size_t polls = 200000;
    for (size_t i = 0; i < polls; ++i)
        dev->read(0x83, 4);
    c->queueReadback({0x11});
    dev->read(0x83, 4);  // another answer starts a new entry
    dev->read(0x83, 4);
    // The time-out is not part of the printed text, so this entry reads like the one before it
    // without the count, yet it stays an entry of its own in the bus log.
    dev->read(0x83, 4, 1000);  // so does another time-out
    dev->write(0x02, {0x8B});
    dev->write(0x02, {0x8B});  // OUT transfers are never folded
    dev->read(0x83, 4);
    EXPECT_EQ(bus.logTexts(), (std::vector<std::string>{
                                  "IN cable0 0x83 4 -> [00 00 00 00] x200000",
                                  "IN cable0 0x83 4 -> [01 00 00 00] x2",
                                  "IN cable0 0x83 4 -> [01 00 00 00]",
                                  "OUT cable0 0x02 [8B]",
                                  "OUT cable0 0x02 [8B]",
                                  "IN cable0 0x83 4 -> [01 00 00 00]",
                              }));
    // The cable's transcript folds the same way; transfer numbers still count each.
    const auto &t = c->transcript();
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].repeats, polls);
    EXPECT_EQ(t[1].repeats, 3u);  // the cable sees no time-outs
    // A folded entry carries the number of its first transfer. The three reads after the long wait
    // are polls + 1 to polls + 3, the two writes take the next two numbers, and the last read is
    // polls + 6.
    EXPECT_EQ(t[1].number, polls + 1);
    EXPECT_EQ(t[4].number, polls + 6);
    EXPECT_EQ(c->transferCount(), polls + 6);
}

TEST(SimBus, HandlesOpenOnFirstTransferAndCloseOnResetOrRelease) {
    SimBus bus;
    auto a = bus.addCable();
    auto dev = bus.enumerate().at(0);
    EXPECT_FALSE(a->handleOpen());
    dev->read(0x83, 4);
    EXPECT_TRUE(a->handleOpen());
    dev->reset();
    EXPECT_FALSE(a->handleOpen());
    dev->write(0x02, {0x8B});
    dev->release();
    EXPECT_FALSE(a->handleOpen());
    // The first read opened the handle and the reset closed it, so the write that followed had to
    // open it a second time.
    EXPECT_EQ(a->opens(), 2u);
    EXPECT_EQ(a->resets(), 1u);
    EXPECT_EQ(a->releases(), 1u);
    a->setReenumerateOnReset(true);
    try {
        dev->reset();
        FAIL();
    } catch (const util::UsbError &e) {
        EXPECT_EQ(e.kind, util::UsbError::Kind::NotFound);
    }
}

TEST(SimBus, ScopedBusInstallsBackendSleeperAndReadBoundAndRestoresThem) {
    std::vector<double> outer;
    // This recorder stands for whatever sleeper was in place before the scoped bus. It must stay
    // empty while the scope lives and receive the 0.25 s sleep after it.
    auto previous = util::setSleeperForTesting([&](double s) { outer.push_back(s); });
    const auto boundBefore = assp_mode::readWaitLimit();
    {
        sim::ScopedSimBus s(std::make_shared<SimBus>(), std::chrono::milliseconds(5));
        s->addCable();
        EXPECT_EQ(assp_mode::readWaitLimit(), std::chrono::milliseconds(5));
        EXPECT_EQ(assp_mode::usbBackend().enumerate().size(), 1u);
        util::sleepSeconds(0.5);
        util::sleepSeconds(1);
        EXPECT_DOUBLE_EQ(s->now(), 1.5);
        EXPECT_EQ(s->logTexts(), (std::vector<std::string>{"ENUMERATE", "SLEEP 0.5", "SLEEP 1"}));
        // An entry is stamped with the time at which it starts: the second sleep begins at 0.5 s,
        // when the first one ends, and brings the clock to 1.5 s.
        EXPECT_DOUBLE_EQ(s->log()[2].time, 0.5);
        {
            // A nested scope brings its own empty bus. When it ends, the enclosing bus must be the
            // backend again, with its one cable.
            sim::ScopedSimBus inner;
            EXPECT_TRUE(assp_mode::usbBackend().enumerate().empty());
        }
        EXPECT_EQ(assp_mode::usbBackend().enumerate().size(), 1u);
    }
    EXPECT_EQ(assp_mode::readWaitLimit(), boundBefore);
    util::sleepSeconds(0.25);
    EXPECT_EQ(outer, std::vector<double>{0.25});
    // The recorder holds a reference to the local vector, so the earlier sleeper has to be put
    // back before this function returns.
    util::setSleeperForTesting(previous);
}

TEST(SimBus, LogOfOneCableAndErrorsOfAll) {
    SimBus bus;
    auto a = bus.addCable();
    auto b = bus.addCable();
    auto list = bus.enumerate();
    list[0]->write(0x02, {0x42});
    list[1]->write(0x02, {0x8B});
    // Transfers are numbered per cable. This is the second one for cable1, whatever cable0 did,
    // and the offset in the message points at the opcode of the faulty command.
    list[1]->write(0x02, {0x20, 0x06, 0x00});
    EXPECT_EQ(bus.logOf(a).size(), 1u);
    EXPECT_EQ(bus.logOf(b).size(), 2u);
    const std::string e = bus.errorsText();
    EXPECT_NE(e.find("cable0: transfer 1 offset 0: unknown opcode 42"), std::string::npos) << e;
    EXPECT_NE(e.find("cable1: transfer 2 offset 0: SET_IO_PINS first operand 06"), std::string::npos) << e;
}

// The whole path: transport object, bus, cable, target.
TEST(SimBus, TransportReadsTheWorkedScanAsTheRegisterValue) {
    sim::ScopedSimBus s;
    auto c = s->addCable();
    auto tap = std::make_shared<sim::TapTarget>();
    tap->setRegister(0x11, std::make_shared<sim::ValueRegister>(32, 0x0100981B, true));
    c->setTarget(tap);
    util::ConsoleCapture console;
    assp_mode::LibUSB usb;
    ASSERT_TRUE(usb.open_device());
    // Walks from Run-Test/Idle to Shift-DR. The next commands shift 24, 7 and 1 bits, which makes
    // 32, the last bit being clocked together with the TMS 1 that leaves the shift state. No
    // instruction is loaded, so the result also shows that register 0x11 is already selected.
    usb.send_buffer.append("5B0201");
    usb.send_buffer.append("7C02000000");
    usb.send_buffer.append("6C0600");
    usb.send_buffer.append({0x5C, 0x00, 0x01});
    usb.send_buffer.append("5B0101");
    usb._write();
    // The four bytes arrive as 1B 98 00 01, lowest first, and are put together as 0x0100981B.
    EXPECT_EQ(usb._read(4).value(), 0x0100981Bu);
    EXPECT_EQ(c->eventTexts().back(), "DR32 in=0x00000000 out=0x0100981B");
    EXPECT_EQ(s->errorsText(), "");
    usb.closeDevice();
}

}  // namespace
