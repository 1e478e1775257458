#pragma once
// General-purpose DMA controller (GPDMA1): the channel registers used for peripheral
// transfers, one block or a linked list of nodes.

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
STM32U5_REG_OFFSET(GPDMA_Channel_TypeDef, CSR, 0x10);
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
#define GPDMA_CCR_ULEIE (1u << 11)
#define GPDMA_CCR_USEIE (1u << 12)
#define GPDMA_CCR_TOIE (1u << 14)
#define GPDMA_CCR_PRIO_HIGH (3u << 22)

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
#define GPDMA_CTR2_REQSEL (0x7Fu << 0)
#define GPDMA_CTR2_DREQ (1u << 10)  // the request comes from the destination peripheral

// CBR1
#define GPDMA_CBR1_BNDT (0xFFFFu << 0)

// CLBAR: the 64 KiB region the nodes of a list lie in
#define GPDMA_CLBAR_LBA (0xFFFFu << 16)

// CLLR: offset of the next node in that region, and which registers it reloads (a node
// holds the flagged registers in the order CTR1, CTR2, CBR1, CSAR, CDAR, CLLR)
#define GPDMA_CLLR_LA (0xFFFCu << 0)
#define GPDMA_CLLR_ULL (1u << 16)
#define GPDMA_CLLR_UDA (1u << 27)
#define GPDMA_CLLR_USA (1u << 28)
#define GPDMA_CLLR_UB1 (1u << 29)
#define GPDMA_CLLR_UT2 (1u << 30)
#define GPDMA_CLLR_UT1 (1u << 31)

inline GPDMA_Channel_TypeDef* stm32u5_gpdma1_channel(uint32_t channel) {
    return stm32u5_block<GPDMA_Channel_TypeDef>(GPDMA1_BASE_NS + GPDMA_CHANNEL_OFFSET(channel));
}
