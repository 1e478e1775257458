/*
 * Checks what the crash path prints and how it ends on the simulated board. The tests that really
 * crash are exit tests: they expect exit code 4 and match the printed report against a regular
 * expression. The fault reports and the halt or reset decision return normally, so they are
 * compared directly, the report texts through a log handler that collects the output.
 */
#include "check.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <test_board.h>

#include "core_test_i.h"
#include "log.h"

namespace {

using vorn_test::spawn;

TEST(VornCrash, ReportOfACheckInAThread) {
    EXPECT_CRASH(
        {
            std::function<int32_t()> gui = [] {
                // spawn hands the thread only the address of the local gui object, so that object
                // has to stay alive until the thread has run into this check.
                vorn_check(1 + 1 == 3);
                return 0;
            };
            spawn("Gui", &gui, VornThreadPriorityHigh);
        },
        "\r\n\e\\[0;31m\\[CRASH\\]\\[Gui\\] vorn_check failed"
        "\r\n\tr0 : [0-9a-f]+\r\n\tr1 : .*\r\n\tr11 : [0-9a-f]+"
        "\r\n\tlr : [0-9a-f]+\r\n\tstack watermark: [0-9]+"
        "\r\n\t     heap total: 2066144\r\n\t      heap free: [0-9]+"
        "\r\n\t heap watermark: [0-9]+\r\n\n");
}

TEST(VornCrash, MessagesOfTheCheckForms) {
    EXPECT_CRASH(vorn_assert(false), "\\[CRASH\\]\\[Test\\] vorn_assert failed\r\n");
    EXPECT_CRASH(vorn_crash(nullptr), "\\[CRASH\\]\\[Test\\] Fatal Error\r\n");
    EXPECT_CRASH(vorn_crash("Kernel is Dead"), "\\[CRASH\\]\\[Test\\] Kernel is Dead\r\n");
}

TEST(VornCrash, InInterruptNamesItAndHasNoStackLine) {
    // The expression joins the lr line directly to the heap total line, so a stack watermark line
    // between them, as in the thread report above, would make it fail.
    EXPECT_CRASH(
        vorn_sim_harness_run_isr([] { vorn_crash("boom"); }),
        "\\[CRASH\\]\\[ISR EXTI0\\] boom\r\n\tr0 : .*\r\n\tlr : [0-9a-f]+\r\n\t     heap total");
}

TEST(VornCrash, InInterruptWhileAThreadHoldsTheLogStillEnds) {
    // The report cannot be printed, but the crash still ends the run.
    EXPECT_EXIT(vorn_sim_harness_run([] {
                    // Runs as a log handler, so the crash starts in an interrupt while
                    // vorn_log_puts is still at work. The empty pattern below accepts any output;
                    // only the exit code counts.
                    auto crash_in_middle = [](const uint8_t*, size_t, void*) {
                        vorn_sim_harness_run_isr([] { vorn_crash("lost"); });
                    };
                    vorn_log_add_handler({crash_in_middle, nullptr});
                    vorn_log_puts("x");
                }),
                testing::ExitedWithCode(4), "");
}

TEST(VornCrash, HandlerResetsOnlyWithoutDebugger) {
    vorn_sim_harness_run([] {
        EXPECT_TRUE(vorn_crash_handler(false));  // the NVM debug flag is clear on a fresh board
        EXPECT_FALSE(vorn_crash_handler(true));
    });
}

struct FaultCase {
    VornFault fault;
    uint32_t cfsr;
    uint32_t address;
    const char* report;
    const char* message;
};

TEST(VornFault, ReportTexts) {
    // Causes are expected from the highest bit down: bits 25, 20 and 16 give division by zero,
    // stack overflow, undefined instruction. The address appears only with its valid bit, 7 for
    // memory and 15 for bus faults, so 0x40000000 is not printed while address 0 with bit 15 is.
    // Hard and FPU faults print nothing, whatever cfsr holds.
    const FaultCase cases[] = {
        {VornFaultMemManage, (1u << 1) | (1u << 7), 0x1C,
         "\r\n\e[0;31mMem fault:\r\n - data access violation\r\n -- at 0x1c\r\n"
         " -- NULL pointer dereference\e[0m\r\n",
         "MemManage"},
        {VornFaultMemManage, (1u << 4) | (1u << 1) | (1u << 7), 0x20031FE0,
         "\r\n\e[0;31mMem fault:\r\n - stacking for exception entry\r\n - data access violation\r\n"
         " -- at 0x20031fe0\r\n -- MPU fault, possibly stack overflow\e[0m\r\n",
         "MemManage"},
        {VornFaultMemManage, 1u << 0, 0,
         "\r\n\e[0;31mMem fault:\r\n - instruction access violation\r\n\e[0m\r\n", "MemManage"},
        {VornFaultBus, (1u << 9) | (1u << 15), 0,
         "\r\n\e[0;31mBus fault:\r\n - precise data access\r\n -- at 0x0\r\n"
         " -- NULL pointer dereference\e[0m\r\n",
         "BusFault"},
        {VornFaultBus, (1u << 13) | (1u << 10), 0x40000000,
         "\r\n\e[0;31mBus fault:\r\n - lazy stacking for exception entry\r\n - imprecise data "
         "access\r\n\e[0m\r\n",
         "BusFault"},
        {VornFaultUsage, (1u << 16) | (1u << 25) | (1u << 20), 0,
         "\r\n\e[0;31mUsage fault\r\n - division by zero\r\n - stack overflow\r\n - undefined "
         "instruction\r\n\e[0m",
         "UsageFault"},
        {VornFaultHard, 0xFFFFFFFF, 0, "", "HardFault"},
        {VornFaultFpu, 0, 0, "", "FpuFault"},
    };
    vorn_sim_harness_run([&] {
        std::string out;
        // Captures nothing so that it converts to a plain function pointer; the string travels
        // through the context argument.
        auto sink = [](const uint8_t* d, size_t n, void* c) {
            static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
        };
        vorn_log_add_handler({sink, &out});
        for (const auto& c : cases) {
            out.clear();
            EXPECT_STREQ(vorn_fault_report(c.fault, c.cfsr, c.address), c.message);
            EXPECT_EQ(out, c.report) << c.message << " 0x" << std::hex << c.cfsr;
        }
        // The log holds the address of out, so the handler has to go before the string does.
        vorn_log_remove_handler({sink, &out});
    });
}

}  // namespace
