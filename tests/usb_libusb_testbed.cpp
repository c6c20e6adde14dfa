/*
 * Stands in for usbfs under umockdev, so that libusb can talk to simulated devices whose behaviour
 * comes from an EndpointModel. The testbed half builds sysfs entries and device nodes and attaches
 * one MockDevice per simulated device; hubs exist in sysfs without a handler. An ioctl on such a
 * node arrives in handle(), and a submitted URB is offered to the model at once: it then moves to
 * done_ for reaping, or waits in pending_ until an OUT completes, wake() is called, or the device
 * goes away. One mutex guards these queues and the request and transfer logs, and the model is
 * called while it is held. The free functions at the end prepare the process itself, and
 * ensurePreloaded() has to run before anything whose effects must last, because it restarts the
 * program.
 */
#include "tests/usb_libusb_testbed.h"

#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

namespace usbmock {

namespace {

// Scatter-gather and bulk continuation are left out on purpose of what submit() can do: it
// resolves one contiguous buffer per URB and looks at no URB flags. Announcing more here needs
// matching support there.
constexpr uint32_t CAPABILITIES = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;

// USB descriptors are little-endian, so 0x0200 is stored as 00 02. Bits above the low 16 are
// dropped.
void put16(Bytes &b, unsigned v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Device descriptor plus one configuration with one interface.
Bytes descriptors(uint8_t deviceClass, uint16_t vendor, uint16_t product, const std::vector<uint8_t> &endpoints,
                  uint8_t endpointType, unsigned packetSize) {
    // The first byte of a descriptor is its own length: the bytes from here to the configuration
    // count must add up to 18, or a parser loses its place.
    Bytes d = {18, 1};
    put16(d, 0x0200);
    d.insert(d.end(), {deviceClass, 0, 0, 64});
    put16(d, vendor);
    put16(d, product);
    put16(d, 0x0100);
    d.insert(d.end(), {0, 0, 0, 1});

    // Length of the configuration descriptor with everything nested in it: 9 for itself, 9 for the
    // interface and 7 per endpoint. Four endpoints give 46, a hub's single one gives 25. It must
    // change along with the blocks below.
    const unsigned total = 9 + 9 + 7 * static_cast<unsigned>(endpoints.size());
    d.insert(d.end(), {9, 2});
    put16(d, total);
    d.insert(d.end(), {1, 1, 0, 0x80, 50});
    // Class 9 marks a hub and is repeated at interface level; other devices get the
    // vendor-specific class 0xFF.
    d.insert(d.end(), {9, 4, 0, 0, static_cast<uint8_t>(endpoints.size()),
                       static_cast<uint8_t>(deviceClass == 9 ? 9 : 0xFF), 0, 0, 0});
    for (uint8_t ep : endpoints) {
        d.insert(d.end(), {7, 5, ep, endpointType});
        put16(d, packetSize);
        // The polling interval matters for interrupt endpoints (type 3); bulk endpoints get 0.
        d.push_back(endpointType == 3 ? 12 : 0);
    }
    return d;
}

// Bus 1, device 5 gives "/dev/bus/usb/001/005", the zero-padded layout in which libusb looks for
// nodes.
std::string devnodeOf(int bus, int devnum) {
    char s[40];
    std::snprintf(s, sizeof s, "/dev/bus/usb/%03d/%03d", bus, devnum);
    return s;
}

// Follows the client pointer stored at offset and gives access to len bytes behind it. The caller
// owns the returned reference and must unref it; on failure the reason goes to stderr and the
// result is null.
UMockdevIoctlData *resolve(UMockdevIoctlData *data, size_t offset, size_t len) {
    GError *err = nullptr;
    UMockdevIoctlData *r = umockdev_ioctl_data_resolve(data, offset, len, &err);
    if (!r) {
        std::fprintf(stderr, "umockdev: cannot resolve ioctl data: %s\n", err ? err->message : "?");
        if (err) g_error_free(err);
    }
    return r;
}

}  // namespace

// ---------------------------------------------------------------- MockDevice

MockDevice::MockDevice(UMockdevTestbed *testbed, std::string syspath, std::string devnode, EndpointModel *model)
    : testbed_(testbed),
      syspath_(std::move(syspath)),
      devnode_(std::move(devnode)),
      model_(model),
      base_(umockdev_ioctl_base_new()) {
    // The signal carries a raw this, so the object must stay at its address until the destructor
    // disconnects the handler.
    g_signal_connect(base_, "handle-ioctl", G_CALLBACK(&MockDevice::onIoctl), this);
}

// Entries still queued here were never reaped, so the references that submit() took are released
// now. A buffer is missing for zero-length transfers.
MockDevice::~MockDevice() {
    std::lock_guard lock(mutex_);
    for (auto *q : {&pending_, &done_})
        for (Urb &u : *q) {
            if (u.buf) g_object_unref(u.buf);
            g_object_unref(u.urb);
        }
    g_signal_handlers_disconnect_by_data(base_, this);
    g_object_unref(base_);
}

std::vector<std::string> MockDevice::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<Transfer> MockDevice::transfers() const {
    std::lock_guard lock(mutex_);
    return transfers_;
}

// For use after the model's state has changed from outside an ioctl: waiting transfers are offered
// to it again.
void MockDevice::wake() {
    std::lock_guard lock(mutex_);
    retryPending();
}

size_t MockDevice::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void MockDevice::unplug() {
    std::lock_guard lock(mutex_);
    goneLocked();
}

// The caller must hold mutex_. Waiting transfers are not dropped but finished with -ENODEV, so the
// client can still reap them and give up its side.
void MockDevice::goneLocked() {
    gone_ = true;
    while (!pending_.empty()) {
        Urb u = pending_.front();
        pending_.pop_front();
        finish(u, -ENODEV, 0);
    }
}

// GObject callbacks are plain C functions; self is the pointer registered in the constructor.
int MockDevice::onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self) {
    return static_cast<MockDevice *>(self)->handle(client) ? TRUE : FALSE;
}

// Each path completes the client exactly once and returns true, which tells umockdev that the
// ioctl has been dealt with.
bool MockDevice::handle(UMockdevIoctlClient *client) {
    std::lock_guard lock(mutex_);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);

