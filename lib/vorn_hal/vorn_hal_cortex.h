#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornHalCortexJumpDFU = 0,   // built-in bootloader at 0x0BF90000
    VornHalCortexJumpSRAM = 1,  // this image's own vector table
    VornHalCortexJumpFlash = 2, // main firmware at 0x08000000
} VornHalCortexJumpType;

/** Registers kept by the crash routine: r0 to r11 and lr. */
#define VORN_HAL_CORTEX_SAVED_REGISTERS 13

uint32_t vorn_hal_cpu_get_cycle_count(void);
uint32_t vorn_hal_cpu_get_cycles_per_us(void);

/** Full processor reset; does not return. */
void vorn_hal_cortex_system_reset(void) __attribute__((noreturn));

/** Starts another image; does not return (crashes with "Jump failed" if it does). */
void vorn_hal_cortex_jump(VornHalCortexJumpType jump_type) __attribute__((noreturn));

/** Active exception number (0 in thread mode). */
uint32_t vorn_hal_cortex_get_active_exception(void);

/** Interrupts are masked (PRIMASK or BASEPRI) in the calling context. */
bool vorn_hal_cortex_is_irq_masked(void);

void vorn_hal_cortex_irq_disable(void);

/** Stores r0 to r11 and lr of the caller into `registers`. */
void vorn_hal_cortex_save_registers(uint32_t registers[VORN_HAL_CORTEX_SAVED_REGISTERS]);

/** Writes r0 to r11 back from `registers`, so a debugger sees them as they were. */
void vorn_hal_cortex_restore_registers(const uint32_t registers[VORN_HAL_CORTEX_SAVED_REGISTERS]);

/** The debugger-enabled bit of the debug halting control register. */
bool vorn_hal_cortex_is_debugger_attached(void);

void vorn_hal_cortex_breakpoint(void);

/** Waits for the next interrupt. */
void vorn_hal_cortex_wait_for_interrupt(void);

#ifdef __cplusplus
}
#endif
