// The libusb backend for real: libusb-1.0 on an emulated bus (umockdev),
// with the simulated cable answering the transfers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <umockdev.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "transport/assp_mode.h"
#include "common/console.h"
#include "common/errors.h"
#include "sim/sim.h"
#include "common/sleeper.h"
#include "transport/usb_backend.h"
#include "tests/usb_cable_model.h"
#include "tests/usb_libusb_testbed.h"

using assp_mode::Bytes;
using assp_mode::LibUSB;
using assp_mode::UsbDevicePtr;
using sim::SimCable;
using testing::ElementsAre;
using testing::HasSubstr;
using Kind = util::UsbError::Kind;
using Clock = std::chrono::steady_clock;

namespace {

using usbmock::CableModel;

// Drives the transport through real libusb against device nodes emulated by umockdev, with
// simulated cables giving the answers. A request passes from the transport through its backend and
// libusb to a mock device, whose model hands it to a cable; tests then look at the cable's
// transcript, the device's list of requests and the error texts. While the bus is up, the cables
// are shared with the testbed, so tests touch their state under the mutex of the device. Order
// matters: the testbed must exist before libusb starts and must outlive it. The same program also
// serves as the unprivileged child of the access test.
Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Real time, unlike the virtual clock of the cables: it bounds how long libusb itself may take.
double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A fresh libusb backend for a scope; created after the testbed, gone before it.
class LibusbScope {
public:
    // Installing a backend hands back the one in use before, which the destructor puts back.
    LibusbScope() : previous_(assp_mode::setUsbBackendForTesting(assp_mode::makeLibusbBackend())) {}
    ~LibusbScope() { assp_mode::setUsbBackendForTesting(previous_); }
    // A copy would restore the previous backend a second time.
    LibusbScope(const LibusbScope &) = delete;
    LibusbScope &operator=(const LibusbScope &) = delete;

private:
    std::shared_ptr<assp_mode::UsbBackend> previous_;
};

// Two cables behind a hub on bus 1 (ports 1.1 at high speed, 1.4 at full
// speed), and a device of another maker on port 2.
class UsbLibusb : public testing::Test {
protected:
    // Kept apart from buildBus and dropBus so that a test can take the bus down and build a new
    // one midway.
    void SetUp() override { buildBus(); }
    void TearDown() override { dropBus(); }

    void buildBus() {
        // Both cables share one clock, so a pause moves time on for both.
        clock_ = std::make_shared<sim::SimClock>();
        cableA_ = std::make_unique<SimCable>(sim::CableConfig{"A", 0x33AA, 0x0120, 1, {1, 1}, 3});
        cableB_ = std::make_unique<SimCable>(sim::CableConfig{"B", 0x33AA, 0x0120, 1, {1, 4}, 2});
        cableA_->setClock(clock_);
        cableB_->setClock(clock_);
        cableA_->setUid(bytesOf("ABCD1234"));
        // The models hold references to the cables, so they must not be used beyond the cables'
        // life.
        modelA_ = std::make_unique<CableModel>(*cableA_);
        modelB_ = std::make_unique<CableModel>(*cableB_);
        bed_ = std::make_unique<usbmock::Testbed>();
        // Parents come before children: the root hub, then the hub on its port 1, then the
        // devices.
        bed_->addHub("usb1", "", 1, 1);
        bed_->addHub("1-1", "usb1", 1, 2);
        // The two numbers after the parent are the bus and the device address, so 1 and 3 stand
        // for node 001/003. The pointer is of use only as long as the testbed lives; a rebuilt bus
        // sets it anew.
        devA_ = &bed_->addDevice("1-1.1", "1-1", 1, 3, usbmock::HIGH_SPEED, 0x33AA, 0x0120, modelA_.get());
        devB_ = &bed_->addDevice("1-1.4", "1-1", 1, 4, usbmock::FULL_SPEED, 0x33AA, 0x0120, modelB_.get());
        bed_->addDevice("1-2", "usb1", 1, 5, usbmock::HIGH_SPEED, 0x1234, 0x5678, &other_);
        // The testbed comes first: libusb started before it sees no devices.
        previousBackend_ = assp_mode::setUsbBackendForTesting(assp_mode::makeLibusbBackend());
        // Pauses run in the cables' virtual time.
        previousSleeper_ = util::setSleeperForTesting([this](double seconds) {
            // The clock belongs to both cables, so both devices are held still while it moves.
            // Taking the two mutexes in one scoped_lock avoids a deadlock over their order.
            std::scoped_lock lock(devA_->mutex(), devB_->mutex());
            clock_->advance(seconds);
        });
    }

