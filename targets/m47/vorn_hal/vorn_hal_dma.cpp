// DMA controllers' clocks for the early set-up.

#include <stm32u5_rcc.h>

#include "m47_board.h"

namespace m47 {

void dma_init_early() {
    RCC_TypeDef* rcc = stm32u5_rcc();
    rcc->AHB1ENR |= RCC_AHB1ENR_GPDMA1EN;
    rcc->AHB3ENR |= RCC_AHB3ENR_LPDMA1EN;
    (void)static_cast<uint32_t>(rcc->AHB1ENR);
}

void dma_deinit_early() {
    RCC_TypeDef* rcc = stm32u5_rcc();
    rcc->AHB1ENR &= ~RCC_AHB1ENR_GPDMA1EN;
    rcc->AHB3ENR &= ~RCC_AHB3ENR_LPDMA1EN;
}

} // namespace m47
