#pragma once
// Inter-integrated circuit interface (I2C).

#include "stm32u5_reg.h"

struct I2C_TypeDef {
    stm32u5_reg_t CR1;       // 0x00 control 1
    stm32u5_reg_t CR2;       // 0x04 control 2
    stm32u5_reg_t OAR1;      // 0x08 own address 1
    stm32u5_reg_t OAR2;      // 0x0C own address 2
    stm32u5_reg_t TIMINGR;   // 0x10 timing
    stm32u5_reg_t TIMEOUTR;  // 0x14 timeout
    stm32u5_reg_t ISR;       // 0x18 interrupt and status
    stm32u5_reg_t ICR;       // 0x1C interrupt clear
    stm32u5_reg_t PECR;      // 0x20 PEC
    stm32u5_reg_t RXDR;      // 0x24 receive data
    stm32u5_reg_t TXDR;      // 0x28 transmit data
    stm32u5_reg_t AUTOCR;    // 0x2C autonomous mode control
};
STM32U5_REG_OFFSET(I2C_TypeDef, TIMINGR, 0x10);
STM32U5_REG_OFFSET(I2C_TypeDef, ISR, 0x18);
STM32U5_REG_OFFSET(I2C_TypeDef, TXDR, 0x28);

#define I2C1_BASE_NS 0x40005400u

// CR1
#define I2C_CR1_PE (1u << 0)
#define I2C_CR1_DNF_Pos 8u
#define I2C_CR1_DNF (0xFu << I2C_CR1_DNF_Pos)
#define I2C_CR1_ANFOFF (1u << 12)
#define I2C_CR1_NOSTRETCH (1u << 17)
#define I2C_CR1_GCEN (1u << 19)

// CR2
#define I2C_CR2_SADD (0x3FFu << 0)
#define I2C_CR2_RD_WRN (1u << 10)
#define I2C_CR2_ADD10 (1u << 11)
#define I2C_CR2_HEAD10R (1u << 12)
#define I2C_CR2_START (1u << 13)
#define I2C_CR2_STOP (1u << 14)
#define I2C_CR2_NACK (1u << 15)
#define I2C_CR2_NBYTES_Pos 16u
#define I2C_CR2_NBYTES (0xFFu << I2C_CR2_NBYTES_Pos)
#define I2C_CR2_RELOAD (1u << 24)
#define I2C_CR2_AUTOEND (1u << 25)

// OAR2
#define I2C_OAR2_OA2EN (1u << 15)

// ISR
#define I2C_ISR_TXE (1u << 0)
#define I2C_ISR_TXIS (1u << 1)
#define I2C_ISR_RXNE (1u << 2)
#define I2C_ISR_NACKF (1u << 4)
#define I2C_ISR_STOPF (1u << 5)
#define I2C_ISR_TC (1u << 6)
#define I2C_ISR_TCR (1u << 7)
#define I2C_ISR_BERR (1u << 8)
#define I2C_ISR_ARLO (1u << 9)
#define I2C_ISR_BUSY (1u << 15)

// ICR
#define I2C_ICR_NACKCF (1u << 4)
#define I2C_ICR_STOPCF (1u << 5)
#define I2C_ICR_BERRCF (1u << 8)
#define I2C_ICR_ARLOCF (1u << 9)

/** Fast mode (about 400 kHz) from a 160 MHz kernel clock. */
#define I2C_TIMING_FAST_160MHZ 0x10F02A89u

inline I2C_TypeDef* stm32u5_i2c1() {
    return stm32u5_block<I2C_TypeDef>(I2C1_BASE_NS);
}
