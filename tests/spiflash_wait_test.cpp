// An SPI flash chip erase through the bridge on a cable that clocks in real
// time (the simulator's latency model, in virtual time): the busy polls go
// on until the chip is ready, each read waiting for the cable's clocks.
#include "tests/spiflash_test_util.h"

namespace {

using namespace spiflash_test;

TEST(RealTimeSpi, ChipEraseIsPolledUntilReady) {
    sim::SpiFlashChip chip;
    chip.chipErase = {0.5, 5.0};  // short, to keep the test quick
    FlashWorld w(chip);
    w.selectBridge();
    w.b.sim->setLatency(sim::LatencyModel{});
    assp_mode::setReadWaitLimitForTesting(std::chrono::seconds(2));  // the bus restores its own
    w.flash->fill(0x00);
    w.b.cable->clearTranscript();
    const double t0 = w.b.sim->now();
    w.b.engine.bulkErase();
    const double took = w.b.sim->now() - t0;
    EXPECT_FALSE(w.flash->busy());
    ASSERT_EQ(w.flash->eraseHistory().size(), 1u);
    EXPECT_TRUE(w.flash->eraseHistory()[0].chip);
    EXPECT_EQ(w.flash->read(0, 16), Bytes(16, 0xFF));
    // Write enable, the erase, then status reads until WIP cleared: many,
    // each a round trip, the last after the erase time.
    const auto texts = w.flash->transactionTexts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "06");
    EXPECT_EQ(texts[1], "60");
    const size_t polls = static_cast<size_t>(std::count(texts.begin(), texts.end(), "05"));
    EXPECT_EQ(polls, texts.size() - 2);
    EXPECT_GT(polls, 100u);
    EXPECT_GE(w.flash->transactions().back().start - w.flash->eraseHistory()[0].time, 0.5);
    EXPECT_GE(took, 0.5);
    EXPECT_LT(took, 0.55);
    w.expectClean();
}

}  // namespace
