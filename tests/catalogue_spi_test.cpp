// The INI reader and the SPI flash list read with it.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "catalogue/ini.h"
#include "catalogue/spi_flash.h"
#include "common/errors.h"

using namespace sq;

namespace {

// Puts fixture files in a folder that disappears with the object. path() only builds a name and
// creates nothing, which is how the tests get paths that do not exist.
class TempFiles {
public:
    std::string write(const std::string &name, const std::string &text) {
        std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before its path is returned. Binary mode keeps the line ends as given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string path(const std::string &name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }

private:
    QTemporaryDir dir_;
};

using Values = std::map<std::string, std::string>;  // "section/key" -> value

}  // namespace

// ----------------------------------------------------------------- reader

TEST(IniReader, ReadsTheDialect) {
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> sections;
        Values values;  // looked up with get(); "" values included
        std::vector<std::string> absent = {};  // "section/key" with no value
    };
    // A line splits at its first delimiter, so "k3   =   a = b : c" gives k3 the value "a = b :
    // c". DEFAULT can be queried by name and supplies keys to existing sections, but it is not
    // listed as a section, and an unknown section such as nosuch gets nothing from it. An indented
    // line continues the value above it; in the continuation case a blank line comes before the
    // indented "[t]", which is then read as a header.
    const Case cases[] = {
        {"delimiters, blanks, empty value",
         "[s]\nk1=v1\nk2 : v2 \nk3   =   a = b : c\nk4 =\n",
         {"s"},
         {{"s/k1", "v1"}, {"s/k2", "v2"}, {"s/k3", "a = b : c"}, {"s/k4", ""}}},
        {"comments on their own lines only",
         "# head\n; head\n[s]\n  ; indented\nk = v ; not a comment\n#k2 = x\n",
         {"s"},
         {{"s/k", "v ; not a comment"}},
         {"s/k2"}},
        {"keys ignore case, sections do not",
         "[Chip A]\nChip_Erase = 60\n[chip a]\nchip_erase = C7\n",
         {"Chip A", "chip a"},
         {{"Chip A/chip_erase", "60"}, {"Chip A/CHIP_ERASE", "60"}, {"chip a/chip_erase", "C7"}},
         {"CHIP A/chip_erase"}},
        {"section names kept as written",
         "[ spaced name ]\nk=v\n",
         {" spaced name "},
         {{" spaced name /k", "v"}},
         {"spaced name/k"}},
        {"percent signs are kept",
         "[DEFAULT]\nbase = 10\n[s]\na = 50%\nb = %(base)s\nc = %%\n",
         {"s"},
         {{"s/a", "50%"}, {"s/b", "%(base)s"}, {"s/c", "%%"}}},
        {"DEFAULT fall-back, own value first",
         "[DEFAULT]\nsize = 1\nread = 03\n[a]\nsize = 2\n[b]\n",
         {"a", "b"},
         {{"a/size", "2"}, {"b/size", "1"}, {"b/read", "03"}, {"DEFAULT/size", "1"}},
         {"a/vendor", "DEFAULT/vendor", "nosuch/size"}},
        {"DEFAULT may come back; it is never a section",
         "[DEFAULT]\nx = 1\n[s]\n[DEFAULT]\ny = 2\n",
         {"s"},
         {{"s/x", "1"}, {"s/y", "2"}}},
        {"continuation lines",
         "[s]\nk = first\n    second\n\tthird\nnext = v\n\n    [t]\nu = 1\n",
         {"s", "t"},
         {{"s/k", "first\nsecond\nthird"}, {"s/next", "v"}, {"t/u", "1"}}},
        {"CRLF, lone CR and a byte-order mark",
         "\xEF\xBB\xBF[s]\r\na = 1\r\nb = 2\rc = 3",
         {"s"},
         {{"s/a", "1"}, {"s/b", "2"}, {"s/c", "3"}}},
        {"empty text", "", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new reader for each case, because readString() adds to what the reader already holds.
        IniReader r;
        r.readString(c.text);
        EXPECT_EQ(r.sections(), c.sections);
        for (const auto &[where, want] : c.values) {
            // Splits at the last slash, so a section name may contain one while a key may not.
            size_t slash = where.rfind('/');
            std::string sec = where.substr(0, slash), key = where.substr(slash + 1);
            // Presence is checked apart from the value because an empty value counts as present:
            // "k4 =" must give true here and "" below, whereas an absent key gives no value at
            // all.
            EXPECT_TRUE(r.hasOption(sec, key)) << where;
            EXPECT_EQ(r.get(sec, key), want) << where;
        }
        for (const std::string &where : c.absent) {
            size_t slash = where.rfind('/');
            EXPECT_FALSE(r.hasOption(where.substr(0, slash), where.substr(slash + 1))) << where;
            EXPECT_FALSE(r.get(where.substr(0, slash), where.substr(slash + 1))) << where;
        }
    }
}

// Many keys and sections: lookups and repeats are found past the first few.
TEST(IniReader, ManyKeysAndSections) {
    std::string text = "[DEFAULT]\n";
    for (int k = 0; k < 40; ++k)
        text += "Def" + std::to_string(k) + " = d" + std::to_string(k) + "\n";
    // Section number s gets s % 40 keys, so the sizes run from 0 to 39 and s0, s40 and so on are
    // empty. The value s * 100 + k identifies both the section and the key it came from.
    for (int s = 0; s < 300; ++s) {
        text += "[s" + std::to_string(s) + "]\n";
        for (int k = 0; k < s % 40; ++k)
            text += "key" + std::to_string(k) + " = " + std::to_string(s * 100 + k) + "\n";
    }
    IniReader r;
    r.readString(text);
    EXPECT_EQ(r.sections().size(), 300u);
    // s39 holds key0 to key38, and its last value is 39 * 100 + 38 = 3938. key39 is therefore the
    // first one it lacks, and DEFAULT has no key of that name to fall back on.
    EXPECT_EQ(r.get("s39", "KEY38"), "3938");
    EXPECT_EQ(r.get("s39", "key39"), std::nullopt);
    // s299 has no such key of its own, so the value comes from DEFAULT, where it was written as
    // Def39. s300 does not exist, and the fall-back does not apply to unknown sections.
    EXPECT_EQ(r.get("s299", "def39"), "d39");
    EXPECT_EQ(r.get("s300", "def39"), std::nullopt);
    // The text ends inside s299, so an appended header repeats an early section, while an appended
    // key lands in s299, which already has key0 to key18.
    EXPECT_THROW(IniReader().readString(text + "[s1]\n"), util::ValueError);
    EXPECT_THROW(IniReader().readString(text + "key0 = again\n"), util::ValueError);  // in s299, 20th key
}

TEST(IniReader, RejectsMalformedText) {
    // The last entry fails because of its repeated key, not its repeated header: DEFAULT may be
    // opened again, but a key may appear in it only once.
    const char *bad[] = {
        "k = v\n[s]\n",           // key before any section
        "[s]\njust words\n",      // neither key nor header
        "[s\nk = v\n",            // open header
        "[]\n",                   // empty section name
        "[s]\n= v\n",             // empty key
        "[s]\n[t]\n[s]\n",        // section twice
        "[s]\nk = 1\nK = 2\n",    // key twice (keys ignore case)
        "[DEFAULT]\nk = 1\n[DEFAULT]\nk = 2\n",
    };
    for (const char *text : bad) {
        IniReader r;
        r.readString("[kept]\nk = v\n");
        // Several of these texts hold valid lines before the bad one, such as [s] and [t] ahead of
        // the second [s]. None of that may reach the reader, so a read is taken over as a whole or
        // not at all.
        EXPECT_THROW(r.readString(text, "test.ini"), util::ValueError) << text;
        // A failed read leaves what was read before.
        EXPECT_EQ(r.sections(), std::vector<std::string>{"kept"}) << text;
        EXPECT_EQ(r.get("kept", "k"), "v");
    }
    try {
        // The whole message is fixed here: the source name passed in, the line counted from 1, and
        // the offending text in quotes. "oops" is on the third line.
        IniReader().readString("[s]\nok = 1\noops\n", "chips.ini");
        ADD_FAILURE() << "no error";
    } catch (const util::ValueError &e) {
        EXPECT_STREQ(e.what(), "chips.ini, line 3: not a key and value: 'oops'");
    }
}

TEST(IniReader, MissingPathsAreSkippedAndDirectoriesRefused) {
    TempFiles tmp;
    IniReader r;
    // A missing file is an ordinary outcome reported by the return value, while a directory under
    // that name throws. Neither changes the reader, which goes on to read a good file below.
    EXPECT_FALSE(r.read(tmp.path("missing.ini")));
    // Not a file at all: refused, as every reader refuses it.
    QDir().mkpath(QString::fromStdString(tmp.path("dir.ini")));
    EXPECT_THROW(r.read(tmp.path("dir.ini")), util::IOError);
    EXPECT_TRUE(r.sections().empty());
    EXPECT_TRUE(r.read(tmp.write("ok.ini", "[a]\nk=v\n")));
    EXPECT_EQ(r.get("a", "k"), "v");
}

// --------------------------------------------------------------- SPI list

TEST(SpiFlashList, BuildsRecordsWithDefaults) {
    TempFiles tmp;
    // Each section tests one rule: falling back on DEFAULT and on the built-in values, overriding
    // a default, an empty value, and a percent sign next to an unknown key.
    const std::string ini =
        "[DEFAULT]\n"
        "size = 4194304\n"
        "read = 0B\n"
        "[Only Vendor]\n"
        "vendor = Acme\n"
        "[Own Size]\n"
        "size = 8M\n"
        "read_id = 0x9F\n"
        "[Empty Erase]\n"
        "chip_erase =\n"
        "[Percent]\n"
        "vendor = 100%\n"
        "unknown_key = ignored\n";
    const ExFlashList list = ExFlashes::readList(tmp.write("spi.ini", ini));

    std::vector<std::string> order;
    for (const auto &[name, chip] : list)
        order.push_back(name);
    // The expected order is that of the file, not the alphabet, and DEFAULT is not among the
    // chips.
    EXPECT_EQ(order, (std::vector<std::string>{"Only Vendor", "Own Size", "Empty Erase", "Percent"}));

    // Only vendor: DEFAULT's size and read, built-in defaults for the rest.
    const ExFlash *a = list.find("Only Vendor");
    ASSERT_TRUE(a);
    // Listed in field order. Acme is the section's own value, 4194304 and 0B come from DEFAULT,
    // and the others are built in.
    const std::vector<std::string> want = {"Acme", "000000", "000000", "4194304", "C7", "06", "04",
                                           "02",   "9F",     "05",     "0B",      "1B", "20"};
    // Reads each field by position and by name, which ties the order of ExFlash_cells to that of
    // the index operator.
    for (size_t i = 0; i < ExFlash::FIELD_COUNT; ++i) {
        EXPECT_EQ((*a)[i], want[i]) << i;
        EXPECT_EQ(a->field(ExFlashes::ExFlash_cells[i]), want[i]) << i;
    }
    EXPECT_EQ(a->cmd_block_erase, "1B");
    // There are thirteen fields, 0 to 12, so 13 is the first index out of range. A bad index and
    // an unknown name raise different error types.
    EXPECT_THROW((*a)[13], util::IndexError);
    EXPECT_THROW(a->field("block_erase_32k"), util::KeyError);

    const ExFlash *own = list.find("Own Size");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->vendor, "Generic");
    EXPECT_EQ(own->size, "8M");           // stored as written
    EXPECT_EQ(own->cmd_read_id, "0x9F");  // no conversion
    EXPECT_EQ(list.find("Empty Erase")->cmd_bulk_erase, "");  // present but empty: not the default
    EXPECT_EQ(list.find("Percent")->vendor, "100%");

