// The I2C calls every board shares: bring-up, the acquire/release protocol between a bus and
// its handles, plain transfers and register access; the board supplies the bus, its handle
// and the extended transfers.

#include "vorn_hal_i2c.h"

#include <vorn/core/check.h>

extern "C" {

// Must come before the first acquire, which sends Lock to the same bus callback.
void vorn_hal_i2c_init_early(void) {
    vorn_hal_i2c_bus_1.callback(&vorn_hal_i2c_bus_1, VornHalI2cBusEventInit);
}

void vorn_hal_i2c_acquire(const VornHalI2cBusHandle* handle) {
    vorn_check(handle);
    VornHalI2cBus* bus = handle->bus;
    // The lock comes first because current_handle is shared by all handles of the bus and may be
    // checked and set only by the lock's holder.
    bus->callback(bus, VornHalI2cBusEventLock);
    // A handle still recorded here means that the previous use was not released, or that the lock
    // let the same caller in twice.
    vorn_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    bus->callback(bus, VornHalI2cBusEventActivate);
    // Runs last, so the handle's callback finds the bus activated and itself recorded as the
    // holder.
    handle->callback(handle, VornHalI2cBusHandleEventActivate);
}

void vorn_hal_i2c_release(const VornHalI2cBusHandle* handle) {
    vorn_check(handle);
    VornHalI2cBus* bus = handle->bus;
    // Only the handle that acquired the bus can release it; a release without an acquire fails
    // here too.
    vorn_check(bus->current_handle == handle);
    handle->callback(handle, VornHalI2cBusHandleEventDeactivate);
    bus->callback(bus, VornHalI2cBusEventDeactivate);
    // Cleared before the unlock, because the next caller checks for null as soon as it has the
    // lock.
    bus->current_handle = nullptr;
    bus->callback(bus, VornHalI2cBusEventUnlock);
}

bool vorn_hal_i2c_tx(const VornHalI2cBusHandle* handle, uint8_t address, const uint8_t* data,
                     size_t size, uint32_t timeout) {
    // A timeout of zero is a caller error, not a request to poll or to wait forever.
    vorn_check(timeout);
    return vorn_hal_i2c_tx_ext(handle, address, false, data, size, VornHalI2cBeginStart,
                               VornHalI2cEndStop, timeout);
}

bool vorn_hal_i2c_rx(const VornHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size,
                     uint32_t timeout) {
    vorn_check(timeout);
    return vorn_hal_i2c_rx_ext(handle, address, false, data, size, VornHalI2cBeginStart,
                               VornHalI2cEndStop, timeout);
}

bool vorn_hal_i2c_trx(const VornHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data,
                      size_t tx_size, uint8_t* rx_data, size_t rx_size, uint32_t timeout) {
    // The write ends with a stop and the read begins with a new start, so this is two
    // transactions, not one with a repeated start. A failed write skips the read, and each half
    // gets the full timeout, so 10 ms can become about 20 ms.
    return vorn_hal_i2c_tx(handle, address, tx_data, tx_size, timeout) &&
           vorn_hal_i2c_rx(handle, address, rx_data, rx_size, timeout);
}

bool vorn_hal_i2c_read_reg_8(const VornHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                             uint8_t* data, uint32_t timeout) {
    return vorn_hal_i2c_trx(handle, address, &reg, 1, data, 1, timeout);
}

bool vorn_hal_i2c_read_mem(const VornHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                           uint8_t* data, size_t size, uint32_t timeout) {
    // The register number is sent once for the whole block, so reading several registers relies on
    // the device advancing by itself.
    return vorn_hal_i2c_trx(handle, address, &reg, 1, data, size, timeout);
}

bool vorn_hal_i2c_write_reg_8(const VornHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                              uint8_t value, uint32_t timeout) {
    const uint8_t tx[] = {reg, value};
    return vorn_hal_i2c_tx(handle, address, tx, sizeof(tx), timeout);
}

bool vorn_hal_i2c_write_reg_16(const VornHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                               uint16_t value, uint32_t timeout) {
    // High byte first: value 0x1234 for register 0x05 goes out as 05 12 34.
    const uint8_t tx[] = {reg, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return vorn_hal_i2c_tx(handle, address, tx, sizeof(tx), timeout);
}

}  // extern "C"
