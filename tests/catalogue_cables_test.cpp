// Clock frequencies, cable records and the current cable from the settings store.
#include "catalogue/cables.h"

#include "tests/catalogue_test_util.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <optional>
#include <string>

namespace {

// The text must agree in case and blanks with the one in the table; a miss gives a null pointer,
// not the nearest frequency.
TEST(Frequency, LookupByExactText) {
    struct Case {
        const char *text;
        const char *high, *low;
    };
    const Case cases[] = {
        {"10MHz", "00", "02"}, {"30MHz", "00", "00"},  {"2MHz", "00", "0E"},
        {"0.1MHz", "01", "2B"}, {"0.02MHz", "05", "DB"}, {"0.4MHz", "00", "49"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const sq::Freq *f = sq::Frequency::get(c.text);
        ASSERT_NE(f, nullptr);
        auto [name, high, low] = *f;  // by position as well as by name
        EXPECT_EQ(name, c.text);
        EXPECT_EQ(high, c.high);
        EXPECT_EQ(low, c.low);
    }
    for (const char *missing : {"10mhz", "10MHZ", " 10MHz", "10MHz ", "10", ""})
        EXPECT_EQ(sq::Frequency::get(missing), nullptr) << missing;
}

TEST(Frequency, EveryClockTextHasItsRecord) {
    const char *texts[] = {sq::Frequency::_30M,  sq::Frequency::_15M,  sq::Frequency::_10M,  sq::Frequency::_2_5M,
                           sq::Frequency::_2M,   sq::Frequency::_1_5M, sq::Frequency::_1_1M, sq::Frequency::_900K,
                           sq::Frequency::_750K, sq::Frequency::_500K, sq::Frequency::_400K, sq::Frequency::_300K,
                           sq::Frequency::_100K, sq::Frequency::_20K};
    // The fixed size and the array above must grow together: a record added to the map without a
    // constant listed here fails on the count, and a constant without a record fails in the loop.
    EXPECT_EQ(sq::Frequency::FREQ_MAP().size(), 14u);
    for (const char *t : texts) {
        const sq::Freq *f = sq::Frequency::get(t);
        ASSERT_NE(f, nullptr) << t;
        EXPECT_EQ(f->name, t);
    }
    EXPECT_STREQ(sq::Frequency::_900K, "0.9MHz");  // member names count in kHz, texts in MHz
}

// With a name, the result is name/sn, and kind, index and location do not appear; without one it
// is kind/index/location/sn. An empty name counts as no name, and a missing or empty serial number
// is written as null.
TEST(Cable, NamingRule) {
    struct Case {
        const char *what;
        sq::Cable cable;
        std::string name;
    };
    // The argument before the serial number, A or B, leaves no trace in the name. In the last row,
    // no name with index 5, location 6 and X1 gives the kind text followed by /5/6/X1.
    const Case cases[] = {
        {"defaults", sq::Cable(), "Orvex USB Cable(KR5MW)/0/0/null"},
        {"kind index location", sq::Cable(1, sq::Frequency::_2M, 2, sq::Cable::type_SQT7P),
         "Orvex USB Cable(SQT7P)/1/2/null"},
        {"name and sn", sq::Cable(0, "2MHz", 0, sq::Cable::type_FTDI, "Bench", "A", "SN42"), "Bench/SN42"},
        {"name without sn", sq::Cable(0, "2MHz", 0, sq::Cable::type_FTDI, "Bench"), "Bench/null"},
        {"empty name", sq::Cable(3, "2MHz", 4, sq::Cable::type_LPT, ""), "Parallel Port(LPT)/3/4/null"},
        {"empty sn", sq::Cable(0, "2MHz", 0, sq::Cable::type_FTDI, "Bench", "B", ""), "Bench/null"},
        {"sn without name", sq::Cable(5, "2MHz", 6, sq::Cable::type_SQT7P, std::nullopt, "A", "X1"),
         "Orvex USB Cable(SQT7P)/5/6/X1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.cable.name, c.name) << c.what;
}

TEST(Cable, FieldsAreStoredUnchecked) {
    sq::Cable d;
    EXPECT_EQ(d.handle, nullptr);
    EXPECT_EQ(d.index, 0);
    EXPECT_EQ(d.location, 0);
    EXPECT_EQ(d.frequency, "2MHz");
    EXPECT_EQ(d.type_cable, "Orvex USB Cable(KR5MW)");

    // An index below zero, a frequency with no record and an unknown kind all pass the
    // constructor, so code that uses a cable cannot take its fields as valid.
    sq::Cable odd(-1, "7GHz", 0x1234, "not a kind");
    EXPECT_EQ(odd.index, -1);
    EXPECT_EQ(odd.frequency, "7GHz");
    EXPECT_EQ(odd.location, 0x1234);
    EXPECT_EQ(odd.name, "not a kind/-1/4660/null");  // numbers written in decimal
}

TEST(Cable, TextFormAndKinds) {
    EXPECT_EQ(sq::Cable(0, "2MHz", 0, sq::Cable::type_LPT).str(), "Parallel Port(LPT)");
    // Compared position by position, so a change of order fails as well as a change of text.
    const std::array<std::string, 5> kinds{"Orvex USB Cable(SQT7P)", "Orvex USB Cable(KR5MW)", "Parallel Port(LPT)",
                                           "Digilent USB Device", "USB Debugger A"};
    EXPECT_EQ(sq::Cable::cable_types(), kinds);
}

// How a value read from the settings store becomes the current cable.
TEST(CurrentCable, FromSettingsValues) {
    // Its name ends in /2/274/S1 (0x112 is 274) and differs from the default cable's, so the row
    // with the stored record cannot pass by falling back to the default.
    sq::Cable stored(2, sq::Frequency::_10M, 0x112, sq::Cable::type_SQT7P, std::nullopt, "A", "S1");
    QVariantMap partial = sq::cableToSettingsValue(stored).toMap();
    partial.remove(QStringLiteral("frequency"));
    QVariantMap badIndex = sq::cableToSettingsValue(stored).toMap();
    badIndex.insert(QStringLiteral("index"), QStringLiteral("two"));

    struct Case {
        const char *what;
        QVariant value;
        std::string name;  // of the resulting cable
        bool warns;
    };
    const std::string byDefault = sq::Cable().name;
    // There are two ways to the default cable: values that count as nothing stored (absent, empty,
    // false, 0) are quiet, while a value that is there but is no whole record warns. Compare 0,
    // which is quiet, with 5, which warns.
    const Case cases[] = {
        {"absent", QVariant(), byDefault, false},
        {"empty text", QVariant(QString()), byDefault, false},
        {"empty list", QVariant(QStringList()), byDefault, false},
        {"false", QVariant(false), byDefault, false},
        {"zero", QVariant(0), byDefault, false},
        {"a stored record", sq::cableToSettingsValue(stored), stored.name, false},
        {"a single word", QVariant(QStringLiteral("SQT7P")), byDefault, true},
        {"a list of words", QVariant(QStringList{"a", "b"}), byDefault, true},
        {"a number", QVariant(5), byDefault, true},
        {"a record missing a field", QVariant(partial), byDefault, true},
        {"a record with a bad index", QVariant(badIndex), byDefault, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Captured anew for each case, so a warning is counted only for the value that caused it;
        // each start needs its matching GetCapturedStderr.
        testing::internal::CaptureStderr();
        sq::Cable cable = sq::currentCableFrom(c.value);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(cable.name, c.name);
        EXPECT_EQ(!err.empty(), c.warns) << err;
        if (c.warns) {
            EXPECT_NE(err.find("orvex_cable_data"), std::string::npos) << err;
        }
    }
}

// The record form survives a real INI file, and a hand-written word in the
// file is refused.
TEST(CurrentCable, ThroughAnIniFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral(".settings.ini"));
    const QString key = QStringLiteral("orvex_cable_data");

    sq::Cable stored(1, sq::Frequency::_500K, 0x1a2, sq::Cable::type_Digilent, "Lab", "A", "77");
    ASSERT_TRUE(catalogue_test::writeCableSetting(path, sq::cableToSettingsValue(stored)));
    {
        // The block ends this reader before the file is overwritten below, and the second half
        // reads through a new QSettings.
        QSettings in(path, QSettings::IniFormat);
        auto back = sq::cableFromSettingsValue(in.value(key));
        ASSERT_TRUE(back.has_value());
        // Index and location are checked on their own because the name Lab/77 does not carry them.
        EXPECT_EQ(back->index, 1);
        EXPECT_EQ(back->location, 0x1a2);
        EXPECT_EQ(back->frequency, "0.5MHz");
        EXPECT_EQ(back->type_cable, "Digilent USB Device");
        EXPECT_EQ(back->name, "Lab/77");
    }

    // QSettings reads keys of the [General] section of an INI file without a group prefix, so the
    // plain key finds this word.
    ASSERT_TRUE(catalogue_test::writeFile(path, "[General]\norvex_cable_data=SQT7P\n"));
    QSettings in(path, QSettings::IniFormat);
    testing::internal::CaptureStderr();
    sq::Cable cable = sq::currentCableFrom(in.value(key));
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_EQ(cable.name, sq::Cable().name);
    // A key that is not in the file reads as an invalid QVariant, the absent case that gives the
    // default cable without a warning.
    EXPECT_FALSE(in.value(QStringLiteral("missing")).isValid());
}

}  // namespace
