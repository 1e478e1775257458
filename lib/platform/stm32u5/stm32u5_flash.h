#pragma once
// Embedded flash memory controller (FLASH), non-secure view.

#include "stm32u5_reg.h"

struct FLASH_TypeDef {
    stm32u5_reg_t ACR;           // 0x00 access control
    uint32_t RESERVED0;          // 0x04
    stm32u5_reg_t NSKEYR;        // 0x08 non-secure key
    stm32u5_reg_t SECKEYR;       // 0x0C secure key
    stm32u5_reg_t OPTKEYR;       // 0x10 option key
    uint32_t RESERVED1;          // 0x14
    stm32u5_reg_t PDKEY1R;       // 0x18 bank 1 power-down key
    stm32u5_reg_t PDKEY2R;       // 0x1C bank 2 power-down key
    stm32u5_reg_t NSSR;          // 0x20 non-secure status
    stm32u5_reg_t SECSR;         // 0x24 secure status
    stm32u5_reg_t NSCR;          // 0x28 non-secure control
    stm32u5_reg_t SECCR;         // 0x2C secure control
    stm32u5_reg_t ECCR;          // 0x30 ECC
    stm32u5_reg_t OPSR;          // 0x34 operation status
    uint32_t RESERVED2[2];       // 0x38
    stm32u5_reg_t OPTR;          // 0x40 option
    stm32u5_reg_t NSBOOTADD0R;   // 0x44
    stm32u5_reg_t NSBOOTADD1R;   // 0x48
    stm32u5_reg_t SECBOOTADD0R;  // 0x4C
    stm32u5_reg_t SECWM1R1;      // 0x50
    stm32u5_reg_t SECWM1R2;      // 0x54
    stm32u5_reg_t WRP1AR;        // 0x58
    stm32u5_reg_t WRP1BR;        // 0x5C
    stm32u5_reg_t SECWM2R1;      // 0x60
    stm32u5_reg_t SECWM2R2;      // 0x64
    stm32u5_reg_t WRP2AR;        // 0x68
    stm32u5_reg_t WRP2BR;        // 0x6C
};
STM32U5_REG_OFFSET(FLASH_TypeDef, NSKEYR, 0x08);
STM32U5_REG_OFFSET(FLASH_TypeDef, OPTKEYR, 0x10);
STM32U5_REG_OFFSET(FLASH_TypeDef, NSSR, 0x20);
STM32U5_REG_OFFSET(FLASH_TypeDef, NSCR, 0x28);
STM32U5_REG_OFFSET(FLASH_TypeDef, OPTR, 0x40);
STM32U5_REG_OFFSET(FLASH_TypeDef, WRP2BR, 0x6C);

#define FLASH_R_BASE_NS 0x40022000u
#define FLASH_MEMORY_BASE 0x08000000u
/** Flash size data register: 16-bit count of KiB. */
#define FLASHSIZE_BASE 0x0BFA07A0u
/** One-time-programmable area (512 bytes). */
#define FLASH_OTP_BASE 0x0BFA0000u
#define FLASH_OTP_SIZE 0x200u

#define FLASH_KEY1 0x45670123u
#define FLASH_KEY2 0xCDEF89ABu
#define FLASH_OPTKEY1 0x08192A3Bu
#define FLASH_OPTKEY2 0x4C5D6E7Fu

// NSSR
#define FLASH_NSSR_EOP (1u << 0)
#define FLASH_NSSR_OPERR (1u << 1)
#define FLASH_NSSR_PROGERR (1u << 3)
#define FLASH_NSSR_WRPERR (1u << 4)
#define FLASH_NSSR_PGAERR (1u << 5)
#define FLASH_NSSR_SIZERR (1u << 6)
#define FLASH_NSSR_PGSERR (1u << 7)
#define FLASH_NSSR_OPTWERR (1u << 13)
#define FLASH_NSSR_BSY (1u << 16)
#define FLASH_NSSR_WDW (1u << 17)
#define FLASH_NSSR_ERRORS                                                            \
    (FLASH_NSSR_OPERR | FLASH_NSSR_PROGERR | FLASH_NSSR_WRPERR | FLASH_NSSR_PGAERR | \
     FLASH_NSSR_SIZERR | FLASH_NSSR_PGSERR | FLASH_NSSR_OPTWERR)

// NSCR
#define FLASH_NSCR_PG (1u << 0)
#define FLASH_NSCR_PER (1u << 1)
#define FLASH_NSCR_MER1 (1u << 2)
#define FLASH_NSCR_PNB_Pos 3u
#define FLASH_NSCR_PNB (0xFFu << FLASH_NSCR_PNB_Pos)
#define FLASH_NSCR_BKER (1u << 11)
#define FLASH_NSCR_BWR (1u << 14)
#define FLASH_NSCR_MER2 (1u << 15)
#define FLASH_NSCR_STRT (1u << 16)
#define FLASH_NSCR_OPTSTRT (1u << 17)
#define FLASH_NSCR_EOPIE (1u << 24)
#define FLASH_NSCR_ERRIE (1u << 25)
#define FLASH_NSCR_OBL_LAUNCH (1u << 27)
#define FLASH_NSCR_OPTLOCK (1u << 30)
#define FLASH_NSCR_LOCK (1u << 31)

// OPTR
#define FLASH_OPTR_PA15_PUPEN (1u << 28)

/** Quad-word and burst sizes of programming. */
#define FLASH_QUAD_WORD_SIZE 16u
#define FLASH_BURST_SIZE 128u

inline FLASH_TypeDef* stm32u5_flash() {
    return stm32u5_block<FLASH_TypeDef>(FLASH_R_BASE_NS);
}

// Instruction cache control register (ICACHE_CR): invalidated after flash is rewritten.
#define ICACHE_BASE 0x40030400u
#define ICACHE_CR_CACHEINV (1u << 1)

inline stm32u5_reg_t* stm32u5_icache_cr() {
    return stm32u5_block<stm32u5_reg_t>(ICACHE_BASE);
}
