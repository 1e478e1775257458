#pragma once
// Universal synchronous/asynchronous receiver transmitter (USART/UART), FIFO mode.

#include "stm32u5_reg.h"

struct USART_TypeDef {
    stm32u5_reg_t CR1;     // 0x00 control 1
    stm32u5_reg_t CR2;     // 0x04 control 2
    stm32u5_reg_t CR3;     // 0x08 control 3
    stm32u5_reg_t BRR;     // 0x0C baud rate
    stm32u5_reg_t GTPR;    // 0x10 guard time and prescaler
    stm32u5_reg_t RTOR;    // 0x14 receiver timeout
    stm32u5_reg_t RQR;     // 0x18 request
    stm32u5_reg_t ISR;     // 0x1C interrupt and status
    stm32u5_reg_t ICR;     // 0x20 interrupt flag clear
    stm32u5_reg_t RDR;     // 0x24 receive data
    stm32u5_reg_t TDR;     // 0x28 transmit data
    stm32u5_reg_t PRESC;   // 0x2C prescaler
    stm32u5_reg_t AUTOCR;  // 0x30 autonomous mode control
};
STM32U5_REG_OFFSET(USART_TypeDef, BRR, 0x0C);
STM32U5_REG_OFFSET(USART_TypeDef, ISR, 0x1C);
STM32U5_REG_OFFSET(USART_TypeDef, TDR, 0x28);
STM32U5_REG_OFFSET(USART_TypeDef, PRESC, 0x2C);
STM32U5_REG_OFFSET(USART_TypeDef, AUTOCR, 0x30);

#define USART1_BASE_NS 0x40013800u
#define USART2_BASE_NS 0x40004400u
#define USART3_BASE_NS 0x40004800u
#define UART4_BASE_NS 0x40004C00u
#define UART5_BASE_NS 0x40005000u
#define USART6_BASE_NS 0x40006400u

// CR1 (FIFO enabled)
#define USART_CR1_UE (1u << 0)
#define USART_CR1_RE (1u << 2)
#define USART_CR1_TE (1u << 3)
#define USART_CR1_IDLEIE (1u << 4)
#define USART_CR1_RXFNEIE (1u << 5)
#define USART_CR1_TCIE (1u << 6)
#define USART_CR1_TXFNFIE (1u << 7)
#define USART_CR1_PEIE (1u << 8)
#define USART_CR1_PS (1u << 9)
#define USART_CR1_PCE (1u << 10)
#define USART_CR1_M0 (1u << 12)
#define USART_CR1_OVER8 (1u << 15)
#define USART_CR1_M1 (1u << 28)
#define USART_CR1_FIFOEN (1u << 29)

// CR2
#define USART_CR2_STOP_Pos 12u
#define USART_CR2_STOP (3u << USART_CR2_STOP_Pos)
#define USART_CR2_ABREN (1u << 20)
#define USART_CR2_ABRMODE_Pos 21u
#define USART_CR2_ABRMODE (3u << USART_CR2_ABRMODE_Pos)

// CR3
#define USART_CR3_EIE (1u << 0)
#define USART_CR3_RTSE (1u << 8)
#define USART_CR3_CTSE (1u << 9)
#define USART_CR3_RXFTCFG_Pos 25u
#define USART_CR3_TXFTCFG_Pos 29u

// RQR
#define USART_RQR_ABRRQ (1u << 0)
#define USART_RQR_RXFRQ (1u << 3)
#define USART_RQR_TXFRQ (1u << 4)

// ISR (FIFO enabled)
#define USART_ISR_PE (1u << 0)
#define USART_ISR_FE (1u << 1)
#define USART_ISR_NE (1u << 2)
#define USART_ISR_ORE (1u << 3)
#define USART_ISR_IDLE (1u << 4)
#define USART_ISR_RXFNE (1u << 5)
#define USART_ISR_TC (1u << 6)
#define USART_ISR_TXFNF (1u << 7)
#define USART_ISR_ABRE (1u << 14)
#define USART_ISR_ABRF (1u << 15)
#define USART_ISR_BUSY (1u << 16)
#define USART_ISR_TEACK (1u << 21)
#define USART_ISR_REACK (1u << 22)
#define USART_ISR_TXFE (1u << 23)
#define USART_ISR_RXFF (1u << 24)

// ICR
#define USART_ICR_PECF (1u << 0)
#define USART_ICR_FECF (1u << 1)
#define USART_ICR_NECF (1u << 2)
#define USART_ICR_ORECF (1u << 3)
#define USART_ICR_IDLECF (1u << 4)
#define USART_ICR_TCCF (1u << 6)

/** Kernel clock divisions selected by PRESC values 0 to 11. */
inline constexpr uint16_t kUsartPrescalers[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

#define USART_FIFO_DEPTH 8u

inline USART_TypeDef* stm32u5_usart(uintptr_t base) {
    return stm32u5_block<USART_TypeDef>(base);
}
