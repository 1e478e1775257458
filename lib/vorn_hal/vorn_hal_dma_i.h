#pragma once
// What the DMA channel bookkeeping asks of each board.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Stops the channel and returns its registers to their reset values. */
void vorn_hal_dma_board_reset_channel(uint32_t channel);

/** Forgets every allocation (early board set-up). */
void vorn_hal_dma_init(void);

#ifdef __cplusplus
}
#endif
