// The flash medium and the board's page programming on it.

#include <gtest/gtest.h>

#include <vector>

#include <vorn_hal/vorn_hal_flash.h>

#include "devices/flash_model.h"
#include <sim/harness/sim_harness.h>
#include <sim/vorn_hal/sim_clock.h>

namespace {

// A new medium reads as erased, so the first write goes through. The second meets bytes that are
// already programmed and is refused, although it carries the same data.
TEST(FlashModel, RefusesToProgramOverBytesThatAreNotErased) {
    sim::FlashModel flash(64 * 1024);
    uint8_t quad[16] = {1, 2, 3};
    EXPECT_TRUE(flash.program(sim::FlashModel::kBase, quad, 16));
    EXPECT_FALSE(flash.program(sim::FlashModel::kBase, quad, 16));
    EXPECT_FALSE(flash.program(sim::FlashModel::kBase + 8, quad, 16)); // not quad-word aligned
    EXPECT_FALSE(flash.program(sim::FlashModel::kBase + 64 * 1024, quad, 16)); // outside
    // One count for each refusal above: the overwrite, the misaligned address and the address just
    // past the end. The write that succeeded adds nothing.
    EXPECT_EQ(flash.counters().refused_writes, 3u);
    // Erasing makes the same address programmable again and counts against that page.
    flash.erase_page(0);
    EXPECT_TRUE(flash.program(sim::FlashModel::kBase, quad, 16));
    EXPECT_EQ(flash.page_erase_count(0), 1u);
}

// A cut leaves the operation under way half done and refuses everything after it; the hook
// runs once, when the power goes.
TEST(FlashModel, PowerCutLeavesTheOperationUnderWayHalfDone) {
    using Error = sim::FlashModel::Error;
    constexpr uint32_t kPage = sim::FlashModel::kPageSize;
    // The burst's values start at 1 so that its first half can be told from both the old zeros and
    // the 0xFF of erased bytes.
    std::vector<uint8_t> burst(sim::FlashModel::kBurst);
    for (size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<uint8_t>(i + 1);

    // ops_before_cut operations complete and the next one is cut halfway. With 0 the erase is cut,
    // so the first half of the page reads 0xFF and the rest keeps its zeros; with 1 the erase
    // completes and half the burst lands.
    struct Case {
        const char* name;
        uint64_t ops_before_cut;
        size_t erased_bytes;  // of page 1, erased again before it is programmed
        size_t burst_bytes;   // of the burst at the start of page 1
    };
    // Page 1 holds zeros; the run is: erase page 1, one burst into it.
    for (const Case& c : {Case{"DuringTheErase", 0, kPage / 2, 0},
                          Case{"DuringTheBurst", 1, kPage, burst.size() / 2},
                          Case{"AfterBoth", 2, kPage, burst.size()}}) {
        SCOPED_TRACE(c.name);
        sim::FlashModel flash(4 * kPage);
        std::vector<uint8_t> zeros(sim::FlashModel::kBurst, 0);
        // Zeros make bytes the erase never reached visible. The fill runs before the cut is armed,
        // so its bursts don't use up ops_before_cut.
        for (uint32_t at = 0; at < kPage; at += sim::FlashModel::kBurst)
            ASSERT_TRUE(
                flash.program(sim::FlashModel::kBase + kPage + at, zeros.data(), zeros.size()));
        int cuts = 0;
        flash.set_power_cut_hook([&] { cuts++; });
        flash.power_cut_after(c.ops_before_cut);
        const bool erased = flash.erase_page(1);
        // The burst is tried only after a complete erase; with the power gone it would be refused
        // anyway.
        const bool programmed =
            erased && flash.program(sim::FlashModel::kBase + kPage, burst.data(), burst.size());
        EXPECT_EQ(erased, c.ops_before_cut >= 1);
        EXPECT_EQ(programmed, c.ops_before_cut >= 2);

        const uint8_t* page = flash.data() + kPage;
        for (size_t i = 0; i < kPage; ++i) {
            // The order of the tests matters: burst bytes lie within the erased part, so they are
            // picked first, then erased bytes, then the old zeros. burst[i] is read only below
            // burst_bytes, which never exceeds the burst's size.
            uint8_t expected = i < c.burst_bytes ? burst[i] : i < c.erased_bytes ? 0xFF : 0;
            ASSERT_EQ(page[i], expected) << "byte " << i;
        }
        // In the first two cases the cut has struck, so a later erase fails with NoPower and isn't
        // added to the page's erase count.
        if (c.ops_before_cut < 2) {
            EXPECT_EQ(cuts, 1);
            EXPECT_FALSE(flash.powered());
            EXPECT_FALSE(flash.erase_page(2));
            EXPECT_EQ(flash.error(), Error::NoPower);
            EXPECT_EQ(flash.page_erase_count(2), 0u);
        } else {
            // Both operations fit before the cut and no third one follows, so the hook hasn't run
            // and the power is still on.
            EXPECT_EQ(cuts, 0);
            EXPECT_TRUE(flash.powered());
        }
    }
}

TEST(FlashModel, AFailingPageReportsAProgrammingErrorAndKeepsItsBytes) {
    using Error = sim::FlashModel::Error;
    sim::FlashModel flash(4 * sim::FlashModel::kPageSize);
    flash.fail_program_at(2);
    uint8_t quad[16] = {0x11};
    const uint32_t page2 = sim::FlashModel::kBase + 2 * sim::FlashModel::kPageSize;
    // The address is aligned and its bytes are erased, so the fault set on page 2 is the one
    // reason left for failure.
    EXPECT_FALSE(flash.program(page2 + 32, quad, 16));
    EXPECT_EQ(flash.error(), Error::ProgErr);
    EXPECT_EQ(flash.data()[2 * sim::FlashModel::kPageSize + 32], 0xFF);
    EXPECT_TRUE(flash.erase_page(2));  // erasing still works
    // The last quad word of page 1 still takes data, so the fault stays within its page. The
    // success also sets the error back to None.
    EXPECT_TRUE(flash.program(page2 - 16, quad, 16));
    EXPECT_EQ(flash.error(), Error::None);
    // Page 2 still fails here, yet the error is PgaErr: a misaligned address is reported ahead of
    // the page's fault.
    EXPECT_FALSE(flash.program(page2 + 8, quad, 16));
    EXPECT_EQ(flash.error(), Error::PgaErr);
    flash.clear_faults();
    EXPECT_TRUE(flash.program(page2 + 32, quad, 16));
}

// Pages are 8192 bytes from 0x08000000, and the end address is exclusive: it gives -1 just like
// the address below the start. The 0x400000 bytes between the bounds make 512 pages.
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
        // 3616 bytes split into 28 bursts of 128 (3584) and 2 quad words of 16 (32), so both ways
        // of programming are used.
        std::vector<uint8_t> data(3616);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
        // Counters and clock are compared as differences, so whatever ran on the board's flash
        // earlier doesn't matter.
        auto before = flash.counters();
        uint64_t start = sim::clock_now_ns();
        vorn_hal_flash_program_page(3, data.data(), static_cast<uint16_t>(data.size()));
        const uint8_t* page = flash.data() + 3 * 8192;
        EXPECT_EQ(std::vector<uint8_t>(page, page + data.size()), data);
        for (size_t i = data.size(); i < 8192; ++i) ASSERT_EQ(page[i], 0xFF) << i;
        EXPECT_EQ(flash.counters().bursts - before.bursts, 28u);
        EXPECT_EQ(flash.counters().quad_words - before.quad_words, 2u);
        // The exact sum shows that the call erases the page once itself and that nothing else
        // moves the simulated clock.
        EXPECT_EQ(sim::clock_now_ns() - start,
                  sim::FlashModel::kPageEraseNs + 28 * sim::FlashModel::kBurstNs + 2 * sim::FlashModel::kQuadWordNs);

        // One byte is less than a quad word; the byte after it must still read as erased.
        uint8_t one = 0x42;
        vorn_hal_flash_program_page(4, &one, 1);
        EXPECT_EQ(flash.data()[4 * 8192], 0x42);
        EXPECT_EQ(flash.data()[4 * 8192 + 1], 0xFF);
    });
}

TEST(FlashBoardDeathTest, BadLengthsAreCheckFailures) {
    // One byte longer than a page, for the length that is too long. Being static, it can be used
    // in the lambdas without a capture.
    static uint8_t buffer[8193];
    // 0 and 8193 lie just outside the valid lengths 1 to 8192. EXPECT_EXIT runs the call in a
    // child process, so the exit with code 4 doesn't end the test run.
    EXPECT_EXIT(vorn_sim_harness_run([] { vorn_hal_flash_program_page(0, buffer, 0); }),
                testing::ExitedWithCode(4), "vorn_check failed");
    EXPECT_EXIT(vorn_sim_harness_run([] { vorn_hal_flash_program_page(0, buffer, 8193); }),
                testing::ExitedWithCode(4), "vorn_check failed");
}

} // namespace
