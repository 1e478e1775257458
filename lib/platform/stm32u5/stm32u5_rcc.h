/*
 * Maps the clock controller's registers onto a struct and names the bits and field values that
 * drivers write through stm32u5_rcc(). Clock setup starts an oscillator in CR, waits for its ready
 * bit, programs PLL1CFGR and PLL1DIVR, turns the PLL on, and then switches CFGR1 to it. The ENR
 * registers gate each peripheral's bus clock, the CCIPR registers choose kernel clocks, and BDCR
 * holds the low-speed oscillator and RTC selection. These registers are shared by many drivers, so
 * updates should keep the bits they do not own.
 */
#pragma once
// Reset and clock control (RCC), non-secure view.

#include "stm32u5_reg.h"

// Field order and the RESERVED gaps fix each register's offset, so nothing may be inserted or
// dropped. For example, RESERVED7 starts at 0xAC and spans 13 words (0x34 bytes), which puts
// CCIPR1 at 0xE0.
struct RCC_TypeDef {
    stm32u5_reg_t CR;         // 0x00 clock control
    uint32_t RESERVED0;       // 0x04
    stm32u5_reg_t ICSCR1;     // 0x08
    stm32u5_reg_t ICSCR2;     // 0x0C
    stm32u5_reg_t ICSCR3;     // 0x10
    stm32u5_reg_t CRRCR;      // 0x14
    uint32_t RESERVED1;       // 0x18
    stm32u5_reg_t CFGR1;      // 0x1C clock configuration 1
    stm32u5_reg_t CFGR2;      // 0x20
    stm32u5_reg_t CFGR3;      // 0x24
    stm32u5_reg_t PLL1CFGR;   // 0x28
    stm32u5_reg_t PLL2CFGR;   // 0x2C
    stm32u5_reg_t PLL3CFGR;   // 0x30
    stm32u5_reg_t PLL1DIVR;   // 0x34
    stm32u5_reg_t PLL1FRACR;  // 0x38
    stm32u5_reg_t PLL2DIVR;   // 0x3C
    stm32u5_reg_t PLL2FRACR;  // 0x40
    stm32u5_reg_t PLL3DIVR;   // 0x44
    stm32u5_reg_t PLL3FRACR;  // 0x48
    uint32_t RESERVED2;       // 0x4C
    stm32u5_reg_t CIER;       // 0x50
    stm32u5_reg_t CIFR;       // 0x54
    stm32u5_reg_t CICR;       // 0x58
    uint32_t RESERVED3;       // 0x5C
    stm32u5_reg_t AHB1RSTR;   // 0x60
    stm32u5_reg_t AHB2RSTR1;  // 0x64
    stm32u5_reg_t AHB2RSTR2;  // 0x68
    stm32u5_reg_t AHB3RSTR;   // 0x6C
    uint32_t RESERVED4;       // 0x70
    stm32u5_reg_t APB1RSTR1;  // 0x74
    stm32u5_reg_t APB1RSTR2;  // 0x78
    stm32u5_reg_t APB2RSTR;   // 0x7C
    stm32u5_reg_t APB3RSTR;   // 0x80
    uint32_t RESERVED5;       // 0x84
    stm32u5_reg_t AHB1ENR;    // 0x88
    stm32u5_reg_t AHB2ENR1;   // 0x8C
    stm32u5_reg_t AHB2ENR2;   // 0x90
    stm32u5_reg_t AHB3ENR;    // 0x94
    uint32_t RESERVED6;       // 0x98
    stm32u5_reg_t APB1ENR1;   // 0x9C
    stm32u5_reg_t APB1ENR2;   // 0xA0
    stm32u5_reg_t APB2ENR;    // 0xA4
    stm32u5_reg_t APB3ENR;    // 0xA8
    uint32_t RESERVED7[13];   // 0xAC
    stm32u5_reg_t CCIPR1;     // 0xE0 peripheral kernel clock selection
    stm32u5_reg_t CCIPR2;     // 0xE4
    stm32u5_reg_t CCIPR3;     // 0xE8
    uint32_t RESERVED8;       // 0xEC
    stm32u5_reg_t BDCR;       // 0xF0 backup domain control
    stm32u5_reg_t CSR;        // 0xF4 control and status
};
// Most of these checks sit just after a reserved gap, where a wrong array length would shift the
// registers that follow; a mismatch stops the build.
STM32U5_REG_OFFSET(RCC_TypeDef, CFGR1, 0x1C);
STM32U5_REG_OFFSET(RCC_TypeDef, PLL1DIVR, 0x34);
STM32U5_REG_OFFSET(RCC_TypeDef, AHB1RSTR, 0x60);
STM32U5_REG_OFFSET(RCC_TypeDef, APB1RSTR1, 0x74);
STM32U5_REG_OFFSET(RCC_TypeDef, AHB1ENR, 0x88);
STM32U5_REG_OFFSET(RCC_TypeDef, APB1ENR1, 0x9C);
STM32U5_REG_OFFSET(RCC_TypeDef, APB3ENR, 0xA8);
STM32U5_REG_OFFSET(RCC_TypeDef, CCIPR1, 0xE0);
STM32U5_REG_OFFSET(RCC_TypeDef, BDCR, 0xF0);

