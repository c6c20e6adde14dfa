#pragma once
// The seam between the transport and the USB layer. LibUSB talks only to
// these interfaces; the default backend is libusb-1.0, tests install the
// simulated bus instead.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace assp_mode {

using Bytes = std::vector<uint8_t>;

// One USB device as the USB layer lists it, with the three operations the
// transport makes on it. The device opens itself on its first transfer.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;

    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    int bus = 0;
    std::vector<int> port_numbers;  // path from the root hub, in order
    int speed = 0;                  // libusb speed code: 0 unknown, 1 low, 2 full, 3 high, 4 super

    // Bulk write to an OUT endpoint. No time-out given: the backend's default.
    // Returns the number of bytes the transfer reports. Throws util::UsbError.
    virtual size_t write(uint8_t endpoint, const Bytes &data, std::optional<unsigned> timeoutMs = std::nullopt) = 0;

    // Bulk read of up to `size` bytes from an IN endpoint. Throws util::UsbError.
    virtual Bytes read(uint8_t endpoint, size_t size, std::optional<unsigned> timeoutMs = std::nullopt) = 0;

    // Device reset; the device is closed afterwards. A device that
    // re-enumerates during the reset counts as reset. Throws util::UsbError.
    virtual void reset() = 0;

    // Releases the handle without a reset (a dropped cable).
    virtual void release() = 0;
};

using UsbDevicePtr = std::shared_ptr<UsbDevice>;

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    // Every device on the bus, in enumeration order.
    virtual std::vector<UsbDevicePtr> enumerate() = 0;
};

// The process-wide backend: libusb-1.0 unless a test installed another.
UsbBackend &usbBackend();

// Installs a backend (tests only) and returns the previous one; nullptr
// restores the libusb backend.
std::shared_ptr<UsbBackend> setUsbBackendForTesting(std::shared_ptr<UsbBackend> backend);

// The libusb-1.0 backend (libusb_backend.cpp).
std::shared_ptr<UsbBackend> makeLibusbBackend();

// Default time-out of transfers made without one, and the bound on waits for
// the device.
inline constexpr unsigned DEFAULT_USB_TIMEOUT_MS = 2000;

}  // namespace assp_mode
