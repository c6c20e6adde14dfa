// The example program (examples/read_and_load), built against the installed
// library, run on an emulated bus: real libusb in the example's process, the
// simulated cable and the FPGA model in this one answering its transfers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <umockdev.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/fpga.h"
#include "tests/files_test_util.h"
#include "sim/sim.h"
#include "tests/usb_cable_model.h"
#include "tests/usb_libusb_testbed.h"

using sim::Bytes;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr const char *EXAMPLE = EXAMPLE_PROGRAM;

// The image as an .fs file: one line of 128 bits per 16 bytes, bit 7 first.
std::string fsText(const Bytes &image) {
    std::string text = "//Orvex test image\n";
    for (size_t i = 0; i < image.size(); i += 16) {
        for (size_t k = i; k < i + 16 && k < image.size(); ++k)
            for (int bit = 7; bit >= 0; --bit)
                text += (image[k] >> bit) & 1 ? '1' : '0';
        text += '\n';
    }
    return text;
}

// One cable with an FPGA behind it on an emulated bus (port 1-1), or none.
struct Bus {
    explicit Bus(bool withCable, sim::FpgaConfig config = {}) : fpga(std::make_shared<sim::FpgaModel>(config)) {
        cable.setTarget(fpga);
        bed.addHub("usb1", "", 1, 1);
        if (withCable)
            device = &bed.addDevice("1-1", "usb1", 1, 3, usbmock::HIGH_SPEED, 0x33AA, 0x0120, &model);
    }
    // No one may open the cable's node (root still can).
    bool denyAccess() {
        gchar *root = umockdev_testbed_get_root_dir(bed.testbed());
        const std::string node = std::string(root) + "/dev/bus/usb/001/003";
        g_free(root);
        return ::chmod(node.c_str(), 0) == 0;
    }

    sim::SimCable cable;
    std::shared_ptr<sim::FpgaModel> fpga;
    usbmock::CableModel model{cable};
    usbmock::Testbed bed;
    usbmock::MockDevice *device = nullptr;
};

// The example with these arguments; its standard output, and its standard
// error too unless `stdoutOnly`.
usbmock::RunResult runExampleWith(const std::vector<std::string> &args, bool stdoutOnly = false) {
    if (!std::filesystem::exists(EXAMPLE))
        return {-1, std::string("no example program at ") + EXAMPLE +
                        " (the test Example.BuildsAgainstTheInstalledPackage builds it)"};
    std::vector<std::string> argv{EXAMPLE};
    argv.insert(argv.end(), args.begin(), args.end());
    return usbmock::runProgram(argv, !stdoutOnly);
}

usbmock::RunResult runExample(const std::string &file) { return runExampleWith({file}); }

class Example : public files_test::FilesFixture {};

struct DeviceCase {
    const char *name;  // the model's device
    const char *idcode;
    const char *named;  // the catalogue's first row with that ID code
};
void PrintTo(const DeviceCase &c, std::ostream *os) { *os << c.name; }

class ExampleLoads : public Example, public testing::WithParamInterface<DeviceCase> {};

TEST_P(ExampleLoads, ReadsTheIdcodeNamesTheDeviceAndLoadsTheImageByteForByte) {
    const DeviceCase c = GetParam();
    Bus bus(true, sim::FpgaConfig::forDevice(c.name));
    const Bytes image = files_test::sequence(4 * 256, 5, 11);
    const std::string file = write("design.fs", fsText(image));

    const usbmock::RunResult r = runExample(file);

    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr(std::string("IDCODE: 0x") + c.idcode + "\n"));
    EXPECT_THAT(r.output, HasSubstr(std::string("Device: ") + c.named + "\n"));
    EXPECT_THAT(r.output, HasSubstr("Programming...   0%"));
    EXPECT_THAT(r.output, HasSubstr("Programming...  75%"));
    EXPECT_THAT(r.output, HasSubstr("User Code: 0x12345678\n"));
    EXPECT_THAT(r.output, HasSubstr("Status Code: 0x0001F020\n"));
    EXPECT_THAT(r.output, HasSubstr("Done.\n"));
    // Its build links the installed data folder beside it.
    EXPECT_THAT(r.output, Not(HasSubstr("no data folder")));
    std::lock_guard lock(bus.device->mutex());
    EXPECT_EQ(bus.fpga->sramImage(), image);
    EXPECT_EQ(bus.fpga->sramLoads(), 1u);
    EXPECT_EQ(bus.fpga->design(), sim::Design::User);
    EXPECT_EQ(bus.fpga->violationsText(), "");
    EXPECT_EQ(bus.cable.errorsText(), "");
}

