#pragma once
// General-purpose and advanced-control timers (TIM5 on APB1, TIM8 on APB2): counter,
// compare channels, master/slave mode and the break register of the advanced timers.

#include "stm32u5_reg.h"

struct TIM_TypeDef {
    stm32u5_reg_t CR1;    // 0x00 control 1
    stm32u5_reg_t CR2;    // 0x04 control 2
    stm32u5_reg_t SMCR;   // 0x08 slave mode control
    stm32u5_reg_t DIER;   // 0x0C interrupt and DMA enable
    stm32u5_reg_t SR;     // 0x10 status (flags cleared by writing 0)
    stm32u5_reg_t EGR;    // 0x14 event generation
    stm32u5_reg_t CCMR1;  // 0x18 capture/compare mode 1
    stm32u5_reg_t CCMR2;  // 0x1C capture/compare mode 2
    stm32u5_reg_t CCER;   // 0x20 capture/compare enable
    stm32u5_reg_t CNT;    // 0x24 counter
    stm32u5_reg_t PSC;    // 0x28 prescaler - 1
    stm32u5_reg_t ARR;    // 0x2C auto-reload
    stm32u5_reg_t RCR;    // 0x30 repetition counter (advanced timers)
    stm32u5_reg_t CCR1;   // 0x34
    stm32u5_reg_t CCR2;   // 0x38
    stm32u5_reg_t CCR3;   // 0x3C
    stm32u5_reg_t CCR4;   // 0x40
    stm32u5_reg_t BDTR;   // 0x44 break and dead-time (advanced timers)
};
STM32U5_REG_OFFSET(TIM_TypeDef, CCER, 0x20);
STM32U5_REG_OFFSET(TIM_TypeDef, RCR, 0x30);
STM32U5_REG_OFFSET(TIM_TypeDef, BDTR, 0x44);

#define TIM5_BASE_NS 0x40000C00u
#define TIM8_BASE_NS 0x40013400u

// CR1
#define TIM_CR1_CEN (1u << 0)
#define TIM_CR1_OPM (1u << 3)
#define TIM_CR1_ARPE (1u << 7)

// CR2: master mode, TRGO on update
#define TIM_CR2_MMS_UPDATE (2u << 4)

// SMCR: slave mode (SMS[3] at bit 16) and trigger selection (TS[4:3] at bits 21:20)
#define TIM_SMCR_SMS_TRIGGER (6u << 0)
#define TIM_SMCR_TS_ITR4 (1u << 20)

// DIER
#define TIM_DIER_CC1IE (1u << 1)
#define TIM_DIER_UDE (1u << 8)

// SR
#define TIM_SR_UIF (1u << 0)
#define TIM_SR_CC1IF (1u << 1)

// EGR
#define TIM_EGR_UG (1u << 0)

// CCMR1 / CCMR2: output compare modes with preload; channel 1/3 in the low half, 2/4 in
// the high half
#define TIM_CCMR_OC_PWM1 (6u << 4)
#define TIM_CCMR_OC_PWM2 (7u << 4)
#define TIM_CCMR_OC_PE (1u << 3)
#define TIM_CCMR_HIGH(bits) ((bits) << 8)

// CCER
#define TIM_CCER_CC2E (1u << 4)
#define TIM_CCER_CC4E (1u << 12)
#define TIM_CCER_CC4NE (1u << 14)

// BDTR
#define TIM_BDTR_MOE (1u << 15)

// GPDMA1 request line of TIM5's update event
#define GPDMA1_REQUEST_TIM5_UP 76u

inline TIM_TypeDef* stm32u5_tim5() {
    return stm32u5_block<TIM_TypeDef>(TIM5_BASE_NS);
}

inline TIM_TypeDef* stm32u5_tim8() {
    return stm32u5_block<TIM_TypeDef>(TIM8_BASE_NS);
}