    EXPECT_FALSE(list.find("only vendor"));  // names are exact
    EXPECT_FALSE(list.find("DEFAULT"));
}

// How the SPI flash flow finds a chip's size: the first section with that
// ID, its size only when it is a plain byte count.
TEST(SpiFlashList, ChipByIdcodeAndItsSize) {
    TempFiles tmp;
    const ExFlashList list = ExFlashes::readList(tmp.write("spi.ini",
                                                           "[First]\nidcode = ef4017\nsize = 8388608\n"
                                                           "[Second]\nidcode = EF4017\nsize = 1\n"
                                                           "[Plain]\nidcode = C84014\nsize = 1048576\n"
                                                           "[Unit]\nidcode = 000001\nsize = 8M\n"
                                                           "[Hex]\nidcode = 000002\nsize = 0x100000\n"
                                                           "[Zero]\nidcode = 000003\nsize = 0\n"
                                                           "[Empty]\nidcode = 000004\nsize =\n"
                                                           "[Signed]\nidcode = 000005\nsize = +4096\n"
                                                           "[Huge]\nidcode = 000006\nsize = 18446744073709551616\n"));
    const struct {
        const char *id;
        const char *chip;  // nullptr: none has that ID
        std::optional<uint64_t> size;
    } cases[] = {
        {"EF4017", "First", 8388608}, {"ef4017", "First", 8388608}, {"C84014", "Plain", 1048576},
        {"C8401", nullptr, {}},       {"C840140", nullptr, {}},     {"000001", "Unit", {}},
        {"000002", "Hex", {}},        {"000003", "Zero", {}},       {"000004", "Empty", {}},
        {"000005", "Signed", {}},     {"000006", "Huge", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const ExFlashList::Entry *e = list.findByIdcode(c.id);
        if (!c.chip) {
            EXPECT_FALSE(e);
            continue;
        }
        ASSERT_TRUE(e);
        EXPECT_EQ(e->first, c.chip);
        EXPECT_EQ(e->second.sizeBytes(), c.size);
    }
}

TEST(SpiFlashList, EmptyOnlyWithoutAFile) {
    TempFiles tmp;
    EXPECT_TRUE(ExFlashes::readList(tmp.path("absent.ini")).empty());
    ASSERT_EQ(::symlink("absent.ini", tmp.path("dangling.ini").c_str()), 0);
    EXPECT_TRUE(ExFlashes::readList(tmp.path("dangling.ini")).empty());
    EXPECT_TRUE(ExFlashes::readList(tmp.write("defaults.ini", "[DEFAULT]\nsize = 1\n")).empty());

    // There but not readable as a file: an error naming it, not an empty list.
    QDir().mkpath(QString::fromStdString(tmp.path("dir.ini")));
    ASSERT_EQ(::symlink("loop.ini", tmp.path("loop.ini").c_str()), 0);
    struct Case {
        std::string path, message;
    } refused[] = {
        {tmp.path("dir.ini"), "Is a directory: '" + tmp.path("dir.ini") + "'"},
        {tmp.path("loop.ini"), "Too many levels of symbolic links: '" + tmp.path("loop.ini") + "'"},
    };
    for (const Case &c : refused) {
        try {
            ExFlashes::readList(c.path);
            ADD_FAILURE() << c.path << " gave a list";
        } catch (const util::IOError &e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    EXPECT_THROW(ExFlashes::readList(tmp.write("bad.ini", "[a]\n[a]\n")), util::ValueError);
}

TEST(SpiFlashList, ShippedListIsReadAtStartUp) {
    // The tests run in the program directory, beside data/spi/spi.ini.
    ExFlashes::load();
    const ExFlashList &list = ExFlashes::exFlashes();
    // Only a lower bound, so chips can be added to the list without changing this test.
    ASSERT_GE(list.size(), 12u);

    const ExFlash *w = ExFlashes::get("Winbond W25Q64BV");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->vendor, "Winbond");
    EXPECT_EQ(w->idcode, "EF4017");
    EXPECT_EQ(w->size, "8388608");
    EXPECT_EQ(w->cmd_sector_erase, "20");
    // Differs from the built-in 1B checked in the test above, so this value must have come from
    // the file.
    EXPECT_EQ(w->cmd_block_erase, "52");
    EXPECT_FALSE(ExFlashes::get("winbond w25q64bv"));

    // spiFlashes is the list's own names, in list order.
    std::vector<std::string> names(spiFlashes().begin(), spiFlashes().end());
    // Fatal on a mismatch because the loop below indexes names by a counter without checking its
    // range.
    ASSERT_EQ(names.size(), list.size());
    std::set<std::string> vendors;
    // Also true for an empty text, as nothing offends in it, so each use below checks the length
    // too.
    auto hex = [](const std::string &s) { return s.find_first_not_of("0123456789ABCDEF") == std::string::npos; };
    size_t i = 0;
    for (const auto &[name, chip] : list) {
        SCOPED_TRACE(name);
        EXPECT_EQ(names[i++], name);
        // A chip's section name must be its vendor, one blank and its device, as in "Winbond
        // W25Q64BV".
        EXPECT_EQ(name, chip.vendor + " " + chip.device);
        vendors.insert(chip.vendor);
        EXPECT_TRUE(chip.idcode.size() == 6 && hex(chip.idcode));
        // std::stoull throws when the text does not start with a number, which also fails the
        // test.
        EXPECT_GT(std::stoull(chip.size), 0u);
        // Index 3 is the size; the fields from 4 on are command codes of one byte, written as two
        // upper-case hexadecimal digits.
        for (size_t f = 4; f < ExFlash::FIELD_COUNT; ++f)
            EXPECT_TRUE(chip[f].size() == 2 && hex(chip[f])) << ExFlashes::ExFlash_cells[f];
    }
    EXPECT_GE(vendors.size(), 5u);
}
