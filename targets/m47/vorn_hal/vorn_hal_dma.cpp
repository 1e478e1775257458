// DMA controllers: their clocks for the early set-up, and the channel reset the channel
// bookkeeping asks of the board.

#include <stm32u5_gpdma.h>
#include <stm32u5_rcc.h>
#include <vorn/core/check.h>

#include "m47_board.h"

namespace {

constexpr uint32_t kSuspendPolls = 100000;
constexpr uint32_t kChannels = 16;

} // namespace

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

extern "C" {

// A running channel is suspended first: the reset of an active channel is not allowed.
void vorn_hal_dma_board_reset_channel(uint32_t channel) {
    vorn_check(channel < kChannels);
    GPDMA_Channel_TypeDef* ch = stm32u5_gpdma1_channel(channel);
    if (ch->CCR & GPDMA_CCR_EN) {
        ch->CCR |= GPDMA_CCR_SUSP;
        uint32_t polls = 0;
        while (!(ch->CSR & (GPDMA_CSR_SUSPF | GPDMA_CSR_IDLEF))) vorn_check(++polls < kSuspendPolls);
    }
    ch->CCR = GPDMA_CCR_RESET;
    ch->CFCR = GPDMA_CFCR_ALL;
    ch->CTR1 = 0;
    ch->CTR2 = 0;
    ch->CBR1 = 0;
    ch->CSAR = 0;
    ch->CDAR = 0;
    ch->CLLR = 0;
}

} // extern "C"