    void dropBus() {
        // TearDown also comes here after a test that dropped the bus itself; an empty bed_ marks
        // that there is nothing left to undo. The sleeper is put back first because it uses the
        // devices and the clock.
        if (!bed_) return;
        util::setSleeperForTesting(previousSleeper_);
        // libusb goes before the testbed, the testbed before the cables.
        assp_mode::setUsbBackendForTesting(previousBackend_);
        // Lets go of the fixture's own reference; the global setting has the backend again by now.
        previousBackend_.reset();
        bed_.reset();
        modelA_.reset();
        modelB_.reset();
        A().reset();
        B().reset();
    }

    SimCable &A() { return *cableA_; }
    SimCable &B() { return *cableB_; }

    // Every OUT and IN the cable saw, as "OUT 02 20 07 00" / "IN 83 4".
    static std::vector<std::string> seen(SimCable &cable, usbmock::MockDevice &dev) {
        // The transcript grows as the testbed serves transfers. Tests call this without holding
        // the mutex themselves.
        std::lock_guard lock(dev.mutex());
        std::vector<std::string> lines;
        for (const sim::Transfer &t : cable.transcript()) {
            char head[16];
            std::snprintf(head, sizeof head, "%s %02X", t.out ? "OUT" : "IN", t.endpoint);
            std::string line = head;
            // An OUT shows its bytes, so an empty one leaves "OUT 02 " with a trailing space; an
            // IN shows the size asked for, not what came back.
            if (t.out)
                line += " " + sim::hexBytes(t.data);
            else
                line += " " + std::to_string(t.requested);
            if (t.status != sim::Status::Ok) line += std::string(" ") + sim::statusName(t.status);
            lines.push_back(line);
        }
        return lines;
    }

    static std::vector<size_t> outSizes(SimCable &cable, usbmock::MockDevice &dev, uint8_t endpoint) {
        std::lock_guard lock(dev.mutex());
        std::vector<size_t> sizes;
        for (const Bytes &b : cable.outs(endpoint)) sizes.push_back(b.size());
        return sizes;
    }

    static size_t countOf(const std::vector<std::string> &list, const std::string &item) {
        return static_cast<size_t>(std::count(list.begin(), list.end(), item));
    }

    void clearTranscripts() {
        // Both mutexes are taken together, as in the sleeper, so neither cable can log a transfer
        // between the two clears.
        std::scoped_lock lock(devA_->mutex(), devB_->mutex());
        A().clearTranscript();
        B().clearTranscript();
    }

    // A device of the bus by its port path, straight from the backend.
    static UsbDevicePtr findDevice(const std::vector<int> &ports) {
        // The whole path must match: {1} is the hub itself, not a cable behind it. The bus number
        // is not compared, as the fixture has a single bus. A path that is not there gives a null
        // pointer, which callers have to check.
        for (auto &d : assp_mode::usbBackend().enumerate())
            if (d->port_numbers == ports) return d;
        return nullptr;
    }

    // Unplugs cable A: the cable model and its device node both go.
    void unplugA() {
        {
            // The lock covers only the cable's own state and is given up before the node is
            // removed.
            std::lock_guard lock(devA_->mutex());
            A().unplug();
        }
        devA_->unplug();
    }

