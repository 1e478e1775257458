#pragma once
// Real-time clock (RTC) and tamper and backup registers (TAMP), non-secure view.

#include "stm32u5_reg.h"

struct RTC_TypeDef {
    stm32u5_reg_t TR;         // 0x00 time (BCD)
    stm32u5_reg_t DR;         // 0x04 date (BCD)
    stm32u5_reg_t SSR;        // 0x08 sub-seconds
    stm32u5_reg_t ICSR;       // 0x0C initialisation control and status
    stm32u5_reg_t PRER;       // 0x10 prescalers
    stm32u5_reg_t WUTR;       // 0x14
    stm32u5_reg_t CR;         // 0x18 control
    stm32u5_reg_t PRIVCFGR;   // 0x1C
    stm32u5_reg_t SECCFGR;    // 0x20
    stm32u5_reg_t WPR;        // 0x24 write protection
    stm32u5_reg_t CALR;       // 0x28
    stm32u5_reg_t SHIFTR;     // 0x2C
};
STM32U5_REG_OFFSET(RTC_TypeDef, ICSR, 0x0C);
STM32U5_REG_OFFSET(RTC_TypeDef, WPR, 0x24);

#define RTC_BASE_NS 0x46007800u

#define RTC_TR_SU_Pos 0u
#define RTC_TR_ST_Pos 4u
#define RTC_TR_MNU_Pos 8u
#define RTC_TR_MNT_Pos 12u
#define RTC_TR_HU_Pos 16u
#define RTC_TR_HT_Pos 20u
#define RTC_TR_PM (1u << 22)
#define RTC_DR_DU_Pos 0u
#define RTC_DR_DT_Pos 4u
#define RTC_DR_MU_Pos 8u
#define RTC_DR_MT (1u << 12)
#define RTC_DR_WDU_Pos 13u
#define RTC_DR_YU_Pos 16u
#define RTC_DR_YT_Pos 20u

#define RTC_ICSR_INITS (1u << 4)
#define RTC_ICSR_RSF (1u << 5)
#define RTC_ICSR_INITF (1u << 6)
#define RTC_ICSR_INIT (1u << 7)
#define RTC_PRER_PREDIV_S_Pos 0u
#define RTC_PRER_PREDIV_A_Pos 16u
#define RTC_CR_FMT (1u << 6)
#define RTC_WPR_KEY1 0xCAu
#define RTC_WPR_KEY2 0x53u
#define RTC_WPR_LOCK 0xFFu

struct TAMP_TypeDef {
    stm32u5_reg_t CR1;        // 0x00
    stm32u5_reg_t CR2;        // 0x04
    stm32u5_reg_t CR3;        // 0x08
    stm32u5_reg_t FLTCR;      // 0x0C
    uint32_t RESERVED0[7];    // 0x10
    stm32u5_reg_t IER;        // 0x2C
    stm32u5_reg_t SR;         // 0x30
    stm32u5_reg_t MISR;       // 0x34
    stm32u5_reg_t SMISR;      // 0x38
    stm32u5_reg_t SCR;        // 0x3C
    uint32_t RESERVED1[48];   // 0x40
    stm32u5_reg_t BKPR[32];   // 0x100 backup registers
};
STM32U5_REG_OFFSET(TAMP_TypeDef, IER, 0x2C);
STM32U5_REG_OFFSET(TAMP_TypeDef, BKPR, 0x100);

#define TAMP_BASE_NS 0x46007C00u
#define TAMP_IRQn 4u
/** The low-speed oscillator's security event is also reported on this line. */
#define LSECSSD_IRQn 125u

inline RTC_TypeDef* stm32u5_rtc() {
    return stm32u5_block<RTC_TypeDef>(RTC_BASE_NS);
}
inline TAMP_TypeDef* stm32u5_tamp() {
    return stm32u5_block<TAMP_TypeDef>(TAMP_BASE_NS);
}
