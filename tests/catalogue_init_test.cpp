// The catalogue's start-up, seen from outside: what it reads, from where, and
// what it leaves behind. The start-up runs once per process, so each case runs
// in a fresh child process of its own (a death test that exits normally).
#include "catalogue/sq.h"

#include "tests/catalogue_test_util.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

namespace {

using catalogue_test::writeCableSetting;

// The chip section sets no size of its own, so a size of 8388608 on the chip can only have come
// from the DEFAULT section.
const char kSpiIni[] =
    "[DEFAULT]\n"
    "size = 8388608\n"
    "\n"
    "[Winbond W25Q64]\n"
    "vendor = Winbond\n"
    "idcode = EF4017\n";

// Collects failed checks inside the child; the child's exit status reports them.
struct Checks {
    // Goes from true to false and never back, so one failed check decides the exit status however
    // many later ones hold.
    bool ok = true;
    // Reports a failure and carries on, so one run of the child shows every broken check. The text
    // goes to standard error, where the parent's death test picks it up.
    void operator()(bool condition, const std::string &what) {
        if (!condition) {
            std::cerr << "check failed: " << what << std::endl;
            ok = false;
        }
    }
};

// Fixture files are written before the child's checks run; a failure there
// ends the child at once.
void writeFile(const QString &path, const QByteArray &bytes) {
    // abort() ends the child by a signal, not with exit code 0, so the parent sees a failed test
    // and not one that passed on half-made fixtures.
    if (!catalogue_test::writeFile(path, bytes))
        std::abort();
}

// Runs `body` in a fresh process whose working directory is a new program
// folder prepared by `prepare`; the child exits 0 when every check held.
void runFresh(const std::function<void(const QString &)> &prepare,
              const std::function<void(Checks &, const QString &)> &body, const char *stderrPattern = "") {
    // In the threadsafe style the child runs the test program anew instead of going on from a
    // plain fork, so it doesn't inherit a catalogue that an earlier test already started. Code in
    // a test before runFresh() therefore runs in the child as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Inside the child the inner block matters: std::exit() doesn't destroy local objects, so the
    // QTemporaryDir has to go out of scope first or its folder would stay behind. The working
    // directory is put back before that. The parent wants exit code 0 and a match of
    // stderrPattern; the empty default matches whatever was printed.
    EXPECT_EXIT(
        {
            Checks check;
            {
                QTemporaryDir dir;
                const QString saved = QDir::currentPath();
                prepare(dir.path());
                QDir::setCurrent(dir.path());
                try {
                    body(check, dir.path());
                } catch (const std::exception &e) {
                    // An exception that leaves the body becomes a failed check with its text, so
                    // the clean-up below still runs and the child still exits in the normal way.
                    check(false, std::string("unexpected error: ") + e.what());
                }
                QDir::setCurrent(saved);
            }
            std::exit(check.ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), stderrPattern);
}

TEST(CatalogueStartup, ReadsItsFilesFromTheWorkingDirectoryOnce) {
    const sq::Cable stored(1, sq::Frequency::_10M, 0x13, sq::Cable::type_SQT7P, std::nullopt, "A", "SN9");
    runFresh(
        [&](const QString &dir) {
            writeCableSetting(dir + "/.settings.ini", sq::cableToSettingsValue(stored));
            writeFile(dir + "/data/spi/spi.ini", kSpiIni);
        },
        [&](Checks &check, const QString &dir) {
            // Set to a non-zero code first, so that the 0 seen after init() must have been written
            // by the start-up.
            sq::exit_code = sq::EXITCODE::error_flash_program_verify_failed;
            check(!sq::initialised(), "not started before first use");
            sq::init();
            check(sq::initialised(), "started");
            check(sq::exit_code == 0, "exit_code set to 0 by the start-up");
            check(sq::cable().name == stored.name, "current cable from the settings store: " + sq::cable().name);
            // Compares addresses: the list has to point at the current cable itself, not at an
            // equal copy.
            check(sq::cables().size() == 1 && sq::cables()[0] == &sq::cable(), "the cable list holds the cable");
            check(QFileInfo(sq::settings().fileName()) == QFileInfo(dir + "/.settings.ini"),
                  "settings opened in the working directory");
            // get() gives a null pointer for an unknown name, as the check on "Other" further down
            // relies on, so chip is tested before it is read.
            const sq::ExFlash *chip = sq::ExFlashes::get("Winbond W25Q64");
            check(chip && chip->vendor == "Winbond" && chip->size == "8388608", "SPI flash list read");
            check(sq::msgList().empty() && sq::QuitQueue().empty() && sq::MsgQueue().empty(), "empty lists");
            check(sq::devices().size() == 47 && sq::familiesDict().size() == 13 && sq::packages().size() == 27,
                  "tables built");

            // A second start-up reads nothing again and resets nothing.
            writeCableSetting(dir + "/.settings.ini", sq::cableToSettingsValue(sq::Cable(9)));
            writeFile(dir + "/data/spi/spi.ini", "[Other]\nvendor = X\n");
            sq::exit_code = sq::EXITCODE::error_timeout;
            sq::init();
            check(sq::exit_code == 4, "exit_code kept by a later init()");
            check(sq::cable().name == stored.name, "cable kept by a later init()");
            check(sq::ExFlashes::get("Other") == nullptr, "SPI flash list kept by a later init()");

            // The store stays on the file it was opened on.
            QDir::setCurrent(QDir::tempPath());
            // QFileInfo resolves a relative name against the current directory, which has just
            // moved to the temporary folder. The two match only if the store kept the full path.
            check(QFileInfo(sq::settings().fileName()) == QFileInfo(dir + "/.settings.ini"),
                  "settings stay on the program directory's file");
        });
}

// Neither file has to be there: the start-up succeeds without a word, falls back to defaults and
// writes nothing to the folder.
TEST(CatalogueStartup, EmptyProgramDirectory) {
    runFresh([](const QString &) {},
             [](Checks &check, const QString &) {
                 testing::internal::CaptureStderr();
                 sq::init();
                 const std::string err = testing::internal::GetCapturedStderr();
                 check(err.empty(), "nothing on standard error: " + err);
                 check(!sq::settings().value(QString::fromUtf8(sq::SQKeys::cable_data)).isValid(),
                       "the cable value reads as absent");
                 check(sq::cable().name == sq::Cable().name, "default cable");
                 check(sq::ExFlashes::exFlashes().empty(), "no SPI flash list");
                 check(!QFile::exists(".settings.ini"), "the settings file is not created");
             });
}

TEST(CatalogueStartup, SettingThatIsNoCableRecordFallsBackToTheDefault) {
    // The value is readable INI but plain text, so the store opens normally and the fall-back
    // comes from decoding the cable. The child must also print the message given as the last
    // argument, or the test fails.
    runFresh([](const QString &dir) { writeFile(dir + "/.settings.ini", "[General]\norvex_cable_data=SQT7P\n"); },
             [](Checks &check, const QString &) {
                 sq::init();
                 check(sq::cable().name == sq::Cable().name, "default cable");
                 check(sq::cable().type_cable == sq::Cable::type_FTDI, "default kind");
             },
             "not a cable record");
}

TEST(CatalogueStartup, FailedStepLeavesTheCatalogueUnstartedAndLaterStepsUnrun) {
    // Section A stands twice, which makes the list malformed.
    runFresh([](const QString &dir) { writeFile(dir + "/data/spi/spi.ini", "[A]\nvendor = X\n[A]\nvendor = Y\n"); },
             [](Checks &check, const QString &) {
                 sq::exit_code = sq::EXITCODE::error_crc;
                 bool threw = false;
                 try {
                     sq::init();
                 } catch (const util::ValueError &) {
                     threw = true;
                 }
                 check(threw, "a malformed SPI flash list fails the start-up");
                 check(!sq::initialised(), "not started");
                 // Still the code stored above, so the reset of exit_code comes after the reading
                 // of the flash list. A failed start-up leaves the caller's last code in place.
                 check(sq::exit_code == sq::EXITCODE::error_crc, "steps after the SPI flash list did not run");

                 // Once the file is mended the next use starts the catalogue.
                 QFile::remove("data/spi/spi.ini");
                 // A failed try doesn't count as the one start-up, so init() runs the steps again
                 // and now finds no list, which is allowed.
                 sq::init();
                 check(sq::initialised(), "started on the next try");
                 check(sq::exit_code == 0, "exit_code set to 0");
             });
}

TEST(CatalogueStartup, SpiFlashListThatIsThereButUnreadableFailsTheStartUp) {
    runFresh(
        [](const QString &dir) {
            QDir().mkpath(dir + "/data/spi");
            // The link target is relative to the link's own folder, so spi.ini points at itself
            // and can't be opened, though the name exists. An absent list is accepted; this one
            // must not pass for absent.
            if (!QFile::link(QStringLiteral("spi.ini"), dir + "/data/spi/spi.ini"))  // a loop
                std::abort();
        },
        [](Checks &check, const QString &) {
            std::string error;
            try {
                sq::init();
            } catch (const util::IOError &e) {
                error = e.what();
            }
            // The message names the relative path together with the working directory, which is
            // the child's program folder while the body runs.
            check(error == "Too many levels of symbolic links: 'data/spi/spi.ini' (in '" +
                               std::filesystem::current_path().string() + "')",
                  "the start-up fails: " + error);
            check(!sq::initialised(), "not started");
        });
}

TEST(CatalogueStartup, SettingsFileThatCannotBeParsedIsSaidOnce) {
    runFresh([](const QString &dir) { writeFile(dir + "/.settings.ini", "\xEF\xBB\xBF[General]\norvex_cable_data=1\n"); },
             [](Checks &check, const QString &) {
                 testing::internal::CaptureStderr();
                 sq::init();
                 // Reads the value once more after the start-up while standard error is still
                 // captured, so a warning repeated on each read would break the exact match below.
                 sq::settings().value(QString::fromUtf8(sq::SQKeys::cable_data));
                 const std::string err = testing::internal::GetCapturedStderr();
                 check(err == "settings: A byte-order mark, which the settings store does not read, begins "
                              "'.settings.ini'; it reads as absent and is not written\n",
                       "one line on standard error: " + err);
                 check(sq::cable().name == sq::Cable().name, "default cable");
             });
}

TEST(CatalogueStartup, FirstUseOfTheCurrentCableStartsTheCatalogue) {
    runFresh([](const QString &dir) { writeFile(dir + "/data/spi/spi.ini", kSpiIni); },
             [](Checks &check, const QString &) {
                 sq::exit_code = sq::EXITCODE::error_crc;
                 // This call has to come first: it is the one that sets off the start-up, and
                 // there is no init() in this test.
                 check(sq::cables().size() == 1, "one cable");
                 check(sq::initialised(), "started by the first use");
                 check(sq::exit_code == 0, "whole start-up ran");
                 check(sq::ExFlashes::get("Winbond W25Q64") != nullptr, "SPI flash list read");
             });
}

}  // namespace