    // Stalls each transfer, so a transport that picked this device by mistake would get errors
    // rather than answers that look like a cable's.
    struct Foreign : usbmock::EndpointModel {
        usbmock::Outcome out(uint8_t, const Bytes &, size_t &) override { return usbmock::Outcome::Stall; }
        usbmock::Answer in(uint8_t, size_t) override { return {usbmock::Outcome::Stall, {}}; }
    };

    // Members are destroyed in reverse order, so even without dropBus the testbed goes before the
    // models, and the models before the cables they refer to.
    std::shared_ptr<sim::SimClock> clock_;
    std::unique_ptr<SimCable> cableA_, cableB_;
    std::unique_ptr<CableModel> modelA_, modelB_;
    Foreign other_;
    std::unique_ptr<usbmock::Testbed> bed_;
    usbmock::MockDevice *devA_ = nullptr;
    usbmock::MockDevice *devB_ = nullptr;
    std::shared_ptr<assp_mode::UsbBackend> previousBackend_;
    util::Sleeper previousSleeper_;
};

TEST_F(UsbLibusb, ListsTheCablesBehindTheHubWithBusPortPathAndSpeed) {
    LibUSB usb;
    std::vector<UsbDevicePtr> cables = usb.listDevices();
    ASSERT_EQ(cables.size(), 2u);
    // Keyed by port path, so the test does not depend on the order in which libusb lists the
    // devices.
    std::map<std::vector<int>, UsbDevicePtr> byPath;
    for (auto &c : cables) {
        EXPECT_EQ(c->idVendor, 0x33AA);
        EXPECT_EQ(c->idProduct, 0x0120);
        EXPECT_EQ(c->bus, 1);
        byPath[c->port_numbers] = c;
    }
    const std::vector<int> port11{1, 1}, port14{1, 4};
    // Must hold before the lookups below: operator[] would add a null pointer for a missing path,
    // and that would then be dereferenced.
    ASSERT_TRUE(byPath.count(port11) && byPath.count(port14));
    EXPECT_EQ(byPath[port11]->speed, 3);  // high speed
    EXPECT_EQ(byPath[port14]->speed, 2);  // full speed
    // Bus 1 followed by ports 1 and 4. The same digits read as hex, 0x114, select this cable in
    // open_device.
    EXPECT_EQ(assp_mode::locationDigits(*byPath[port14]), "114");

    // The whole bus: root hub (no port path), hub, both cables, the other device.
    std::vector<UsbDevicePtr> all = assp_mode::usbBackend().enumerate();
    std::map<std::vector<int>, uint16_t> vendors;
    for (auto &d : all) vendors[d->port_numbers] = d->idVendor;
    // Counts the list and not the map, where two devices with the same path would fall together.
    EXPECT_EQ(all.size(), 5u);
    EXPECT_EQ(vendors[std::vector<int>()], 0x1d6b);
    // The vector is one element of value 2, which is port 2 of the root hub, and not the path 1.2.
    EXPECT_EQ(vendors[std::vector<int>(1, 2)], 0x1234);
    // Listing opens nothing.
    EXPECT_TRUE(devA_->requests().empty());
}

TEST_F(UsbLibusb, OpeningDeliversTheFourOpenTransfersAndClosingResets) {
    {
        std::lock_guard lock(devB_->mutex());
        B().queueReadback({0x11, 0x22, 0x33});  // stale bytes the open drains
    }
    LibUSB usb;
    util::ConsoleCapture console;
    UsbDevicePtr d = usb.open_device(0, 0x114);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->port_numbers, (std::vector<int>{1, 4}));
    // After the three set-up writes, the 4-byte read from 0x83 comes before a read of just the
    // three stale bytes from 0x81. Only then does the TAP reset go out.
    EXPECT_THAT(seen(B(), *devB_), ElementsAre("OUT 02 20 07 00", "OUT 02 AB 2D", "OUT 02 8B", "IN 83 4", "IN 81 3",
                                               "OUT 02 5B 06 7F 5B 00 00"));
    EXPECT_THAT(console.lines(), ElementsAre(HasSubstr("_x: ")));
    EXPECT_THAT(devB_->requests(), ElementsAre("claim 0"));
    EXPECT_TRUE(seen(A(), *devA_).empty());
    EXPECT_TRUE(devA_->requests().empty());
    {
        std::lock_guard lock(devB_->mutex());
        // The last write clocks TMS high seven times and low once. Five highs already reach
        // Test-Logic-Reset from any state, and the low steps on to idle.
        EXPECT_EQ(B().tapState(), sim::TapState::Idle);
        EXPECT_EQ(B().waitingBytes(), 0u);
        EXPECT_EQ(B().errorsText(), "");
    }

