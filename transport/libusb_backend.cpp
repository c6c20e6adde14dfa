// The libusb-1.0 backend of the USB seam.
//
// One libusb context per backend, created on the first enumeration and kept
// alive by every device listed from it, so devices may outlive the backend
// object. A device opens itself on its first transfer: open the handle,
// detach a kernel driver, select a configuration when none is set and claim
// the interfaces that hold the cable's endpoints.
#include "transport/usb_backend.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "common/errors.h"

namespace assp_mode {

namespace {

using Kind = util::UsbError::Kind;

// The endpoints the cable's interface carries.
constexpr std::array<uint8_t, 4> CABLE_ENDPOINTS = {0x02, 0x03, 0x81, 0x83};

// Starts with a full stop because it is appended to a finished message; the three error builders
// add it for LIBUSB_ERROR_ACCESS alone.
constexpr const char *UDEV_HINT =
    ". Install the udev rule packaging/udev/70-orvex-t7p.rules into /etc/udev/rules.d/ "
    "(scripts/setup.sh does this), then unplug and replug the cable";

// Sorts libusb codes into the kinds a caller can branch on. The mapping loses detail: IO and
// OVERFLOW both become Io, and codes without a case, such as NO_MEM or INTERRUPTED, become Other.
// The text from describe() still tells them apart.
Kind kindOf(int code) {
    switch (code) {
        case LIBUSB_ERROR_TIMEOUT: return Kind::Timeout;
        case LIBUSB_ERROR_NO_DEVICE: return Kind::NoDevice;
        case LIBUSB_ERROR_ACCESS: return Kind::Access;
        case LIBUSB_ERROR_BUSY: return Kind::Busy;
        case LIBUSB_ERROR_PIPE: return Kind::Pipe;
        case LIBUSB_ERROR_IO:
        case LIBUSB_ERROR_OVERFLOW: return Kind::Io;
        case LIBUSB_ERROR_NOT_FOUND: return Kind::NotFound;
        default: return Kind::Other;
    }
}

// What went wrong, in words a user can act on.
std::string describe(int code) {
    switch (code) {
        case LIBUSB_ERROR_NO_DEVICE: return "the device is gone (unplugged?)";
        case LIBUSB_ERROR_ACCESS: return "access denied (this user may not open it)";
        case LIBUSB_ERROR_BUSY: return "the device is in use by another program or driver";
        case LIBUSB_ERROR_PIPE: return "the endpoint stalled";
        case LIBUSB_ERROR_IO: return "input/output error";
        case LIBUSB_ERROR_NOT_FOUND: return "not found";
        case LIBUSB_ERROR_OVERFLOW: return "the device sent more data than asked for";
        case LIBUSB_ERROR_NO_MEM: return "out of memory";
        case LIBUSB_ERROR_NOT_SUPPORTED: return "not supported on this platform";
        case LIBUSB_ERROR_INTERRUPTED: return "interrupted";
        // Codes without wording of their own fall back to libusb's text, so the message is never
        // empty for a new code.
        default: return libusb_strerror(static_cast<libusb_error>(code));
    }
}

// The mask keeps the result at two digits, so "0x81" plus its terminator fits the buffer whatever
// is passed in.
std::string hex2(unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", v & 0xFFu);
    return s;
}

// Owns the libusb context through shared pointers: libusb_exit runs when the last holder, backend
// or device, lets go. ctx stays null if initialisation failed, and then there is nothing to exit.
struct Context {
    libusb_context *ctx = nullptr;
    ~Context() {
        if (ctx) libusb_exit(ctx);
    }
};
using ContextPtr = std::shared_ptr<Context>;

// One listed USB device, closed until a transfer or reset needs it. write() and read() go through
// ensureOpen(), and every way of closing goes through closeHandle(), after which the next transfer
// opens and claims afresh. Failures leave as util::UsbError.
class LibusbDevice : public UsbDevice {
public:
    // Takes its own reference on dev, so the device stays valid after enumerate() frees the list
    // it came from.
    LibusbDevice(ContextPtr context, libusb_device *dev) : context_(std::move(context)), dev_(libusb_ref_device(dev)) {}

    // The order matters: the handle closes before the device reference is dropped, and context_, a
    // member, is destroyed only after this body, so libusb_exit cannot come before either.
    ~LibusbDevice() override {
        closeHandle();
        libusb_unref_device(dev_);
    }

