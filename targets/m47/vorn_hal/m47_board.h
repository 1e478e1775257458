#pragma once
// Set-up steps of the device board that only its own set-up sequences call.

#include <stdint.h>

namespace m47 {

/** Cycle counter, flash prefetch, instruction cache. */
void cortex_init_early();
/** Core clock taken as the 4 MHz reset clock; system tick at 1 kHz without interrupt. */
void clock_init_early();
/** Every APB peripheral held in reset with its clock off until a driver enables it. */
void bus_init_early();
void bus_deinit_early();
/** GPIO port clocks and the 16 pin interrupt lines. */
void gpio_init_early();
void gpio_deinit_early();
void dma_init_early();
void dma_deinit_early();
void rtc_deinit_early();
void clock_deinit_early();

/** Core clock in Hz (4 MHz until the clock tree runs, then 160 MHz). */
uint32_t core_clock_hz();

} // namespace m47

extern "C" {
void vorn_hal_sai_init(void);
void vorn_hal_usb_init(void);
}
