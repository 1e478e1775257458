/*
 * Checks the card model against a temporary image of 64 zeroed blocks, made afresh for each
 * fixture test. The tests compare three things: the result code, the counters and the bytes read
 * back, so that a transfer that stops midway is shown to stop at the right block. Timing is
 * checked without an image.
 */
#include "card_model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using sim::CardModel;
using Result = CardModel::Result;

class CardModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/card_model_XXXXXX";
        int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        // Extending an empty file fills it with zeros, which is why tests can expect 0 in blocks
        // that were not written.
        ASSERT_EQ(ftruncate(fd, 64 * CardModel::kBlockSize), 0);
        close(fd);
        path_ = pattern;
        ASSERT_TRUE(card_.attach(path_));
    }
    void TearDown() override { unlink(path_.c_str()); }

    static std::vector<uint8_t> pattern(uint32_t blocks, uint8_t seed) {
        std::vector<uint8_t> v(blocks * CardModel::kBlockSize);
        // The bytes repeat after 256, so the blocks of one pattern are alike; different seeds tell
        // patterns apart.
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<uint8_t>(seed + i * 7);
        return v;
    }
    // Goes through the card itself, so it raises the read counters and needs a powered card
    // without a fault in the range.
    std::vector<uint8_t> read_back(uint32_t block, uint32_t count) {
        std::vector<uint8_t> v(count * CardModel::kBlockSize);
        EXPECT_EQ(card_.read(v.data(), block, count), Result::Ok);
        return v;
    }

    std::string path_;
    CardModel card_;
};

TEST_F(CardModelTest, MovesBlocksAndCountsThem) {
    EXPECT_EQ(card_.block_count(), 64u);
    auto data = pattern(3, 1);
    EXPECT_EQ(card_.write(data.data(), 10, 3), Result::Ok);
    EXPECT_EQ(read_back(10, 3), data);
    EXPECT_EQ(card_.counters().blocks_written, 3u);
    EXPECT_EQ(card_.counters().blocks_read, 3u);
    EXPECT_EQ(card_.counters().write_commands, 1u);
    EXPECT_EQ(card_.counters().read_commands, 1u);
}

TEST_F(CardModelTest, RefusesBlocksBeyondTheEndAndAMissingImage) {
    auto data = pattern(2, 0);
    // Block 63 exists but 63 + 2 exceeds 64, and the whole transfer is refused before a block
    // moves.
    EXPECT_EQ(card_.write(data.data(), 63, 2), Result::OutOfRange);
    EXPECT_EQ(card_.read(data.data(), 64, 1), Result::OutOfRange);
    EXPECT_EQ(card_.counters().blocks_written, 0u);

    CardModel absent;
    EXPECT_FALSE(absent.attach(path_ + ".missing"));
    EXPECT_FALSE(absent.attach("/tmp"));
    EXPECT_EQ(absent.read(data.data(), 0, 1), Result::Absent);
}

// A failing block in a multi-block write leaves the blocks before it written.
TEST_F(CardModelTest, InjectedFailuresStopAtTheChosenBlock) {
    card_.fail_write_at(12);
    card_.fail_read_at(30);
    auto data = pattern(4, 9);
    EXPECT_EQ(card_.write(data.data(), 10, 4), Result::CrcFail);
    // Blocks 10 and 11 went through before the bad block 12.
    EXPECT_EQ(card_.counters().blocks_written, 2u);
    card_.clear_faults();
    auto back = read_back(10, 2);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
    EXPECT_EQ(read_back(12, 1), std::vector<uint8_t>(CardModel::kBlockSize, 0));

    // Set again because clear_faults() above also removed the read fault.
    card_.fail_read_at(30);
    std::vector<uint8_t> buffer(3 * CardModel::kBlockSize);
    EXPECT_EQ(card_.read(buffer.data(), 29, 3), Result::CrcFail);
    EXPECT_EQ(card_.read(buffer.data(), 31, 3), Result::Ok);
}

TEST_F(CardModelTest, PowerCutAfterNReadsCallsTheHookOnceAndSilencesTheCard) {
    int cuts = 0;
    card_.set_power_cut_hook([&] { cuts++; });
    card_.power_cut_after_reads(3);
    std::vector<uint8_t> buffer(2 * CardModel::kBlockSize);
    EXPECT_EQ(card_.read(buffer.data(), 0, 2), Result::Ok);
    EXPECT_EQ(cuts, 0);
    // The first read used two of the three blocks, so this one gets block 2 and loses power before
    // block 3.
    EXPECT_EQ(card_.read(buffer.data(), 2, 2), Result::NoResponse);
    EXPECT_EQ(cuts, 1);
    EXPECT_EQ(card_.counters().blocks_read, 3u);
    // A cut caused by reads silences writes too, and the hook does not run again.
    EXPECT_EQ(card_.write(buffer.data(), 0, 1), Result::NoResponse);
    EXPECT_EQ(card_.counters().blocks_written, 0u);
    EXPECT_EQ(cuts, 1);
}

TEST_F(CardModelTest, PowerCutAfterNWritesLosesTheRestAndSilencesTheCard) {
    card_.power_cut_after(5);
    auto data = pattern(4, 3);
    EXPECT_EQ(card_.write(data.data(), 0, 4), Result::Ok);
    EXPECT_TRUE(card_.powered());
    // Four of the five writes are spent, so only block 4 is written here.
    EXPECT_EQ(card_.write(data.data(), 4, 4), Result::NoResponse);
    EXPECT_FALSE(card_.powered());
    // Refused before any byte is copied, so data still holds the pattern compared below.
    EXPECT_EQ(card_.read(data.data(), 0, 1), Result::NoResponse);
    EXPECT_EQ(card_.counters().blocks_written, 5u);

    // Power back: what was written before the cut is there, nothing after it.
    card_.clear_faults();
    EXPECT_EQ(read_back(4, 1), std::vector<uint8_t>(data.begin(), data.begin() + 512));
    EXPECT_EQ(read_back(5, 1), std::vector<uint8_t>(CardModel::kBlockSize, 0));
}

TEST(CardModelTiming, WritesCostMoreThanReadsAndGrowWithTheBlocks) {
    EXPECT_GT(CardModel::transfer_ns(true, 1), CardModel::transfer_ns(false, 1));
    // One read of 8 blocks takes 268000 ns against 968000 ns for eight single reads, which repeat
    // the command latency.
    EXPECT_LT(CardModel::transfer_ns(false, 8), 8 * CardModel::transfer_ns(false, 1));
}

}  // namespace
