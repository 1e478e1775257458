#pragma once
// SD/SDIO/MMC card host interface (SDMMC) with its internal DMA (IDMA).

#include "stm32u5_reg.h"

struct SDMMC_TypeDef {
    stm32u5_reg_t POWER;       // 0x00 power control
    stm32u5_reg_t CLKCR;       // 0x04 clock control
    stm32u5_reg_t ARGR;        // 0x08 argument
    stm32u5_reg_t CMDR;        // 0x0C command
    stm32u5_reg_t RESPCMDR;    // 0x10 command response
    stm32u5_reg_t RESP1;       // 0x14 response 1..4
    stm32u5_reg_t RESP2;       // 0x18
    stm32u5_reg_t RESP3;       // 0x1C
    stm32u5_reg_t RESP4;       // 0x20
    stm32u5_reg_t DTIMER;      // 0x24 data timer
    stm32u5_reg_t DLENR;       // 0x28 data length
    stm32u5_reg_t DCTRL;       // 0x2C data control
    stm32u5_reg_t DCNTR;       // 0x30 data counter
    stm32u5_reg_t STAR;        // 0x34 status
    stm32u5_reg_t ICR;         // 0x38 interrupt clear
    stm32u5_reg_t MASKR;       // 0x3C mask
    stm32u5_reg_t ACKTIMER;    // 0x40 acknowledgement timer
    uint32_t RESERVED0[3];     // 0x44
    stm32u5_reg_t IDMACTRLR;   // 0x50 DMA control
    stm32u5_reg_t IDMABSIZER;  // 0x54 DMA buffer size
    stm32u5_reg_t IDMABASER;   // 0x58 DMA buffer base address
    uint32_t RESERVED1[9];     // 0x5C
    stm32u5_reg_t FIFO[16];    // 0x80 data FIFO
};
STM32U5_REG_OFFSET(SDMMC_TypeDef, DTIMER, 0x24);
STM32U5_REG_OFFSET(SDMMC_TypeDef, STAR, 0x34);
STM32U5_REG_OFFSET(SDMMC_TypeDef, IDMACTRLR, 0x50);
STM32U5_REG_OFFSET(SDMMC_TypeDef, IDMABASER, 0x58);
STM32U5_REG_OFFSET(SDMMC_TypeDef, FIFO, 0x80);

#define SDMMC1_BASE_NS 0x420C8000u

// POWER
#define SDMMC_POWER_PWRCTRL (3u << 0)
#define SDMMC_POWER_ON 3u

// CLKCR
#define SDMMC_CLKCR_CLKDIV (0x3FFu << 0)
#define SDMMC_CLKCR_PWRSAV (1u << 12)
#define SDMMC_CLKCR_WIDBUS_Pos 14u
#define SDMMC_CLKCR_WIDBUS (3u << SDMMC_CLKCR_WIDBUS_Pos)
#define SDMMC_CLKCR_WIDBUS_4 (1u << SDMMC_CLKCR_WIDBUS_Pos)
#define SDMMC_CLKCR_HWFC_EN (1u << 17)
#define SDMMC_CLKCR_DDR (1u << 18)
#define SDMMC_CLKCR_BUSSPEED (1u << 19)

// CMDR
#define SDMMC_CMDR_CMDINDEX (0x3Fu << 0)
#define SDMMC_CMDR_CMDTRANS (1u << 6)
#define SDMMC_CMDR_CMDSTOP (1u << 7)
#define SDMMC_CMDR_WAITRESP_Pos 8u
#define SDMMC_CMDR_WAITRESP (3u << SDMMC_CMDR_WAITRESP_Pos)
#define SDMMC_CMDR_CPSMEN (1u << 12)

/** Response kinds of WAITRESP. */
#define SDMMC_RESPONSE_NONE 0u
#define SDMMC_RESPONSE_SHORT 1u
#define SDMMC_RESPONSE_SHORT_NOCRC 2u
#define SDMMC_RESPONSE_LONG 3u

// DCTRL
#define SDMMC_DCTRL_DTEN (1u << 0)
#define SDMMC_DCTRL_DTDIR (1u << 1)  // card to host
#define SDMMC_DCTRL_DBLOCKSIZE_Pos 4u
#define SDMMC_DCTRL_DBLOCKSIZE (0xFu << SDMMC_DCTRL_DBLOCKSIZE_Pos)
#define SDMMC_DCTRL_FIFORST (1u << 13)

// STAR, ICR and MASKR share the bit positions.
#define SDMMC_STAR_CCRCFAIL (1u << 0)
#define SDMMC_STAR_DCRCFAIL (1u << 1)
#define SDMMC_STAR_CTIMEOUT (1u << 2)
#define SDMMC_STAR_DTIMEOUT (1u << 3)
#define SDMMC_STAR_TXUNDERR (1u << 4)
#define SDMMC_STAR_RXOVERR (1u << 5)
#define SDMMC_STAR_CMDREND (1u << 6)
#define SDMMC_STAR_CMDSENT (1u << 7)
#define SDMMC_STAR_DATAEND (1u << 8)
#define SDMMC_STAR_DHOLD (1u << 9)
#define SDMMC_STAR_DBCKEND (1u << 10)
#define SDMMC_STAR_DABORT (1u << 11)
#define SDMMC_STAR_DPSMACT (1u << 12)
#define SDMMC_STAR_CPSMACT (1u << 13)
#define SDMMC_STAR_RXFIFOE (1u << 19)
#define SDMMC_STAR_BUSYD0 (1u << 20)
#define SDMMC_STAR_BUSYD0END (1u << 21)
#define SDMMC_STAR_IDMATE (1u << 27)
#define SDMMC_STAR_IDMABTC (1u << 28)
#define SDMMC_ICR_ALL 0x1FE00FFFu

// IDMACTRLR
#define SDMMC_IDMACTRLR_IDMAEN (1u << 0)

inline SDMMC_TypeDef* stm32u5_sdmmc1() {
    return stm32u5_block<SDMMC_TypeDef>(SDMMC1_BASE_NS);
}
