#pragma once
// The simulated SPI bus: the bytes a handle sends reach the device model attached to that
// handle, framed by its chip select, with the wire time of every byte.

#include <cstddef>
#include <cstdint>

#include <vorn_hal/vorn_hal_spi.h>

namespace sim {

class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    virtual void spi_select(bool selected) = 0;
    virtual void spi_receive(const uint8_t* data, size_t size) = 0;
};

void spi_attach(const VornHalSpiBusHandle* handle, SpiDevice* device);
void spi_detach(const VornHalSpiBusHandle* handle);
/** Detaches every device (start of a run). */
void spi_reset();

/** Wire time of one byte on the back display's bus (SPI1 at 80 MHz). */
constexpr uint64_t kSpi1ByteNs = 100;

}  // namespace sim