#define RCC_BASE_NS 0x46020C00u

// CR
#define RCC_CR_MSISON (1u << 0)
// A ready bit is set by hardware some time after its ON bit, so poll it before using that clock as
// a source.
#define RCC_CR_MSISRDY (1u << 2)
#define RCC_CR_HSION (1u << 8)
#define RCC_CR_HSIRDY (1u << 10)
#define RCC_CR_HSI48ON (1u << 12)
#define RCC_CR_HSI48RDY (1u << 13)
#define RCC_CR_HSEON (1u << 16)
#define RCC_CR_HSERDY (1u << 17)
#define RCC_CR_HSEBYP (1u << 18)
#define RCC_CR_CSSON (1u << 19)
#define RCC_CR_PLL1ON (1u << 24)
#define RCC_CR_PLL1RDY (1u << 25)
#define RCC_CR_PLL2ON (1u << 26)
#define RCC_CR_PLL3ON (1u << 28)

// ICSCR1: MSIS range (4 MHz after reset)
#define RCC_ICSCR1_MSIRGSEL (1u << 23)
// This range takes effect only while MSIRGSEL is set; otherwise the range comes from CSR.
#define RCC_ICSCR1_MSISRANGE_Pos 28u
#define RCC_ICSCR1_MSISRANGE (0xFu << RCC_ICSCR1_MSISRANGE_Pos)
#define RCC_MSIS_RANGE_4MHZ 4u

// CFGR1: system clock switch
#define RCC_CFGR1_SW_Pos 0u
#define RCC_CFGR1_SW (3u << RCC_CFGR1_SW_Pos)
// SW requests a source and SWS reports the one in use, with the same encoding. After writing
// RCC_SYSCLK_PLL1R (3) to SW, the switch is complete when the SWS bits read 3 << 2 = 0xC.
#define RCC_CFGR1_SWS_Pos 2u
#define RCC_CFGR1_SWS (3u << RCC_CFGR1_SWS_Pos)
#define RCC_SYSCLK_MSIS 0u
#define RCC_SYSCLK_HSI16 1u
#define RCC_SYSCLK_HSE 2u
#define RCC_SYSCLK_PLL1R 3u

// CFGR2/CFGR3: bus prescalers (0: not divided)
#define RCC_CFGR2_HPRE (0xFu << 0)
#define RCC_CFGR2_PPRE1 (7u << 4)
#define RCC_CFGR2_PPRE2 (7u << 8)
#define RCC_CFGR3_PPRE3 (7u << 4)

// PLL1CFGR
#define RCC_PLL1CFGR_PLL1SRC_Pos 0u
// PLL1 source, input range and dividers must be changed while PLL1 is off.
#define RCC_PLL1CFGR_PLL1SRC (3u << RCC_PLL1CFGR_PLL1SRC_Pos)
#define RCC_PLLSRC_HSE 3u
#define RCC_PLL1CFGR_PLL1RGE_Pos 2u
#define RCC_PLL1CFGR_PLL1RGE (3u << RCC_PLL1CFGR_PLL1RGE_Pos)
#define RCC_PLLRGE_8_16MHZ 3u
#define RCC_PLL1CFGR_PLL1FRACEN (1u << 4)
#define RCC_PLL1CFGR_PLL1M_Pos 8u
#define RCC_PLL1CFGR_PLL1M (0xFu << RCC_PLL1CFGR_PLL1M_Pos)
#define RCC_PLL1CFGR_PLL1MBOOST_Pos 12u
#define RCC_PLL1CFGR_PLL1MBOOST (0xFu << RCC_PLL1CFGR_PLL1MBOOST_Pos)
// P, Q and R outputs are gated separately: the system clock needs REN, and SAI1 fed from PLL1P
// needs PEN.
#define RCC_PLL1CFGR_PLL1PEN (1u << 16)
#define RCC_PLL1CFGR_PLL1QEN (1u << 17)
#define RCC_PLL1CFGR_PLL1REN (1u << 18)

// PLL1DIVR: each field holds the factor minus one
#define RCC_PLL1DIVR_PLL1N_Pos 0u
// A multiplier of 10 is stored as 9 and a divider of 1 as 0, so N = 10 with P = Q = R = 1 gives a
// register value of 9.
#define RCC_PLL1DIVR_PLL1P_Pos 9u
#define RCC_PLL1DIVR_PLL1Q_Pos 16u
#define RCC_PLL1DIVR_PLL1R_Pos 24u

