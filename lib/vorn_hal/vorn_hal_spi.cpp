// The SPI calls every board shares: bring-up and the acquire/release protocol between a bus
// and its handles; the board supplies the bus, its handles and the transfer.

#include "vorn_hal_spi.h"

#include <vorn/core/check.h>

extern "C" {

void vorn_hal_spi_init_early(void) {
    vorn_hal_spi_bus_1.callback(&vorn_hal_spi_bus_1, VornHalSpiBusEventInit);
    vorn_hal_spi_bus_handle_back_display.callback(&vorn_hal_spi_bus_handle_back_display,
                                                  VornHalSpiBusHandleEventInit);
}

void vorn_hal_spi_acquire(const VornHalSpiBusHandle* handle) {
    vorn_check(handle);
    VornHalSpiBus* bus = handle->bus;
    bus->callback(bus, VornHalSpiBusEventLock);
    bus->callback(bus, VornHalSpiBusEventActivate);
    vorn_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    handle->callback(handle, VornHalSpiBusHandleEventActivate);
}

void vorn_hal_spi_release(const VornHalSpiBusHandle* handle) {
    vorn_check(handle);
    VornHalSpiBus* bus = handle->bus;
    vorn_check(bus->current_handle == handle);
    handle->callback(handle, VornHalSpiBusHandleEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, VornHalSpiBusEventDeactivate);
    bus->callback(bus, VornHalSpiBusEventUnlock);
}

}  // extern "C"
