// The block-device glue over the simulated SD host and card: read-ahead windows cut the
// commands of sequential reads and never serve blocks a write has changed.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <diskio.h>
#include <vorn_hal/vorn_hal_sdmmc.h>

#include <test_models.h>

namespace {

using sim::CardModel;
constexpr uint32_t kBlocks = 256;

uint8_t pattern(uint32_t block, size_t at, uint8_t seed) {
    return static_cast<uint8_t>(block * 7 + at * 13 + seed);
}

class DiskioTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/diskio_test_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> image(kBlocks * CardModel::kBlockSize);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = pattern(static_cast<uint32_t>(i / 512), i % 512, 1);
        ASSERT_EQ(write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
        close(fd);
        path_ = name;
        sim::board_card().detach();
        sim::board_card().clear_faults();
        sim::board_card().reset_counters();
    }
    void TearDown() override {
        sim::board_card().detach();
        sim::board_card().clear_faults();
        sim::board_config().card_path.clear();
        unlink(path_.c_str());
    }
    // `body` runs on a thread of the simulated board with the card up and the glue fresh.
    void run(const std::function<void()>& body) {
        sim::board_config().card_path = path_;
        vorn_sim_harness_run([&] {
            ASSERT_EQ(vorn_hal_sdmmc_init_card(), VornHalSdErrorNone);
            ASSERT_EQ(disk_initialize(0), 0);
            sim::board_card().reset_counters();
            body();
        });
    }
    static bool holds(const uint8_t* data, uint32_t block, uint32_t count, uint8_t seed) {
        for (size_t i = 0; i < size_t{count} * 512; ++i)
            if (data[i] != pattern(block + static_cast<uint32_t>(i / 512), i % 512, seed))
                return false;
        return true;
    }

    std::string path_;
};

