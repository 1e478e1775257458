// The simulated board: crash reports end the run, the co-processor lines keep their
// timing, the interrupt registry and the hardware identity behave as on the device.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <FreeRTOS.h>
#include <task.h>

#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/thread.h>
#include <vorn_hal/vorn_hal_interrupt.h>
#include <vorn_hal/vorn_hal_power.h>
#include <vorn_hal/vorn_hal_version.h>

#include "devices/pins.h"
#include <sim/harness/sim_harness.h>
#include <sim/vorn_hal/sim_board.h>
#include <sim/vorn_hal/sim_clock.h>

namespace {

// Thread body whose failed check ends the run, so the return is there only for the signature.
int32_t crash_in_thread(void*) {
    vorn_check(false);
    return 0;
}

// EXPECT_EXIT runs the statement in a child process, because the crash ends in board_end_run,
// which calls _exit. Code 4 is RunExitCrash. The pattern lets the parts of the report lie lines
// apart but fixes their order.
TEST(SimBoardDeathTest, CheckFailureInAThreadPrintsTheReportAndEndsTheRun) {
    EXPECT_EXIT(
        vorn_sim_harness_run([] {
            VornThread* gui = vorn_thread_alloc_ex("Gui", 4096, crash_in_thread, nullptr);
            vorn_thread_set_priority(gui, VornThreadPriorityHigh);
            vorn_thread_start(gui);
        }),
        testing::ExitedWithCode(4),
        "\\[CRASH\\]\\[Gui\\] vorn_check failed(.|\r|\n)*r11 : (.|\r|\n)*lr : (.|\r|\n)*stack watermark: "
        "(.|\r|\n)*heap total: 2066144");
}

// The same crash path entered from interrupt context: the report must name the interrupt being
// served instead of a thread.
TEST(SimBoardDeathTest, CrashInAnInterruptNamesTheInterrupt) {
    EXPECT_EXIT(vorn_sim_harness_run([] { vorn_sim_harness_run_isr([] { vorn_crash("boom"); }); }),
                testing::ExitedWithCode(4), "\\[CRASH\\]\\[ISR EXTI0\\] boom");
}

// The tools keep the log back unless asked: a crash must still leave its report.
TEST(SimBoardDeathTest, CrashPrintsTheReportEvenWithTheLogKeptBack) {
    // Switching the echo off inside the statement confines the setting to the child process, so
    // later tests keep their log.
    EXPECT_EXIT(
        {
            vorn_sim_harness_set_log_echo(false);
            vorn_sim_harness_run([] { vorn_sim_harness_run_isr([] { vorn_crash("boom"); }); });
        },
        testing::ExitedWithCode(4), "\\[CRASH\\]\\[ISR EXTI0\\] boom");
}

// On the simulated processor the program's own allocations cost the system heap what the
// device's heap charges (header and 8-byte rounding, nothing more), while a block the C
// library asks for is 16-aligned as the host's code expects; both go back whole.
TEST(SimBoard, SystemHeapChargesProgramBlocksAsTheDeviceDoes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers bring their own allocator: the system heap is not in the way";
#endif
    // The sizes sit on both sides of the 8-byte rounding: 1 and 8 round to 8, 9 rounds to 16, 24
    // stays as it is and 100 rounds to 104.
    constexpr size_t kSizes[] = {1, 8, 9, 24, 100};
    // Filled during the run and compared after it, so that the assertions' own allocations cannot
    // disturb the free-heap figures.
    size_t by_malloc[5], by_new[5], left[5];
    uintptr_t addresses[5], library_addresses[4];
    bool library_text_kept = true;
    size_t library_left = 0;
    vorn_sim_harness_run([&] {
        for (size_t i = 0; i < 5; i++) {
            const size_t before = xPortGetFreeHeapSize();
            // The volatile pointer forces the address to be stored, which keeps the compiler from
            // dropping an allocation that is freed unused.
            void* volatile p = malloc(kSizes[i]);
            by_malloc[i] = before - xPortGetFreeHeapSize();
            addresses[i] = reinterpret_cast<uintptr_t>(p);
            free(p);
            char* volatile q = new char[kSizes[i]];
            // Still measured from before the malloc, so this is right only if the free above gave
            // its block back whole.
            by_new[i] = before - xPortGetFreeHeapSize();
            delete[] q;
            left[i] = before - xPortGetFreeHeapSize();
        }
        const size_t before = xPortGetFreeHeapSize();
        for (int i = 0; i < 4; i++) {
            // Spacers of 8, 16, 24 and 32 bytes cost 16, 24, 32 and 40 with their headers, so a
            // block placed right after one lands on a 16-byte boundary in some rounds and 8 bytes
            // off it in others.
            void* volatile spacer = malloc(8 * (i + 1));  // moves the next block along
            // strdup calls malloc from the C library, outside the program's text, so the request
            // takes the align_for_host path.
            char* copy = strdup("from the C library");
            library_addresses[i] = reinterpret_cast<uintptr_t>(copy);
            library_text_kept = library_text_kept && strcmp(copy, "from the C library") == 0;
            // A shifted copy starts 8 bytes into its block; system_free finds the tag in front of
            // it and returns the block from its real start.
            free(copy);
            free(spacer);
        }
        library_left = before - xPortGetFreeHeapSize();
    });
    for (size_t i = 0; i < 5; i++) {
        // Header plus rounded payload: 9 bytes give 8 + 16 = 24, and 100 give 8 + 104 = 112.
        const size_t charged = 8 + (kSizes[i] + 7) / 8 * 8;
        EXPECT_EQ(by_malloc[i], charged) << kSizes[i];
        EXPECT_EQ(by_new[i], charged) << kSizes[i];
        EXPECT_EQ(left[i], 0u) << kSizes[i];
        EXPECT_EQ(addresses[i] % 8, 0u) << kSizes[i];
    }
    for (uintptr_t address : library_addresses)
        EXPECT_EQ(address % 16, 0u);
    EXPECT_TRUE(library_text_kept);
    EXPECT_EQ(library_left, 0u);
}

TEST(SimBoard, CoprocessorResetHoldsTheLinesForTheirTimes) {
    vorn_sim_harness_run([] {
        sim::Pins& pins = sim::board_pins();
        vorn_hal_power_reset_917(true);
        auto& reset = pins.history(sim::kPin917Reset);
        auto& boot = pins.history(sim::kPin917BootMode);
        // reset: driven high, low, high again 20 ms later, released 150 ms after that
        ASSERT_EQ(reset.size(), 4u);
        EXPECT_FALSE(reset[1].level);
        EXPECT_EQ(reset[2].time_ns - reset[1].time_ns, 21 * sim::kNsPerMs); // vorn_delay_ms(20) = 21 ticks
        EXPECT_EQ(reset[3].drive, sim::PinDrive::HighZ);
        // boot mode: low from before the pulse until 150 ms after it
        ASSERT_GE(boot.size(), 3u);
        EXPECT_FALSE(boot[1].level);
        // Equal times are allowed, since simulated time does not advance between two pin writes
        // with no wait between them.
        EXPECT_LE(boot[1].time_ns, reset[1].time_ns);
        // Counted from reset[2], the rising edge that ends the pulse, to the last change of the
        // boot line.
        EXPECT_GE(boot.back().time_ns - reset[2].time_ns, 150 * sim::kNsPerMs);
        EXPECT_EQ(pins.drive_of(sim::kPin917BootMode), sim::PinDrive::HighZ);

        uint64_t start = sim::clock_now_ns();
        // With false the call takes just the reset pulse, and the boot line reads high afterwards.
        vorn_hal_power_reset_917(false);
        EXPECT_EQ(sim::clock_now_ns() - start, 21 * sim::kNsPerMs);
        EXPECT_TRUE(pins.level(sim::kPin917BootMode));
    });
}

TEST(SimBoard, BusyWaitsSpendTimeAndTicksPreemptThem) {
    // Static because the kernel goes on using both buffers after creation, and because lambdas
    // without captures can reach only static variables.
    static StaticTask_t tcb;
    static StackType_t stack[256];
    static uint64_t woke_ns;
    vorn_sim_harness_run([] {
        xTaskCreateStatic(
            [](void*) {
                vTaskDelay(1);
                woke_ns = sim::clock_now_ns();
                // A FreeRTOS task function must not return, so the task parks itself here.
                vTaskSuspend(nullptr);
            },
            "high", 256, nullptr, 20, stack, &tcb);
        uint64_t start = sim::clock_now_ns();
        vorn_delay_us(3000);
        uint64_t spent = sim::clock_now_ns() - start;
        EXPECT_GE(spent, 3000 * sim::kNsPerUs);
        EXPECT_LT(spent, 3100 * sim::kNsPerUs);
        // The higher task ran inside the busy wait, at its tick.
        EXPECT_GE(woke_ns, start + sim::kNsPerMs);
        // Holds only if the wait advances in small steps: clock_spend adds its whole amount before
        // it takes the ticks, so a single 3 ms step would make the task read 3 ms.
        EXPECT_LT(woke_ns, start + 2 * sim::kNsPerMs);
        EXPECT_EQ(xTaskGetTickCount(), 3u);
    });
}

TEST(SimBoard, InterruptPriorityFollowsSchedulerState) {
    vorn_sim_harness_run([] {
        auto isr = [](void*) {};
        vorn_hal_interrupt_set_isr(VornHalInterruptIdUsart2, isr, nullptr);
        EXPECT_EQ(vorn_hal_interrupt_get_processor_priority(VornHalInterruptIdUsart2), 10u);
        // The slot has to be emptied first, as registering over an existing handler fails a check.
        vorn_hal_interrupt_set_isr(VornHalInterruptIdUsart2, nullptr, nullptr);
        vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdUsart2, VornHalInterruptPriorityKamiSama, isr, nullptr);
        // A lower number is more urgent, so 4 can preempt the 10 given by default.
        EXPECT_EQ(vorn_hal_interrupt_get_processor_priority(VornHalInterruptIdUsart2), 4u);
    });
}