    LibusbDevice(const LibusbDevice &) = delete;
    LibusbDevice &operator=(const LibusbDevice &) = delete;

    // Returns the number of bytes that went out, which may be less than data.size(). It throws
    // only when the transfer failed with nothing sent: if 512 of 4096 bytes went before a
    // time-out, the result is 512 and no exception.
    size_t write(uint8_t endpoint, const Bytes &data, std::optional<unsigned> timeoutMs) override {
        // Checked before opening, so an oversized request fails without touching the device, and
        // the cast to int below cannot overflow.
        checkLength(data.size());
        ensureOpen();
        const unsigned timeout = boundedTimeout(timeoutMs);
        int transferred = 0;
        // libusb takes a mutable buffer but does not write to an OUT one.
        int rc = libusb_bulk_transfer(handle_, endpoint, const_cast<unsigned char *>(data.data()),
                                      static_cast<int>(data.size()), &transferred, timeout);
        // Failed after part of it went (a time-out, a stall): those bytes are
        // at the device, so this is a short write; the caller sends the rest,
        // and a device that cannot take it fails that transfer.
        if (rc != 0 && transferred > 0) return static_cast<size_t>(transferred);
        if (rc != 0) throw transferError(rc, "write of " + std::to_string(data.size()) + " bytes to", endpoint, timeout);
        return static_cast<size_t>(transferred);
    }

    // Returns what one bulk transfer delivered, up to size bytes. A short or empty result is not
    // an error here.
    Bytes read(uint8_t endpoint, size_t size, std::optional<unsigned> timeoutMs) override {
        checkLength(size);
        ensureOpen();
        const unsigned timeout = boundedTimeout(timeoutMs);
        Bytes data(size);
        int transferred = 0;
        int rc = libusb_bulk_transfer(handle_, endpoint, data.data(), static_cast<int>(size), &transferred, timeout);
        if (rc != 0) throw transferError(rc, "read of " + std::to_string(size) + " bytes from", endpoint, timeout);
        // The buffer was sized for the request; cut it to what arrived, so the caller never takes
        // the zero filling for data.
        data.resize(static_cast<size_t>(transferred));
        return data;
    }

    // Works on a closed device too: it opens a bare handle without claiming interfaces, since a
    // reset needs none. Whatever the outcome, the device ends up closed, and the next transfer
    // configures and claims it again.
    void reset() override {
        if (!handle_) {
            int rc = libusb_open(dev_, &handle_);
            if (rc != 0) {
                handle_ = nullptr;
                throw openError(rc, "open the");
            }
        }
        int rc = libusb_reset_device(handle_);
        // Closed before the result is looked at, so a failed reset leaves no handle behind either.
        closeHandle();
        // NOT_FOUND: the device re-enumerated during the reset, so this
        // handle is stale; the device itself was reset and is now closed.
        if (rc != 0 && rc != LIBUSB_ERROR_NOT_FOUND) throw deviceError(rc, "Reset of the");
    }

    void release() override { closeHandle(); }

private:
    // libusb counts transfer lengths in an int.
    static void checkLength(size_t n) {
        if (n > static_cast<size_t>(std::numeric_limits<int>::max()))
            throw util::UsbError(Kind::Other, "USB transfer of " + std::to_string(n) + " bytes is too large");
    }

    // An absent timeout and an explicit 0 both give the default, so a caller cannot ask for an
    // endless wait.
    static unsigned boundedTimeout(std::optional<unsigned> timeoutMs) {
        // libusb reads 0 as "wait for ever"; every wait here is bounded.
        if (!timeoutMs || *timeoutMs == 0) return DEFAULT_USB_TIMEOUT_MS;
        return *timeoutMs;
    }

    // Names the device for error messages. Vendor 0x1234, product 0x0abc on bus 1 with ports {2,
    // 4} reads "USB device 1234:0abc on bus 1, port 2.4"; with no port numbers the port part is
    // left out.
    std::string where() const {
        std::string s = "USB device " + hex4(idVendor) + ":" + hex4(idProduct) + " on bus " + std::to_string(bus);
        if (!port_numbers.empty()) {
            s += ", port ";
            for (size_t i = 0; i < port_numbers.size(); ++i) {
                if (i) s += '.';
                s += std::to_string(port_numbers[i]);
            }
        }
        return s;
    }