    // The lock above ended with its block, since closing makes the testbed work on the cable
    // again.
    usb.closeDevice();
    EXPECT_EQ(usb._usb, nullptr);
    // libusb lets the interface go around the reset and claims it back.
    EXPECT_THAT(devB_->requests(), ElementsAre("claim 0", "release 0", "reset", "claim 0", "release 0"));
    std::lock_guard lock(devB_->mutex());
    EXPECT_EQ(B().resets(), 1u);
}

TEST_F(UsbLibusb, UidReadAndWriteRoundTripThroughRealLibusb) {
    LibUSB usb;
    ASSERT_TRUE(usb.open_device(0, 0x111));
    clearTranscripts();

    EXPECT_EQ(usb.getUid(), "ABCD1234");
    // Two read commands of six bytes each; the answers are not in this list, which holds OUT
    // transfers only.
    EXPECT_EQ(outSizes(A(), *devA_, 0x03), (std::vector<size_t>{6, 6}));

    usb.setUid(bytesOf("ZYXW9876"));
    // The list keeps growing: the two reads from before, then the prepare of 5 bytes and two words
    // of 10.
    EXPECT_EQ(outSizes(A(), *devA_, 0x03), (std::vector<size_t>{6, 6, 5, 10, 10}));
    {
        std::lock_guard lock(devA_->mutex());
        EXPECT_EQ(A().uid(), bytesOf("ZYXW9876"));
    }
    EXPECT_EQ(usb.getUid(), "ZYXW9876");

    // No UID given: a fresh default one, printed and stored.
    testing::internal::CaptureStdout();
    // No ConsoleCapture is in place here, so the line goes to standard output with its newline.
    usb.setUid();
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string stored = usb.getUid();
    EXPECT_EQ(stored[0], 'U');
    EXPECT_EQ(printed, "b'" + stored + "'\n");

    std::lock_guard lock(devA_->mutex());
    EXPECT_EQ(A().errorsText(), "");  // the pauses were kept
    EXPECT_TRUE(usb.send_buffer.empty());
}