TEST(SimBoardDeathTest, SecondHandlerForOneInterruptIsACheckFailure) {
    EXPECT_EXIT(vorn_sim_harness_run([] {
                    auto isr = [](void*) {};
                    vorn_hal_interrupt_set_isr(VornHalInterruptIdUsart2, isr, nullptr);
                    // Even the identical function is refused while the slot is taken.
                    vorn_hal_interrupt_set_isr(VornHalInterruptIdUsart2, isr, nullptr);
                }),
                testing::ExitedWithCode(4), "vorn_check failed");
}

TEST(SimBoard, InterruptNamesComeFromTheVectorTable) {
    EXPECT_STREQ(vorn_hal_interrupt_get_name(3), "HardFault");
    EXPECT_STREQ(vorn_hal_interrupt_get_name(15), "SysTick");
    // Numbers count from the start of the vector table, so the 16 processor entries come first and
    // 16 is the first peripheral interrupt.
    EXPECT_STREQ(vorn_hal_interrupt_get_name(16), "WWDG");
    // Entry 0 and numbers without a named vector yield null, which callers must handle before
    // printing.
    EXPECT_EQ(vorn_hal_interrupt_get_name(0), nullptr);
    EXPECT_EQ(vorn_hal_interrupt_get_name(250), nullptr);
}

} // namespace
