/*
 * Checks the geometry, the bank split and the program plan against worked tables, printing the
 * register value or length of a table case that fails.
 */
#include <gtest/gtest.h>

#include "vorn_hal_flash_geometry.h"

namespace {

TEST(FlashGeometry, SizeRegisterGivesEndBanksAndPageCount) {
    struct Case {
        uint16_t reg;
        uint32_t size;
        uint32_t pages_per_bank;
        uint32_t page_count;
    };
    const Case cases[] = {
        {4096, 0x400000, 256, 512},
        {2048, 0x200000, 128, 256},
        {0xFFFF, 0x400000, 256, 0}, // unreadable register: default size, no range check
        {0, 0x400000, 256, 512},
    };
    for (const Case& c : cases) {
        VornHalFlashGeometry g = vorn_hal_flash_geometry(c.reg);
        EXPECT_EQ(g.size_bytes, c.size) << c.reg;
        EXPECT_EQ(g.pages_per_bank, c.pages_per_bank) << c.reg;
        EXPECT_EQ(g.page_count, c.page_count) << c.reg;
    }
    // 2048 KiB gives 128 pages per bank, so page 130 is index 130 - 128 = 2 of bank 2, while page
    // 127 is still in bank 1.
    VornHalFlashBankPage p = vorn_hal_flash_bank_page(vorn_hal_flash_geometry(2048), 130);
    EXPECT_EQ(p.bank, 2);
    EXPECT_EQ(p.index, 2u);
    EXPECT_EQ(vorn_hal_flash_bank_page(vorn_hal_flash_geometry(2048), 127).bank, 1);
}

TEST(FlashGeometry, PagesAreWrittenInBurstsThenQuadWords) {
    struct Case {
        uint32_t length, bursts, quad_words;
    };
    // 3616 is 28 * 128 + 32, hence two quad-words; 8191 leaves 127 bytes after 63 bursts, which
    // round up to 8 quad-words.
    const Case cases[] = {{128, 1, 0}, {1, 0, 1}, {3616, 28, 2}, {100, 0, 7}, {8192, 64, 0}, {8191, 63, 8}};
    for (const Case& c : cases) {
        VornHalFlashProgramPlan plan = vorn_hal_flash_program_plan(c.length);
        EXPECT_EQ(plan.bursts, c.bursts) << c.length;
        EXPECT_EQ(plan.quad_words, c.quad_words) << c.length;
    }
}

} // namespace
