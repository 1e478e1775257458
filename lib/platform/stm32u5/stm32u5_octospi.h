#pragma once
// OCTOSPI1 (AHB2) in indirect mode: control, device configuration, data length and the
// communication configuration of the phases.

#include "stm32u5_reg.h"

struct OCTOSPI_TypeDef {
    stm32u5_reg_t CR;        // 0x000 control
    uint32_t RESERVED0;      // 0x004
    stm32u5_reg_t DCR1;      // 0x008 device configuration 1
    stm32u5_reg_t DCR2;      // 0x00C device configuration 2 (prescaler)
    stm32u5_reg_t DCR3;      // 0x010
    stm32u5_reg_t DCR4;      // 0x014
    uint32_t RESERVED1[2];   // 0x018
    stm32u5_reg_t SR;        // 0x020 status
    stm32u5_reg_t FCR;       // 0x024 flag clear
    uint32_t RESERVED2[6];   // 0x028
    stm32u5_reg_t DLR;       // 0x040 data length - 1
    uint32_t RESERVED3;      // 0x044
    stm32u5_reg_t AR;        // 0x048 address
    uint32_t RESERVED4;      // 0x04C
    stm32u5_reg_t DR;        // 0x050 data
    uint32_t RESERVED5[43];  // 0x054
    stm32u5_reg_t CCR;       // 0x100 communication configuration
    uint32_t RESERVED6;      // 0x104
    stm32u5_reg_t TCR;       // 0x108 timing configuration
    uint32_t RESERVED7;      // 0x10C
    stm32u5_reg_t IR;        // 0x110 instruction
};
STM32U5_REG_OFFSET(OCTOSPI_TypeDef, SR, 0x020);
STM32U5_REG_OFFSET(OCTOSPI_TypeDef, DLR, 0x040);
STM32U5_REG_OFFSET(OCTOSPI_TypeDef, DR, 0x050);
STM32U5_REG_OFFSET(OCTOSPI_TypeDef, CCR, 0x100);
STM32U5_REG_OFFSET(OCTOSPI_TypeDef, IR, 0x110);

#define OCTOSPI1_BASE_NS 0x420D1400u
#define OCTOSPI1_DR_ADDRESS (OCTOSPI1_BASE_NS + 0x050u)

// CR
#define OCTOSPI_CR_EN (1u << 0)
#define OCTOSPI_CR_ABORT (1u << 1)
#define OCTOSPI_CR_DMAEN (1u << 2)
#define OCTOSPI_CR_FTHRES_Pos 8u
#define OCTOSPI_CR_FTHRES (0x1Fu << 8)
#define OCTOSPI_CR_FMODE_Pos 28u
#define OCTOSPI_CR_FMODE (3u << 28)  // 0: indirect write

// DCR1
#define OCTOSPI_DCR1_DEVSIZE_Pos 16u
#define OCTOSPI_DCR1_DEVSIZE (0x1Fu << 16)

// DCR2
#define OCTOSPI_DCR2_PRESCALER (0xFFu << 0)

// SR and FCR
#define OCTOSPI_SR_TEF (1u << 0)
#define OCTOSPI_SR_TCF (1u << 1)
#define OCTOSPI_SR_FTF (1u << 2)
#define OCTOSPI_SR_BUSY (1u << 5)
#define OCTOSPI_FCR_CTEF (1u << 0)
#define OCTOSPI_FCR_CTCF (1u << 1)

// CCR: the mode of each phase (0 none, 1 one line, 2 two lines, 3 four, 4 eight)
#define OCTOSPI_CCR_IMODE (7u << 0)
#define OCTOSPI_CCR_ADMODE (7u << 8)
#define OCTOSPI_CCR_ABMODE (7u << 16)
#define OCTOSPI_CCR_DMODE_Pos 24u
#define OCTOSPI_CCR_DMODE (7u << 24)
#define OCTOSPI_CCR_DMODE_TWO_LINES (2u << 24)

// TCR
#define OCTOSPI_TCR_DCYC (0x1Fu << 0)

// GPDMA1 request line of OCTOSPI1
#define GPDMA1_REQUEST_OCTOSPI1 40u

inline OCTOSPI_TypeDef* stm32u5_octospi1() {
    return stm32u5_block<OCTOSPI_TypeDef>(OCTOSPI1_BASE_NS);
}
