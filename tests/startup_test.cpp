// The library start-up: program path, working directory, and the modules
// started once, in order, from the program directory.
#include "transport/startup.h"

#include "common/errors.h"
#include "catalogue/init.h"
#include "catalogue/spi_flash.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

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

}  // namespace
