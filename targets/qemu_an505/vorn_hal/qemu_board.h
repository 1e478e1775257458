#pragma once
// What the emulated board offers its own tests beyond the board facade.

#include <stddef.h>
#include <stdint.h>

#include <vorn_hal/vorn_hal_interrupt.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Ends the emulation with `code` as QEMU's exit status (semihosting). */
void qemu_exit(uint32_t code) __attribute__((noreturn));

/** Writes to the CMSDK UART0, the board's log output. */
void qemu_uart_write(const char* data, size_t size);
void qemu_uart_puts(const char* text);

/** Makes an interrupt of the registry pending, as its peripheral would. */
void qemu_interrupt_trigger(VornHalInterruptId id);

/** Raises one interrupt (at Normal priority) after `microseconds`, from a timer of the
 *  board, calling `isr(context)` in it: a peripheral event that may come while the
 *  processor sleeps. */
void qemu_timer_start_oneshot(uint32_t microseconds, VornHalInterruptISR isr, void* context);

/** SysTick interrupts taken since start (tickless idle skips them). */
uint32_t qemu_systick_count(void);
extern volatile uint32_t qemu_systick_counter;

/** The kernel task of the thread that ran vorn_hal_init ("Init" in the real start-up). */
extern void* qemu_init_thread;

#ifdef __cplusplus
}
#endif