struct ReadCase {
    const char* name;
    uint32_t first;     // first block
    uint32_t piece;     // blocks per read
    size_t misalign;    // bytes the buffer is off a word
    uint32_t total;     // blocks read in all
    uint64_t commands;  // commands the card sees at most
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class DiskioReadTest : public DiskioTest, public ::testing::WithParamInterface<ReadCase> {};

// Sequential reads of any piece size reach the card as multi-block commands, with the data
// of the card, and read-ahead stops at the card's last block.
TEST_P(DiskioReadTest, SequentialReadsTakeFewCommands) {
    const ReadCase c = GetParam();
    run([&] {
        static uint8_t buffer[16 * 512 + 4];
        for (uint32_t b = c.first; b < c.first + c.total; b += c.piece) {
            ASSERT_EQ(disk_read(0, buffer + c.misalign, b, c.piece), RES_OK) << b;
            ASSERT_TRUE(holds(buffer + c.misalign, b, c.piece, 1)) << b;
        }
    });
    EXPECT_LE(sim::board_card().counters().read_commands, c.commands);
    EXPECT_LE(sim::board_card().counters().blocks_read, c.total + 16u);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, DiskioReadTest,
    testing::Values(ReadCase{"OneBlockAtATime", 0, 1, 0, 128, 1 + 8},
                    ReadCase{"UnalignedPiecesOfFifteen", 10, 15, 1, 150, 1 + 10},
                    ReadCase{"UpToTheLastBlock", 200, 1, 0, 56, 1 + 4},
                    ReadCase{"AlignedWholeWindowsGoStraight", 0, 16, 0, 128, 8}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// After a write, every window that held the blocks serves what was written, also when the
// write covers only part of a window or spans two of them.
TEST_F(DiskioTest, ReadsAfterAWriteSeeTheWrittenBlocks) {
    run([] {
        static uint8_t buffer[40 * 512];
        for (uint32_t b = 0; b < 40; ++b)
            ASSERT_EQ(disk_read(0, buffer, b, 1), RES_OK);
        static uint8_t fresh[20 * 512];
        for (size_t i = 0; i < sizeof(fresh); ++i)
            fresh[i] = pattern(static_cast<uint32_t>(10 + i / 512), i % 512, 9);
        ASSERT_EQ(disk_write(0, fresh, 10, 20), RES_OK);
        for (uint32_t b = 0; b < 40; ++b) {
            ASSERT_EQ(disk_read(0, buffer, b, 1), RES_OK);
            EXPECT_TRUE(holds(buffer, b, 1, b >= 10 && b < 30 ? 9 : 1)) << b;
        }
    });
}

// A write that fails leaves the card's content unknown: nothing read before it is served.
// Gathered writes meet the card at the latest on the sync, which answers the failure.
TEST_F(DiskioTest, AFailedWriteDropsWhatWasReadAhead) {
    run([] {
        static uint8_t buffer[512];
        for (uint32_t b = 0; b < 20; ++b)
            ASSERT_EQ(disk_read(0, buffer, b, 1), RES_OK);
        sim::board_card().fail_write_at(5);
        memset(buffer, 0xA5, sizeof(buffer));
        ASSERT_EQ(disk_write(0, buffer, 5, 1), RES_OK);
        EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_ERROR);
        EXPECT_EQ(disk_read(0, buffer, 6, 1), RES_ERROR);
        EXPECT_EQ(disk_status(0), STA_NOINIT);
    });
}

// The same when the failing run goes out because a write elsewhere follows it, or a write
// too long to gather goes straight to the card. After the failure nothing is gathered, so
// nothing of it reaches the card once it is brought up again.
TEST_F(DiskioTest, AFailedRunIsAnsweredByTheCallThatSendsItOut) {
    run([] {
        static uint8_t buffer[40 * 512];
        sim::board_card().fail_write_at(7);
        ASSERT_EQ(disk_write(0, buffer, 6, 2), RES_OK);
        EXPECT_EQ(disk_write(0, buffer, 100, 1), RES_ERROR);
        EXPECT_EQ(disk_write(0, buffer, 101, 1), RES_ERROR);
    });
    run([] {
        EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
        EXPECT_EQ(sim::board_card().counters().blocks_written, 0u);
    });
    run([] {
        static uint8_t buffer[40 * 512];
        sim::board_card().clear_faults();
        sim::board_card().fail_write_at(60);
        EXPECT_EQ(disk_write(0, buffer, 30, 40), RES_ERROR);
        EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_NOTRDY);
    });
}

std::vector<uint8_t> fresh_blocks(uint32_t block, uint32_t count, uint8_t seed) {
    std::vector<uint8_t> data(size_t{count} * 512);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = pattern(block + static_cast<uint32_t>(i / 512), i % 512, seed);
    return data;
}

// Writes that continue one another reach the card as one command, in their order: the
// blocks of a file written whole sectors first and its last sector at the close, or a
// cleared folder cluster written sector by sector. Until the sync the blocks are served from
// memory; a read that needs the card there sends them first.
TEST_F(DiskioTest, ContinuingWritesGoOutAsOneCommand) {
    run([this] {
        const auto head = fresh_blocks(40, 7, 3), tail = fresh_blocks(47, 1, 3);
        ASSERT_EQ(disk_write(0, head.data(), 40, 7), RES_OK);
        ASSERT_EQ(disk_write(0, tail.data(), 47, 1), RES_OK);
        static uint8_t zero[512];
        for (uint32_t b = 60; b < 92; ++b)
            ASSERT_EQ(disk_write(0, zero, b, 1), RES_OK);  // a second run of 32 blocks
        EXPECT_EQ(sim::board_card().counters().write_commands, 1u);
        static uint8_t buffer[20 * 512];
        ASSERT_EQ(disk_read(0, buffer, 44, 4), RES_OK);  // not in a window: from the card
        EXPECT_TRUE(holds(buffer, 44, 4, 3));
        ASSERT_EQ(disk_read(0, buffer, 88, 1), RES_OK);
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
        EXPECT_EQ(sim::board_card().counters().write_commands, 2u);
        EXPECT_EQ(sim::board_card().counters().blocks_written, 40u);
        // On the card itself.
        std::vector<uint8_t> image(8 * 512);
        const int fd = open(path_.c_str(), O_RDONLY);
        ASSERT_EQ(pread(fd, image.data(), image.size(), 40 * 512),
                  static_cast<ssize_t>(image.size()));
        close(fd);
        EXPECT_TRUE(holds(image.data(), 40, 8, 3));
    });
}

// Mounting a volume keeps what a file open on the other one has gathered: it goes out.
TEST_F(DiskioTest, MountingSendsGatheredBlocksOut) {
    run([] {
        const auto a = fresh_blocks(10, 2, 6);
        ASSERT_EQ(disk_write(0, a.data(), 10, 2), RES_OK);
        ASSERT_EQ(disk_initialize(0), 0);
        EXPECT_EQ(sim::board_card().counters().blocks_written, 2u);
        static uint8_t buffer[2 * 512];
        ASSERT_EQ(disk_read(0, buffer, 10, 2), RES_OK);
        EXPECT_TRUE(holds(buffer, 10, 2, 6));
    });
}

// A write elsewhere, one that would not fit, or a long one sends what was gathered first,
// so the card sees the blocks in the order they were written; a power cut then leaves a
// prefix of that order.
TEST_F(DiskioTest, GatheredBlocksGoOutBeforeTheNextWrite) {
    run([] {
        const auto a = fresh_blocks(10, 3, 4), b = fresh_blocks(50, 1, 4);
        const auto c = fresh_blocks(51, 40, 4);
        const auto& counters = sim::board_card().counters();
        ASSERT_EQ(disk_write(0, a.data(), 10, 3), RES_OK);
        ASSERT_EQ(disk_write(0, b.data(), 50, 1), RES_OK);
        EXPECT_EQ(counters.write_commands, 1u);
        EXPECT_EQ(counters.blocks_written, 3u);
        ASSERT_EQ(disk_write(0, c.data(), 51, 40), RES_OK);  // too long to gather
        EXPECT_EQ(counters.write_commands, 3u);
        EXPECT_EQ(counters.blocks_written, 44u);
        ASSERT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
        EXPECT_EQ(counters.write_commands, 3u);
    });
    // Cut after the fourth block: the first run and block 50 are on the card, none of the rest.
    sim::board_card().power_cut_after(4);
    run([] {
        const auto a = fresh_blocks(10, 3, 5), b = fresh_blocks(50, 1, 5);
        const auto c = fresh_blocks(51, 2, 5);
        disk_write(0, a.data(), 10, 3);
        disk_write(0, b.data(), 50, 1);
        disk_write(0, c.data(), 51, 2);
        disk_write(0, a.data(), 20, 1);
        disk_ioctl(0, CTRL_SYNC, nullptr);
    });
    sim::board_card().clear_faults();
    run([] {
        static uint8_t buffer[4 * 512];
        ASSERT_EQ(disk_read(0, buffer, 10, 3), RES_OK);
        EXPECT_TRUE(holds(buffer, 10, 3, 5));
        ASSERT_EQ(disk_read(0, buffer, 50, 3), RES_OK);
        EXPECT_TRUE(holds(buffer, 50, 1, 5));
        EXPECT_TRUE(holds(buffer + 512, 51, 2, 4));
        ASSERT_EQ(disk_read(0, buffer, 20, 1), RES_OK);
        EXPECT_TRUE(holds(buffer, 20, 1, 1));
    });
}

}  // namespace
