#pragma once
// Shared bits of the transport and simulator tests: hex byte literals and a
// fixture with a simulated bus, a captured console and a transport object.
#include "transport/assp_mode.h"
#include "common/console.h"
#include "common/hex.h"
#include "sim/sim.h"

#include <gtest/gtest.h>

#include <string_view>

namespace transport_test {

using assp_mode::Bytes;

// "20 07 00" -> {0x20, 0x07, 0x00}; anything but hex digits separates.
inline Bytes hx(std::string_view text) {
    Bytes out;
    int nibbles = 0, value = 0;
    for (char c : text) {
        const int d = util::hexDigit(c);
        if (d < 0)
            continue;
        value = value * 16 + d;
        if (++nibbles == 2) {
            out.push_back(static_cast<uint8_t>(value));
            nibbles = value = 0;
        }
    }
    return out;
}

// The next OUT transfer to `endpoint` after `skip` others fails with `status`.
inline sim::FaultRule outFault(uint8_t endpoint, size_t skip, sim::Status status) {
    sim::FaultRule r;
    r.endpoint = endpoint;
    r.out = true;
    r.skip = skip;
    r.status = status;
    return r;
}

// The next `times` OUT transfers to `endpoint` (0: every one) after `skip`
// others are short writes: the cable takes only their first `taken` bytes.
inline sim::FaultRule shortOut(uint8_t endpoint, size_t skip, size_t taken, size_t times = 1) {
    sim::FaultRule r = outFault(endpoint, skip, sim::Status::Ok);
    r.shortWrite = taken;
    r.times = times;
    return r;
}

class SimFixture : public ::testing::Test {
protected:
    std::shared_ptr<sim::SimCable> addCable(int bus = 1, std::vector<int> ports = {1}, Bytes uid = Bytes(8, 0)) {
        sim::CableConfig config;
        config.bus = bus;
        config.ports = std::move(ports);
        config.uid = std::move(uid);
        return sim->addCable(config);
    }
    // Opens the first cable and forgets what the open did.
    std::shared_ptr<sim::SimCable> openOne() {
        auto c = sim->cables().empty() ? addCable() : sim->cable(0);
        EXPECT_TRUE(usb.open_device());
        sim->clearLog();
        c->clearTranscript();
        console.clear();
        return c;
    }
    std::vector<sim::BusEvent> transfers(uint8_t endpoint) const {
        std::vector<sim::BusEvent> out;
        for (const auto &e : sim->log())
            if ((e.kind == sim::BusEvent::Kind::Out || e.kind == sim::BusEvent::Kind::In) && e.endpoint == endpoint)
                out.push_back(e);
        return out;
    }

    sim::ScopedSimBus sim;
    util::ConsoleCapture console;
    assp_mode::LibUSB usb;
};

}  // namespace transport_test
