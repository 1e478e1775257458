#pragma once
// Serial audio interface (SAI1), block A.

#include "stm32u5_reg.h"

struct SAI_Block_TypeDef {
    stm32u5_reg_t CR1;        // 0x00 configuration 1
    stm32u5_reg_t CR2;        // 0x04 configuration 2
    stm32u5_reg_t FRCR;       // 0x08 frame configuration
    stm32u5_reg_t SLOTR;      // 0x0C slot
    stm32u5_reg_t IMR;        // 0x10
    stm32u5_reg_t SR;         // 0x14
    stm32u5_reg_t CLRFR;      // 0x18
    stm32u5_reg_t DR;         // 0x1C data
};

struct SAI_TypeDef {
    stm32u5_reg_t GCR;        // 0x00 global configuration
    SAI_Block_TypeDef A;      // 0x04
    SAI_Block_TypeDef B;      // 0x24
    stm32u5_reg_t PDMCR;      // 0x44
    stm32u5_reg_t PDMDLY;     // 0x48
};
STM32U5_REG_OFFSET(SAI_TypeDef, A, 0x04);
STM32U5_REG_OFFSET(SAI_TypeDef, B, 0x24);
STM32U5_REG_OFFSET(SAI_TypeDef, PDMCR, 0x44);

#define SAI1_BASE_NS 0x40015400u

// CR1
#define SAI_CR1_MODE_MASTER_TX (0u << 0)
#define SAI_CR1_PRTCFG_FREE (0u << 2)
#define SAI_CR1_DS_Pos 5u
#define SAI_CR1_DS_16BIT (4u << SAI_CR1_DS_Pos)
#define SAI_CR1_CKSTR (1u << 9)
#define SAI_CR1_SAIEN (1u << 16)
#define SAI_CR1_DMAEN (1u << 17)
#define SAI_CR1_MCKDIV_Pos 20u
#define SAI_CR1_MCKDIV (0x3Fu << SAI_CR1_MCKDIV_Pos)
#define SAI_CR1_MCKEN (1u << 27)
// CR2
#define SAI_CR2_FTH_HALF 2u
#define SAI_CR2_FFLUSH (1u << 3)
// FRCR: lengths are stored minus one
#define SAI_FRCR_FRL_Pos 0u
#define SAI_FRCR_FSALL_Pos 8u
#define SAI_FRCR_FSDEF (1u << 16)
#define SAI_FRCR_FSOFF (1u << 18)
// SLOTR
#define SAI_SLOTR_SLOTSZ_DATA (0u << 6)
#define SAI_SLOTR_NBSLOT_Pos 8u
#define SAI_SLOTR_SLOTEN_Pos 16u

inline SAI_TypeDef* stm32u5_sai1() {
    return stm32u5_block<SAI_TypeDef>(SAI1_BASE_NS);
}
