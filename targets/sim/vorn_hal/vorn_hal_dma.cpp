// GPDMA channels of the simulated board: the channel registers have no state of their own
// here; transfers are carried out by the device models that own the channels' targets.

#include <vorn_hal/vorn_hal_dma_i.h>

extern "C" void vorn_hal_dma_board_reset_channel(uint32_t) {}
