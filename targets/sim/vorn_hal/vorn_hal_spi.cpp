// SPI1 of the simulated board: the bus/handle model of the device, the chip select on its
// pin, and the bytes handed to the device model of the current handle.

#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/mutex.h>
#include <vorn_hal/vorn_hal_bus.h>
#include <vorn_hal/vorn_hal_gpio.h>
#include <vorn_hal/vorn_hal_spi.h>

#include "sim_clock.h"
#include "sim_spi.h"

namespace {

// Drives the back display over a simulated SPI bus. Bus events manage the mutex and the peripheral
// clock, while handle events set up the pins, assert the chip select and tell the attached device
// model that it is selected. A transfer then hands its bytes to that model and spends their wire
// time on the simulated clock. The handle must be the bus's current one and activated before a
// transfer, and the flags shared here enforce that.
VornMutex* bus_mutex = nullptr;
sim::SpiDevice* back_display_device = nullptr;
bool peripheral_enabled = false;
const VornHalSpiBusCfg* applied_preset = nullptr;

// Null for another handle or when no model is attached; callers then skip the device but still
// drive the pins and spend the time.
sim::SpiDevice* device_of(const VornHalSpiBusHandle* handle) {
    return handle == &vorn_hal_spi_bus_handle_back_display ? back_display_device : nullptr;
}

void bus_event(VornHalSpiBus*, VornHalSpiBusEvent event) {
    switch (event) {
        case VornHalSpiBusEventInit:
            bus_mutex = vorn_mutex_alloc(VornMutexTypeNormal);
            break;
        case VornHalSpiBusEventDeinit:
            vorn_mutex_free(bus_mutex);
            bus_mutex = nullptr;
            break;
        case VornHalSpiBusEventLock:
            // Waits without limit, so a result other than OK means misuse, not contention.
            vorn_check(vorn_mutex_acquire(bus_mutex, VornWaitForever) == VornStatusOk);
            break;
        case VornHalSpiBusEventUnlock:
            vorn_check(vorn_mutex_release(bus_mutex) == VornStatusOk);
            break;
        case VornHalSpiBusEventActivate:
            vorn_hal_bus_enable(VornHalBusAPB2_SPI1);
            break;
        case VornHalSpiBusEventDeactivate:
            vorn_hal_bus_disable(VornHalBusAPB2_SPI1);
            break;
    }
}

void back_display_handle_event(const VornHalSpiBusHandle* handle, VornHalSpiBusHandleEvent event) {
    switch (event) {
        case VornHalSpiBusHandleEventInit:
            // The level is set before the pin becomes an output, so the active-low chip select
            // does not dip and select the display.
            vorn_hal_gpio_write(handle->cs, true);
            vorn_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullNo, GpioSpeedVeryHigh);
            break;
        case VornHalSpiBusHandleEventDeinit:
            vorn_hal_gpio_init_simple(handle->cs, GpioModeAnalog);
            break;
        case VornHalSpiBusHandleEventActivate:
            vorn_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo,
                                  GpioSpeedVeryHigh, GpioAltFn5SPI1);
            vorn_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo,
                                  GpioSpeedVeryHigh, GpioAltFn5SPI1);
            // Preset and enable flag come before the chip select goes low, so the device is not
            // selected while the controller is still unconfigured.
            applied_preset = &vorn_hal_spi_preset_back_display;
            peripheral_enabled = true;
            vorn_hal_gpio_write(handle->cs, false);
            if (auto* device = device_of(handle))
                device->spi_select(true);
            break;
        case VornHalSpiBusHandleEventDeactivate:
            // Reverse of activation: the chip select rises and the model is told before the
            // peripheral goes off. The pins stay configured and the preset stays recorded, so
            // peripheral_enabled is what blocks later transfers.
            vorn_hal_gpio_write(handle->cs, true);
            if (auto* device = device_of(handle))
                device->spi_select(false);
            peripheral_enabled = false;
            break;
    }
}

}  // namespace

namespace sim {

// The device is not owned; it must be detached before it is destroyed. Attaching to a handle other
// than the back display's is a failed check, while detaching one is ignored.
void spi_attach(const VornHalSpiBusHandle* handle, SpiDevice* device) {
    vorn_check(handle == &vorn_hal_spi_bus_handle_back_display);
    back_display_device = device;
}

void spi_detach(const VornHalSpiBusHandle* handle) {
    if (handle == &vorn_hal_spi_bus_handle_back_display)
        back_display_device = nullptr;
}

// Drops the mutex pointer without freeing it; the next bus Init event allocates a new one.
// Clearing the current handle makes transfers fail their check until a handle is acquired again.
void spi_reset() {
    bus_mutex = nullptr;
    back_display_device = nullptr;
    peripheral_enabled = false;
    applied_preset = nullptr;
    vorn_hal_spi_bus_1.current_handle = nullptr;
}

}  // namespace sim

extern "C" {

// Starts without a current handle, so a transfer before one is acquired fails its check.
VornHalSpiBus vorn_hal_spi_bus_1 = {nullptr, bus_event, nullptr};

// Register encoding of the controller: CFG2 master (bit 22), simplex transmit (COMM 01),
// CFG1 8-bit data (DSIZE 7), CPOL and CPHA set, software NSS (SSM), clock / 2 (MBR 0),
// MSB first, CRC off.
const VornHalSpiBusCfg vorn_hal_spi_preset_back_display = {
    .mode = 1u << 22,
    .transfer_dir = 1u << 17,
    .data_width = 7,
    .clk_polarity = 1u << 25,
    .clk_phase = 1u << 24,
    .nss_mode = 1u << 26,
    .baud_prescaller = 0,
    .bit_order = 0,
    .crc_mode = 0,
    .crc_poly = 7,
};

// Its address serves as its identity: device_of and spi_attach compare pointers, so a copy of this
// handle would reach no device.
const VornHalSpiBusHandle vorn_hal_spi_bus_handle_back_display = {
    &vorn_hal_spi_bus_1, back_display_handle_event,      nullptr, &gpio_spi1_mosi,
    &gpio_spi1_sck,      &gpio_back_display_chip_select,
};

// The unnamed timeout is ignored and the result is true whenever the checks pass. An empty
// transfer is a failed check, not a no-op.
bool vorn_hal_spi_bus_tx(const VornHalSpiBusHandle* handle, const uint8_t* data, size_t size,
                         uint32_t) {
    vorn_check(handle && handle->bus->current_handle == handle);
    vorn_check(data);
    vorn_check(size > 0);
    vorn_check(peripheral_enabled && applied_preset);
    // The model gets the whole buffer in one call, before the clock moves, so it sees the time at
    // which the transfer began.
    if (auto* device = device_of(handle))
        device->spi_receive(data, size);
    // The bytes take their wire time; the end-of-transfer flag comes after the last one.
    sim::clock_spend(size * sim::kSpi1ByteNs);
    return true;
}

}  // extern "C"
