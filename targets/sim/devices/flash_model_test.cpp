// The flash medium and the board's page programming on it.

#include <gtest/gtest.h>

#include <vector>

#include <vorn_hal/vorn_hal_flash.h>

#include "devices/flash_model.h"
#include "sim_harness.h"
#include <sim/vorn_hal/sim_clock.h>

namespace {

TEST(FlashModel, RefusesToProgramOverBytesThatAreNotErased) {
    sim::FlashModel flash(64 * 1024);
    uint8_t quad[16] = {1, 2, 3};
    EXPECT_TRUE(flash.program(sim::FlashModel::kBase, quad, 16));
    EXPECT_FALSE(flash.program(sim::FlashModel::kBase, quad, 16));
    EXPECT_FALSE(flash.program(sim::FlashModel::kBase + 8, quad, 16)); // not quad-word aligned
    EXPECT_FALSE(flash.program(sim::FlashModel::kBase + 64 * 1024, quad, 16)); // outside
    EXPECT_EQ(flash.counters().refused_writes, 3u);
    flash.erase_page(0);
    EXPECT_TRUE(flash.program(sim::FlashModel::kBase, quad, 16));
    EXPECT_EQ(flash.page_erase_count(0), 1u);
}

TEST(FlashBoard, PageNumbersAtTheBounds) {
    EXPECT_EQ(vorn_hal_flash_get_page_number(0x07FFFFFF), -1);
    EXPECT_EQ(vorn_hal_flash_get_page_number(vorn_hal_flash_get_free_end_address()), -1);
    EXPECT_EQ(vorn_hal_flash_get_page_number(0x08000000), 0);
    EXPECT_EQ(vorn_hal_flash_get_page_number(0x08000000 + 8191), 0);
    EXPECT_EQ(vorn_hal_flash_get_page_number(0x08000000 + 8192), 1);
    EXPECT_EQ(vorn_hal_flash_get_free_end_address(), 0x08400000u);
}

TEST(FlashBoard, ProgrammingAPageLeavesTheRestErasedAndTakesTheMediumsTime) {
    vorn_sim_harness_run([] {
        sim::FlashModel& flash = sim::board_flash();
        std::vector<uint8_t> data(3616);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
        auto before = flash.counters();
        uint64_t start = sim::clock_now_ns();
        vorn_hal_flash_program_page(3, data.data(), static_cast<uint16_t>(data.size()));
        const uint8_t* page = flash.data() + 3 * 8192;
        EXPECT_EQ(std::vector<uint8_t>(page, page + data.size()), data);
        for (size_t i = data.size(); i < 8192; ++i) ASSERT_EQ(page[i], 0xFF) << i;
        EXPECT_EQ(flash.counters().bursts - before.bursts, 28u);
        EXPECT_EQ(flash.counters().quad_words - before.quad_words, 2u);
        EXPECT_EQ(sim::clock_now_ns() - start,
                  sim::FlashModel::kPageEraseNs + 28 * sim::FlashModel::kBurstNs + 2 * sim::FlashModel::kQuadWordNs);

        uint8_t one = 0x42;
        vorn_hal_flash_program_page(4, &one, 1);
        EXPECT_EQ(flash.data()[4 * 8192], 0x42);
        EXPECT_EQ(flash.data()[4 * 8192 + 1], 0xFF);
    });
}

TEST(FlashBoardDeathTest, BadLengthsAreCheckFailures) {
    static uint8_t buffer[8193];
    EXPECT_EXIT(vorn_sim_harness_run([] { vorn_hal_flash_program_page(0, buffer, 0); }),
                testing::ExitedWithCode(4), "vorn_check failed");
    EXPECT_EXIT(vorn_sim_harness_run([] { vorn_hal_flash_program_page(0, buffer, 8193); }),
                testing::ExitedWithCode(4), "vorn_check failed");
}

} // namespace
