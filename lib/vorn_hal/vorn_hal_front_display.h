#pragma once
// The front panel's hardware: OCTOSPI1 in two-line mode (serial data and latch-enable of
// the LED driver chain) fed by a GPDMA channel, the scan timer (TIM5) with its frame-sync
// compare, the grey-scale clock timer (TIM8), the row-select shift register on SPI2 fed
// by a circular GPDMA list, and the panel's power pin.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*VornHalFrontDisplayCallback)(void* context);

/** OCTOSPI1: indirect write, data on two lines, no instruction, address or dummy phase,
 *  clock / 8; transfers of `dma_channel` end with that channel's interrupt. */
void vorn_hal_front_display_octospi_init(uint32_t dma_channel);
void vorn_hal_front_display_octospi_deinit(void);
/** Sends `size` bytes and waits until they are out. */
void vorn_hal_front_display_octospi_tx(const uint8_t* data, size_t size);
/** Programs the DMA for `size` bytes of `data` without starting it. */
void vorn_hal_front_display_octospi_dma_prepare(const uint8_t* data, size_t size);
/** Starts the prepared transfer (interrupt context allowed). */
void vorn_hal_front_display_octospi_dma_start(void);

/** Scan timer, grey-scale clock and row-select shift register: `scan_table` (one byte per
 *  scan line) is sent in a circle by `dma_channel`, whose interrupt marks the end of each
 *  pass while armed; `line_sync` runs at the frame-sync compare of a scan line while armed. */
void vorn_hal_front_display_scan_init(uint32_t dma_channel, const uint8_t* scan_table, size_t lines,
                                      VornHalFrontDisplayCallback line_sync, void* context);
void vorn_hal_front_display_scan_deinit(void);
void vorn_hal_front_display_scan_start(void);
/** One-shot interrupts (interrupt context allowed). */
void vorn_hal_front_display_scan_arm_pass_end(bool armed);
void vorn_hal_front_display_scan_arm_line_sync(bool armed);

/** Panel power: one open-drain line with pull-up that switches the supply and reports it;
 *  the callback runs (interrupt context) on both edges. */
void vorn_hal_display_power_pin_init(void);
bool vorn_hal_display_power_pin_read(void);
void vorn_hal_display_power_pin_attach_callback(VornHalFrontDisplayCallback callback,
                                                void* context);
void vorn_hal_display_power_pin_interrupt_enable(void);
void vorn_hal_display_power_pin_interrupt_disable(void);
/** Releases the line (supply on). */
void vorn_hal_display_power_enable(void);
/** Drives the line low (supply off). */
void vorn_hal_display_power_disable(void);

#ifdef __cplusplus
}
#endif
