// The sink backend.
#include "sim/sink.h"

#include "transport/assp_mode.h"
#include "common/sleeper.h"

#include <algorithm>

namespace sim {

namespace ap = assp_mode;

// Plays a USB cable that takes every write and hands back zeros. Writes to the command endpoint
// feed a tally of captured bits, and reads draw whole bytes from that balance, so the two sides
// meet in `stream` and `readBits`. The bus lists one shared device, while the scoped class swaps
// in the bus and a sleeper that returns at once, then restores the earlier pair on destruction.
struct SinkBus::Device : ap::UsbDevice {
    ap::StreamTally stream;   // the command stream, counted as the transport counts it
    uint64_t readBits = 0;    // captured bits handed over
    size_t outs = 0;
    uint64_t outBytes = 0;

    Device() {
        idVendor = ap::CABLE_VENDOR_ID;
        idProduct = ap::CABLE_PRODUCT_ID;
        bus = 1;
        port_numbers = {1};
        speed = 3;
    }

    size_t write(uint8_t endpoint, const ap::Bytes &data, std::optional<unsigned>) override {
        ++outs;
        outBytes += data.size();
        if (endpoint == ap::EP_COMMAND_OUT)
            stream.add(data);
        return data.size();
    }

    ap::Bytes read(uint8_t endpoint, size_t size, std::optional<unsigned>) override {
        // Only whole bytes can be read: 20 captured bits with none read give 2, and the other 4
        // wait for later captures.
        const uint64_t whole = (stream.capturedBits() - readBits) / 8;
        if (endpoint == ap::EP_COUNT_IN) {
            const auto c = static_cast<uint32_t>(std::min<uint64_t>(whole, UINT32_MAX));
            ap::Bytes b = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16),
                           static_cast<uint8_t>(c >> 24)};
            // Low byte first. Asking for the count takes nothing from the balance, and a request
            // under 4 bytes gets just the low ones.
            b.resize(std::min<size_t>(size, 4));
            return b;
        }
        const size_t k = static_cast<size_t>(std::min<uint64_t>(size, whole));
        readBits += 8 * k;
        return ap::Bytes(k, 0);
    }

    void reset() override {
        // Both must go together: an old readBits above a fresh tally would make the unsigned
        // subtraction in read() wrap. The outs and outBytes totals carry on.
        stream = {};
        readBits = 0;
    }
    void release() override {}
};

SinkBus::SinkBus() : device_(std::make_shared<Device>()) {}

std::vector<ap::UsbDevicePtr> SinkBus::enumerate() { return {device_}; }
size_t SinkBus::outs() const { return device_->outs; }
uint64_t SinkBus::outBytes() const { return device_->outBytes; }

ScopedSinkBus::ScopedSinkBus() : bus_(std::make_shared<SinkBus>()) {
    previousBackend_ = ap::setUsbBackendForTesting(bus_);
    previousSleeper_ = util::setSleeperForTesting([](double) {});
}

ScopedSinkBus::~ScopedSinkBus() {
    util::setSleeperForTesting(std::move(previousSleeper_));
    ap::setUsbBackendForTesting(std::move(previousBackend_));
}

}  // namespace sim