    static std::string hex4(unsigned v) {
        char s[8];
        std::snprintf(s, sizeof s, "%04x", v & 0xFFFFu);
        return s;
    }

    // The caller's phrase must end in a preposition, as it runs straight into the endpoint: "write
    // of 64 bytes to" gives "USB write of 64 bytes to endpoint 0x02 of the ...". Time-outs state
    // the limit that was applied, not the one requested.
    util::UsbError transferError(int rc, const std::string &what, uint8_t endpoint, unsigned timeout) const {
        std::string text = "USB " + what + " endpoint " + hex2(endpoint) + " of the " + where();
        if (rc == LIBUSB_ERROR_TIMEOUT)
            text += " timed out after " + std::to_string(timeout) + " ms";
        else
            text += " failed: " + describe(rc);
        if (rc == LIBUSB_ERROR_ACCESS) text += UDEV_HINT;
        return util::UsbError(kindOf(rc), text);
    }

    util::UsbError deviceError(int rc, const std::string &what) const {
        std::string text = what + " " + where() + " failed: " + describe(rc);
        if (rc == LIBUSB_ERROR_ACCESS) text += UDEV_HINT;
        return util::UsbError(kindOf(rc), text);
    }

    util::UsbError openError(int rc, const std::string &what) const {
        std::string text = "Cannot " + what + " " + where() + ": " + describe(rc);
        if (rc == LIBUSB_ERROR_ACCESS) text += UDEV_HINT;
        return util::UsbError(kindOf(rc), text);
    }

    // Opens and claims once; later calls return at once. Either the device ends up fully usable or
    // it is closed again, so a later transfer retries from the start.
    void ensureOpen() {
        if (handle_) return;
        libusb_device_handle *h = nullptr;
        int rc = libusb_open(dev_, &h);
        if (rc != 0) throw openError(rc, "open the");
        // Stored before configuring because configureAndClaim() and closeHandle() both work on
        // handle_.
        handle_ = h;
        try {
            configureAndClaim();
        } catch (...) {
            // Also releases the interfaces claimed before the failure.
            closeHandle();
            throw;
        }
    }

    void configureAndClaim() {
        int current = 0;
        int rc = libusb_get_configuration(handle_, &current);
        if (rc != 0) throw deviceError(rc, "Reading the configuration of the");
        // libusb reports 0 for an unconfigured device. A configuration already set is left alone.
        if (current == 0) {
            libusb_config_descriptor *first = nullptr;
            // This call takes an index, whereas libusb_set_configuration takes the
            // bConfigurationValue found in the descriptor; the two numbers need not agree.
            rc = libusb_get_config_descriptor(dev_, 0, &first);
            if (rc != 0) throw deviceError(rc, "Reading the configuration descriptor of the");
            const int value = first->bConfigurationValue;
            libusb_free_config_descriptor(first);
            rc = libusb_set_configuration(handle_, value);
            if (rc != 0) throw deviceError(rc, "Selecting configuration " + std::to_string(value) + " of the");
        }

        libusb_config_descriptor *config = nullptr;
        rc = libusb_get_active_config_descriptor(dev_, &config);
        if (rc != 0) throw deviceError(rc, "Reading the configuration descriptor of the");
        // Frees the descriptor on every way out, including a throw from claim() inside the loop.
        std::unique_ptr<libusb_config_descriptor, void (*)(libusb_config_descriptor *)> guard(
            config, libusb_free_config_descriptor);

        // Claim every interface that carries one of the cable's endpoints
        // (one on the cable), in the alternate setting that holds them.
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface &iface = config->interface[i];
            for (int a = 0; a < iface.num_altsetting; ++a) {
                const libusb_interface_descriptor &alt = iface.altsetting[a];
                bool holds = false;
                for (int e = 0; e < alt.bNumEndpoints && !holds; ++e)
                    holds = std::find(CABLE_ENDPOINTS.begin(), CABLE_ENDPOINTS.end(),
                                      alt.endpoint[e].bEndpointAddress) != CABLE_ENDPOINTS.end();
                if (!holds) continue;
                claim(alt.bInterfaceNumber, alt.bAlternateSetting);
                // An interface is claimed once, in its first matching setting. If setting 0 has no
                // endpoints and setting 1 has 0x02 and 0x81, the call is claim(number, 1).
                break;
            }
        }
        if (claimed_.empty())
            throw util::UsbError(Kind::NotFound, "The " + where() + " has no interface with the cable's endpoints");
    }

