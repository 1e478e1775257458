#pragma once
// Interrupt lines (IRQ numbers of the STM32U5 vector table) of the interrupt registry's
// identifiers, shared by both boards; the exception number is 16 + the line.

#include <array>
#include <cstdint>

#include "vorn_hal_interrupt.h"

inline constexpr std::array<uint8_t, VornHalInterruptIdMax> kVornHalInterruptIrqNumber = {
    78,                              // SDMMC1
    29, 30, 31, 32, 33, 34, 35, 36,  // GPDMA1 channels 0-7
    80, 81, 82, 83, 84, 85, 86, 87,  // GPDMA1 channels 8-15
    114, 115, 116, 117,              // LPDMA1 channels 0-3
    118,                             // DMA2D
    66, 61, 62, 63, 126, 64, 65,     // LPUART1, USART1-3, USART6, UART4-5
    106,                             // UCPD1
    9,                               // RCC
    67, 68, 98, 110,                 // LPTIM1-4
    73,                              // OTG_HS
    45,                              // TIM2
    76,                              // OCTOSPI1
    48,                              // TIM5
};
