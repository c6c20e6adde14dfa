// Reads the ID code of the FPGA behind the first Orvex SQT7P cable, names the
// device, loads a bitstream file into its SRAM and prints the user code and
// status the device reports afterwards.
//
//   read_and_load <bitstream.fs | bitstream.bin>
//
// Exit status: 0 loaded and running, 1 bad usage, 2 no cable, 3 no access to
// the cable, 4 the file cannot be loaded, 5 the cable failed, 6 the device
// did not start the design.
#include <orvex-t7p/catalogue/sq.h>
#include <orvex-t7p/common/errors.h>
#include <orvex-t7p/common/quoting.h>
#include <orvex-t7p/files/bitstream.h>
#include <orvex-t7p/jtag/jtag.h>
#include <orvex-t7p/transport/startup.h>

#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace {

enum Exit { Ok = 0, Usage = 1, NoCable = 2, NoAccess = 3, BadFile = 4, CableFailed = 5, NotStarted = 6 };

bool progressShown = false;

void endProgressLine() {
    if (progressShown)
        std::printf("\n");
    progressShown = false;
}

int cableError(const util::UsbError &e) {
    endProgressLine();
    if (e.kind == util::UsbError::Kind::Access) {
        // The library's text names the udev rule that gives a user access.
        std::fprintf(stderr, "read_and_load: no access to the cable: %s\n", e.what());
        return NoAccess;
    }
    std::fprintf(stderr, "read_and_load: cable error: %s\n", e.what());
    return CableFailed;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <bitstream.fs | bitstream.bin>\n", argc > 0 ? argv[0] : "read_and_load");
        return Usage;
    }
    // The library's start-up makes the program's folder the working folder,
    // so the file's path is made absolute first.
    const std::string file = std::filesystem::absolute(argv[1]).string();
    try {
        assp_mode::startup(argv[0]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "read_and_load: start-up failed: %s\n", e.what());
        return CableFailed;
    }

    // The file first, so a file that cannot be loaded is reported with or
    // without a cable.
    try {
        if (bitstream::FsFile::contents(file).empty()) {
            std::fprintf(stderr, "read_and_load: cannot load the file: no bitstream image in %s\n",
                         util::quotedPath(file).c_str());
            return BadFile;
        }
    } catch (const util::Error &e) {
        std::fprintf(stderr, "read_and_load: cannot load the file: %s\n", e.what());
        return BadFile;
    }

    assp_mode::JTAG jtag;
    QObject::connect(&jtag, &assp_mode::LibUSB::progressChanged, [](QVariant text, QVariant value) {
        std::printf("\r%s %3d%%", text.toString().toLocal8Bit().constData(), value.toInt());
        std::fflush(stdout);
        progressShown = true;
    });
    QObject::connect(&jtag, &assp_mode::LibUSB::msgChanged, [](QVariant message, QVariant) {
        endProgressLine();
        const sq::MsgData m = message.value<sq::MsgData>();
        std::fprintf(m.level >= 2 ? stderr : stdout, "%s\n", m.msg.c_str());
    });

    try {
        if (!jtag.open_device()) {
            std::fprintf(stderr, "read_and_load: no Orvex SQT7P cable (USB %04x:%04x) found; is it plugged in?\n",
                         assp_mode::CABLE_VENDOR_ID, assp_mode::CABLE_PRODUCT_ID);
            return NoCable;
        }
    } catch (const util::UsbError &e) {
        return cableError(e);
    }

    try {
        const assp_mode::RegisterPair id = jtag.readIDCode();
        std::printf("IDCODE: 0x%s\n", id.first.c_str());
        // Unknown codes give the general JTAG row.
        const sq::DevicePtr device = sq::getDeviceByIdcode(id.first);
        std::printf("Device: %s\n", device ? device->device_name.c_str() : "unknown");

        std::printf("Loading %s into SRAM\n", file.c_str());
        try {
            jtag.fast_program(file, std::nullopt, std::nullopt, false, /*hideprocess=*/false);
        } catch (const util::UsbError &) {
            throw;
        } catch (const util::Error &e) {
            // The file is read and checked before the cable is touched.
            endProgressLine();
            std::fprintf(stderr, "read_and_load: cannot load the file: %s\n", e.what());
            return BadFile;
        }
        endProgressLine();
        const std::string status = jtag.readStatusRegister().first;
        if (sq::StatusCodes::hasErr(status) || !sq::StatusCodes::hasDoneFinal(status)) {
            std::fprintf(stderr, "read_and_load: the device did not start the design (status 0x%s)\n",
                         status.c_str());
            return NotStarted;
        }
    } catch (const util::UsbError &e) {
        return cableError(e);
    } catch (const std::exception &e) {
        endProgressLine();
        std::fprintf(stderr, "read_and_load: %s\n", e.what());
        return CableFailed;
    }
    std::printf("Done.\n");
    return Ok;
}