// Each case ends in a time-out; none may take much longer than its bound,
// and the cable works normally afterwards.
TEST_F(UsbLibusb, TimeOutsGiveClearErrorsWithoutHanging) {
    // The arrange step prepares the cable under its lock, act must throw, and each of textParts
    // must occur in the error.
    struct Case {
        const char *name;
        std::function<void(SimCable &)> arrange;
        std::function<void(LibUSB &)> act;
        std::vector<std::string> textParts;
    };
    // The refused write is a transfer that the cable model leaves pending, so it is libusb's own
    // time-out that ends it.
    const Case cases[] = {
        {"read with nothing waiting", [](SimCable &) {},
         [](LibUSB &u) { u._usb->read(0x81, 4, 40); },
         {"read of 4 bytes from endpoint 0x81", "timed out after 40 ms", "bus 1, port 1.1"}},
        {"write the cable does not take", [](SimCable &c) { c.failNextOut(0x02); },
         [](LibUSB &u) { u._usb->write(0x02, {0x8B}, 40); },
         {"write of 1 bytes to endpoint 0x02", "timed out after 40 ms"}},
        {"count that never arrives", [](SimCable &c) { c.setCountLimit(0); },
         [](LibUSB &u) {
             // A guard object, because _read leaves by an exception and the shortened wait limit
             // must not reach later tests.
             struct ShortWait {
                 std::chrono::milliseconds old = assp_mode::setReadWaitLimitForTesting(std::chrono::milliseconds(60));
                 ~ShortWait() { assp_mode::setReadWaitLimitForTesting(old); }
             } wait;
             u._read(4);
         },
         {"_read: waited", "the count"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LibUSB usb;
        ASSERT_TRUE(usb.open_device(0, 0x111));
        {
            std::lock_guard lock(devA_->mutex());
            // Arranged after the open, whose own transfers would otherwise use up the fault or
            // meet the count limit.
            c.arrange(A());
        }
        const auto t0 = Clock::now();
        try {
            c.act(usb);
            ADD_FAILURE() << "no error";
        } catch (const util::UsbError &e) {
            EXPECT_EQ(e.kind, Kind::Timeout);
            for (const std::string &part : c.textParts) EXPECT_THAT(e.what(), HasSubstr(part));
        }
        // The bounds are 40 and 60 ms; one second leaves room for a slow machine and still catches
        // a hang.
        EXPECT_LT(secondsSince(t0), 1.0);
        // The transfer that timed out must have been cancelled, not left behind on the device.
        EXPECT_EQ(devA_->pendingCount(), 0u);
        {
            std::lock_guard lock(devA_->mutex());
            // The cases share one cable, so a leftover fault or a count limit of 0 would spoil the
            // check below and the next case.
            A().clearFaults();
            A().setCountLimit(std::nullopt);
        }
        EXPECT_EQ(usb.getUid(), "ABCD1234");
        usb.closeDevice();
    }
}

TEST_F(UsbLibusb, UnplugGivesAClearErrorWithoutHanging) {
    struct Case {
        const char *name;
        bool whileWaiting;  // unplugged while a read waits, or between transfers
    };
    for (const Case &c : {Case{"between transfers", false}, Case{"while a read waits", true}}) {
        SCOPED_TRACE(c.name);
        dropBus();  // a fresh bus each time: an unplugged cable stays gone
        buildBus();
        LibUSB usb;
        ASSERT_TRUE(usb.open_device(0, 0x111));
        std::thread unplugger;
        // Taken before the thread starts, because the thread also uses it for its limit.
        const auto t0 = Clock::now();
        // The thread waits until a transfer is pending, so the unplug really falls into the read.
        // Its one-second cap keeps it from spinning forever if the read ends early.
        if (c.whileWaiting)
            unplugger = std::thread([&] {
                while (devA_->pendingCount() == 0 && secondsSince(t0) < 1.0) std::this_thread::yield();
                unplugA();
            });
        else
            unplugA();
        try {
            // Longer than the one second allowed below, so a read that merely ran into its own
            // time-out would fail both the kind and the duration check.
            if (c.whileWaiting)
                usb._usb->read(0x81, 4, 1500);
            else
                usb.getUid();
            ADD_FAILURE() << "no error";
        } catch (const util::UsbError &e) {
            EXPECT_EQ(e.kind, Kind::NoDevice);
            EXPECT_THAT(e.what(), HasSubstr("gone (unplugged?)"));
            EXPECT_THAT(e.what(), HasSubstr("33aa:0120 on bus 1, port 1.1"));
        }
        // Destroying a thread that is still joinable ends the program, and the next round replaces
        // the device the thread works on.
        if (unplugger.joinable()) unplugger.join();
        EXPECT_LT(secondsSince(t0), 1.0);
        // Closing a vanished cable is no error.
        EXPECT_NO_THROW(usb.closeDevice());
        EXPECT_EQ(usb._usb, nullptr);
    }
}

// A cable that open_device drops gives its handle back without a reset.
TEST_F(UsbLibusb, DroppedCableIsReleasedWithoutReset) {
    LibUSB usb;
    ASSERT_TRUE(usb.open_device(0, 0x111));
    // The same object opens another cable, which makes it drop the first one.
    ASSERT_TRUE(usb.open_device(0, 0x114));
    // A claim and a release with no reset between them, whereas closeDevice would add one.
    EXPECT_THAT(devA_->requests(), ElementsAre("claim 0", "release 0"));
    {
        std::lock_guard lock(devA_->mutex());
        EXPECT_EQ(A().resets(), 0u);
    }
    // And it opens again later.
    ASSERT_TRUE(usb.open_device(0, 0x111));
    EXPECT_THAT(devA_->requests(), ElementsAre("claim 0", "release 0", "claim 0"));
    usb.closeDevice();
}

TEST_F(UsbLibusb, ResetOutcomes) {
    struct Case {
        const char *name;
        std::function<void(SimCable &)> arrange;
        bool fails;
    };
    const Case cases[] = {
        {"plain reset", [](SimCable &) {}, false},
        // The device comes back as a new one: the reset counts as done.
        {"device re-enumerates", [](SimCable &c) { c.setReenumerateOnReset(true); }, false},
        {"reset fails", [](SimCable &c) { c.setResetFault(sim::Status::Io); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken straight from the backend, so no open_device has run: the first write opens and
        // claims the device by itself.
        UsbDevicePtr d = findDevice({1, 1});
        ASSERT_TRUE(d);
        EXPECT_EQ(d->write(0x02, {0x8B}), 1u);
        {
            std::lock_guard lock(devA_->mutex());
            // The first write has already opened the device, so the arranged behaviour meets the
            // reset alone.
            c.arrange(A());
        }
        if (c.fails) {
            try {
                d->reset();
                ADD_FAILURE() << "no error";
            } catch (const util::UsbError &e) {
                EXPECT_THAT(e.what(), HasSubstr("Reset of the USB device 33aa:0120 on bus 1, port 1.1 failed"));
            }
        } else {
            EXPECT_NO_THROW(d->reset());
        }
        {
            // The next case uses the same cable and must start from plain behaviour.
            std::lock_guard lock(devA_->mutex());
            A().setReenumerateOnReset(false);
            A().setResetFault(std::nullopt);
        }
        // The handle was closed either way: the next transfer opens anew.
        const size_t claims = countOf(devA_->requests(), "claim 0");
        EXPECT_EQ(d->write(0x02, {0x8B}), 1u);
        // Compared with the count taken just before, because libusb already claims the interface
        // again by itself around a plain reset.
        EXPECT_EQ(countOf(devA_->requests(), "claim 0"), claims + 1);
        d->release();
    }
}

TEST_F(UsbLibusb, UnconfiguredDeviceGetsItsConfigurationSelected) {
    dropBus();  // this one needs a bus of its own, complete before libusb starts
    SimCable cable(sim::CableConfig{"C", 0x33AA, 0x0120, 1, {3}, 3});
    CableModel model(cable);
    usbmock::Testbed bed;
    bed.addHub("usb1", "", 1, 1);
    usbmock::MockDevice &dev =
        bed.addDevice("1-3", "usb1", 1, 6, usbmock::HIGH_SPEED, 0x33AA, 0x0120, &model, /*configured=*/false);
    // Declared after the testbed and before the transport: destruction runs in reverse, so the
    // transport goes first, then libusb, then the bus.
    LibusbScope libusb;
    LibUSB usb;
    ASSERT_TRUE(usb.open_device());
    // The configuration has to come first, since an interface can be claimed only within an active
    // one.
    EXPECT_THAT(dev.requests(), ElementsAre("setconfig 1", "claim 0"));
    usb.closeDevice();
}

// An empty queue still makes its one transfer: a zero-length packet.
TEST_F(UsbLibusb, ShortWriteReportedAsSuccessIsFollowedByTheRest) {
    LibUSB usb;
    ASSERT_TRUE(usb.open_device(0, 0x111));
    clearTranscripts();
    {
        std::lock_guard lock(devA_->mutex());
        A().shortenNextOut(0x02, 6);
    }
    // Nine bytes, of which the cable takes six. The cut falls inside the data of the second
    // command, so the next transfer must carry on with 22 33 44 and neither repeat nor skip a
    // byte.
    usb.send_buffer.append("9B00007B0311223344");
    usb._write();
    EXPECT_TRUE(usb.send_buffer.empty());
    EXPECT_THAT(seen(A(), *devA_), ElementsAre("OUT 02 9B 00 00 7B 03 11", "OUT 02 22 33 44"));
    std::lock_guard lock(devA_->mutex());
    EXPECT_EQ(A().errorsText(), "");
}

TEST_F(UsbLibusb, EmptyQueueGoesAsAZeroLengthTransfer) {
    LibUSB usb;
    ASSERT_TRUE(usb.open_device(0, 0x111));
    clearTranscripts();
    // With nothing queued, the transfer still reaches the cable, and the byte queued afterwards
    // goes in a transfer of its own.
    usb._write();
    usb.send_buffer.append(0x8B);
    usb._write();
    EXPECT_THAT(seen(A(), *devA_), ElementsAre("OUT 02 ", "OUT 02 8B"));
    usb.closeDevice();
}

// The access test runs in a child process as an unprivileged user (root
// opens any node); main() dispatches to it.
constexpr const char *ACCESS_CHILD_FLAG = "--usb-access-child";

// Prints one line for the parent to judge and returns 0 even when the open fails as expected; 1
// means that the set-up itself did not work. Privileges are dropped before the testbed is built,
// so its files belong to the unprivileged user, who may then change their mode.
int accessChild() {
    if (!usbmock::dropRootPrivileges()) {
        std::printf("cannot drop privileges\n");
        return 1;
    }
    SimCable cable;
    CableModel model(cable);
    std::string text = "no error";
    usbmock::Testbed bed;
    bed.addHub("usb1", "", 1, 1);
    bed.addDevice("1-1", "usb1", 1, 3, usbmock::HIGH_SPEED, 0x33AA, 0x0120, &model);
    // The caller owns the returned string, hence the g_free once the path is built.
    gchar *root = umockdev_testbed_get_root_dir(bed.testbed());
    const std::string node = std::string(root) + "/dev/bus/usb/001/003";
    g_free(root);
    // With no permission bits left, even the owner cannot open the node.
    if (::chmod(node.c_str(), 0) != 0) {
        std::printf("cannot chmod %s\n", node.c_str());
        return 1;
    }
    {
        // The block ends libusb and the transport while the testbed is still there.
        LibusbScope libusb;
        LibUSB usb;
        // Listing does not need to open the node, so the cable is still found; the failure comes
        // only with the open.
        const size_t listed = usb.listDevices().size();
        try {
            usb.open_device();
        } catch (const util::UsbError &e) {
            text = std::string(e.kind == Kind::Access ? "Access: " : "other: ") + e.what();
        }
        text = "listed " + std::to_string(listed) + "; " + text;
    }
    std::printf("%s\n", text.c_str());
    return 0;
}

TEST(UsbLibusbAccess, ListedCableWithoutAccessNamesTheUdevRule) {
    auto [status, out] = usbmock::runProgram({usbmock::selfPath(), ACCESS_CHILD_FLAG});
    // The child's output goes into the message, so a failed set-up step in the child can be read
    // here.
    ASSERT_EQ(status, 0) << out;
    EXPECT_THAT(out, HasSubstr("listed 1; Access: Cannot open the USB device 33aa:0120 on bus 1, port 1"));
    EXPECT_THAT(out, HasSubstr("access denied"));
    EXPECT_THAT(out, HasSubstr("70-orvex-t7p.rules"));
    EXPECT_THAT(out, HasSubstr("/etc/udev/rules.d"));
}

}  // namespace

int main(int argc, char **argv) {
    // The emulated bus needs the umockdev preload library in this process.
    usbmock::ensurePreloaded();
    // Runs before gtest sees the arguments, so the child runs no tests; the preload check above
    // applies to it as well.
    if (argc > 1 && std::string(argv[1]) == ACCESS_CHILD_FLAG) return accessChild();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