    // After an unplug usbfs still hands out the transfers it ended.
    const bool isReap = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
    // As soon as done_ is drained, reaping gets ENODEV as well, which ends the client's reap loop.
    if (gone_ && !(isReap && !done_.empty())) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }

    // Shared by the ioctls whose argument points to an unsigned int. It logs the name and number,
    // such as "claim 0", and completes the ioctl, so callers must not complete it again.
    auto withUint = [&](const char *name) {
        unsigned value = 0;
        if (UMockdevIoctlData *d = resolve(arg, 0, sizeof(unsigned))) {
            std::memcpy(&value, d->data, sizeof value);
            g_object_unref(d);
        }
        requests_.push_back(std::string(name) + " " + std::to_string(value));
        umockdev_ioctl_client_complete(client, 0, 0);
    };

    switch (request) {
        case USBDEVFS_GET_CAPABILITIES:
            if (UMockdevIoctlData *d = resolve(arg, 0, sizeof(uint32_t))) {
                uint32_t caps = CAPABILITIES;
                std::memcpy(d->data, &caps, sizeof caps);
                g_object_unref(d);
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        case USBDEVFS_CLAIMINTERFACE: withUint("claim"); return true;
        case USBDEVFS_RELEASEINTERFACE:
            withUint("release");
            model_->released();
            return true;
        case USBDEVFS_SETCONFIGURATION: {
            withUint("setconfig");
            // sysfs shows the new configuration, as the kernel's does.
            const std::string &chosen = requests_.back();
            umockdev_testbed_set_attribute(testbed_, syspath_.c_str(), "bConfigurationValue",
                                           (chosen.substr(chosen.find(' ') + 1) + "\n").c_str());
            return true;
        }
        case USBDEVFS_CLEAR_HALT: withUint("clear_halt"); return true;
        // Logged as "claim" like the plain ioctl, so requests() reads the same whichever of the
        // two the client picks.
        case USBDEVFS_DISCONNECT_CLAIM:
            if (UMockdevIoctlData *d = resolve(arg, 0, sizeof(usbdevfs_disconnect_claim))) {
                unsigned iface = reinterpret_cast<usbdevfs_disconnect_claim *>(d->data)->interface;
                requests_.push_back("claim " + std::to_string(iface));
                g_object_unref(d);
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        case USBDEVFS_SETINTERFACE:
            requests_.push_back("setinterface");
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        case USBDEVFS_GETDRIVER:
            // ENODATA is how usbfs says that no kernel driver is bound to the interface.
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return true;
        case USBDEVFS_RESET:
            requests_.push_back("reset");
            switch (model_->reset()) {
                case Outcome::Done: umockdev_ioctl_client_complete(client, 0, 0); break;
                // usbfs answers ENODEV when the device re-enumerated.
                case Outcome::Reenumerated: umockdev_ioctl_client_complete(client, -1, ENODEV); break;
                case Outcome::Gone:
                    // Ends the waiting transfers before the client gets its answer, so they are
                    // ready to be reaped when it reacts.
                    goneLocked();
                    umockdev_ioctl_client_complete(client, -1, ENODEV);
                    break;
                default: umockdev_ioctl_client_complete(client, -1, EIO); break;
            }
            return true;
        case USBDEVFS_SUBMITURB: submit(client, arg); return true;
        case USBDEVFS_DISCARDURB: discard(client, arg); return true;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: reap(client, arg); return true;
        default:
            // The request number is kept in the log so that a test can see which ioctl the client
            // needed.
            requests_.push_back("unhandled " + std::to_string(request));
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return true;
    }
}

// The references to the URB and its buffer pass into the queue entry and are released in reap() or
// the destructor; the early error returns have to release them here instead.
void MockDevice::submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg) {
    UMockdevIoctlData *urb = resolve(arg, 0, sizeof(usbdevfs_urb));
    if (!urb) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto *u = reinterpret_cast<usbdevfs_urb *>(urb->data);
    // A zero-length transfer has no buffer to resolve.
    UMockdevIoctlData *buf =
        u->buffer_length > 0 ? resolve(urb, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(u->buffer_length))
                             : nullptr;
    if (u->buffer_length > 0 && !buf) {
        g_object_unref(urb);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    if (u->type != USBDEVFS_URB_TYPE_BULK) {
        // The cable needs no control, interrupt or isochronous transfers.
        requests_.push_back("urb type " + std::to_string(u->type));
        if (buf) g_object_unref(buf);
        g_object_unref(urb);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    const bool isOut = !(u->endpoint & 0x80);
    Urb entry{urb, buf};
    // Must come before the entry is queued: if the model reports the device gone, goneLocked()
    // drains pending_, and an entry already in there would be finished twice.
    const bool completed = tryComplete(entry);
    // An OUT that got through may have given a waiting IN its answer.
    if (completed && isOut) retryPending();
    if (!completed) pending_.push_back(entry);
    // The ioctl succeeds even if the transfer itself stalled or failed; the client learns that
    // from the URB status when it reaps.
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Offers the transfer to the model once. False means it must wait: nothing has been recorded and
// the caller has to keep the entry in pending_. True means finish() has put it in done_, whether
// it worked or not. A waiting OUT is shown to the model again, with the same bytes, at each retry.
bool MockDevice::tryComplete(Urb &entry) {
    auto *u = reinterpret_cast<usbdevfs_urb *>(entry.urb->data);
    const uint8_t ep = u->endpoint;
    const size_t len = static_cast<size_t>(u->buffer_length);
    Answer answer;
    Bytes sent;
    // Starts as the full length, and the value after the call is capped at len. With 10 bytes sent
    // and 4 taken, the log gets the first 4 and actual_length becomes 4.
    size_t taken = len;
    if (ep & 0x80) {
        answer = model_->in(ep, len);
    } else {
        if (len) sent.assign(entry.buf->data, entry.buf->data + len);
        answer.outcome = model_->out(ep, sent, taken);
        taken = std::min(taken, len);
    }
    switch (answer.outcome) {
        case Outcome::Pending: return false;
        case Outcome::Done:
        case Outcome::Reenumerated: break;
        case Outcome::Stall: finish(entry, -EPIPE, 0); return true;
        case Outcome::Error: finish(entry, -EPROTO, 0); return true;
        case Outcome::Gone:
            // Finished before goneLocked() so that it is reaped ahead of the transfers that were
            // waiting.
            finish(entry, -ENODEV, 0);
            goneLocked();
            return true;
    }
    if (ep & 0x80) {
        // The client's buffer holds len bytes, so an answer of 100 bytes to a 64-byte read is cut
        // to 64.
        if (answer.data.size() > len) answer.data.resize(len);
        // The check also covers zero-length reads, where entry.buf is null.
        if (!answer.data.empty()) std::memcpy(entry.buf->data, answer.data.data(), answer.data.size());
        transfers_.push_back({ep, answer.data});
        finish(entry, 0, static_cast<int>(answer.data.size()));
    } else {
        sent.resize(taken);
        transfers_.push_back({ep, std::move(sent)});
        finish(entry, 0, static_cast<int>(taken));
    }
    return true;
}

// Takes over the entry's references without adding any, so the entry must already be out of
// pending_; otherwise they would be released twice. A status is 0 or a negative errno, as in
// usbfs.
void MockDevice::finish(Urb entry, int status, int actual) {
    auto *u = reinterpret_cast<usbdevfs_urb *>(entry.urb->data);
    u->status = status;
    u->actual_length = actual;
    done_.push_back(entry);
}

// Walks the queue once, oldest first. With A and B waiting on 0x81 and C on 0x83, a still blocked
// A makes B be skipped, while C may complete. The index stays put after a completion because the
// next entry has moved into its place.
void MockDevice::retryPending() {
    // Keep each endpoint's transfers in order: stop at its first that waits.
    std::vector<uint8_t> blocked;
    for (size_t i = 0; i < pending_.size() && !gone_;) {
        Urb entry = pending_[i];
        const uint8_t ep = reinterpret_cast<usbdevfs_urb *>(entry.urb->data)->endpoint;
        if (std::find(blocked.begin(), blocked.end(), ep) != blocked.end()) {
            ++i;
            continue;
        }
        // Taken out before the attempt because tryComplete() may empty the whole queue through
        // goneLocked(); the entry goes back to the same position if it still has to wait.
        pending_.erase(pending_.begin() + static_cast<long>(i));
        if (!tryComplete(entry)) {
            pending_.insert(pending_.begin() + static_cast<long>(i), entry);
            blocked.push_back(ep);
            ++i;
        }
    }
}

void MockDevice::reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg) {
    if (done_.empty()) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return;
    }
    // Completed transfers are handed out in the order in which they finished, which can differ
    // from the order of submission across endpoints.
    Urb entry = done_.front();
    done_.pop_front();
    // The argument points at the client's URB pointer: aim that at the URB,
    // which syncs the URB and its buffer back with it.
    UMockdevIoctlData *slot = resolve(arg, 0, sizeof(void *));
    if (slot) {
        umockdev_ioctl_data_set_ptr(slot, 0, entry.urb);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(slot);
    } else {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
    }
    // Released after the ioctl has been completed, since the client's copy is written from this
    // data.
    if (entry.buf) g_object_unref(entry.buf);
    g_object_unref(entry.urb);
}

void MockDevice::discard(UMockdevIoctlClient *client, UMockdevIoctlData *arg) {
    unsigned long address = 0;
    // Here the argument is the client's URB address itself, not a pointer to something to read, so
    // its bytes are compared with client_addr and nothing is resolved.
    std::memcpy(&address, arg->data, std::min(sizeof address, static_cast<size_t>(arg->data_len)));
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->urb->client_addr != address) continue;
        // Copied first, because erase() invalidates the iterator.
        Urb entry = *it;
        pending_.erase(it);
        requests_.push_back("discard");
        // A cancelled transfer is still reaped by the client, which recognises it by -ENOENT.
        finish(entry, -ENOENT, 0);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    // Already completed: usbfs answers EINVAL.
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

// ------------------------------------------------------------------- Testbed

Testbed::Testbed() : tb_(umockdev_testbed_new()) {
    gchar *root = umockdev_testbed_get_root_dir(tb_);
    root_ = root;
    g_free(root);
}

Testbed::~Testbed() {
    // Devices first: their handlers hold references the testbed also keeps.
    for (auto &d : devices_) {
        GError *err = nullptr;
        // A failed detach is ignored during teardown; just its error object has to be freed.
        if (!umockdev_testbed_detach_ioctl(tb_, d->devnode().c_str(), &err) && err) g_error_free(err);
    }
    devices_.clear();
    g_object_unref(tb_);
}

// The parent is looked up by the name it was added under, so it must be added first; an empty name
// puts the node at the top level, and an unknown one throws.
std::pair<std::string, std::string> Testbed::addNode(const std::string &name, const std::string &parent, int bus, int devnum,
                             const char *speed, const Bytes &desc, bool configured) {
    std::string parentPath;
    for (auto &[n, p] : syspaths_)
        if (n == parent) parentPath = p;
    if (!parent.empty() && parentPath.empty()) throw std::logic_error("unknown parent " + parent);

    // These strings are named locals because the variadic call below takes bare character
    // pointers. Sysfs attributes end in a newline; the uevent properties BUSNUM and DEVNUM must
    // not, so it is stripped there.
    const std::string devnode = devnodeOf(bus, devnum);
    const std::string busnum = std::to_string(bus) + "\n";
    const std::string dev = std::to_string(devnum) + "\n";
    const std::string spd = std::string(speed) + "\n";
    // An unconfigured device shows an empty bConfigurationValue.
    const char *config = configured ? "1\n" : "";
    // Two null-terminated lists of name and value pairs: attributes up to the first nullptr, then
    // uevent properties up to the second. An entry on the wrong side of the first nullptr becomes
    // the other kind.
    gchar *syspath = umockdev_testbed_add_device(
        tb_, "usb", name.c_str(), parentPath.empty() ? nullptr : parentPath.c_str(),
        "busnum", busnum.c_str(), "devnum", dev.c_str(), "speed", spd.c_str(), "bConfigurationValue", config,
        nullptr,
        "DEVTYPE", "usb_device", "DEVNAME", devnode.c_str(), "BUSNUM", busnum.substr(0, busnum.size() - 1).c_str(),
        "DEVNUM", dev.substr(0, dev.size() - 1).c_str(), nullptr);
    if (!syspath) throw std::runtime_error("umockdev cannot add " + name);
    std::string path = syspath;
    g_free(syspath);
    // Set as binary with an explicit length, as descriptors contain zero bytes that would end a
    // string.
    umockdev_testbed_set_attribute_binary(tb_, path.c_str(), "descriptors", const_cast<uint8_t *>(desc.data()),
                                          static_cast<int>(desc.size()));
    syspaths_.emplace_back(name, path);

    // add_device makes no device node; libusb_open needs one to exist.
    std::string dir = root_;
    // Parents are created before children. Later nodes share these directories, so mkdir failing
    // because one exists is expected and its result is not checked.
    for (const char *part : {"/dev", "/bus", "/usb"}) {
        dir += part;
        ::mkdir(dir.c_str(), 0755);
    }
    char busdir[8];
    std::snprintf(busdir, sizeof busdir, "/%03d", bus);
    dir += busdir;
    ::mkdir(dir.c_str(), 0755);
    // Opening the stream is what creates the file; it stays empty, as the ioctls are answered by
    // the attached handler.
    std::ofstream(root_ + devnode).flush();
    return {path, devnode};
}

void Testbed::addHub(const std::string &name, const std::string &parent, int bus, int devnum, const char *speed) {
    // One interrupt IN endpoint with 4-byte packets.
    addNode(name, parent, bus, devnum, speed, descriptors(9, 0x1d6b, 0x0002, {0x81}, 3, 4), true);
}

// Creates a device with two bulk OUT endpoints (0x02, 0x03) and two bulk IN endpoints (0x81,
// 0x83). The model must stay alive as long as the device handles ioctls. The returned reference
// remains valid when more devices are added, since devices_ holds pointers, and ends with the
// testbed.
MockDevice &Testbed::addDevice(const std::string &name, const std::string &parent, int bus, int devnum,
                               const char *speed, uint16_t vendor, uint16_t product, EndpointModel *model,
                               bool configured) {
    // Bulk packets are 512 bytes at high speed and at most 64 at full speed. The speed is compared
    // as text, not by pointer.
    const unsigned packet = std::string(speed) == HIGH_SPEED ? 512 : 64;
    auto [syspath, devnode] =
        addNode(name, parent, bus, devnum, speed, descriptors(0, vendor, product, {0x02, 0x03, 0x81, 0x83}, 2, packet),
                configured);
    auto device = std::make_unique<MockDevice>(tb_, syspath, devnode, model);
    GError *err = nullptr;
    if (!umockdev_testbed_attach_ioctl(tb_, devnode.c_str(), device->handler(), &err)) {
        std::string text = err ? err->message : "?";
        if (err) g_error_free(err);
        throw std::runtime_error("umockdev cannot attach to " + devnode + ": " + text);
    }
    devices_.push_back(std::move(device));
    return *devices_.back();
}

// ----------------------------------------------------------------- preload

bool preloaded() {
    const char *p = std::getenv("LD_PRELOAD");
    // A substring match accepts a full path, a version suffix or other libraries in the same
    // variable.
    return p && std::strstr(p, "libumockdev-preload");
}

// The dynamic linker reads LD_PRELOAD at program start, so setting it requires executing the
// program again. The new run finds the variable set and returns at once, which prevents a loop. If
// execv fails, the function returns and the program goes on without the preload.
void ensurePreloaded() {
    if (preloaded()) return;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    // Arguments are separated by zero bytes: "prog\0-v\0" gives "prog" and "-v". Empty arguments
    // are kept.
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (args.empty()) return;
    std::vector<char *> argv;
    // argv points into the strings of args, so args must not change from here on.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string preload = "libumockdev-preload.so.0";
    if (const char *old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(" ") + old;
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    // AddressSanitizer refuses to start when another library is loaded ahead of its runtime, as
    // the preload is. The option goes after any existing ones, so it wins over an earlier setting
    // of the same name.
    std::string asan = "verify_asan_link_order=0";
    if (const char *old = std::getenv("ASAN_OPTIONS"); old && *old) asan = std::string(old) + ":" + asan;
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ::execv("/proc/self/exe", argv.data());
}

// Runs a program to its end and returns its exit code and output. The code is -1 if it could not
// be started or did not exit normally, for example when killed by a signal. argv[0] must be a
// path, as posix_spawn does not search PATH.
RunResult runProgram(const std::vector<std::string> &argv, bool withStderr) {
    if (argv.empty()) return {-1, "no program"};
    int fds[2];
    if (::pipe(fds) != 0) return {-1, "no pipe"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (withStderr) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = argv;
    std::vector<char *> cargv;
    for (auto &a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buf[512];
    // Output is read before waiting for the child, which could otherwise block forever on a full
    // pipe. The loop can reach end of file because the parent has closed its own write end.
    ssize_t got;
    while ((got = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
    ::close(fds[0]);
    // Without a started child, pid has no meaning, so waitpid must not be reached.
    if (rc != 0) return {-1, "cannot start " + argv[0]};
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string selfPath() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink does not add a terminating zero, so the length comes from its result. Failure gives
    // an empty string.
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

bool dropRootPrivileges() {
    if (geteuid() != 0) return true;
    // The group goes first: once the user ID has changed, the process may no longer change its
    // groups. Setting the real, effective and saved IDs together leaves no root ID to switch back
    // to.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return false;
    // Changing credentials made the process undumpable; LeakSanitizer needs
    // to trace it.
    prctl(PR_SET_DUMPABLE, 1);
    return true;
}

}  // namespace usbmock