    void claim(int number, int altSetting) {
        const std::string iface = "interface " + std::to_string(number) + " of the";
        int rc = libusb_kernel_driver_active(handle_, number);
        // A driver bound to the interface would make the claim fail as busy. NOT_FOUND from the
        // detach means no driver is there any more, which is the state wanted.
        if (rc == 1) {
            rc = libusb_detach_kernel_driver(handle_, number);
            if (rc != 0 && rc != LIBUSB_ERROR_NOT_FOUND) throw deviceError(rc, "Detaching the kernel driver from " + iface);
        }
        // 0 (no driver) and NOT_SUPPORTED (no such notion here) need nothing.
        rc = libusb_claim_interface(handle_, number);
        if (rc != 0) throw deviceError(rc, "Claiming " + iface);
        // Recorded before the alternate setting is chosen, so that if that step throws,
        // closeHandle() still releases this interface.
        claimed_.push_back(number);
        if (altSetting != 0) {
            rc = libusb_set_interface_alt_setting(handle_, number, altSetting);
            if (rc != 0) throw deviceError(rc, "Selecting the alternate setting of " + iface);
        }
    }

    // Safe to repeat, as a closed device returns at once. Interfaces are released while the handle
    // is still valid, and their results are ignored because nothing may throw from here.
    void closeHandle() noexcept {
        if (!handle_) return;
        for (int number : claimed_) libusb_release_interface(handle_, number);
        claimed_.clear();
        libusb_close(handle_);
        handle_ = nullptr;
    }

    ContextPtr context_;
    libusb_device *dev_;
    libusb_device_handle *handle_ = nullptr;
    // Interfaces held through handle_; empty whenever handle_ is null.
    std::vector<int> claimed_;
};

// Lists devices from one lazily created context, which it shares with each of them.
class LibusbBackend : public UsbBackend {
public:
    // Lists every device on the system without opening any; choosing the cable is left to the
    // caller.
    std::vector<UsbDevicePtr> enumerate() override {
        const ContextPtr &context = ensureContext();
        libusb_device **list = nullptr;
        ssize_t count = libusb_get_device_list(context->ctx, &list);
        if (count < 0)
            throw util::UsbError(kindOf(static_cast<int>(count)),
                                 "Listing the USB devices failed: " + describe(static_cast<int>(count)));
        // Each listed device takes its own reference, so freeing the list
        // with unref leaves exactly those alive.
        std::unique_ptr<libusb_device *, void (*)(libusb_device **)> guard(
            list, [](libusb_device **l) { libusb_free_device_list(l, 1); });

        std::vector<UsbDevicePtr> devices;
        devices.reserve(static_cast<size_t>(count));
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device *dev = list[i];
            libusb_device_descriptor desc{};
            // A device whose descriptor cannot be read is left out rather than failing the whole
            // listing.
            if (libusb_get_device_descriptor(dev, &desc) != 0) continue;
            auto d = std::make_shared<LibusbDevice>(context, dev);
            d->idVendor = desc.idVendor;
            d->idProduct = desc.idProduct;
            d->bus = libusb_get_bus_number(dev);
            uint8_t ports[8];
            int n = libusb_get_port_numbers(dev, ports, static_cast<int>(sizeof ports));
            // On an error n is negative, so the loop does not run and port_numbers stays empty.
            for (int p = 0; p < n; ++p) d->port_numbers.push_back(ports[p]);
            d->speed = libusb_get_device_speed(dev);
            devices.push_back(std::move(d));
        }
        return devices;
    }

private:
    const ContextPtr &ensureContext() {
        if (!context_) {
            auto context = std::make_shared<Context>();
            int rc = libusb_init(&context->ctx);
            if (rc != 0) {
                // Makes the Context destructor skip libusb_exit for a context that never started.
                context->ctx = nullptr;
                throw util::UsbError(kindOf(rc), std::string("Cannot start the USB layer (libusb): ") + describe(rc));
            }
            // Kept only after a successful start, so after a failure the next enumerate() tries
            // again.
            context_ = std::move(context);
        }
        return context_;
    }

    ContextPtr context_;
};

}  // namespace

// Does not touch libusb yet; a failure to start it shows at the first enumerate().
std::shared_ptr<UsbBackend> makeLibusbBackend() { return std::make_shared<LibusbBackend>(); }

}  // namespace assp_mode
