// Reads the ID code of the FPGA behind the first Orvex SQT7P cable, names the
// device, loads a bitstream file into its SRAM and prints the user code and
// status the device reports afterwards.
//
//   read_and_load <bitstream.fs | bitstream.bin>
//   read_and_load --help
//
// Exit status: 0 loaded and running (or the usage asked for), 1 bad usage,
// 2 no cable, 3 no access to the cable, 4 the file cannot be loaded, 5 the
// cable failed, 6 the device did not start the design.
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
#include <string_view>
#include <system_error>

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

void usage(std::FILE *to, const char *program) {
    std::fprintf(to,
                 "usage: %s <bitstream.fs | bitstream.bin>\n"
                 "Loads the bitstream file into the SRAM of the FPGA behind the first Orvex SQT7P cable.\n"
                 "  -h, --help  show this text\n",
                 program);
}

int badUsage(const char *program, const std::string &what) {
    std::fprintf(stderr, "read_and_load: %s\n", what.c_str());
    usage(stderr, program);
    return Usage;
}

int cannotLoad(const std::string &why) {
    std::fprintf(stderr, "read_and_load: cannot load the file: %s\n", why.c_str());
    return BadFile;
}

// The file as an absolute name (the start-up changes the working folder), or
// the line that says why it cannot be loaded: a missing file is told as such
// whatever its name, and a name the bitstream reader does not know (it loads
// names ending in lower-case ".fs" or ".bin" only) is told before any read.
bool checkedFile(const char *arg, std::string &file, std::string &why) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path absolute = fs::absolute(arg, ec);
    if (ec) {
        why = ec.message() + ": " + util::quotedPath(arg);
        return false;
    }
    file = absolute.string();
    fs::status(absolute, ec);
    if (ec) {
        why = ec.message() + ": " + util::quotedPath(file);
        return false;
    }
    if (!file.ends_with(".fs") && !file.ends_with(".bin")) {
        why = util::quotedPath(file) + " is not a kind of file the bitstream reader loads: its name must end in " +
              "lower-case .fs or .bin";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const char *program = argc > 0 ? argv[0] : "read_and_load";
    if (argc < 2) {
        usage(stderr, program);
        return Usage;
    }
    if (argc > 2)
        return badUsage(program, "one bitstream file only, not " + std::to_string(argc - 1) + " arguments");
    const std::string_view arg = argv[1];
    if (arg == "-h" || arg == "--help") {
        usage(stdout, program);
        return Ok;
    }
    if (arg.starts_with("-"))
        return badUsage(program, "unknown option " + util::quoted(arg) +
                                     " (give a file whose name begins with '-' as ./<name>)");
    if (arg.empty())
        return badUsage(program, "the file name is empty");
    std::string file, why;
    if (!checkedFile(argv[1], file, why))
        return cannotLoad(why);

    try {
        assp_mode::startup(argv[0]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "read_and_load: start-up failed: %s\n", e.what());
        return CableFailed;
    }

    // The file first, so a file that cannot be loaded is reported with or
    // without a cable.
    try {
        if (bitstream::FsFile::contents(file).empty())
            return cannotLoad("no bitstream image in " + util::quotedPath(file));
    } catch (const util::Error &e) {
        return cannotLoad(e.what());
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
