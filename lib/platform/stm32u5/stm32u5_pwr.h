#pragma once
// Power control (PWR), non-secure view.

#include "stm32u5_reg.h"

struct PWR_TypeDef {
    stm32u5_reg_t CR1;        // 0x00
    stm32u5_reg_t CR2;        // 0x04
    stm32u5_reg_t CR3;        // 0x08
    stm32u5_reg_t VOSR;       // 0x0C voltage scaling
    stm32u5_reg_t SVMCR;      // 0x10 supply voltage monitoring
    stm32u5_reg_t WUCR1;      // 0x14
    stm32u5_reg_t WUCR2;      // 0x18
    stm32u5_reg_t WUCR3;      // 0x1C
    stm32u5_reg_t BDCR1;      // 0x20 backup domain control 1
    stm32u5_reg_t BDCR2;      // 0x24
    stm32u5_reg_t DBPR;       // 0x28 disable backup domain write protection
    stm32u5_reg_t UCPDR;      // 0x2C USB Type-C and Power Delivery
    stm32u5_reg_t SECCFGR;    // 0x30
    stm32u5_reg_t PRIVCFGR;   // 0x34
    stm32u5_reg_t SR;         // 0x38
    stm32u5_reg_t SVMSR;      // 0x3C
    stm32u5_reg_t BDSR;       // 0x40
    stm32u5_reg_t WUSR;       // 0x44
    stm32u5_reg_t WUSCR;      // 0x48
    stm32u5_reg_t APCR;       // 0x4C apply pull configuration
    stm32u5_reg_t PUCR_PDCR[18]; // 0x50 pull-up / pull-down of ports A..I, in pairs
};
STM32U5_REG_OFFSET(PWR_TypeDef, VOSR, 0x0C);
STM32U5_REG_OFFSET(PWR_TypeDef, DBPR, 0x28);
STM32U5_REG_OFFSET(PWR_TypeDef, UCPDR, 0x2C);
STM32U5_REG_OFFSET(PWR_TypeDef, SVMSR, 0x3C);
STM32U5_REG_OFFSET(PWR_TypeDef, PUCR_PDCR, 0x50);

#define PWR_BASE_NS 0x46020800u

// VOSR
#define PWR_VOSR_BOOSTRDY (1u << 14)
#define PWR_VOSR_VOSRDY (1u << 15)
#define PWR_VOSR_VOS_Pos 16u
#define PWR_VOSR_VOS (3u << PWR_VOSR_VOS_Pos)
#define PWR_VOS_RANGE1 3u
#define PWR_VOSR_BOOSTEN (1u << 18)
#define PWR_VOSR_USBBOOSTEN (1u << 20)
#define PWR_VOSR_USBPWREN (1u << 21)
// SVMCR / SVMSR
#define PWR_SVMCR_UVMEN (1u << 24)
#define PWR_SVMCR_USV (1u << 28)
#define PWR_SVMSR_VDDUSBRDY (1u << 24)
// BDCR1
#define PWR_BDCR1_BREN (1u << 0)
// DBPR
#define PWR_DBPR_DBP (1u << 0)
// UCPDR
#define PWR_UCPDR_UCPD_DBDIS (1u << 0)
// APCR
#define PWR_APCR_APC (1u << 0)

inline PWR_TypeDef* stm32u5_pwr() {
    return stm32u5_block<PWR_TypeDef>(PWR_BASE_NS);
}
/** Pull-up (`up`) or pull-down register of a port (0 = A). */
inline stm32u5_reg_t& stm32u5_pwr_pull_register(uint32_t port, bool up) {
    return stm32u5_pwr()->PUCR_PDCR[port * 2u + (up ? 0u : 1u)];
}
