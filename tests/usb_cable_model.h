#pragma once
// The simulated cable behind an emulated device node of the umockdev
// testbed: its answers turned into the testbed's outcomes.
#include "sim/sim.h"
#include "tests/usb_libusb_testbed.h"

namespace usbmock {

class CableModel : public EndpointModel {
public:
    explicit CableModel(sim::SimCable &cable) : cable_(cable) {}

    Outcome out(uint8_t endpoint, const Bytes &data, size_t &taken) override {
        return of(cable_.out(endpoint, data, &taken));
    }
    Answer in(uint8_t endpoint, size_t size) override {
        sim::InResult r = cable_.in(endpoint, size);
        return {of(r.status), std::move(r.data)};
    }
    Outcome reset() override {
        const bool reenumerates = cable_.reenumerateOnReset();
        const sim::Status s = cable_.reset();
        if (reenumerates && (s == sim::Status::Ok || s == sim::Status::NoDevice))
            return Outcome::Reenumerated;
        return s == sim::Status::Ok ? Outcome::Done : of(s);
    }
    void released() override { cable_.release(); }

private:
    static Outcome of(sim::Status s) {
        switch (s) {
            case sim::Status::Ok: return Outcome::Done;
            // The cable NAKs: the transfer waits until libusb gives up.
            case sim::Status::Timeout: return Outcome::Pending;
            case sim::Status::NoDevice: return Outcome::Gone;
            case sim::Status::Pipe: return Outcome::Stall;
            case sim::Status::Io: return Outcome::Error;
        }
        return Outcome::Error;
    }
    sim::SimCable &cable_;
};

}  // namespace usbmock
