#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    volatile uint32_t insomnia;
} VornHalPower;

/** Full processor reset; does not return. */
void vorn_hal_power_reset(void) __attribute__((noreturn));

/** True unless some code asked to keep the processor awake. */
bool vorn_hal_power_sleep_available(void);

/** The update ended in failure; its screen stays until the device is restarted by other
 *  means. Nothing happens on the device; the simulator ends its run. */
void vorn_hal_power_update_failed(void);

/** Resets the radio co-processor; with `to_dfu` it starts in its bootloader. */
void vorn_hal_power_reset_917(bool to_dfu);

#ifdef __cplusplus
}
#endif
