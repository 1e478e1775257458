#pragma once
// The LED driver chain and the scan of the front panel, over the board's hardware.

#include <stdbool.h>
#include <stdint.h>

#include "led_driver.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*FrontDisplayUpdateCallback)(void* context);

typedef struct {
    uint8_t spi_buf[LED_DRIVER_FRAME_BYTES];
    uint16_t gamma_lut[256];
    uint16_t index_lut[LED_DRIVER_CHAIN_POSITIONS];
    uint32_t dma_channel;
    volatile uint32_t refresh_count;  // completed transfers, up to 11
    volatile uint32_t vsync_count;    // sync commands sent, up to 10
    volatile bool transfer_pending;   // a synchronised transfer is armed or running
    FrontDisplayUpdateCallback load_done_callback;
    void* callback_context;
} FrontDisplayDriver;

typedef struct {
    uint32_t dma_channel;
    uint8_t scan_order_table[LED_DRIVER_SCAN_LINES];
} FrontDisplayScan;

void front_display_driver_init(uint8_t initial_brightness);
void front_display_driver_deinit(void);
void front_display_driver_start(void);
/** Encodes `frame` and sends it with the next scan pass. */
void front_display_driver_send_frame(const uint8_t* frame);
void front_display_driver_set_brightness(uint8_t brightness);
void front_display_driver_set_update_callback(FrontDisplayUpdateCallback callback, void* context);
const FrontDisplayDriver* front_display_driver_get(void);

void front_display_scan_init(void);
void front_display_scan_deinit(void);
void front_display_scan_start(void);
void front_display_scan_output_enable(bool enable);

#ifdef __cplusplus
}
#endif
