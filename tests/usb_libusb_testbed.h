#pragma once
// An emulated USB bus under umockdev: hubs and devices in a fake sysfs, and
// for each device a usbfs ioctl handler that hands its bulk transfers to a
// model. The real libusb runs on top of it unchanged.
//
// The test program must run with LD_PRELOAD=libumockdev-preload.so.0, and the
// testbed must exist before libusb_init (and outlive libusb_exit).
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace usbmock {

using Bytes = std::vector<uint8_t>;

// How a device met a request.
enum class Outcome {
    Done,          // completed
    Pending,       // no answer yet: the transfer waits (until libusb gives up)
    Stall,         // endpoint stalled (EPIPE)
    Error,         // transfer error (EPROTO)
    Gone,          // the device vanished (ENODEV from now on)
    Reenumerated,  // reset only: done, but the device came back as a new one
};

struct Answer {
    Outcome outcome = Outcome::Done;
    Bytes data;
};

// What stands behind an emulated device. Called on umockdev's worker thread
// with the device's lock held.
class EndpointModel {
public:
    virtual ~EndpointModel() = default;
    // An OUT transfer. `taken` comes in as the whole length; a device that
    // takes fewer bytes (a short write, reported as success) lowers it.
    virtual Outcome out(uint8_t endpoint, const Bytes &data, size_t &taken) = 0;
    // An IN transfer of up to `size` bytes.
    virtual Answer in(uint8_t endpoint, size_t size) = 0;
    virtual Outcome reset() { return Outcome::Done; }
    // An interface released (the handle let go without a reset).
    virtual void released() {}
};

// One bulk transfer as the device saw it.
struct Transfer {
    uint8_t endpoint;
    Bytes data;
};

// One emulated device node and its usbfs handler.
class MockDevice {
public:
    MockDevice(UMockdevTestbed *testbed, std::string syspath, std::string devnode, EndpointModel *model);
    ~MockDevice();
    MockDevice(const MockDevice &) = delete;
    MockDevice &operator=(const MockDevice &) = delete;

    // The lock that guards the model; hold it to touch the model from a test.
    std::mutex &mutex() { return mutex_; }

    // Requests other than transfers, in order ("claim 0", "reset", ...).
    std::vector<std::string> requests() const;
    // Completed bulk transfers, both directions, in order.
    std::vector<Transfer> transfers() const;
    // Transfers waiting for an answer.
    size_t pendingCount() const;

    // Retries pending IN transfers (after the model changed from outside).
    void wake();
    // The device is gone: pending transfers end with ENODEV and every later
    // request fails with ENODEV, as usbfs does after an unplug.
    void unplug();

    const std::string &devnode() const { return devnode_; }
    UMockdevIoctlBase *handler() const { return base_; }

private:
    struct Urb {
        UMockdevIoctlData *urb;  // the client's struct usbdevfs_urb
        UMockdevIoctlData *buf;  // its buffer; null for a zero-length transfer
    };

    static int onIoctl(UMockdevIoctlBase *base, UMockdevIoctlClient *client, void *self);
    bool handle(UMockdevIoctlClient *client);
    void submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void discard(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    bool tryComplete(Urb &u);
    void finish(Urb u, int status, int actual);
    void retryPending();
    void goneLocked();

    UMockdevTestbed *testbed_;
    std::string syspath_;
    std::string devnode_;
    EndpointModel *model_;
    UMockdevIoctlBase *base_;
    mutable std::mutex mutex_;
    std::deque<Urb> pending_;
    std::deque<Urb> done_;
    std::vector<std::string> requests_;
    std::vector<Transfer> transfers_;
    bool gone_ = false;
};

// USB speeds as sysfs spells them.
inline constexpr const char *FULL_SPEED = "12";
inline constexpr const char *HIGH_SPEED = "480";

class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed &) = delete;
    Testbed &operator=(const Testbed &) = delete;

    // A hub (or the root hub "usbN" with an empty parent). Names are sysfs
    // names: "usb1", "1-1", "1-1.4"; the port path follows from them.
    void addHub(const std::string &name, const std::string &parent, int bus, int devnum,
                const char *speed = HIGH_SPEED);

    // A device with one interface holding bulk endpoints 0x02, 0x03, 0x81
    // and 0x83, answered by `model` (not owned). `configured` false gives a
    // device with no configuration selected.
    MockDevice &addDevice(const std::string &name, const std::string &parent, int bus, int devnum,
                          const char *speed, uint16_t vendor, uint16_t product, EndpointModel *model,
                          bool configured = true);

    UMockdevTestbed *testbed() const { return tb_; }

private:
    // Returns the syspath and the device node.
    std::pair<std::string, std::string> addNode(const std::string &name, const std::string &parent, int bus, int devnum,
                        const char *speed, const Bytes &descriptors, bool configured);

    UMockdevTestbed *tb_;
    std::string root_;
    std::vector<std::pair<std::string, std::string>> syspaths_;  // name, syspath
    std::vector<std::unique_ptr<MockDevice>> devices_;
};

// True when this process runs with the umockdev preload library.
bool preloaded();

// Re-runs the current program with the preload library when it is missing;
// returns only when already preloaded (or when the re-run fails).
void ensurePreloaded();

// A program run to its end: its exit status (-1 when it did not exit or
// could not start) and what it wrote.
struct RunResult {
    int status = -1;
    std::string output;
};
// Runs argv[0] with `argv` in this process's environment (so with the
// preload library and the testbed's folder once both are set) and collects
// its standard output, and its standard error too when `withStderr`.
RunResult runProgram(const std::vector<std::string> &argv, bool withStderr = false);
// The running program's path.
std::string selfPath();
// For a test of a user without access: when root, becomes nobody (root
// opens any device node). False when that fails.
bool dropRootPrivileges();

}  // namespace usbmock
