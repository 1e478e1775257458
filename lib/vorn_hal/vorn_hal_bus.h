/*
 * Gives each peripheral clock one number that is unique across all buses, for the enable, reset
 * and disable calls to take.
 */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Peripheral clock identifiers, grouped by the bus that feeds them. */
typedef enum {
    VornHalBusAHB1_GPDMA1 = 0,
    VornHalBusAHB1_CRC,
    VornHalBusAHB1_DMA2D,
    /* Each bus group starts at a fixed number with room behind it: this one ends at 23, so 24 to
       29 can be filled without renumbering AHB3. */
    VornHalBusAHB2_GPIOA = 10,
    VornHalBusAHB2_GPIOB,
    VornHalBusAHB2_GPIOC,
    VornHalBusAHB2_GPIOD,
    VornHalBusAHB2_GPIOE,
    VornHalBusAHB2_GPIOF,
    VornHalBusAHB2_GPIOG,
    VornHalBusAHB2_GPIOH,
    VornHalBusAHB2_GPIOI,
    VornHalBusAHB2_OTG,
    VornHalBusAHB2_RNG,
    VornHalBusAHB2_SDMMC1,
    VornHalBusAHB2_OCTOSPI1,
    VornHalBusAHB2_OCTOSPIM,
    VornHalBusAHB3_LPGPIO1 = 30,
    VornHalBusAHB3_PWR,
    VornHalBusAHB3_LPDMA1,
    VornHalBusAPB1_TIM2 = 40,
    VornHalBusAPB1_USART2,
    VornHalBusAPB1_USART3,
    VornHalBusAPB1_UART4,
    VornHalBusAPB1_UART5,
    VornHalBusAPB1_I2C1,
    VornHalBusAPB1_I2C2,
    VornHalBusAPB1_UCPD1,
    VornHalBusAPB1_USART6,
    VornHalBusAPB1_TIM5,
    VornHalBusAPB1_SPI2,
    VornHalBusAPB2_SPI1 = 70,
    VornHalBusAPB2_USART1,
    VornHalBusAPB2_SAI1,
    VornHalBusAPB2_TIM8,
    VornHalBusAPB3_LPUART1 = 85,
    VornHalBusAPB3_RTCAPB,
    /* Lies above every identifier but is not a count: the gaps mean that a value below it need not
       name a clock. */
    VornHalBusMAX = 100,
} VornHalBus;

void vorn_hal_bus_enable(VornHalBus bus);
void vorn_hal_bus_reset(VornHalBus bus);
void vorn_hal_bus_disable(VornHalBus bus);

#ifdef __cplusplus
}
#endif
