// The SD host of the simulated board over the card model.

#include <gtest/gtest.h>
#include <sim/harness/sim_harness.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_sdmmc.h>

#include "../devices/card/card_model.h"
#include "sim_board.h"
#include "sim_clock.h"

namespace {

using sim::CardModel;

// Exercises the SD host calls against a card model backed by a temporary image file. The fixture
// makes a 256-block image for each test and clears the state of the shared board card, then run()
// hands the image path to the board and executes the body inside the simulation harness. Bodies
// bring the card up first, because transfers and card info need an initialised card. Command and
// block counters are read after the run, and the failure cases inject a fault between
// initialisation and the transfer.
class SdmmcTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/sdmmc_test_XXXXXX";
        int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 256 * CardModel::kBlockSize), 0);
        close(fd);
        path_ = pattern;
        // Set on the host heap: the system heap is wiped at the start of every run.
        sim::board_config().card_path = path_;
        // The board card is shared between tests, so an image, fault or counter left by an earlier
        // test would otherwise change this one's results.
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
    // Takes the path again from path_, so a test can change path_ after SetUp and have the board
    // open a different image.
    void run(const std::function<void()>& body) {
        sim::board_config().card_path = path_;
        vorn_sim_harness_run(body);
    }

    std::string path_;
};

TEST_F(SdmmcTest, BringsTheImageUpAndReportsIt) {
    run([] {
        EXPECT_FALSE(vorn_hal_sd_alive());
        VornHalSdInfo info;
        // Before initialisation the card counts as absent even though its image exists.
        EXPECT_EQ(vorn_hal_sdmmc_get_card_info(&info), VornHalSdErrorCardAbsent);
        ASSERT_EQ(vorn_hal_sdmmc_init_card(), VornHalSdErrorNone);
        EXPECT_TRUE(vorn_hal_sd_alive());
        ASSERT_EQ(vorn_hal_sdmmc_get_card_info(&info), VornHalSdErrorNone);
        EXPECT_EQ(info.logical_block_count, 256u);
        EXPECT_EQ(info.logical_block_size, 512u);
        EXPECT_STREQ(info.product_name, "SIMSD");
    });
}

TEST_F(SdmmcTest, AMissingImageIsAnAbsentCard) {
    // The suffix names a file that was never created; run() passes the changed path to the board.
    path_ += ".missing";
    run([] {
        EXPECT_EQ(vorn_hal_sdmmc_init_card(), VornHalSdErrorCardAbsent);
        EXPECT_FALSE(vorn_hal_sd_alive());
    });
}

// The calling thread blocks for the card's transfer time; other threads run meanwhile.
TEST_F(SdmmcTest, TransfersTakeTheCardsTimeOnTheSimulatedClock) {
    run([] {
        ASSERT_EQ(vorn_hal_sdmmc_init_card(), VornHalSdErrorNone);
        alignas(4) static uint8_t out[8 * 512], in[8 * 512];
        for (size_t i = 0; i < sizeof(out); ++i)
            out[i] = static_cast<uint8_t>(i * 13);
        uint64_t start = sim::clock_now_ns();
        ASSERT_EQ(vorn_hal_sdmmc_write_blocks(out, 100, 8, 10000), VornHalSdErrorNone);
        // Exact equality holds because the simulated clock advances by the model's cost and
        // nothing else adds time to the call.
        EXPECT_EQ(sim::clock_now_ns() - start, CardModel::transfer_ns(true, 8));
        start = sim::clock_now_ns();
        ASSERT_EQ(vorn_hal_sdmmc_read_blocks(in, 100, 8, 10000), VornHalSdErrorNone);
        EXPECT_EQ(sim::clock_now_ns() - start, CardModel::transfer_ns(false, 8));
        EXPECT_EQ(memcmp(in, out, sizeof(in)), 0);
        // A request for zero blocks succeeds and moves no data, which is why blocks_read below is
        // still 8.
        EXPECT_EQ(vorn_hal_sdmmc_read_blocks(in, 0, 0, 10000), VornHalSdErrorNone);
    });
    EXPECT_EQ(sim::board_card().counters().blocks_written, 8u);
    EXPECT_EQ(sim::board_card().counters().blocks_read, 8u);
}

