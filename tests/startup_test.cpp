// The library start-up: program path, working directory, and the modules
// started once, in order, from the program directory.
#include "transport/startup.h"

#include "common/errors.h"
#include "catalogue/init.h"
#include "catalogue/spi_flash.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A copy of this program started with it runs only the start-up, twice.
constexpr const char *STARTUP_CHILD_FLAG = "--startup-child";

class StartUp : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        root_ = fs::canonical(tmp_.path().toStdString());
        fs::create_directories(root_ / "prog" / "data" / "spi");
        fs::create_directories(root_ / "elsewhere");
        saved_ = fs::current_path();
    }
    void TearDown() override { fs::current_path(saved_); }

    QTemporaryDir tmp_;
    fs::path root_, saved_;
};

TEST_F(StartUp, ProgramPathIsMadeAbsoluteAndNormalisedBeforeItsDirectoryIsTaken) {
    struct Case {
        const char *from;  // working directory at start, under the temp root
        const char *path;  // program path as started
    } cases[] = {
        {"elsewhere", "../prog/T7P_UID_Editor"},
        {"elsewhere", "./../prog/./T7P_UID_Editor"},
        {"prog", "T7P_UID_Editor"},
        {".", "prog/../prog/T7P_UID_Editor"},
    };
    for (const auto &c : cases) {
        fs::current_path(root_ / c.from);
        assp_mode::enterProgramDirectory(c.path);
        EXPECT_EQ(assp_mode::ABSPATH(), (root_ / "prog" / "T7P_UID_Editor").string()) << c.path;
        EXPECT_EQ(fs::current_path(), root_ / "prog") << c.path;
    }
}

TEST_F(StartUp, ADirectoryThatCannotBeEnteredIsAnIOError) {
    EXPECT_THROW(assp_mode::enterProgramDirectory((root_ / "missing" / "prog").string()), util::IOError);
}

TEST_F(StartUp, TheRunningExecutableGivesTheProgramPath) {
    // Whatever the first command-line word says, the real path wins.
    EXPECT_EQ(fs::path(assp_mode::programPath("T7P_UID_Editor")), fs::read_symlink("/proc/self/exe"));
}

// The catalogue reads its files from the program directory, so a broken SPI
// list there stops the start-up; once mended, a second start-up succeeds.
TEST_F(StartUp, ModulesStartFromTheProgramDirectoryAndRetryAfterAFailure) {
    const fs::path ini = root_ / "prog" / "data" / "spi" / "spi.ini";
    std::ofstream(ini) << "not a section\n";
    fs::current_path(root_ / "elsewhere");
    assp_mode::enterProgramDirectory((root_ / "prog" / "T7P_UID_Editor").string());
    EXPECT_THROW(sq::init(), util::ValueError);
    EXPECT_FALSE(sq::initialised());

    std::ofstream(ini, std::ios::trunc) << "[Demo Flash]\nmanufacturer = Demo\n";
    sq::init();
    EXPECT_TRUE(sq::initialised());
    EXPECT_EQ(fs::current_path(), root_ / "prog");
}

TEST(StartUpOnce, SecondStartUpDoesNothing) {
    const fs::path before = fs::current_path();
    assp_mode::startup("ignored");
    const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path();
    EXPECT_EQ(fs::current_path(), dir);
    EXPECT_TRUE(sq::initialised());
    fs::current_path(before.root_path());
    assp_mode::startup("ignored");
    EXPECT_EQ(fs::current_path(), before.root_path()) << "a second start-up must not move the working directory";
    fs::current_path(before);
}

// A caller's program whose folder holds no data/ is told so once, with what
// then reads as empty; beside a data folder the start-up says nothing.
TEST_F(StartUp, AProgramWithoutADataFolderIsToldOnceOnStandardError) {
    const std::string told = "orvex-t7p: no data folder beside the program in '" + (root_ / "prog").string() +
                             "': the SPI flash list, the device part numbers and the SPI bridge designs read "
                             "as empty\n";
    struct Case {
        const char *what;
        void (*make)(const fs::path &dir);
        std::string stderrText;
    } cases[] = {
        {"no data folder", [](const fs::path &dir) { fs::remove_all(dir / "data"); }, told},
        {"data is a file",
         [](const fs::path &dir) {
             fs::remove_all(dir / "data");
             std::ofstream(dir / "data") << "not a folder\n";
         },
         told},
        {"a data folder", [](const fs::path &) {}, ""},
        {"a link to a data folder",
         [](const fs::path &dir) {
             fs::remove_all(dir / "data");
             fs::create_directories(dir / ".." / "shared-data");
             fs::create_directory_symlink(dir / ".." / "shared-data", dir / "data");
         },
         ""},
    };
    const fs::path copy = root_ / "prog" / "caller";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);
    for (const auto &c : cases) {
        fs::remove_all(root_ / "prog" / "data");
        fs::create_directories(root_ / "prog" / "data");
        c.make(root_ / "prog");
        QProcess child;
        child.setWorkingDirectory(QString::fromStdString((root_ / "elsewhere").string()));
        child.start(QString::fromStdString(copy.string()), {STARTUP_CHILD_FLAG});
        ASSERT_TRUE(child.waitForFinished(30000)) << c.what;
        EXPECT_EQ(child.exitCode(), 0) << c.what << ": " << child.readAllStandardOutput().toStdString();
        EXPECT_EQ(child.readAllStandardError().toStdString(), c.stderrText) << c.what;
    }
}

int startupChild(char *argv0) {
    try {
        assp_mode::startup(argv0);
        assp_mode::startup(argv0);
    } catch (const std::exception &e) {
        std::printf("start-up failed: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::string(argv[1]) == STARTUP_CHILD_FLAG)
        return startupChild(argv[0]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
