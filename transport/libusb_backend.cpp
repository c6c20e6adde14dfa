// Placeholder until the libusb-1.0 backend lands.
#include "usb_backend.h"

#include "errors.h"

namespace assp_mode {

namespace {
class NoBackend : public UsbBackend {
public:
    std::vector<UsbDevicePtr> enumerate() override { throw util::UsbError(util::UsbError::Kind::Other, "USB layer not available"); }
};
}  // namespace

std::shared_ptr<UsbBackend> makeLibusbBackend() { return std::make_shared<NoBackend>(); }

}  // namespace assp_mode
