#pragma once
// General-purpose DMA channels: channels 0 to 11 are handed out to drivers, the others are
// kept by the board.

#include <stdbool.h>
#include <stdint.h>

#include "vorn_hal_interrupt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_HAL_GPDMA_CHANNELS 16
#define VORN_HAL_GPDMA_ALLOCATABLE 12

/** Takes the highest-numbered free channel of 0..11; false when all are taken. */
bool vorn_hal_dma_allocate_gpdma_channel(uint32_t* channel);
void vorn_hal_dma_free_gpdma_channel(uint32_t channel);
/** The channel's interrupt; the channel must be allocated. */
VornHalInterruptId vorn_hal_dma_get_gpdma_interrupt_id(uint32_t channel);

#ifdef __cplusplus
}
#endif
