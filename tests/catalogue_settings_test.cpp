// Stored objects under ./data/output, their names, and the time formatter.
#include "catalogue/settings.h"

#include "tests/catalogue_test_util.h"
#include "common/console.h"
#include "common/errors.h"
#include "catalogue/init.h"
#include "common/file_access.h"

#include <gtest/gtest.h>

#include <QCborArray>
#include <QCborMap>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs each test in a fresh temporary folder holding data/output, and goes
// back to the tests' own folder afterwards.
class StoredObjects : public testing::Test {
protected:
    // The old folder is noted before the move, because TearDown() needs it. A failed ASSERT in
    // SetUp() makes the framework skip the test body, so no test writes into the tests' own folder
    // by mistake.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        saved_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("data/output")));
    }
    // Runs before the fixture is destroyed, so the process has left the temporary folder by the
    // time dir_ removes it.
    void TearDown() override { QDir::setCurrent(saved_); }

    // Lists hidden entries too, so a temporary file left by a save would show up whatever its name
    // begins with.
    static QStringList outputEntries() {
        return QDir(QStringLiteral("data/output")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // Owns the folder of one test and deletes it with all its contents when the fixture goes.
    QTemporaryDir dir_;
    QString saved_;
};

// A settings file that is there but cannot be read or parsed is said on
// standard error once, reads as absent, never blocks and is not written over.
TEST_F(StoredObjects, UnusableSettingsFileIsSaidOnceAndReadsAsAbsent) {
    // The start-up is done before the cases, so the warnings captured below come from
    // openSettings() and not from a first start-up in the middle of a case.
    sq::init();
    const QByteArray cable = "[General]\norvex_cable_data=1\n";
    struct Case {
        const char *what;
        std::function<void()> make;
        // Empty where the store is expected to open without complaint, which covers both a good
        // file and none.
        std::string warning;
    };
    const std::string tail = "; it reads as absent and is not written";
    const Case cases[] = {
        {"FIFO", [] { ASSERT_EQ(mkfifo(sq::SETTINGS_FILE, 0600), 0); },
         "settings: Not a regular file (a FIFO): '.settings.ini'" + tail},
        {"symlink loop", [] { ASSERT_EQ(symlink(sq::SETTINGS_FILE, sq::SETTINGS_FILE), 0); },
         "settings: Too many levels of symbolic links: '.settings.ini' (in '" +
             std::filesystem::current_path().string() + "')" + tail},
        {"junk", [] { ASSERT_TRUE(catalogue_test::writeFile(sq::SETTINGS_FILE, "junk line\n[x\n")); },
         "settings: Not a settings file in INI format: '.settings.ini'" + tail},
        {"byte-order mark", [&] { ASSERT_TRUE(catalogue_test::writeFile(sq::SETTINGS_FILE, "\xEF\xBB\xBF" + cable)); },
         "settings: A byte-order mark, which the settings store does not read, begins '.settings.ini'" + tail},
        {"over the bound",
         [] {
             // truncate() needs an existing file, so an empty one is made first and then stretched
             // to 262144 + 1 = 262145 bytes, one past the bound and without writing that much
             // data.
             ASSERT_TRUE(catalogue_test::writeFile(sq::SETTINGS_FILE, ""));
             ASSERT_EQ(truncate(sq::SETTINGS_FILE, util::MAX_SMALL_FILE + 1), 0);
         },
         "settings: File too large to read (262145 bytes; at most 256 KiB): '.settings.ini'" + tail},
        {"plain", [&] { ASSERT_TRUE(catalogue_test::writeFile(sq::SETTINGS_FILE, cable)); }, ""},
        {"missing", [] {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left behind. mkfifo() and symlink() fail on a name that is
        // taken, and the last case depends on there being nothing at all.
        QFile::remove(sq::SETTINGS_FILE);
        c.make();
        struct stat before {};
        // lstat() looks at the name itself. Following the link would fail on the loop and make it
        // look as if no file were there.
        const bool there = lstat(sq::SETTINGS_FILE, &before) == 0;
        util::ConsoleCapture console;
        sq::detail::openSettings();  // would block on opening a FIFO
        // The stored cable can be read back only when the file is there and usable; an absent file
        // gives no warning but no value either.
        const bool plain = c.warning.empty() && there;
        EXPECT_EQ(sq::settings().value(QStringLiteral("orvex_cable_data")).isValid(), plain);
        // The store must still take and return values after an unusable file. The sync() would
        // carry the new key to disk, so the comparison below can prove that the file was left
        // alone.
        sq::settings().setValue(QStringLiteral("k"), 1);
        sq::settings().sync();
        EXPECT_EQ(sq::settings().value(QStringLiteral("k")).toInt(), 1);
        if (c.warning.empty())
            EXPECT_TRUE(console.warnings().empty()) << console.warnings()[0];
        else
            EXPECT_EQ(console.warnings(), std::vector<std::string>{c.warning});
        EXPECT_TRUE(console.lines().empty());
        if (!c.warning.empty()) {
            struct stat after {};
            ASSERT_EQ(lstat(sq::SETTINGS_FILE, &after), 0);
            // st_mode includes the file type, so a FIFO or link replaced by a regular file would
            // be noticed here, and size and time show a rewrite.
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_size, before.st_size);
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        }
    }
    QFile::remove(sq::SETTINGS_FILE);
    // Goes back before reopening, because openSettings() takes the file from the current
    // directory. TearDown() would be too late: the store would still belong to a temporary folder
    // that is about to vanish.
    QDir::setCurrent(saved_);
    sq::detail::openSettings();  // back to the tests' own settings
}

// At its bound the settings file is read; one byte more and it is not.
TEST_F(StoredObjects, SettingsFileOfExactlyTheBoundIsRead) {
    sq::init();
    const QByteArray text = "[General]\norvex_cable_data=1\n";
    ASSERT_TRUE(catalogue_test::writeFile(sq::SETTINGS_FILE, text));
    // Lowers the bound to the length of the text, 29 bytes, for as long as this object lives.
    const util::ScopedFileBoundForTesting bound(static_cast<std::uint64_t>(text.size()));
    util::ConsoleCapture console;
    sq::detail::openSettings();
    EXPECT_TRUE(sq::settings().value(QStringLiteral("orvex_cable_data")).isValid());
    EXPECT_TRUE(console.warnings().empty());
    // The extra line break changes nothing in the meaning of the file. Only its size, 30 bytes
    // against 29, can be the reason for refusing it.
    ASSERT_TRUE(catalogue_test::writeFile(sq::SETTINGS_FILE, text + "\n"));
    sq::detail::openSettings();
    EXPECT_FALSE(sq::settings().value(QStringLiteral("orvex_cable_data")).isValid());
    EXPECT_EQ(console.warnings().size(), 1u);
    QDir::setCurrent(saved_);
    sq::detail::openSettings();
}

// Opened again, as a start-up tried again after a failed step opens it, an
// unchanged unusable file is still kept aside and not said a second time;
// once it is mended it is read.
TEST_F(StoredObjects, UnusableSettingsFileOpenedAgainStaysAsideAndIsSaidOnce) {
    sq::init();
    const QByteArray junk = "junk line\n[x\n";
    const struct Case {
        const char *what;
        std::function<void()> make;
    } cases[] = {
        {"junk", [&] { ASSERT_TRUE(catalogue_test::writeFile(sq::SETTINGS_FILE, junk)); }},
        {"FIFO", [] { ASSERT_EQ(mkfifo(sq::SETTINGS_FILE, 0600), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(sq::SETTINGS_FILE);
        c.make();
        util::ConsoleCapture console;
        // Opens the same unchanged file three times under one capture, so the count after the loop
        // covers all of them.
        for (int open = 0; open < 3; ++open) {
            sq::detail::openSettings();
            // Compares full paths: while the file is unusable the store has to work on some other
            // file, or the writes below would land in it.
            EXPECT_NE(QFileInfo(sq::settings().fileName()).absoluteFilePath().toStdString(),
                      QFileInfo(QString::fromUtf8(sq::SETTINGS_FILE)).absoluteFilePath().toStdString())
                << open;
            sq::settings().setValue(QStringLiteral("k"), open);
            sq::settings().sync();
        }
        EXPECT_EQ(console.warnings().size(), 1u);
        // Only the junk file is read back, since opening a FIFO for reading would wait for a
        // writer. The std::string makes this a comparison by text, not by pointer.
        if (c.what == std::string("junk")) {
            QFile f(sq::SETTINGS_FILE);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), junk);
        }
    }
    QFile::remove(sq::SETTINGS_FILE);
    ASSERT_TRUE(catalogue_test::writeFile(sq::SETTINGS_FILE, "[General]\norvex_cable_data=1\n"));
    // The remembered verdict must not outlive the bad file: with good contents under the same name
    // the value is found again.
    sq::detail::openSettings();
    EXPECT_TRUE(sq::settings().value(QStringLiteral("orvex_cable_data")).isValid());
    QDir::setCurrent(saved_);
    sq::detail::openSettings();
}

// The file found unusable is known by more than its inode number: a file
// written in its place under the same number is judged anew.
TEST_F(StoredObjects, UnusableSettingsFileReplacedUnderItsInodeNumberIsJudgedAnew) {
    sq::init();
    const QByteArray junk = "junk line\n[x\n";
    QByteArray otherJunk = junk;
    // Differs from junk in one letter and keeps its length, so size can't tell the two apart.
    otherJunk[0] = 'J';
    const struct Case {
        const char *what;
        QByteArray text;
        bool usable;
        // 0 leaves only the size to show the change (13 bytes before, 29 after); 10 leaves only
        // the time, as the sizes are equal.
        int seconds;  // the change of its time
    } cases[] = {
        {"a usable file of the same time", "[General]\norvex_cable_data=1\n", true, 0},
        {"another unusable file of the same size", otherJunk, false, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(sq::SETTINGS_FILE);
        ASSERT_TRUE(catalogue_test::writeFile(sq::SETTINGS_FILE, junk));
        util::ConsoleCapture console;
        sq::detail::openSettings();
        ASSERT_EQ(console.warnings().size(), 1u);
        struct stat before {};
        ASSERT_EQ(stat(sq::SETTINGS_FILE, &before), 0);
        // Written over in place: the same file number.
        ASSERT_TRUE(catalogue_test::writeFile(sq::SETTINGS_FILE, c.text));
        // Sets the modification time to the old one plus the case's seconds, so the moment at
        // which the test happened to write plays no part.
        const timespec times[2] = {before.st_atim, {before.st_mtim.tv_sec + c.seconds, before.st_mtim.tv_nsec}};
        ASSERT_EQ(utimensat(AT_FDCWD, sq::SETTINGS_FILE, times, 0), 0);
        struct stat after {};
        ASSERT_EQ(stat(sq::SETTINGS_FILE, &after), 0);
        // Without the same number the case would prove nothing, so the test stops if the file
        // system gave out a new one.
        ASSERT_EQ(after.st_ino, before.st_ino);
        sq::detail::openSettings();
        EXPECT_EQ(sq::settings().value(QStringLiteral("orvex_cable_data")).isValid(), c.usable);
        // The count runs over both openings: the usable file adds no warning to the first, while
        // the other junk is a new finding and gets its own.
        EXPECT_EQ(console.warnings().size(), c.usable ? 1u : 2u);
    }
    QFile::remove(sq::SETTINGS_FILE);
    QDir::setCurrent(saved_);
    sq::detail::openSettings();
}

// Mixes the kinds that are easily lost in storage: a null beside a boolean in a list, bytes that
// include a zero, and an integer key among text keys. The byte array is given its length because
// it would otherwise end at that zero. 0.25 is exact in binary, so equality holds.
QCborValue sampleObject() {
    QCborMap inner;
    inner.insert(QStringLiteral("uid"), QStringLiteral("U1234567"));
    inner.insert(QStringLiteral("count"), 3);
    QCborMap m;
    m.insert(QStringLiteral("cables"), QCborArray{QCborValue(inner), QCborValue(nullptr), QCborValue(true)});
    m.insert(QStringLiteral("bytes"), QByteArray("\x00\xff\x10", 3));
    m.insert(QStringLiteral("ratio"), 0.25);
    m.insert(7, QStringLiteral("integer key"));
    return m;
}

TEST_F(StoredObjects, RoundTripGivesBackAnEqualObject) {
    struct Case {
        const char *name;
        QCborValue value;
    };
    // -123456789012 doesn't fit in 32 bits, and a length of 300 doesn't fit in one byte. The
    // stored null must come back as null and not as undefined, which is what stands for "nothing
    // saved".
    const Case cases[] = {
        {"integer", QCborValue(-123456789012LL)},
        {"text", QCborValue(QStringLiteral("Orvex SQT7P \u00e9"))},
        {"bytes", QCborValue(QByteArray(300, '\x5a'))},
        {"double", QCborValue(3.5)},
        {"null", QCborValue(nullptr)},
        {"false", QCborValue(false)},
        {"empty list", QCborValue(QCborArray())},
        {"nested", sampleObject()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The case name serves as the object name too, so names with a blank are covered.
        sq::save_to_local(c.name, c.value);
        EXPECT_TRUE(QFile::exists(QStringLiteral("data/output/%1.uidb").arg(c.name)));
        EXPECT_EQ(sq::read_from_local(c.name), c.value);
    }
}

TEST_F(StoredObjects, NeverSavedGivesTheFallBack) {
    // Without a fall-back argument the answer is an undefined value, so a caller can tell it from
    // a stored null.
    EXPECT_TRUE(sq::read_from_local("nothing").isUndefined());
    EXPECT_EQ(sq::read_from_local("nothing", QCborValue(5)), QCborValue(5));
}

TEST_F(StoredObjects, SecondSaveReplacesTheFirst) {
    sq::save_to_local("uids", sampleObject());
    sq::save_to_local("uids", QCborValue(1));
    EXPECT_EQ(sq::read_from_local("uids"), QCborValue(1));
    EXPECT_EQ(outputEntries(), QStringList{QStringLiteral("uids.uidb")});  // no temporary left over
}

TEST_F(StoredObjects, DirectoryInPlaceOfTheFileIsRefused) {
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("data/output/folder.uidb")));
    // The fall-back is for a name that was never saved. Something that is there but can't be read
    // as a file is an error, or a caller would take it for a first run.
    EXPECT_THROW(sq::read_from_local("folder", QCborValue(QStringLiteral("fallback"))), util::IOError);
}

TEST_F(StoredObjects, FileThatHoldsNoCompleteObjectFails) {
    // A valid encoding to spoil: the cases cut it off or add to it, so nothing else about the
    // bytes is wrong.
    QByteArray whole = sampleObject().toCbor();
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    // Some of these begin with a complete object. In "hello world\n" the h reads as the head of an
    // eight-byte text, "ello wor", and what is left over gives it away. The reader therefore has
    // to check that the object ends where the file ends.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"cut short", whole.left(whole.size() - 1)},
        {"one byte of a map", whole.left(1)},
        {"trailing data", whole + QByteArray("\x01", 1)},
        {"two objects", QCborValue(1).toCbor() + QCborValue(2).toCbor()},
        {"other content", QByteArray("hello world\n")},
        {"a pickle-like stream", QByteArray("\x80\x04\x95\x05\x00\x00\x00", 7)},
        {"nesting too deep", QByteArray(5000, '\x81') + QByteArray(1, '\x00')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(catalogue_test::writeFile(QStringLiteral("data/output/bad.uidb"), c.bytes));
        // A fall-back is passed on purpose: a damaged file must throw and never be answered with
        // it.
        EXPECT_THROW(sq::read_from_local("bad", QCborValue(0)), util::ValueError);
    }
}

// What read_from_local reads (256 KiB at most) is all that is stored.
TEST_F(StoredObjects, ObjectsUpToTheReadBoundAreStoredAndNoLarger) {
    // A byte string of n bytes is stored in n + 5 bytes.
    const QCborValue atBound(QByteArray(static_cast<int>(util::MAX_SMALL_FILE) - 5, 'x'));
    sq::save_to_local("big", atBound);
    // The array has 262144 - 5 = 262139 bytes and its head takes 5, so the file is exactly as long
    // as the bound.
    EXPECT_EQ(QFileInfo(QStringLiteral("data/output/big.uidb")).size(), static_cast<qint64>(util::MAX_SMALL_FILE));
    EXPECT_EQ(sq::read_from_local("big"), atBound);
    // Uses try and catch instead of EXPECT_THROW because the text is checked too. One byte more in
    // the array gives 262140 + 5 = 262145.
    try {
        sq::save_to_local("big", QCborValue(QByteArray(static_cast<int>(util::MAX_SMALL_FILE) - 4, 'y')));
        ADD_FAILURE() << "an object past the bound was stored";
    } catch (const util::IOError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "Stored object too large to read back (262145 bytes; at most 256 KiB): './data/output/big.uidb'");
    }
    // The refusal comes before the old file is touched, so a save that fails costs nothing already
    // stored.
    EXPECT_EQ(sq::read_from_local("big"), atBound);  // the earlier one stays
    EXPECT_EQ(outputEntries(), QStringList{QStringLiteral("big.uidb")});
}

TEST_F(StoredObjects, SaveWithoutTheOutputFolderFailsAndCreatesNothing) {
    ASSERT_TRUE(QDir(QStringLiteral("data/output")).removeRecursively());
    // save_to_local() doesn't make its folder; the caller has to see to that first.
    EXPECT_THROW(sq::save_to_local("uids", QCborValue(1)), util::IOError);
    EXPECT_FALSE(QDir(QStringLiteral("data/output")).exists());
    // Looks one level up as well, in case a temporary file or a new folder was put there.
    EXPECT_EQ(QDir(QStringLiteral("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
}

TEST_F(StoredObjects, NamesThatWouldLeaveTheOutputFolderAreRefused) {
    // The folder exists so that "sub/x" would work if it were let through, and the refusal can
    // only come from the name.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("data/output/sub")));
    // A good object just where "../secret" leads, so a read that let the name through would
    // succeed instead of failing for want of a file.
    ASSERT_TRUE(catalogue_test::writeFile(QStringLiteral("data/secret.uidb"), QCborValue(QStringLiteral("outside")).toCbor()));
    // Covers both kinds of slash. The last name is built with its length, because the zero byte
    // inside would otherwise end it at "a".
    const std::string refused[] = {"../secret", "..", ".", "sub/x", "/tmp/x", "a\\b", "..\\secret",
                                   std::string("a\0b", 3)};
    for (const auto &name : refused) {
        SCOPED_TRACE(name);
        // Saving, reading and building the path must all refuse, so no caller gets round the rule
        // by using another of the three.
        EXPECT_THROW(sq::save_to_local(name, QCborValue(1)), util::ValueError);
        EXPECT_THROW(sq::read_from_local(name), util::ValueError);
        EXPECT_THROW(sq::storedObjectPath(name), util::ValueError);
    }
    EXPECT_EQ(outputEntries(), QStringList{QStringLiteral("sub")});
    // Dots inside a plain name stay within the folder.
    sq::save_to_local("a..b", QCborValue(2));
    sq::save_to_local("..x", QCborValue(3));
    EXPECT_EQ(sq::read_from_local("a..b"), QCborValue(2));
    EXPECT_EQ(sq::read_from_local("..x"), QCborValue(3));
    EXPECT_EQ(sq::storedObjectPath("a..b"), "./data/output/a..b.uidb");
}

// Fixes the time zone for the duration of a test.
class TimeFormat : public testing::Test {
protected:
    void SetUp() override {
        // The pointer from getenv() may no longer be valid after setenv(), so the text is copied
        // into savedTz_ before the variable changes.
        const char *tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        if (hadTz_)
            savedTz_ = tz;
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new zone; the expected texts below are all in UTC.
        tzset();
    }
    void TearDown() override {
        // An unset TZ and an empty one mean different zones, so a variable that wasn't there has
        // to be removed again, not set to an empty text.
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Kept apart from savedTz_, which is empty both when TZ was unset and when it was set to
    // nothing.
    bool hadTz_ = false;
    std::string savedTz_;
};

TEST_F(TimeFormat, GivenTimestamps) {
    struct Case {
        double timestamp;
        const char *format;
        const char *text;
    };
    // Whole seconds are taken by rounding down: 1.9 gives second 1, and -0.5 gives second -1, the
    // last one of 1969. Cutting toward zero would turn -0.5 into 1970-01-01 00:00:00.
    const Case cases[] = {
        {1700000000, "%Y-%m-%d %H:%M:%S", "2023-11-14 22:13:20"},
        {1700000000.999, "%Y-%m-%d %H:%M:%S", "2023-11-14 22:13:20"},  // the fraction is dropped
        {1.9, "%Y-%m-%d %H:%M:%S", "1970-01-01 00:00:01"},
        {-0.5, "%Y-%m-%d %H:%M:%S", "1969-12-31 23:59:59"},             // rounds toward the past
        {1700000000, "%d/%m/%Y", "14/11/2023"},
        {1700000000, "no directives", "no directives"},
        {1700000000, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sq::timestamp_to_format(c.timestamp, c.format), c.text);
    }
    // An absent time means now, but a format without directives gives the same text at any moment,
    // so the result can be checked exactly.
    EXPECT_EQ(sq::timestamp_to_format(std::nullopt, std::string(300, 'x')), std::string(300, 'x'));

    // Texts much longer than their format, up to the bound and past it.
    std::string manyDates, expected;
    for (int i = 0; i < 200; ++i) {
        manyDates += "%c";
        expected += "Tue Nov 14 22:13:20 2023";
    }
    // The format has 400 characters and the result 200 times 24, which is 4800, so a buffer sized
    // from the format alone wouldn't do.
    EXPECT_EQ(sq::timestamp_to_format(1700000000, manyDates), expected);
    EXPECT_EQ(sq::timestamp_to_format(1700000000, "%10Y"), "0000002023");
    // A width of nearly a thousand million characters has to end in an error, not in an attempt to
    // build the text.
    EXPECT_THROW(sq::timestamp_to_format(1700000000, "%999999999Y"), util::ValueError);
}

TEST_F(TimeFormat, AbsentOrZeroMeansNow) {
    const QString pattern = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // The second entry shows that 0 isn't taken as the start of 1970; a caller who wants that
    // moment can't ask for it with 0.0.
    for (std::optional<double> t : {std::optional<double>(), std::optional<double>(0.0)}) {
        // The clock is read before and after the call, and the result must lie between the two.
        // That holds even if a second passes in between, where a single comparison could fail.
        const std::string before = QDateTime::currentDateTime().toString(pattern).toStdString();
        const std::string text = sq::timestamp_to_format(t);
        const std::string after = QDateTime::currentDateTime().toString(pattern).toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                        .match(QString::fromStdString(text))
                        .hasMatch())
            << text;
        // Comparing as text works because the fields have fixed widths and run from year down to
        // second, so text order is time order. The pattern check above makes sure of that shape.
        EXPECT_LE(before, text);
        EXPECT_LE(text, after);
    }
}

TEST_F(TimeFormat, OutOfRangeTimestampsFail) {
    // None of these can be turned into a whole number of seconds that the calendar functions
    // accept, so each must be refused before it is converted.
    for (double t : {1e300, -1e300, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_THROW(sq::timestamp_to_format(t), util::ValueError) << t;
}

}  // namespace
