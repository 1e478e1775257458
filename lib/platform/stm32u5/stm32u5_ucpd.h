#pragma once
// USB Type-C / Power Delivery interface (UCPD).

#include "stm32u5_reg.h"

struct UCPD_TypeDef {
    stm32u5_reg_t CFG1;        // 0x00 configuration 1
    stm32u5_reg_t CFG2;        // 0x04 configuration 2
    stm32u5_reg_t CFG3;        // 0x08 configuration 3
    stm32u5_reg_t CR;          // 0x0C control
    stm32u5_reg_t IMR;         // 0x10 interrupt mask
    stm32u5_reg_t SR;          // 0x14 status
    stm32u5_reg_t ICR;         // 0x18 interrupt clear
    stm32u5_reg_t TX_ORDSET;   // 0x1C transmit ordered set
    stm32u5_reg_t TX_PAYSZ;    // 0x20 transmit payload size
    stm32u5_reg_t TXDR;        // 0x24 transmit data
    stm32u5_reg_t RX_ORDSET;   // 0x28 receive ordered set
    stm32u5_reg_t RX_PAYSZ;    // 0x2C receive payload size
    stm32u5_reg_t RXDR;        // 0x30 receive data
    stm32u5_reg_t RX_ORDEXT1;  // 0x34
    stm32u5_reg_t RX_ORDEXT2;  // 0x38
};
STM32U5_REG_OFFSET(UCPD_TypeDef, CR, 0x0C);
STM32U5_REG_OFFSET(UCPD_TypeDef, TXDR, 0x24);
STM32U5_REG_OFFSET(UCPD_TypeDef, RXDR, 0x30);

#define UCPD1_BASE_NS 0x4000DC00u

// CFG1
#define UCPD_CFG1_HBITCLKDIV_Pos 0u
#define UCPD_CFG1_IFRGAP_Pos 6u
#define UCPD_CFG1_TRANSWIN_Pos 11u
#define UCPD_CFG1_PSC_UCPDCLK_Pos 17u
#define UCPD_CFG1_RXORDSETEN_Pos 20u
#define UCPD_CFG1_TXDMAEN (1u << 29)
#define UCPD_CFG1_RXDMAEN (1u << 30)
#define UCPD_CFG1_UCPDEN (1u << 31)
/** RXORDSETEN bits: SOP and Hard Reset. */
#define UCPD_RXORDSET_SOP (1u << 0)
#define UCPD_RXORDSET_HARD_RESET (1u << 3)

// CR
#define UCPD_CR_TXMODE (3u << 0)
#define UCPD_CR_TXSEND (1u << 2)
#define UCPD_CR_TXHRST (1u << 3)
#define UCPD_CR_RXMODE (1u << 4)
#define UCPD_CR_PHYRXEN (1u << 5)
#define UCPD_CR_PHYCCSEL (1u << 6)
#define UCPD_CR_ANASUBMODE_Pos 7u
#define UCPD_CR_ANAMODE (1u << 9)  // sink (Rd)
#define UCPD_CR_CCENABLE_Pos 10u
#define UCPD_CR_CCENABLE (3u << UCPD_CR_CCENABLE_Pos)
#define UCPD_CR_CC1TCDIS (1u << 20)
#define UCPD_CR_CC2TCDIS (1u << 21)

// IMR, SR and ICR share the bit positions.
#define UCPD_SR_TXIS (1u << 0)
#define UCPD_SR_TXMSGDISC (1u << 1)
#define UCPD_SR_TXMSGSENT (1u << 2)
#define UCPD_SR_TXMSGABT (1u << 3)
#define UCPD_SR_HRSTDISC (1u << 4)
#define UCPD_SR_HRSTSENT (1u << 5)
#define UCPD_SR_TXUND (1u << 6)
#define UCPD_SR_RXNE (1u << 8)
#define UCPD_SR_RXORDDET (1u << 9)
#define UCPD_SR_RXHRSTDET (1u << 10)
#define UCPD_SR_RXOVR (1u << 11)
#define UCPD_SR_RXMSGEND (1u << 12)
#define UCPD_SR_RXERR (1u << 13)
#define UCPD_SR_TYPECEVT1 (1u << 14)
#define UCPD_SR_TYPECEVT2 (1u << 15)
#define UCPD_SR_VSTATE_CC1_Pos 16u
#define UCPD_SR_VSTATE_CC2_Pos 18u

// RX_ORDSET
#define UCPD_RX_ORDSET_RXORDSET (7u << 0)

// Power controller: the dead-battery pull-downs on the CC lines (PWR_UCPDR).
#define PWR_UCPDR_ADDRESS 0x4602082Cu
#define PWR_UCPDR_UCPD_DBDIS (1u << 0)

/** GPDMA1 request lines of the UCPD receiver and transmitter. */
#define GPDMA1_REQUEST_UCPD1_RX 98u
#define GPDMA1_REQUEST_UCPD1_TX 99u

inline UCPD_TypeDef* stm32u5_ucpd1() {
    return stm32u5_block<UCPD_TypeDef>(UCPD1_BASE_NS);
}

inline stm32u5_reg_t* stm32u5_pwr_ucpdr() {
    return stm32u5_block<stm32u5_reg_t>(PWR_UCPDR_ADDRESS);
}
