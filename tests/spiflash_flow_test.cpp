// The SPI flash programming flow against the bridge and flash models.
#include "tests/spiflash_test_util.h"

#include "catalogue/messages.h"
#include "codes/instructions.h"
#include "common/quoting.h"
#include "common/file_access.h"

#include <QDir>

#include <cstring>
#include <filesystem>

namespace {

using namespace spiflash_test;
using jtag_test::expectNamesFileOnce;
using jtag_test::oddlyNamedInputs;
namespace I = instructions;

// The length is the raw image size in bytes; the flow pads it up to whole 256-byte pages. The
// start must be a multiple of 4096 and is 64 bits wide, so the sums below cannot wrap.
struct Placement {
    const char *name;
    size_t length;
    int64_t startAddr;
};

class FlowPlacement : public testing::TestWithParam<Placement> {};

// The flash equals the image at startAddr; every touched sector erased once,
// the rest of each touched sector erased, nothing outside them changed.
TEST_P(FlowPlacement, FlashHoldsTheImageAndNothingElseChanged) {
    const auto &c = GetParam();
    FlashWorld w;
    // 32 sectors. A new case must end inside this span, or the loops below won't look at all it
    // touches. The furthest one now ends in sector 17.
    const uint32_t span = 0x20000;  // what the test looks at: around the image
    // The flash starts full of a pattern instead of erased bytes, so a sector that was wrongly
    // erased, or wrongly left alone, shows up as a difference. Records are cleared after the load
    // so that the counts below belong to the flow.
    const Bytes dirty = sequence(span, 0x21, 3);
    w.flash->load(0, dirty);
    w.flash->clearRecords();
    const Bytes image = sequence(c.length, 0x40, 11);
    ASSERT_TRUE(w.run(w.write("image.bin", image), c.startAddr));

    // Rounds up to whole pages: 4097 bytes become 4352, which is 17 pages, and 300 become 512,
    // which is 2.
    const size_t padded = (c.length + 255) / 256 * 256;
    const uint32_t first = static_cast<uint32_t>(c.startAddr / 4096);
    // The last byte decides the last sector, hence the minus one. 4096 bytes at 0 end at 4095 in
    // sector 0; without it sector 1 would be expected to be erased too. With 4097 bytes the padded
    // end is 4351, in sector 1.
    const uint32_t last = static_cast<uint32_t>((c.startAddr + static_cast<int64_t>(padded) - 1) / 4096);
    const Bytes now = w.flash->read(0, span);
    for (uint32_t a = 0; a < span; ++a) {
        const uint32_t sector = a / 4096;
        uint8_t expected = dirty[a];
        // Image bytes are tested first because they also lie in erased sectors; the sector test
        // then covers what is left of those sectors.
        if (a >= c.startAddr && a < c.startAddr + static_cast<int64_t>(c.length))
            expected = image[a - c.startAddr];
        else if (sector >= first && sector <= last)
            expected = 0xFF;  // erased, or padding
        // ASSERT leaves the test at the first wrong byte, so a misplaced image doesn't print up to
        // 131072 failures.
        ASSERT_EQ(now[a], expected) << "at 0x" << std::hex << a;
    }
    for (uint32_t s = 0; s < span / 4096; ++s)
        EXPECT_EQ(w.flash->sectorEraseCount(s), (s >= first && s <= last) ? 1u : 0u) << "sector " << s;
    // The number of pages and the count of one for each together rule out a page programmed twice
    // as well as one skipped.
    EXPECT_EQ(w.flash->programmedPages().size(), padded / 256);
    for (uint32_t p : w.flash->programmedPages())
        EXPECT_EQ(w.flash->pageProgramCount(p), 1u);
    // Reconfigured at the end: READ_ID_CODE, REPROGRAM, ISC_NOOP.
    const auto ir = w.b.instructions();
    // Guards the iterator arithmetic below: stepping back 5 from the end of a shorter list is
    // undefined.
    ASSERT_GE(ir.size(), 5u);
    EXPECT_EQ(std::vector<uint32_t>(ir.end() - 5, ir.end()),
              (std::vector<uint32_t>{I::READ_ID_CODE, I::REPROGRAM, I::ISC_NOOP, I::READ_USER_CODE,
                                     I::READ_STATUS_REGISTER}));
    w.expectClean();
}

// 4096 bytes fill one sector exactly, and one byte more costs a second erase. 5000 bytes from
// 0x10000 pad to 20 pages over sectors 16 and 17. 300 bytes leave most of sector 3 erased but
// empty.
INSTANTIATE_TEST_SUITE_P(Images, FlowPlacement,
                         testing::Values(Placement{"OneSector", 4096, 0}, Placement{"OneByteMore", 4097, 0},
                                         Placement{"FromSector16", 5000, 0x10000},
                                         Placement{"ShortAtSector3", 300, 0x3000}),
                         [](const auto &info) { return std::string(info.param.name); });

// One page in one sector keeps the record short. The last argument turns the reports on, which the
// message check at the end needs.
TEST(Flow, StepsInOrder) {
    FlashWorld w;
    ASSERT_TRUE(w.run(w.write("image.bin", sequence(256)), 0, true, false));
    namespace T = assp_mode;
    // SRAM erase, bridge load, status, bridge select, then the flash.
    const auto ir = w.b.instructions();
    // 7 instructions for each of the two SRAM erases, 7 for the load with its report, then the
    // status read and the bridge select make 23.
    ASSERT_GE(ir.size(), 23u);
    const std::vector<uint32_t> head(ir.begin(), ir.begin() + 23);
    EXPECT_EQ(head, (std::vector<uint32_t>{I::READ_ID_CODE, I::ISC_ENABLE, I::ISC_ERASE, I::ISC_NOOP, I::ERASE_DONE,
                                           I::ISC_DISABLE, I::ISC_NOOP,  // reconfigSRAM
                                           I::READ_ID_CODE, I::ISC_ENABLE, I::ISC_ERASE, I::ISC_NOOP, I::ERASE_DONE,
                                           I::ISC_DISABLE, I::ISC_NOOP,  // fast_program's own
                                           I::ISC_ENABLE, I::INIT_ADDRESS, I::FAST_PROGRAM, I::ISC_DISABLE,
                                           I::ISC_NOOP, I::READ_USER_CODE, I::READ_STATUS_REGISTER,  // its report
                                           I::READ_STATUS_REGISTER, T::JTAG_BRIDGE_SEL}));
    EXPECT_EQ(w.b.fpga->sramImage(), w.bridgeImage);
    EXPECT_EQ(w.bridge->operations().front(), T::BRIDGE_OP_2BIT);
    const auto tx = w.flash->transactionTexts();
    ASSERT_GE(tx.size(), 6u);
    // The flash is identified (9F) before anything changes it. The write enable (06) must come
    // right before the sector erase (20), since a flash ignores an erase without it.
    EXPECT_EQ(tx[0], "9F");
    EXPECT_EQ(tx[1], "06");
    EXPECT_EQ(tx[2], "20 @000000");
    // Clocks after the load, then the status read with 0x41.
    bool sawRun = false;
    for (const auto &e : w.b.cable->events())
        if (e.kind == sim::JtagEvent::Kind::Tck && e.value == 200)
            sawRun = true;
    EXPECT_TRUE(sawRun);
    // These are not the bridge's own values, 0xB81D0000 and 0x0001F020, which FlowMismatch sees.
    // The report is therefore read after the reconfiguration has replaced the bridge.
    EXPECT_EQ(w.b.reports.messageTexts(),
              (std::vector<std::string>{"User Code: 0x00000000", "Status Code: 0x00011020"}));
    EXPECT_EQ(w.b.sleeps().back(), 1.0);
}

// One sector has 16 pages. After the load, the erase and the start of programming, each finished
// page reports its index * 100 / 16 rounded down: page 1 gives 6, page 15 gives 93. The index
// counts from 0, so 100 is never reported.
TEST(Flow, ProgressOfOneSector) {
    FlashWorld w;
    ASSERT_TRUE(w.run(w.write("image.bin", sequence(4096))));
    EXPECT_EQ(w.b.reports.order,
              (std::vector<std::string>{"P Loading XAL-Bridge... 0", "P Erasing... 0", "P Programming... 0",
                                        "P Programming... 0", "P Programming... 6", "P Programming... 12",
                                        "P Programming... 18", "P Programming... 25", "P Programming... 31",
                                        "P Programming... 37", "P Programming... 43", "P Programming... 50",
                                        "P Programming... 56", "P Programming... 62", "P Programming... 68",
                                        "P Programming... 75", "P Programming... 81", "P Programming... 87",
                                        "P Programming... 93"}));
    EXPECT_TRUE(w.b.reports.messages.empty());  // hideprocess
    w.expectClean();
}

// 03 is the flash's read data command, so no transaction may start with it. The content is then
// checked in the model directly, as the flow itself hasn't compared it.
TEST(Flow, WithoutVerifyNothingIsReadBack) {
    FlashWorld w;
    ASSERT_TRUE(w.run(w.write("image.bin", sequence(1024)), 0, false));
    for (const auto &t : w.flash->transactionTexts())
        EXPECT_FALSE(t.starts_with("03")) << t;
    EXPECT_EQ(w.flash->read(0, 1024), sequence(1024));
    w.expectClean();
}

// --- Verify mismatch ------------------------------------------------------------------

struct Mismatch {
    const char *name;
    int64_t startAddr;
    size_t pages;
    size_t badPage;
    size_t badByte;  // in the page
    // Names the start of the failing page, in hex without leading zeros, and not the byte that
    // differs.
    const char *text;
    // Every progress value of the run in order: one 0 each for the load, the erase and the start
    // of programming, then one value for each page that passed.
    std::vector<int> progress;
};
class FlowMismatch : public testing::TestWithParam<Mismatch> {};

TEST_P(FlowMismatch, StopsAtThatPageWithoutReconfiguring) {
    const auto &c = GetParam();
    FlashWorld w;
    const Bytes image = sequence(c.pages * 256, 0x10, 5);  // no byte of it is FF
    w.flash->stickByte(static_cast<uint32_t>(c.startAddr) + static_cast<uint32_t>(c.badPage * 256 + c.badByte));
    EXPECT_FALSE(w.run(w.write("image.bin", image), c.startAddr, true, false));
    EXPECT_EQ(w.b.reports.progressValues(), c.progress);
    ASSERT_EQ(w.b.reports.messages.size(), 3u);
    EXPECT_EQ(w.b.reports.messages[0].first.msg, c.text);
    EXPECT_EQ(w.b.reports.messages[0].first.level, 2);
    // Still the bridge: its user code and status.
    EXPECT_EQ(w.b.reports.messages[1].first.msg, "User Code: 0xB81D0000");
    EXPECT_EQ(w.b.reports.messages[2].first.msg, "Status Code: 0x0001F020");
    const auto ir = w.b.instructions();
    EXPECT_EQ(std::count(ir.begin(), ir.end(), uint32_t{I::REPROGRAM}), 0);
    const uint32_t firstPage = static_cast<uint32_t>(c.startAddr / 256);
    std::vector<uint32_t> programmed;
    for (size_t p = 0; p <= c.badPage; ++p)
        programmed.push_back(firstPage + static_cast<uint32_t>(p));
    EXPECT_EQ(w.flash->programmedPages(), programmed);
    for (uint32_t p : programmed)
        EXPECT_EQ(w.flash->pageProgramCount(p), 1u);
    EXPECT_EQ(w.flash->read(static_cast<uint32_t>(c.startAddr), c.badPage * 256),
              Bytes(image.begin(), image.begin() + static_cast<long>(c.badPage * 256)));
    w.expectClean();
}

INSTANTIATE_TEST_SUITE_P(Pages, FlowMismatch,
                         testing::Values(Mismatch{"Page3Of10", 0, 10, 3, 17, "Verify failed at 0x300", {0, 0, 0, 0, 10, 20}},
                                         // The page compares to its last byte.
                                         Mismatch{"LastByteOfPage3", 0, 10, 3, 255, "Verify failed at 0x300",
                                                  {0, 0, 0, 0, 10, 20}},
                                         Mismatch{"FirstPageFrom0x10000", 0x10000, 2, 0, 17, "Verify failed at 0x10000",
                                                  {0, 0, 0}},
                                         Mismatch{"Page0x1A", 0, 0x20, 0x1A, 17, "Verify failed at 0x1a00",
                                                  {0, 0, 0, 0, 3, 6, 9, 12, 15, 18, 21, 25, 28, 31, 34, 37,
                                                   40, 43, 46, 50, 53, 56, 59, 62, 65, 68, 71, 75, 78}}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Failures before any erase ----------------------------------------------------------

struct Refusal {
    const char *name;
    // May be null, in which case the world is used as built.
    std::function<void(FlashWorld &)> setUp;
    std::function<std::string(FlashWorld &)> image;
    int64_t startAddr;
    // A function and not a plain string, because some messages contain paths that exist only once
    // the world does.
    std::function<std::string(FlashWorld &)> error;
    // False for arguments refused before any transfer; true where the fault shows only after
    // talking to the device, as with the bridge status or the flash ID.
    bool touchesCable;
};
class FlowRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(FlowRefusal, FailsBeforeAnyErase) {
    const auto &c = GetParam();
    FlashWorld w;
    if (c.setUp)
        c.setUp(w);
    const std::string image = c.image(w);
    try {
        w.run(image, c.startAddr);
        FAIL() << "no error";
    } catch (const util::Error &e) {
        EXPECT_EQ(e.what(), c.error(w));
    }
    EXPECT_TRUE(w.flash->eraseHistory().empty());
    EXPECT_TRUE(w.flash->programmedPages().empty());
    // Refused with its inputs: the running design was not even erased.
    EXPECT_EQ(w.b.outs().empty(), !c.touchesCable);
    if (!c.touchesCable) {
        EXPECT_EQ(w.b.fpga->sramErases(), 0u);
    }
    w.expectClean();
}

std::string smallImage(FlashWorld &w) { return w.write("image.bin", sequence(512)); }
std::function<std::string(FlashWorld &)> text(std::string t) {
    return [t](FlashWorld &) { return t; };
}
std::function<void(FlashWorld &)> bridgeStatus(uint32_t status) {
    return [status](FlashWorld &w) {
        w.b.fpga->setValidator([status](const Bytes &) { return sim::WakeResult{sim::Design::Bridge, status, 0}; });
    };
}
// The bridge file replaced by another: missing, a folder, empty, of
// another kind, or with a data line that is not binary.
std::function<void(FlashWorld &)> bridgeFile(std::string name, const char *content, bool folder = false) {
    return [name, content, folder](FlashWorld &w) {
        w.bridgePath = content ? w.write(name, Bytes(content, content + std::strlen(content)))
                               : w.dir.filePath(QString::fromStdString(name)).toStdString();
        if (folder) {
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(w.bridgePath)));
        }
    };
}
std::function<std::string(FlashWorld &)> noBridge(std::string reason) {
    return [reason](FlashWorld &w) {
        std::string r = reason;
        r.replace(r.find("{}"), 2, util::quotedPath(w.bridgePath));
        return "prog_spi_flash: no SPI bridge design for ID code '0100981B': " + r +
               ". The bridge bitstreams come from the FPGA maker, one for each ID code";
    };
}
std::string notFound(FlashWorld &w, const char *id) {
    return std::string("SPI-Flash not found: its identification read ") + id + " through the bridge " +
           util::quotedPath(w.bridgePath) + " (no flash answered, or that bridge is not the design for this FPGA)";
}
// The size refusal names its file.
std::string pastTheEnd(FlashWorld &w, const std::string &what, const std::string &end = "the 16 MiB of 24-bit addresses") {
    return "prog_spi_flash: the image " + util::quotedPath(w.dir.filePath("image.bin").toStdString()) + " of " + what +
           " ends past " + end;
}
std::string loadFailed(FlashWorld &w) { return "Load " + util::quotedPath(w.bridgePath) + " failed"; }

std::function<void(FlashWorld &)> flashId(std::array<uint8_t, 3> id) {
    return [id](FlashWorld &w) {
        sim::SpiFlashChip chip;
        chip.jedecId = id;
        auto flash = std::make_shared<sim::SpiFlashModel>(w.b.sim->sharedClock(), chip);
        w.flash = flash;
        // A second bridge in front: the first block owning 0x42 answers.
        auto fresh = std::make_shared<sim::FpgaModel>();
        fresh->setBridgeImage(w.bridgeImage);
        w.bridge = std::make_shared<sim::SpiBridge>(*fresh, flash);
        fresh->addBlock(w.bridge);
        w.b.fpga = fresh;
        w.b.cable->setTarget(fresh);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlowRefusal,
    testing::Values(
        Refusal{"StatusOneBitMore", bridgeStatus(0x1F021), smallImage, 0, loadFailed, true},
        Refusal{"StatusUnconfigured", bridgeStatus(0x11020), smallImage, 0, loadFailed, true},
        Refusal{"FlashAllOnes", flashId({0xFF, 0xFF, 0xFF}), smallImage, 0,
                [](FlashWorld &w) { return notFound(w, "FF FF FF"); }, true},
        Refusal{"FlashAllZeros", flashId({0x00, 0x00, 0x00}), smallImage, 0,
                [](FlashWorld &w) { return notFound(w, "00 00 00"); }, true},
        Refusal{"FlashFirstByteFF", flashId({0xFF, 0x40, 0x17}), smallImage, 0,
                [](FlashWorld &w) { return notFound(w, "FF 40 17"); }, true},
        Refusal{"BridgeMissing", bridgeFile("0100981B.fs", nullptr), smallImage, 0,
                noBridge("No such file or directory: {}"), false},
        Refusal{"BridgeIsAFolder", bridgeFile("bridge.fs", nullptr, true), smallImage, 0,
                noBridge("Is a directory: {}"), false},
        Refusal{"BridgeEmpty", bridgeFile("bridge.bin", ""), smallImage, 0,
                noBridge("No bitstream image in {} (the file holds no data)"), false},
        Refusal{"BridgeOnlyComments", bridgeFile("bridge.fs", "//Orvex bridge\n"), smallImage, 0,
                noBridge("No bitstream image in {} (the file holds no data)"), false},
        Refusal{"BridgeOfAnotherKind", bridgeFile("bridge.FS", "0101\n"), smallImage, 0,
                noBridge("{} is not a kind of file the bitstream reader loads: its name must end in .fs or .bin "
                         "(lower case)"), false},
        Refusal{"EmptyImage", nullptr, [](FlashWorld &w) { return w.write("empty.bin", {}); }, 0,
                [](FlashWorld &w) {
                    return "No bitstream image in " + util::quotedPath(w.dir.filePath("empty.bin").toStdString()) +
                           " (the file holds no data)";
                },
                false},
        Refusal{"UnalignedStart", nullptr, smallImage, 0x1100,
                text("prog_spi_flash: startAddr 4352 is not a multiple of 4096 (a sector)"), false},
        Refusal{"NegativeStart", nullptr, smallImage, -4096,
                text("prog_spi_flash: startAddr -4096 is not a multiple of 4096 (a sector)"), false},
        Refusal{"PastSixteenMiB", nullptr, [](FlashWorld &w) { return w.write("image.bin", sequence(4097)); },
                0xFFF000,
                [](FlashWorld &w) { return pastTheEnd(w, "4352 bytes from 16773120"); }, false},
        Refusal{"StartNearTheLargestInteger", nullptr,
                [](FlashWorld &w) { return w.write("image.bin", sequence(4097)); }, 0x7FFFFFFFFFFFF000,
                [](FlashWorld &w) { return pastTheEnd(w, "4352 bytes from 9223372036854771712"); }, false},
        Refusal{"AtSixteenMiB", nullptr, smallImage, 0x1000000,
                [](FlashWorld &w) { return pastTheEnd(w, "512 bytes from 16777216"); }, false}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Where the flash ends ------------------------------------------------------------------

struct ChipEnd {
    const char *name;
    std::array<uint8_t, 3> id;
    uint32_t size;  // of the flash model
    int64_t startAddr;
    size_t length;  // whole pages
    const char *end;  // how the refusal names the end; nullptr when accepted
    bool identified;  // refused after the flash answered (else before anything is sent)
};
class FlowChipEnd : public testing::TestWithParam<ChipEnd> {};

// A flash wraps addresses past its end, so an image that passes it would
// overwrite address 0 and read back as written.
TEST_P(FlowChipEnd, ImageWithinTheChipOnly) {
    const auto &c = GetParam();
    sim::SpiFlashChip chip;
    chip.jedecId = c.id;
    chip.size = c.size;
    FlashWorld w(chip);
    const Bytes dirty = sequence(4096, 0x21, 3);
    w.flash->load(0, dirty);
    w.flash->clearRecords();
    const Bytes image = sequence(c.length, 0x40, 11);
    const std::string file = w.write("image.bin", image);
    const int exitCode = sq::exit_code;
    const uint32_t start = static_cast<uint32_t>(c.startAddr);
    if (!c.end) {
        ASSERT_TRUE(w.run(file, c.startAddr));
        EXPECT_EQ(w.flash->read(start, c.length), image);
        EXPECT_EQ(w.flash->read(0, 4096), dirty);
        std::vector<uint32_t> pages;
        for (uint32_t p = 0; p < c.length / 256; ++p)
            pages.push_back(start / 256 + p);
        EXPECT_EQ(w.flash->programmedPages(), pages);
        const auto tx = w.flash->transactionTexts();
        EXPECT_EQ(static_cast<size_t>(std::count_if(tx.begin(), tx.end(), [](const std::string &t) {
                      return t.starts_with("03");
                  })),
                  pages.size());  // each page read back
        w.expectClean();
        return;
    }
    try {
        w.run(file, c.startAddr);
        FAIL() << "no error";
    } catch (const util::ValueError &e) {
        EXPECT_EQ(e.what(), pastTheEnd(w, std::to_string(c.length) + " bytes from " + std::to_string(c.startAddr), c.end));
    }
    // The flash saw its identification read at most: nothing erased or programmed.
    EXPECT_EQ(w.flash->transactionTexts(), c.identified ? std::vector<std::string>{"9F"} : std::vector<std::string>{});
    EXPECT_EQ(w.flash->read(0, 4096), dirty);
    EXPECT_EQ(w.b.outs().empty(), !c.identified);
    if (c.identified) {
        // As after "SPI-Flash not found": the bridge still runs.
        EXPECT_EQ(w.b.fpga->design(), sim::Design::Bridge);
        const auto ir = w.b.instructions();
        EXPECT_EQ(std::count(ir.begin(), ir.end(), uint32_t{I::REPROGRAM}), 0);
    }
    EXPECT_EQ(sq::exit_code, exitCode);
    w.expectClean();
}

INSTANTIATE_TEST_SUITE_P(
    Chips, FlowChipEnd,
    testing::Values(
        // Sizes from the SPI flash list: this ID's capacity byte says nothing.
        ChipEnd{"ListedOneMiBToTheEnd", {0x1F, 0x85, 0x01}, 1u << 20, 0xFF000, 4096, nullptr, false},
        ChipEnd{"ListedOneMiBOnePagePast", {0x1F, 0x85, 0x01}, 1u << 20, 0xFF000, 4352,
                "the end of the SPI flash 'Adesto AT25SF081' (ID 1F8501) of 1048576 bytes (its size in "
                "data/spi/spi.ini)",
                true},
        ChipEnd{"ListedEightMiBToTheEnd", {0xEF, 0x40, 0x17}, 8u << 20, 0x7F0000, 0x10000, nullptr, false},
        ChipEnd{"ListedEightMiBOnePagePast", {0xEF, 0x40, 0x17}, 8u << 20, 0x7F0000, 0x10100,
                "the end of the SPI flash 'Winbond W25Q64BV' (ID EF4017) of 8388608 bytes (its size in "
                "data/spi/spi.ini)",
                true},
        // Not in the list: 2^0x17 bytes.
        ChipEnd{"CapacityByteEightMiBToTheEnd", {0xC8, 0x60, 0x17}, 8u << 20, 0x7FF000, 4096, nullptr, false},
        ChipEnd{"CapacityByteEightMiBOnePagePast", {0xC8, 0x60, 0x17}, 8u << 20, 0x7FF000, 4352,
                "the end of the SPI flash with ID C86017 of 8388608 bytes (by its ID's capacity byte)", true},
        // Neither gives a size: the 24-bit addresses bound it.
        ChipEnd{"SizeUnknownToSixteenMiB", {0xBF, 0x25, 0x41}, 16u << 20, 0xFFF000, 4096, nullptr, false},
        ChipEnd{"SizeUnknownOnePagePast", {0xBF, 0x25, 0x41}, 16u << 20, 0xFFF000, 4352,
                "the 16 MiB of 24-bit addresses", false}),
    [](const auto &info) { return std::string(info.param.name); });

// The counterpart of StatusOneBitMore and StatusUnconfigured: statuses after the bridge load with
// which the flow must go on.
class AcceptedStatus : public testing::TestWithParam<uint32_t> {};

TEST_P(AcceptedStatus, FlowRuns) {
    FlashWorld w;
    bridgeStatus(GetParam())(w);
    EXPECT_TRUE(w.run(smallImage(w)));
    EXPECT_EQ(w.flash->read(0, 512), sequence(512));
    w.expectClean();
}
// The suffix is decimal, so 0x6020 appears as Status24608.
INSTANTIATE_TEST_SUITE_P(Values, AcceptedStatus, testing::Values(0x6020u, 0x1F020u, 0x3F020u),
                         [](const auto &info) { return "Status" + std::to_string(info.param); });

// Together with the FlashAllOnes and FlashAllZeros refusals, this shows that the ID need not match
// one particular chip.
TEST(Flow, OtherFlashMakerIsAccepted) {
    FlashWorld w;
    flashId({0xC8, 0x40, 0x17})(w);
    EXPECT_TRUE(w.run(smallImage(w)));
    EXPECT_EQ(w.flash->read(0, 512), sequence(512));
}

TEST(Flow, DefaultBridgePathNamedByIdCode) {
    // The bridges are not shipped: the default call is refused before the
    // running design is erased.
    for (const std::optional<std::string> &given : {std::optional<std::string>(), std::optional<std::string>("")}) {
        FlashWorld w;
        try {
            w.b.engine.prog_spi_flash("0100981B", smallImage(w), 0, true, given);
            FAIL() << "no error";
        } catch (const util::FileError &e) {
            EXPECT_EQ(e.kind, util::FileError::Kind::Missing);
            // Looked up in the working folder, the program's after the start-up.
            EXPECT_EQ(std::string(e.what()), "prog_spi_flash: no SPI bridge design for ID code '0100981B': No such "
                                             "file or directory: 'data/spi/xal_bridges/0100981B.fs' (in '" +
                                                 std::filesystem::current_path().string() +
                                                 "'). The bridge bitstreams come from the FPGA maker, one for each "
                                                 "ID code");
        }
        EXPECT_TRUE(w.b.outs().empty());
        EXPECT_EQ(w.b.fpga->sramErases(), 0u);
        EXPECT_TRUE(w.flash->eraseHistory().empty());
    }
}

TEST(Flow, ErrorsNameTheFileOnceAndShowNothingRaw) {
    QTemporaryDir dir;
    for (const std::string &file : oddlyNamedInputs(dir.path().toStdString())) {
        SCOPED_TRACE(util::quotedPath(file));
        for (bool asBridge : {false, true}) {
            FlashWorld w;
            try {
                if (asBridge)
                    w.b.engine.prog_spi_flash("0100981B", smallImage(w), 0, true, file);
                else
                    w.run(file);
                ADD_FAILURE() << "no error";
            } catch (const util::Error &e) {
                expectNamesFileOnce(e.what(), file);
            }
            EXPECT_TRUE(w.b.outs().empty());
        }
    }
}

// --- Fault sweep ---------------------------------------------------------------------------

struct FlowWorld : fault_sweep::World {
    // The image can be written in the body because w is already built by then; fastChip is static
    // since it runs before any member exists.
    FlowWorld() : w(fastChip()) { image = w.write("image.bin", sequence(512)); }
    static sim::SpiFlashChip fastChip() {
        sim::SpiFlashChip c;
        // Times in seconds, kept to microseconds so that the flash is busy for little of each run.
        c.pageProgram = {20e-6, 40e-6};
        c.sectorErase = {60e-6, 100e-6};
        return c;
    }
    sim::SimCable &cable() override { return *w.b.cable; }
    bool flow() override { return w.run(image); }
    // 512 bytes touch sector 0 alone, so its 4096 bytes show the whole result. The erase count is
    // added because a repeated erase and program would leave the same bytes.
    std::string fingerprint() override {
        return sim::hexBytes(w.flash->read(0, 4096)) + "|" + std::to_string(w.flash->eraseHistory().size());
    }
    FlashWorld w;
    std::string image;
};

TEST(Flow, FaultSweep) {
    // The sweep gets a factory, so a run can start from a fresh world instead of a flash that an
    // earlier fault left half written.
    const auto s = fault_sweep::sweep([] { return std::make_unique<FlowWorld>(); });
    // Without this the sweep could pass with no fault ever having reached the flow.
    EXPECT_GT(s.errors, 0u);
}

}  // namespace
