#pragma once
// USB OTG high-speed controller (global and device registers that are used) and its PHY
// control in SYSCFG.

#include "stm32u5_reg.h"

struct USB_OTG_TypeDef {
    stm32u5_reg_t GOTGCTL;    // 0x000 control and status
    stm32u5_reg_t GOTGINT;    // 0x004
    stm32u5_reg_t GAHBCFG;    // 0x008 AHB configuration
    stm32u5_reg_t GUSBCFG;    // 0x00C USB configuration
    stm32u5_reg_t GRSTCTL;    // 0x010 reset
    stm32u5_reg_t GINTSTS;    // 0x014
    stm32u5_reg_t GINTMSK;    // 0x018
    uint32_t RESERVED0[7];    // 0x01C
    stm32u5_reg_t GCCFG;      // 0x038 general core configuration
};
STM32U5_REG_OFFSET(USB_OTG_TypeDef, GRSTCTL, 0x010);
STM32U5_REG_OFFSET(USB_OTG_TypeDef, GCCFG, 0x038);

#define USB_OTG_HS_BASE_NS 0x42040000u
/** Device control register. */
#define USB_OTG_DCTL_OFFSET 0x804u

#define USB_OTG_GOTGCTL_BVALOEN (1u << 6)
#define USB_OTG_GOTGCTL_BVALOVAL (1u << 7)
#define USB_OTG_GAHBCFG_GINTMSK (1u << 0)
#define USB_OTG_GRSTCTL_CSRST (1u << 0)
#define USB_OTG_GRSTCTL_AHBIDL (1u << 31)
#define USB_OTG_GCCFG_VBDEN (1u << 21)
#define USB_OTG_DCTL_SDIS (1u << 1)

inline USB_OTG_TypeDef* stm32u5_usb_otg_hs() {
    return stm32u5_block<USB_OTG_TypeDef>(USB_OTG_HS_BASE_NS);
}
inline stm32u5_reg_t& stm32u5_usb_otg_hs_dctl() {
    return *stm32u5_block<stm32u5_reg_t>(USB_OTG_HS_BASE_NS + USB_OTG_DCTL_OFFSET);
}