TEST_F(SdmmcTest, AnUnalignedBufferGoesBlockByBlockThroughTheBounceBuffer) {
    run([] {
        ASSERT_EQ(vorn_hal_sdmmc_init_card(), VornHalSdErrorNone);
        // The extra byte leaves room to start at offset 1, which breaks the 4-byte alignment that
        // alignas gives the array itself.
        alignas(4) static uint8_t out[3 * 512 + 1], in[3 * 512 + 1];
        for (size_t i = 0; i < sizeof(out); ++i)
            out[i] = static_cast<uint8_t>(i * 5 + 1);
        ASSERT_EQ(vorn_hal_sdmmc_write_blocks(out + 1, 20, 3, 10000), VornHalSdErrorNone);
        ASSERT_EQ(vorn_hal_sdmmc_read_blocks(in + 1, 20, 3, 10000), VornHalSdErrorNone);
        EXPECT_EQ(memcmp(in + 1, out + 1, 3 * 512), 0);
    });
    // Three blocks cost three commands in each direction; an aligned buffer could have gone out as
    // one transfer.
    EXPECT_EQ(sim::board_card().counters().write_commands, 3u);
    EXPECT_EQ(sim::board_card().counters().read_commands, 3u);
}

TEST_F(SdmmcTest, ARangePastTheEndIsAParameterErrorWithoutTouchingTheCard) {
    run([] {
        ASSERT_EQ(vorn_hal_sdmmc_init_card(), VornHalSdErrorNone);
        alignas(4) static uint8_t buffer[2 * 512];
        // Block 255 is the last of 256, so two blocks from there would end at 257. The whole
        // request is refused, including the block that exists.
        EXPECT_EQ(vorn_hal_sdmmc_read_blocks(buffer, 255, 2, 10000), VornHalSdErrorParam);
        // A bad parameter is the caller's mistake, so unlike a failed transfer it does not mark
        // the card as gone.
        EXPECT_TRUE(vorn_hal_sd_alive());
        EXPECT_NE(vorn_sim_harness_log().find("Address out of range"), std::string::npos);
    });
    EXPECT_EQ(sim::board_card().counters().read_commands, 0u);
}

// One row of the failure table: the fault to inject, the error the write must return and a
// fragment the log must contain.
struct FailureCase {
    const char* name;
    std::function<void(CardModel&)> inject;
    VornHalSdError error;
    const char* log;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of FailureCase;
// failures then print the case name instead of raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class SdmmcFailureTest : public SdmmcTest, public ::testing::WithParamInterface<FailureCase> {};

// Any failed transfer marks the card not alive: the file system sees it gone from then on.
TEST_P(SdmmcFailureTest, AFailedTransferLeavesTheCardNotAlive) {
    const FailureCase& c = GetParam();
    run([&] {
        ASSERT_EQ(vorn_hal_sdmmc_init_card(), VornHalSdErrorNone);
        // Injected after initialisation, so that the bring-up succeeds and the fault hits the
        // write.
        c.inject(sim::board_card());
        alignas(4) static uint8_t buffer[4 * 512];
        uint32_t start = vorn_get_tick();
        EXPECT_EQ(vorn_hal_sdmmc_write_blocks(buffer, 40, 4, 10000), c.error);
        // Only a timeout has to use up the whole limit of 10000 ticks; the other errors may return
        // sooner.
        if (c.error == VornHalSdErrorTimeout) {
            EXPECT_GE(vorn_get_tick() - start, 10000u);
        }
        EXPECT_FALSE(vorn_hal_sd_alive());
        EXPECT_NE(vorn_sim_harness_log().find(c.log), std::string::npos);
        // Block 0 is a valid address, so the refusal comes from the card's state after the failure
        // and not from the request.
        EXPECT_EQ(vorn_hal_sdmmc_read_blocks(buffer, 0, 1, 10000), VornHalSdErrorCardAbsent);
    });
}

// The write covers blocks 40 to 43, so the fault at 42 lands inside it, and the logged address
// 0x28 is 40. The last argument turns each name into a test name suffix, so names must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, SdmmcFailureTest,
    ::testing::Values(FailureCase{"CrcAtABlock", [](CardModel& c) { c.fail_write_at(42); },
                                  VornHalSdErrorDataCrcFail,
                                  "DMA operation error 0x00000003 for 4 blocks at 0x00000028"},
                      FailureCase{"PowerCutMidTransfer", [](CardModel& c) { c.power_cut_after(2); },
                                  VornHalSdErrorDataTimeout, "DMA operation error"},
                      FailureCase{"NoPower", [](CardModel& c) { c.power_cut_after(0); },
                                  VornHalSdErrorTimeout,
                                  "DMA operation timeout for 4 blocks at 0x00000028"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
