#pragma once
// Register sequences of the SPI controllers shared by the SPI bus (SPI1) and the front
// panel's row-select shift register (SPI2).

#include <stddef.h>
#include <stdint.h>

#include <stm32u5_spi.h>
#include <vorn_hal/vorn_hal_spi.h>

namespace m47 {

/** Applies `cfg` (register encoding) to the disabled controller; software chip select keeps
 *  the internal select high so the master does not fault. */
void spi_configure(SPI_TypeDef* spi, const VornHalSpiBusCfg& cfg);
/** Sends `size` bytes, one frame per byte, as the transmit FIFO has room; waits for the end
 *  of the transfer and clears its flags. False when `timeout_ms` passed first. */
bool spi_transmit(SPI_TypeDef* spi, const uint8_t* data, size_t size, uint32_t timeout_ms);
/** Enables the controller for a transfer of no set length, fed by DMA or by writes. */
void spi_start_endless(SPI_TypeDef* spi);
/** Stops any transfer and disables the controller. */
void spi_stop(SPI_TypeDef* spi);

}  // namespace m47
