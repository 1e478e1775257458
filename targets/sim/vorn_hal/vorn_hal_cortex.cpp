// Processor core of the simulated board: the cycle counter follows the simulated clock,
// and a reset or a halt ends the run.

#include <cstdio>

#include <FreeRTOS.h>
#include <port_sim.h>
#include <vorn_hal/vorn_hal_cortex.h>
#include <vorn_hal/vorn_hal_debug.h>

#include "sim_board.h"
#include "sim_clock.h"

namespace {

constexpr uint32_t kCyclesPerUs = 160; // core at 160 MHz
// A read of the counter stands for the instructions of one pass of a busy-wait loop.
constexpr uint64_t kNsPerCounterRead = 100;
bool irq_disabled_by_crash = false;

} // namespace

extern "C" {

uint32_t vorn_hal_cpu_get_cycle_count(void) {
    sim::clock_spend(kNsPerCounterRead);
    return static_cast<uint32_t>(sim::clock_now_ns() * kCyclesPerUs / 1000);
}

uint32_t vorn_hal_cpu_get_cycles_per_us(void) {
    return kCyclesPerUs;
}

void vorn_hal_cortex_system_reset(void) {
    if (sim::board_crashing()) sim::board_end_run(sim::RunExitCrash, nullptr);
    sim::board_end_run(sim::RunExitUpdated, "system reset");
}

void vorn_hal_cortex_jump(VornHalCortexJumpType jump_type) {
    static const char* const kTargets[] = {"the built-in bootloader", "this image", "the main firmware"};
    char why[80];
    snprintf(why, sizeof(why), "jump to %s", jump_type <= VornHalCortexJumpFlash ? kTargets[jump_type] : "?");
    sim::board_end_run(sim::RunExitUpdated, why);
}

uint32_t vorn_hal_cortex_get_active_exception(void) {
    return ulPortSimActiveException();
}

bool vorn_hal_cortex_is_irq_masked(void) {
    return irq_disabled_by_crash || xPortSimInterruptsMasked() != pdFALSE;
}

void vorn_hal_cortex_irq_disable(void) {
    irq_disabled_by_crash = true;
    portDISABLE_INTERRUPTS();
}

void vorn_hal_cortex_save_registers(uint32_t registers[VORN_HAL_CORTEX_SAVED_REGISTERS]) {
    // The host has no Cortex-M registers: report zeros, and as lr the caller's address
    // relative to the program, which stays the same from run to run.
    extern char __executable_start;
    for (int i = 0; i < VORN_HAL_CORTEX_SAVED_REGISTERS - 1; ++i) registers[i] = 0;
    auto caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    registers[VORN_HAL_CORTEX_SAVED_REGISTERS - 1] =
        static_cast<uint32_t>(caller - reinterpret_cast<uintptr_t>(&__executable_start));
}

void vorn_hal_cortex_restore_registers(const uint32_t*) {}

bool vorn_hal_cortex_is_debugger_attached(void) {
    return false;
}

void vorn_hal_cortex_breakpoint(void) {}

void vorn_hal_cortex_wait_for_interrupt(void) {
    // With interrupts off nothing can wake the processor: the run is over.
    if (irq_disabled_by_crash || sim::board_crashing()) sim::board_end_run(sim::RunExitCrash, nullptr);
    sim::clock_spend(1000);
}

void vorn_hal_debug_enable(void) {}
void vorn_hal_debug_disable(void) {}

} // extern "C"