INSTANTIATE_TEST_SUITE_P(Devices, ExampleLoads,
                         testing::Values(DeviceCase{"SQ5KS-4C", "0100981B", "SQ5KSER-4C"},
                                         DeviceCase{"SQ5K-4", "0100381B", "SQ5K-4"}),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

// Failures end with a line saying what is wrong and a status telling them
// apart; none of them touches the FPGA's configuration.
struct FailureCase {
    const char *name;
    bool cable;
    const char *fileText;  // null: no file
    int status;
    const char *says;
};
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class ExampleFails : public Example, public testing::WithParamInterface<FailureCase> {};

TEST_P(ExampleFails, WithAClearErrorAndItsOwnStatus) {
    const FailureCase c = GetParam();
    Bus bus(c.cable);
    const std::string file = c.fileText ? write("design.fs", c.fileText) : path("missing.fs");

    const usbmock::RunResult r = runExample(file);

    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_THAT(r.output, HasSubstr(c.says));
    EXPECT_THAT(r.output, Not(HasSubstr("Done.")));
    if (bus.device) {
        std::lock_guard lock(bus.device->mutex());
        EXPECT_EQ(bus.fpga->sramErases(), 0u);
        EXPECT_EQ(bus.fpga->sramLoads(), 0u);
        EXPECT_EQ(bus.fpga->violationsText(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExampleFails,
    testing::Values(FailureCase{"NoCable", false, "//x\n0101\n", 2, "no Orvex SQT7P cable (USB 33aa:0120) found"},
                    FailureCase{"MissingFile", true, nullptr, 4, "cannot load the file"},
                    // The file is checked before the cable is looked for.
                    FailureCase{"MissingFileWithoutCable", false, nullptr, 4, "cannot load the file"},
                    FailureCase{"FileWithoutImageWithoutCable", false, "//only comments\n", 4, "no bitstream image"},
                    FailureCase{"FileNotABitstream", true, "//x\n0101x\n", 4, "cannot load the file"},
                    FailureCase{"FileWithoutImage", true, "//only comments\n", 4, "no bitstream image"}),
    [](const auto &info) { return std::string(info.param.name); });

// Every argument gets a line saying what is wrong and a documented status;
// none reaches the cable. Names are relative to the test's folder, where the
// example is started; "{dir}" is that folder.
struct ArgumentCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> files;    // made in the folder first; a name ending in '/' is a folder
    int status;
    bool onStdout;                     // the text is on standard output, alone
    std::string says;
};
void PrintTo(const ArgumentCase &c, std::ostream *os) { *os << c.name; }

class ExampleArguments : public Example, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(ExampleArguments, GetAClearLineAndADocumentedStatus) {
    const ArgumentCase &c = GetParam();
    Bus bus(false);
    for (const std::string &f : c.files) {
        if (f.ends_with('/'))
            mkdir(f.substr(0, f.size() - 1));
        else
            write(f, fsText(files_test::sequence(256)));
    }
    const std::string dir = std::filesystem::canonical(path("")).string();
    std::string says = c.says;
    if (const auto at = says.find("{dir}"); at != std::string::npos)
        says.replace(at, 5, dir);
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir);

    const usbmock::RunResult r = runExampleWith(c.args, c.onStdout);
    std::filesystem::current_path(saved);

    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_THAT(r.output, HasSubstr(says));
    EXPECT_THAT(r.output, Not(HasSubstr("Done.")));
    EXPECT_THAT(r.output, Not(HasSubstr("no Orvex SQT7P cable")));
}

const std::string USAGE = "usage: " + std::string(EXAMPLE) + " <bitstream.fs | bitstream.bin>\n";
const std::string NOT_A_KIND =
    "' is not a kind of file the bitstream reader loads: its name must end in lower-case .fs or .bin\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ExampleArguments,
    testing::Values(
        ArgumentCase{"NoArgument", {}, {}, 1, false, USAGE},
        ArgumentCase{"Help", {"--help"}, {}, 0, true, USAGE + "Loads the bitstream file into the SRAM"},
        ArgumentCase{"ShortHelp", {"-h"}, {}, 0, true, USAGE},
        ArgumentCase{"UnknownOption", {"-x"}, {}, 1, false,
                     "read_and_load: unknown option '-x' (give a file whose name begins with '-' as ./<name>)\n" +
                         USAGE},
        ArgumentCase{"UnknownLongOption", {"--verbose"}, {"--verbose"}, 1, false, "unknown option '--verbose'"},
        ArgumentCase{"TwoFiles", {"a.fs", "b.fs"}, {"a.fs", "b.fs"}, 1, false,
                     "read_and_load: one bitstream file only, not 2 arguments\n" + USAGE},
        ArgumentCase{"HelpAndAFile", {"--help", "a.fs"}, {"a.fs"}, 1, false, "one bitstream file only"},
        ArgumentCase{"EmptyName", {""}, {}, 1, false, "read_and_load: the file name is empty\n" + USAGE},
        ArgumentCase{"MissingFile", {"missing.fs"}, {}, 4, false,
                     "read_and_load: cannot load the file: No such file or directory: '{dir}/missing.fs'\n"},
        // Missing is said before the kind of name is looked at.
        ArgumentCase{"MissingFileOfAnotherKind", {"missing.txt"}, {}, 4, false,
                     "read_and_load: cannot load the file: No such file or directory: '{dir}/missing.txt'\n"},
        ArgumentCase{"UpperCaseKind", {"DESIGN.FS"}, {"DESIGN.FS"}, 4, false,
                     "read_and_load: cannot load the file: '{dir}/DESIGN.FS" + NOT_A_KIND},
        ArgumentCase{"AnotherKind", {"design.txt"}, {"design.txt"}, 4, false, "'{dir}/design.txt" + NOT_A_KIND},
        ArgumentCase{"AFileOnTheWay", {"a.fs/b.fs"}, {"a.fs"}, 4, false,
                     "cannot load the file: Not a directory: '{dir}/a.fs/b.fs'\n"},
        ArgumentCase{"AFolder", {"folder.fs"}, {"folder.fs/"}, 4, false,
                     "cannot load the file: Is a directory: '{dir}/folder.fs'\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// Without access to the cable's node the example names the udev rule. Root
// opens any node, so the case runs in a child process as nobody; main()
// dispatches to it. Nobody may not reach the build tree (a checkout under
// /root, or in a folder of mode 0700), so the program, the installed
// libraries and the design file are first copied into a folder of its own
// that anyone may enter.
constexpr const char *ACCESS_CHILD_FLAG = "--example-access-child";

namespace fs = std::filesystem;

// The folder with the program in it, and its libraries in lib/.
std::string reachableCopy() {
    std::string dir = (fs::temp_directory_path() / "orvex-example-XXXXXX").string();
    if (!::mkdtemp(dir.data())) return "";
    const fs::path to(dir);
    fs::create_directory(to / "lib");
    fs::copy_file(EXAMPLE, to / "read_and_load");
    for (const auto &e : fs::directory_iterator(EXAMPLE_LIBS))
        if (e.path().filename().string().rfind("liborvex-t7p-", 0) == 0)
            fs::copy(e.path(), to / "lib" / e.path().filename(), fs::copy_options::copy_symlinks);
    const std::string design = fsText(files_test::sequence(256, 5, 11));
    std::FILE *f = std::fopen((to / "design.fs").c_str(), "wb");
    if (!f || std::fwrite(design.data(), 1, design.size(), f) != design.size() || std::fclose(f) != 0) return "";
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
    return dir;
}

int accessChild() {
    if (!fs::exists(EXAMPLE)) {
        std::printf("no example program at %s\n", EXAMPLE);
        return 1;
    }
    const std::string dir = reachableCopy();
    if (dir.empty()) {
        std::printf("cannot copy the example into a temporary folder\n");
        return 1;
    }
    struct Cleanup {
        std::string dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{dir};
    ::setenv("LD_LIBRARY_PATH", (dir + "/lib").c_str(), 1);
    // Root removes the copy; the rest runs as nobody in a child of its own.
    const pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        if (!usbmock::dropRootPrivileges()) {
            std::printf("cannot drop privileges\n");
            std::_Exit(1);
        }
        Bus bus(true);
        if (!bus.denyAccess()) {
            std::printf("cannot chmod the node\n");
            std::_Exit(1);
        }
        const usbmock::RunResult r = usbmock::runProgram({dir + "/read_and_load", dir + "/design.fs"}, true);
        std::printf("status %d\n%s", r.status, r.output.c_str());
        std::printf("transfers %zu\n", bus.device->transfers().size());
        std::fflush(stdout);
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

TEST(ExampleAccess, WithoutAccessToTheCableNamesTheUdevRule) {
    const usbmock::RunResult r = usbmock::runProgram({usbmock::selfPath(), ACCESS_CHILD_FLAG});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("status 3\n"));
    EXPECT_THAT(r.output, HasSubstr("no access to the cable"));
    EXPECT_THAT(r.output, HasSubstr("access denied"));
    EXPECT_THAT(r.output, HasSubstr("70-orvex-t7p.rules"));
    EXPECT_THAT(r.output, HasSubstr("transfers 0\n"));
}

}  // namespace

int main(int argc, char **argv) {
    // The example inherits the preload library and the testbed's folder.
    usbmock::ensurePreloaded();
    if (argc > 1 && std::string(argv[1]) == ACCESS_CHILD_FLAG) return accessChild();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
