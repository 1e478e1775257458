#pragma once
// Serial peripheral interfaces SPI1 (APB2) and SPI2 (APB1): the registers of a master
// transmitter.

#include "stm32u5_reg.h"

struct SPI_TypeDef {
    stm32u5_reg_t CR1;      // 0x00 control 1
    stm32u5_reg_t CR2;      // 0x04 control 2 (transfer size)
    stm32u5_reg_t CFG1;     // 0x08 configuration 1
    stm32u5_reg_t CFG2;     // 0x0C configuration 2
    stm32u5_reg_t IER;      // 0x10 interrupt enable
    stm32u5_reg_t SR;       // 0x14 status
    stm32u5_reg_t IFCR;     // 0x18 flag clear
    stm32u5_reg_t AUTOCR;   // 0x1C autonomous mode control
    stm32u5_reg_t TXDR;     // 0x20 transmit data
    uint32_t RESERVED0[3];  // 0x24
    stm32u5_reg_t RXDR;     // 0x30 receive data
    uint32_t RESERVED1[3];  // 0x34
    stm32u5_reg_t CRCPOLY;  // 0x40 polynomial
    stm32u5_reg_t TXCRC;    // 0x44
    stm32u5_reg_t RXCRC;    // 0x48
    stm32u5_reg_t UDRDR;    // 0x4C underrun data
};
STM32U5_REG_OFFSET(SPI_TypeDef, CFG2, 0x0C);
STM32U5_REG_OFFSET(SPI_TypeDef, TXDR, 0x20);
STM32U5_REG_OFFSET(SPI_TypeDef, RXDR, 0x30);
STM32U5_REG_OFFSET(SPI_TypeDef, UDRDR, 0x4C);

#define SPI1_BASE_NS 0x40013000u
#define SPI2_BASE_NS 0x40003800u

// CR1
#define SPI_CR1_SPE (1u << 0)
#define SPI_CR1_CSTART (1u << 9)
#define SPI_CR1_CSUSP (1u << 10)
#define SPI_CR1_SSI (1u << 12)

// CR2: number of data frames of the transfer, 0 = endless
#define SPI_CR2_TSIZE (0xFFFFu << 0)

// CFG1
#define SPI_CFG1_DSIZE_Pos 0u
#define SPI_CFG1_DSIZE (0x1Fu << 0)
#define SPI_CFG1_FTHLV (0xFu << 5)
#define SPI_CFG1_TXDMAEN (1u << 15)
#define SPI_CFG1_CRCSIZE_Pos 16u
#define SPI_CFG1_CRCEN (1u << 22)
#define SPI_CFG1_MBR_Pos 28u
#define SPI_CFG1_MBR (7u << 28)

// CFG2
#define SPI_CFG2_COMM_Pos 17u
#define SPI_CFG2_COMM (3u << 17)
#define SPI_CFG2_COMM_SIMPLEX_TX (1u << 17)
#define SPI_CFG2_MASTER (1u << 22)
#define SPI_CFG2_LSBFRST (1u << 23)
#define SPI_CFG2_CPHA (1u << 24)
#define SPI_CFG2_CPOL (1u << 25)
#define SPI_CFG2_SSM (1u << 26)
#define SPI_CFG2_AFCNTR (1u << 31)

// SR and IFCR
#define SPI_SR_TXP (1u << 1)
#define SPI_SR_EOT (1u << 3)
#define SPI_SR_TXTF (1u << 4)
#define SPI_SR_MODF (1u << 9)
#define SPI_SR_TXC (1u << 12)
#define SPI_IFCR_EOTC (1u << 3)
#define SPI_IFCR_TXTFC (1u << 4)
#define SPI_IFCR_ALL 0x0FF8u

inline SPI_TypeDef* stm32u5_spi1() {
    return stm32u5_block<SPI_TypeDef>(SPI1_BASE_NS);
}

inline SPI_TypeDef* stm32u5_spi2() {
    return stm32u5_block<SPI_TypeDef>(SPI2_BASE_NS);
}