// CIFR/CICR
#define RCC_CIFR_HSECSSF (1u << 10)
// Same bit position as the flag, but the flag is read in CIFR and cleared by writing 1 to CICR.
#define RCC_CICR_HSECSSC (1u << 10)

// AHB1ENR
#define RCC_AHB1ENR_GPDMA1EN (1u << 0)
// Flash and SRAM clocks share these registers with peripherals, so set bits with |=; assigning a
// single mask would clear the others.
#define RCC_AHB1ENR_FLASHEN (1u << 8)
#define RCC_AHB1ENR_CRCEN (1u << 12)
#define RCC_AHB1ENR_DMA2DEN (1u << 18)
#define RCC_AHB1ENR_BKPSRAMEN (1u << 28)
#define RCC_AHB1ENR_SRAM1EN (1u << 31)
// AHB2ENR1
#define RCC_AHB2ENR1_GPIOAEN (1u << 0)
#define RCC_AHB2ENR1_OTGEN (1u << 14)
#define RCC_AHB2ENR1_OTGHSPHYEN (1u << 15)
#define RCC_AHB2ENR1_RNGEN (1u << 18)
#define RCC_AHB2ENR1_SDMMC1EN (1u << 27)
#define RCC_AHB2ENR1_SRAM2EN (1u << 30)
#define RCC_AHB2ENR1_SRAM3EN (1u << 31)
// AHB2ENR2
#define RCC_AHB2ENR2_OCTOSPI1EN (1u << 4)
#define RCC_AHB2ENR2_SRAM5EN (1u << 31)
// AHB3ENR
#define RCC_AHB3ENR_LPGPIO1EN (1u << 0)
#define RCC_AHB3ENR_PWREN (1u << 2)
#define RCC_AHB3ENR_LPDMA1EN (1u << 9)
// APB1ENR1
#define RCC_APB1ENR1_TIM2EN (1u << 0)
#define RCC_APB1ENR1_USART2EN (1u << 17)
#define RCC_APB1ENR1_USART3EN (1u << 18)
#define RCC_APB1ENR1_UART4EN (1u << 19)
#define RCC_APB1ENR1_UART5EN (1u << 20)
#define RCC_APB1ENR1_I2C1EN (1u << 21)
#define RCC_APB1ENR1_I2C2EN (1u << 22)
#define RCC_APB1ENR1_USART6EN (1u << 25)
// APB1ENR2
#define RCC_APB1ENR2_UCPD1EN (1u << 23)
// APB2ENR
#define RCC_APB2ENR_SPI1EN (1u << 12)
#define RCC_APB2ENR_USART1EN (1u << 14)
#define RCC_APB2ENR_SAI1EN (1u << 21)
// APB3ENR
#define RCC_APB3ENR_SYSCFGEN (1u << 1)
#define RCC_APB3ENR_LPUART1EN (1u << 6)
#define RCC_APB3ENR_RTCAPBEN (1u << 21)

// CCIPR2: kernel clocks of SAI1 and RNG
#define RCC_CCIPR2_SAI1SEL_Pos 5u
// Clear the whole field before inserting a value: PLL1P is 2 << 5 = 0x40, and leftover bits would
// select another clock.
#define RCC_CCIPR2_SAI1SEL (7u << RCC_CCIPR2_SAI1SEL_Pos)
#define RCC_SAI1SEL_PLL1P 2u
#define RCC_CCIPR2_RNGSEL_Pos 12u
#define RCC_CCIPR2_RNGSEL (3u << RCC_CCIPR2_RNGSEL_Pos)
// Zero means selection is done by clearing the field; HSI48 must also be running.
#define RCC_RNGSEL_HSI48 0u

// BDCR
#define RCC_BDCR_LSEON (1u << 0)
#define RCC_BDCR_LSERDY (1u << 1)
#define RCC_BDCR_LSEBYP (1u << 2)
#define RCC_BDCR_LSECSSON (1u << 5)
#define RCC_BDCR_LSECSSD (1u << 6)
#define RCC_BDCR_LSESYSEN (1u << 7)
#define RCC_BDCR_RTCSEL_Pos 8u
// BDCR is write-protected after reset until PWR_DBPR_DBP is set, and once an RTC source is chosen,
// changing it generally takes a backup domain reset through BDRST.
#define RCC_BDCR_RTCSEL (3u << RCC_BDCR_RTCSEL_Pos)
#define RCC_RTCSEL_LSE 1u
#define RCC_BDCR_RTCEN (1u << 15)
#define RCC_BDCR_BDRST (1u << 16)

inline RCC_TypeDef* stm32u5_rcc() {
    return stm32u5_block<RCC_TypeDef>(RCC_BASE_NS);
}
