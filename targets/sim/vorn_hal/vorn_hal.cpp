// Set-up sequences of the simulated board, in the device's order, with its log lines.

#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal.h>
#include <vorn_hal/vorn_hal_dma_i.h>
#include <vorn_hal/vorn_hal_i2c.h>
#include <vorn_hal/vorn_hal_spi.h>
#include <vorn_hal/vorn_hal_serial_control.h>

#include "../devices/bq25798/bq25798_model.h"
#include "../devices/pins.h"
#include "../devices/ssd1320/ssd1320_model.h"
#include "sim_board.h"
#include "sim_front_display.h"
#include "sim_gpio.h"
#include "sim_heap.h"
#include "sim_i2c.h"
#include "sim_interrupt.h"
#include "sim_serial.h"
#include "sim_spi.h"
#include "sim_ucpd.h"

namespace sim {

// Puts the board's shared state back for a new run. gpio_reset() and front_display_reset() also
// forget that they listen to pins, so the next pin set-up registers its listeners with the pins
// model again.
void board_reset() {
    heap_region_reset();
    interrupt_reset();
    board_pins().reset();
    gpio_reset();
    i2c_reset();
    board_charger_reset();
    ucpd_reset();
    serial_reset();
    spi_reset();
    board_oled_reset();
    front_display_reset();
}

} // namespace sim

extern "C" {

// Runs before vorn_hal_init(). The log line follows the MPU step directly, so moving either
// changes the order of the output.
void vorn_hal_init_early(void) {
    vorn_hal_mpu_init();
    VORN_LOG_I("VornHalOs", "Init OK");
    vorn_hal_rtc_init_early();
    vorn_hal_i2c_init_early();
    vorn_hal_spi_init_early();
    vorn_hal_dma_init();
    vorn_hal_nvm_init_early();
    vorn_hal_version_init();
}

void vorn_hal_deinit_early(void) {}

void vorn_hal_init(void) {
    vorn_hal_clock_init();
    vorn_hal_serial_control_init();
    vorn_hal_nvm_init();
    vorn_hal_sdmmc_init(false);
    vorn_hal_random_init();
    vorn_hal_rtc_init();
    vorn_hal_interrupt_init();
    // The hook is optional and comes last, so it finds each set-up step above already done.
    if (sim::board_config().on_system_start)
        sim::board_config().on_system_start();
}

} // extern "C"
