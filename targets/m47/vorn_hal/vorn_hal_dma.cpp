// DMA controllers: their clocks for the early set-up, the channel reset the channel
// bookkeeping asks of the board, and the channel programming of the peripheral drivers.

#include <stm32u5_gpdma.h>
#include <stm32u5_rcc.h>
#include <vorn/core/check.h>
#include <vorn_hal/vorn_hal_dma_i.h>

#include "m47_board.h"
#include "m47_gpdma.h"

namespace {

constexpr uint32_t kSuspendPolls = 100000;
constexpr uint32_t kChannels = 16;
constexpr uint32_t kInterruptEnables = GPDMA_CCR_TCIE | (1u << 9) | GPDMA_CCR_DTEIE |
                                       GPDMA_CCR_ULEIE | GPDMA_CCR_USEIE | (1u << 13) |
                                       GPDMA_CCR_TOIE;

GPDMA_Channel_TypeDef* channel_regs(uint32_t channel) {
    vorn_check(channel < kChannels);
    return stm32u5_gpdma1_channel(channel);
}

// Byte-wide source and destination, source incremented, request from the destination.
void program_block(GPDMA_Channel_TypeDef* ch, uint32_t request, uint32_t source,
                   uint32_t destination, uint32_t size) {
    vorn_check(!(ch->CCR & GPDMA_CCR_EN));
    vorn_check(size > 0 && size <= GPDMA_CBR1_BNDT);
    ch->CFCR = GPDMA_CFCR_ALL;
    ch->CTR1 = GPDMA_CTR1_SINC;
    ch->CTR2 = ((request << GPDMA_CTR2_REQSEL_Pos) & GPDMA_CTR2_REQSEL) | GPDMA_CTR2_DREQ;
    ch->CBR1 = size;
    ch->CSAR = source;
    ch->CDAR = destination;
}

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

void gpdma_program_to_peripheral(uint32_t channel, uint32_t request, uint32_t source,
                                 uint32_t destination, uint32_t size) {
    GPDMA_Channel_TypeDef* ch = channel_regs(channel);
    program_block(ch, request, source, destination, size);
    ch->CLLR = 0;
    ch->CLBAR = 0;
}

void gpdma_program_circular(uint32_t channel, uint32_t request, uint32_t source,
                            uint32_t destination, uint32_t size, GpdmaNode* node,
                            uint32_t node_address) {
    vorn_check(node && (node_address & 3u) == 0);
    GPDMA_Channel_TypeDef* ch = channel_regs(channel);
    program_block(ch, request, source, destination, size);
    // At the end of each block the channel reloads the size and the source from the node,
    // which links to itself.
    uint32_t link =
        GPDMA_CLLR_UB1 | GPDMA_CLLR_USA | GPDMA_CLLR_ULL | (node_address & GPDMA_CLLR_LA);
    node->cbr1 = size;
    node->csar = source;
    node->cllr = link;
    ch->CLBAR = node_address & GPDMA_CLBAR_LBA;
    ch->CLLR = link;
}

void gpdma_enable(uint32_t channel, uint32_t interrupts) {
    GPDMA_Channel_TypeDef* ch = channel_regs(channel);
    ch->CCR = (interrupts & kInterruptEnables) | GPDMA_CCR_EN;
}

void gpdma_set_interrupts(uint32_t channel, uint32_t interrupts) {
    GPDMA_Channel_TypeDef* ch = channel_regs(channel);
    ch->CCR = (ch->CCR & ~kInterruptEnables) | (interrupts & kInterruptEnables);
}

uint32_t gpdma_acknowledge(uint32_t channel) {
    GPDMA_Channel_TypeDef* ch = channel_regs(channel);
    uint32_t flags = ch->CSR & GPDMA_CFCR_ALL;
    if (flags)
        ch->CFCR = flags;
    return flags;
}

bool gpdma_enabled(uint32_t channel) {
    return (channel_regs(channel)->CCR & GPDMA_CCR_EN) != 0;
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
