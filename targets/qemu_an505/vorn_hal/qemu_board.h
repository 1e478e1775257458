#pragma once
// What the emulated board offers its own tests beyond the board facade.

#include <stdbool.h>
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

/** Host files through semihosting. A handle is negative when the file could not be opened. */
typedef enum {
    QemuHostModeReadBinary = 1,
    QemuHostModeReadWriteBinary = 3,
    QemuHostModeWriteBinary = 5,
} QemuHostMode;
int32_t qemu_host_open(const char* path, QemuHostMode mode);
void qemu_host_close(int32_t handle);
bool qemu_host_seek(int32_t handle, uint32_t position);
int32_t qemu_host_length(int32_t handle);
bool qemu_host_read(int32_t handle, void* buffer, uint32_t size);
bool qemu_host_write(int32_t handle, const void* buffer, uint32_t size);
/** The emulator's semihosting arguments, separated by spaces (the image's name first). */
bool qemu_host_command_line(char* buffer, uint32_t size);

/** The co-processor UART's interrupt, when `exception` is its own. */
bool qemu_serial_dispatch(uint32_t exception);

/** The host file that stands for the card (a disk image); none: no card. */
void qemu_sdmmc_set_image(const char* path);

/** The RAM that stands for the internal flash, all of it erased; and its contents. */
void qemu_flash_erase_all(void);
const uint8_t* qemu_flash_contents(size_t* size);

/** Called before the emulation ends at a system reset or a failed update (exit code 0, 3
 *  or 4 given), on the thread that ends it: a test image saves and reports there. */
typedef void (*QemuExitHook)(uint32_t code);
void qemu_set_exit_hook(QemuExitHook hook);

#ifdef __cplusplus
}
#endif
