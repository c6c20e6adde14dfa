// The program's start-up and exit status: the real entry routine run in this
// process (a Qt start-up hook closes the window, as a user would), and the
// built program started as a process for the start-up failure path.
#include "editor/main_window.h"
#include "editor/t7p_uid_editor.h"

#include "tests/editor_test_util.h"
#include "common/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>

// Full malloc stacks, so the leak suppressions see the plugin's frames even
// when an application object ends by an exception.
extern "C" __attribute__((used)) const char *__asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

using T7P_UID_Editor::MainWindow;
using testing::HasSubstr;

// What the start-up hook does once the event loop runs.
std::function<void()> g_onLoop;

void startupHook() {
    if (g_onLoop)
        QTimer::singleShot(0, g_onLoop);
}

class EditorProgram : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Qt's own dispatcher, so an exception thrown in the loop passes
        // through Qt's frames only.
        qputenv("QT_NO_GLIB", "1");
        qAddPreRoutine(startupHook);
    }
    void TearDown() override { g_onLoop = nullptr; }

    static MainWindow *shownWindow() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<MainWindow *>(w); window && window->isVisible())
                return window;
        return nullptr;
    }

    // The entry routine as the program runs it, started by a bare name.
    int runProgram() {
        static char name[] = "T7P_UID_Editor";
        char *argv[] = {name, nullptr};
        int argc = 1;
        return T7P_UID_Editor::start(argc, argv);
    }
};

TEST_F(EditorProgram, ClosingTheWindowExitsWithZeroFromTheProgramDirectory) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    std::filesystem::current_path(elsewhere.path().toStdString());

    QString title;
    g_onLoop = [&title] {
        if (MainWindow *window = shownWindow()) {
            title = window->windowTitle();
            window->close();  // the last window closed ends the event loop
        } else {
            QCoreApplication::exit(0);  // no window: end anyway, the test fails below
        }
    };
    testing::internal::CaptureStderr();
    const int status = runProgram();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, 0);
    EXPECT_THAT(err, testing::Not(HasSubstr("T7P_UID_Editor:")));
    EXPECT_EQ(title, T7P_UID_Editor::WINDOW_TITLE);
    // A bare program name still leads to the executable's real directory.
    const auto self = std::filesystem::canonical("/proc/self/exe");
    EXPECT_EQ(T7P_UID_Editor::ABSPATH(), self.string());
    EXPECT_EQ(std::filesystem::current_path(), self.parent_path());
}

TEST_F(EditorProgram, AnErrorInTheEventLoopIsReportedAndExitsWithOne) {
    g_onLoop = [] { throw util::IOError("display went away"); };
    testing::internal::CaptureStderr();
    const int status = runProgram();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, 1);
    EXPECT_THAT(err, HasSubstr("T7P_UID_Editor: error: display went away\n"));
}

// The built program, started by a bare name from PATH through a link in
// another folder, with every chdir() failing: the start-up must aim at the
// executable's real folder, then report the failure and exit with 1.
TEST(EditorProgramProcess, StartUpFailureIsReportedAndExitsWithOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = QStringLiteral(EDITOR_PROGRAM);
    ASSERT_TRUE(QFile::link(program, dir.filePath("T7P_UID_Editor")));
    const QString chdirLog = dir.filePath("chdir.log");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", dir.path() + ":/usr/bin:/bin");
    env.insert("LD_PRELOAD", QStringLiteral(FAILCHDIR_LIBRARY));
    env.insert("ORVEX_CHDIR_LOG", chdirLog);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    process.start("/bin/sh", {"-c", "exec T7P_UID_Editor"});
    ASSERT_TRUE(process.waitForFinished(30000)) << "the program did not end";

    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
    EXPECT_THAT(err.toStdString(), HasSubstr("T7P_UID_Editor: start-up failed: cannot change to the program directory"));
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();

    QFile log(chdirLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString firstChdir = QString::fromLocal8Bit(log.readLine()).trimmed();
    EXPECT_EQ(firstChdir, QFileInfo(program).canonicalPath());
}

// A copy of the program beside a broken "data/spi/spi.ini": the library
// start-up reads it before any window exists, so the program reports the
// error on standard error and exits with 1.
TEST(EditorProgramProcess, UnreadableDataFileFailsTheStartUp) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath("T7P_UID_Editor");
    ASSERT_TRUE(QFile::copy(QStringLiteral(EDITOR_PROGRAM), copy));
    ASSERT_TRUE(QDir(dir.path()).mkpath("data/spi"));
    QFile ini(dir.filePath("data/spi/spi.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("this line is neither a section nor a key\n");
    ini.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QDir::tempPath());
    process.start(copy, QStringList());
    ASSERT_TRUE(process.waitForFinished(30000)) << "the program did not end";

    const std::string err = QString::fromLocal8Bit(process.readAllStandardError()).toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1) << err;
    EXPECT_THAT(err, HasSubstr("T7P_UID_Editor: start-up failed: "));
    EXPECT_THAT(err, HasSubstr("spi.ini"));
}

}  // namespace
