#pragma once
// System configuration (SYSCFG), instruction cache (ICACHE), microcontroller debug unit
// (DBGMCU) and the device's unique ID.

#include "stm32u5_reg.h"

struct SYSCFG_TypeDef {
    stm32u5_reg_t SECCFGR;    // 0x00
    stm32u5_reg_t CFGR1;      // 0x04
    stm32u5_reg_t FPUIMR;     // 0x08
    stm32u5_reg_t CNSLCKR;    // 0x0C
    stm32u5_reg_t CSLCKR;     // 0x10
    stm32u5_reg_t CFGR2;      // 0x14
    stm32u5_reg_t MESR;       // 0x18
    stm32u5_reg_t CCCSR;      // 0x1C
    stm32u5_reg_t CCVR;       // 0x20
    stm32u5_reg_t CCCR;       // 0x24
    uint32_t RESERVED0;       // 0x28
    stm32u5_reg_t RSSCMDR;    // 0x2C
    uint32_t RESERVED1[17];   // 0x30
    stm32u5_reg_t OTGHSPHYCR; // 0x74 USB HS PHY control
    uint32_t RESERVED2;       // 0x78
    stm32u5_reg_t OTGHSPHYTUNER2; // 0x7C
};
STM32U5_REG_OFFSET(SYSCFG_TypeDef, OTGHSPHYCR, 0x74);

#define SYSCFG_BASE_NS 0x46000400u
#define SYSCFG_OTGHSPHYCR_EN (1u << 0)
#define SYSCFG_OTGHSPHYCR_CLKSEL_Pos 2u
/** PHY reference clock 16 MHz (the external crystal). */
#define SYSCFG_OTGHSPHYCR_CLKSEL_16MHZ 3u

struct ICACHE_TypeDef {
    stm32u5_reg_t CR;         // 0x00
    stm32u5_reg_t SR;         // 0x04
};
#define ICACHE_BASE_NS 0x40030400u
#define ICACHE_CR_EN (1u << 0)
#define ICACHE_CR_CACHEINV (1u << 1)
/** 0: direct mapped (1-way), 1: 2-way set associative. */
#define ICACHE_CR_WAYSEL (1u << 2)
#define ICACHE_SR_BUSYF (1u << 0)

struct DBGMCU_TypeDef {
    stm32u5_reg_t IDCODE;     // 0x00
    stm32u5_reg_t CR;         // 0x04
};
#define DBGMCU_BASE 0xE0044000u
#define DBGMCU_CR_DBG_STOP (1u << 1)
#define DBGMCU_CR_DBG_STANDBY (1u << 2)

/** 96-bit unique device ID (three words). */
#define UID_BASE 0x0BFA0700u
/** The microcontroller's built-in bootloader. */
#define SYSTEM_BOOTLOADER_BASE 0x0BF90000u

inline SYSCFG_TypeDef* stm32u5_syscfg() {
    return stm32u5_block<SYSCFG_TypeDef>(SYSCFG_BASE_NS);
}
inline ICACHE_TypeDef* stm32u5_icache() {
    return stm32u5_block<ICACHE_TypeDef>(ICACHE_BASE_NS);
}
inline DBGMCU_TypeDef* stm32u5_dbgmcu() {
    return stm32u5_block<DBGMCU_TypeDef>(DBGMCU_BASE);
}
