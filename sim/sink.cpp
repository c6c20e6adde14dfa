// The sink backend.
#include "sim/sink.h"

#include "transport/assp_mode.h"
#include "common/sleeper.h"

#include <algorithm>

namespace sim {

namespace ap = assp_mode;

struct SinkBus::Device : ap::UsbDevice {
    uint64_t capturedBits = 0;  // captured and not yet read, in bits
    size_t outs = 0;
    uint64_t outBytes = 0;
    // A byte-shift command whose data runs on into the next transfer.
    size_t skip = 0;
    uint8_t head[3] = {};
    size_t headHave = 0, headNeed = 0;

    Device() {
        idVendor = ap::CABLE_VENDOR_ID;
        idProduct = ap::CABLE_PRODUCT_ID;
        bus = 1;
        port_numbers = {1};
        speed = 3;
    }

    static size_t headLength(uint8_t op) {
        switch (op) {
        case ap::SEND_READ_DATA_CMD: return 1;
        case ap::SET_TCK_DIVISOR_CMD: return 2;
        case ap::EF_ROW_PREFIX_CMD: return 4;
        case ap::SHIFT_BYTES_MSB_READ_LEN16_CMD: return 3;
        case ap::SHIFT_BYTES_LSB_CMD:
        case ap::SHIFT_BYTES_LSB_READ_CMD:
        case ap::SHIFT_BYTES_MSB_CMD:
        case ap::SHIFT_BYTES_MSB_READ_CMD: return 2;
        default: return 3;
        }
    }

    void command() {
        const uint8_t op = head[0];
        switch (op) {
        case ap::CLOCK_TMS_READ_CMD:
        case ap::SHIFT_BITS_LSB_READ_CMD:
        case ap::SHIFT_BITS_MSB_READ_CMD: capturedBits += head[1] + 1u; break;
        case ap::SHIFT_BYTES_LSB_CMD:
        case ap::SHIFT_BYTES_MSB_CMD: skip = head[1] + 1u; break;
        case ap::SHIFT_BYTES_LSB_READ_CMD:
        case ap::SHIFT_BYTES_MSB_READ_CMD:
            skip = head[1] + 1u;
            capturedBits += 8 * skip;
            break;
        case ap::SHIFT_BYTES_MSB_READ_LEN16_CMD:
            skip = (head[1] | head[2] << 8) + 1u;
            capturedBits += 8 * skip;
            break;
        default: break;
        }
    }

    size_t write(uint8_t endpoint, const ap::Bytes &data, std::optional<unsigned>) override {
        ++outs;
        outBytes += data.size();
        if (endpoint != ap::EP_COMMAND_OUT)
            return data.size();
        size_t i = 0;
        const size_t n = data.size();
        while (i < n) {
            if (skip) {
                const size_t k = std::min(skip, n - i);
                skip -= k;
                i += k;
                continue;
            }
            if (headHave == 0)
                headNeed = headLength(data[i]);
            head[std::min<size_t>(headHave, 2)] = data[i++];
            if (++headHave == headNeed) {
                command();
                headHave = 0;
            }
        }
        return data.size();
    }

    ap::Bytes read(uint8_t endpoint, size_t size, std::optional<unsigned>) override {
        const uint64_t whole = capturedBits / 8;
        if (endpoint == ap::EP_COUNT_IN) {
            const auto c = static_cast<uint32_t>(std::min<uint64_t>(whole, UINT32_MAX));
            ap::Bytes b = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16),
                           static_cast<uint8_t>(c >> 24)};
            b.resize(std::min<size_t>(size, 4));
            return b;
        }
        const size_t k = static_cast<size_t>(std::min<uint64_t>(size, whole));
        capturedBits -= 8 * k;
        return ap::Bytes(k, 0);
    }

    void reset() override { capturedBits = skip = headHave = 0; }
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
