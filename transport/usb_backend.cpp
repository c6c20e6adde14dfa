#include "transport/usb_backend.h"

namespace assp_mode {

namespace {
// Created on first use, so nothing touches libusb before main() runs.
std::shared_ptr<UsbBackend> &slot() {
    static std::shared_ptr<UsbBackend> backend;
    return backend;
}
}  // namespace

UsbBackend &usbBackend() {
    auto &b = slot();
    if (!b)
        b = makeLibusbBackend();
    return *b;
}

std::shared_ptr<UsbBackend> setUsbBackendForTesting(std::shared_ptr<UsbBackend> backend) {
    auto old = std::move(slot());
    slot() = std::move(backend);
    return old;
}

}  // namespace assp_mode
