#pragma once
// Extended interrupt and event controller (EXTI), non-secure view.

#include "stm32u5_reg.h"

struct EXTI_TypeDef {
    stm32u5_reg_t RTSR1;      // 0x00 rising trigger selection
    stm32u5_reg_t FTSR1;      // 0x04 falling trigger selection
    stm32u5_reg_t SWIER1;     // 0x08
    stm32u5_reg_t RPR1;       // 0x0C rising edge pending (write 1 to clear)
    stm32u5_reg_t FPR1;       // 0x10 falling edge pending (write 1 to clear)
    stm32u5_reg_t SECCFGR1;   // 0x14
    stm32u5_reg_t PRIVCFGR1;  // 0x18
    uint32_t RESERVED0[17];   // 0x1C
    stm32u5_reg_t EXTICR[4];  // 0x60 port selection, 8 bits per line
    stm32u5_reg_t LOCKR;      // 0x70
    uint32_t RESERVED1[3];    // 0x74
    stm32u5_reg_t IMR1;       // 0x80 interrupt mask (1 = unmasked)
    stm32u5_reg_t EMR1;       // 0x84 event mask
};
STM32U5_REG_OFFSET(EXTI_TypeDef, EXTICR, 0x60);
STM32U5_REG_OFFSET(EXTI_TypeDef, IMR1, 0x80);
STM32U5_REG_OFFSET(EXTI_TypeDef, EMR1, 0x84);

#define EXTI_BASE_NS 0x46022000u
/** Interrupt lines EXTI0..EXTI15 are IRQ 11..26. */
#define EXTI0_IRQn 11u

inline EXTI_TypeDef* stm32u5_exti() {
    return stm32u5_block<EXTI_TypeDef>(EXTI_BASE_NS);
}
