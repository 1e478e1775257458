// Set-up sequences of the device board.

#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal.h>
#include <vorn_hal/vorn_hal_dma_i.h>
#include <vorn_hal/vorn_hal_i2c.h>
#include <vorn_hal/vorn_hal_serial_control.h>
#include <vorn_hal/vorn_hal_spi.h>

#include "m47_board.h"

extern "C" {

// The order matters. The cycle counter that the later clock waits are timed with starts first, and
// bus_init_early puts the APB peripherals in reset with their clocks off, so driver steps must
// follow it.
void vorn_hal_init_early(void) {
    m47::cortex_init_early();
    vorn_hal_mpu_init();
    m47::clock_init_early();
    m47::bus_init_early();
    m47::dma_init_early();
    vorn_hal_dma_init();
    m47::gpio_init_early();
    VORN_LOG_I("VornHalOs", "Init OK");
    vorn_hal_i2c_init_early();
    vorn_hal_spi_init_early();
    vorn_hal_rtc_init_early();
    vorn_hal_nvm_init_early();
    vorn_hal_version_init();
}

// Runs the board steps in the reverse order of the early set-up.
void vorn_hal_deinit_early(void) {
    m47::rtc_deinit_early();
    m47::gpio_deinit_early();
    m47::dma_deinit_early();
    m47::bus_deinit_early();
    m47::clock_deinit_early();
}

// Needs vorn_hal_init_early first. The clock step leads so that later steps see 160 MHz instead of
// 4 MHz.
void vorn_hal_init(void) {
    vorn_hal_clock_init();
    vorn_hal_serial_control_init();
    vorn_hal_nvm_init();
    vorn_hal_sdmmc_init(true);
    vorn_hal_random_init();
    vorn_hal_rtc_init();
    vorn_hal_interrupt_init();
    vorn_hal_flash_init();
    vorn_hal_usb_init();
    vorn_hal_sai_init();
}

} // extern "C"
