#pragma once
// General-purpose I/O ports (GPIOA..GPIOI), non-secure view.

#include "stm32u5_reg.h"

struct GPIO_TypeDef {
    stm32u5_reg_t MODER;      // 0x00 mode, 2 bits per pin
    stm32u5_reg_t OTYPER;     // 0x04 output type
    stm32u5_reg_t OSPEEDR;    // 0x08 output speed, 2 bits per pin
    stm32u5_reg_t PUPDR;      // 0x0C pull-up/pull-down, 2 bits per pin
    stm32u5_reg_t IDR;        // 0x10 input data
    stm32u5_reg_t ODR;        // 0x14 output data
    stm32u5_reg_t BSRR;       // 0x18 bit set (0..15) / reset (16..31)
    stm32u5_reg_t LCKR;       // 0x1C
    stm32u5_reg_t AFR[2];     // 0x20 alternate function, 4 bits per pin
    stm32u5_reg_t BRR;        // 0x28 bit reset
    stm32u5_reg_t HSLVR;      // 0x2C
    stm32u5_reg_t SECCFGR;    // 0x30
};
STM32U5_REG_OFFSET(GPIO_TypeDef, BSRR, 0x18);
STM32U5_REG_OFFSET(GPIO_TypeDef, AFR, 0x20);
STM32U5_REG_OFFSET(GPIO_TypeDef, SECCFGR, 0x30);

#define GPIOA_BASE_NS 0x42020000u
#define GPIO_PORT_STRIDE 0x400u
#define GPIO_PORT_COUNT 9u

#define GPIO_MODE_INPUT 0u
#define GPIO_MODE_OUTPUT 1u
#define GPIO_MODE_ALTERNATE 2u
#define GPIO_MODE_ANALOG 3u
#define GPIO_PULL_NONE 0u
#define GPIO_PULL_UP 1u
#define GPIO_PULL_DOWN 2u

/** Port `index` (0 = A). */
inline GPIO_TypeDef* stm32u5_gpio(uint32_t index) {
    return stm32u5_block<GPIO_TypeDef>(GPIOA_BASE_NS + index * GPIO_PORT_STRIDE);
}
