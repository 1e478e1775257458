#pragma once
// General-purpose DMA controller (GPDMA1): the channel registers used for peripheral
// transfers (one block, no linked list).

#include "stm32u5_reg.h"

struct GPDMA_Channel_TypeDef {
    stm32u5_reg_t CLBAR;     // 0x00 linked-list base address
    uint32_t RESERVED0[2];   // 0x04
    stm32u5_reg_t CFCR;      // 0x0C flag clear
    stm32u5_reg_t CSR;       // 0x10 status
    stm32u5_reg_t CCR;       // 0x14 control
    uint32_t RESERVED1[10];  // 0x18
    stm32u5_reg_t CTR1;      // 0x40 transfer 1
    stm32u5_reg_t CTR2;      // 0x44 transfer 2
    stm32u5_reg_t CBR1;      // 0x48 block 1
    stm32u5_reg_t CSAR;      // 0x4C source address
    stm32u5_reg_t CDAR;      // 0x50 destination address
    uint32_t RESERVED2[10];  // 0x54
    stm32u5_reg_t CLLR;      // 0x7C linked-list address
};
STM32U5_REG_OFFSET(GPDMA_Channel_TypeDef, CCR, 0x14);
STM32U5_REG_OFFSET(GPDMA_Channel_TypeDef, CTR1, 0x40);
STM32U5_REG_OFFSET(GPDMA_Channel_TypeDef, CDAR, 0x50);
STM32U5_REG_OFFSET(GPDMA_Channel_TypeDef, CLLR, 0x7C);
static_assert(sizeof(GPDMA_Channel_TypeDef) == 0x80);

#define GPDMA1_BASE_NS 0x40020000u
#define GPDMA_CHANNEL_OFFSET(n) (0x50u + 0x80u * (n))

// CCR
#define GPDMA_CCR_EN (1u << 0)
#define GPDMA_CCR_RESET (1u << 1)
#define GPDMA_CCR_SUSP (1u << 2)
#define GPDMA_CCR_TCIE (1u << 8)
#define GPDMA_CCR_DTEIE (1u << 10)

// CSR and CFCR
#define GPDMA_CSR_IDLEF (1u << 0)
#define GPDMA_CSR_TCF (1u << 8)
#define GPDMA_CSR_HTF (1u << 9)
#define GPDMA_CSR_DTEF (1u << 10)
#define GPDMA_CSR_ULEF (1u << 11)
#define GPDMA_CSR_USEF (1u << 12)
#define GPDMA_CSR_SUSPF (1u << 13)
#define GPDMA_CSR_TOF (1u << 14)
#define GPDMA_CFCR_ALL 0x7F00u

// CTR1
#define GPDMA_CTR1_SINC (1u << 3)
#define GPDMA_CTR1_DINC (1u << 19)

// CTR2
#define GPDMA_CTR2_REQSEL_Pos 0u
#define GPDMA_CTR2_DREQ (1u << 10)  // the request comes from the destination peripheral

// CBR1
#define GPDMA_CBR1_BNDT (0xFFFFu << 0)

inline GPDMA_Channel_TypeDef* stm32u5_gpdma1_channel(uint32_t channel) {
    return stm32u5_block<GPDMA_Channel_TypeDef>(GPDMA1_BASE_NS + GPDMA_CHANNEL_OFFSET(channel));
}
