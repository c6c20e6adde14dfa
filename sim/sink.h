#pragma once
// A USB backend that costs (almost) nothing: one cable that accepts every
// transfer and answers every read with zeros. Benchmarks install it to
// measure the library's own CPU without the simulator's.
//
// It frames the command stream just enough to know how many captured bytes
// a real cable would hold, so reads neither wait nor drain stale data.
#include "transport/usb_backend.h"

#include <functional>
#include <memory>

namespace sim {

class SinkBus : public assp_mode::UsbBackend {
public:
    SinkBus();
    std::vector<assp_mode::UsbDevicePtr> enumerate() override;
    // Transfers and bytes taken, for the benchmark's counters.
    size_t outs() const;
    uint64_t outBytes() const;

    struct Device;

private:
    std::shared_ptr<Device> device_;
};

// Installs a sink bus as the USB backend and a sleeper that does not sleep,
// for its lifetime.
class ScopedSinkBus {
public:
    ScopedSinkBus();
    ~ScopedSinkBus();
    ScopedSinkBus(const ScopedSinkBus &) = delete;
    ScopedSinkBus &operator=(const ScopedSinkBus &) = delete;
    SinkBus &bus() { return *bus_; }

private:
    std::shared_ptr<SinkBus> bus_;
    std::shared_ptr<assp_mode::UsbBackend> previousBackend_;
    std::function<void(double)> previousSleeper_;
};

}  // namespace sim
