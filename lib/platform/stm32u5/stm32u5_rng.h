/*
 * Maps the random number generator's registers and bits; a driver enables it with RNGEN, then
 * waits for DRDY before each read of DR.
 */
#pragma once
// True random number generator (RNG), non-secure view.

#include "stm32u5_reg.h"

struct RNG_TypeDef {
    stm32u5_reg_t CR;         // 0x00
    stm32u5_reg_t SR;         // 0x04
    stm32u5_reg_t DR;         // 0x08
    uint32_t RESERVED0;       // 0x0C
    stm32u5_reg_t HTCR;       // 0x10
};
STM32U5_REG_OFFSET(RNG_TypeDef, HTCR, 0x10);

#define RNG_BASE_NS 0x420C0800u

#define RNG_CR_RNGEN (1u << 2)
#define RNG_CR_IE (1u << 3)
// Inverted sense: setting this bit turns clock error detection off.
#define RNG_CR_CED (1u << 5)
#define RNG_SR_DRDY (1u << 0)
#define RNG_SR_CECS (1u << 1)
#define RNG_SR_SECS (1u << 2)
#define RNG_SR_CEIS (1u << 5)
#define RNG_SR_SEIS (1u << 6)

inline RNG_TypeDef* stm32u5_rng() {
    return stm32u5_block<RNG_TypeDef>(RNG_BASE_NS);
}
