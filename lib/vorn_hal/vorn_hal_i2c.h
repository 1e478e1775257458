/*
 * Splits I2C access into a bus, which holds the shared state, and constant handles that point to
 * it; both carry callbacks through which the board does its part. Acquire sends Lock and Activate
 * to the bus, then Activate to the handle; release deactivates in the reverse order and unlocks
 * last. Between the two, transfers go through the handle, and the plain and register calls all end
 * up in the two extended transfers.
 */
#pragma once
// I2C buses shared through handles: a driver acquires its handle for a sequence of
// blocking transfers and releases it afterwards. Addresses are 8-bit (7-bit address << 1),
// timeouts in milliseconds, results true on success.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornHalI2cBus VornHalI2cBus;
typedef struct VornHalI2cBusHandle VornHalI2cBusHandle;

// Requests to the board's bus callback. Lock and Unlock enclose Activate and Deactivate, so the
// bus is switched on and off only by its holder.
typedef enum {
    VornHalI2cBusEventInit = 0,
    VornHalI2cBusEventDeinit = 1,
    VornHalI2cBusEventLock = 2,
    VornHalI2cBusEventUnlock = 3,
    VornHalI2cBusEventActivate = 4,
    VornHalI2cBusEventDeactivate = 5,
} VornHalI2cBusEvent;

// Both are sent while the bus itself is active: after its Activate and before its Deactivate.
typedef enum {
    VornHalI2cBusHandleEventActivate = 0,
    VornHalI2cBusHandleEventDeactivate = 1,
} VornHalI2cBusHandleEvent;

typedef void (*VornHalI2cBusEventCallback)(VornHalI2cBus* bus, VornHalI2cBusEvent event);
typedef void (*VornHalI2cBusHandleEventCallback)(const VornHalI2cBusHandle* handle,
                                                 VornHalI2cBusHandleEvent event);

struct VornHalI2cBus {
    void* i2c;  // the board's peripheral
    // Null while the bus is free; set after Lock and cleared before Unlock.
    const VornHalI2cBusHandle* current_handle;
    VornHalI2cBusEventCallback callback;
};

// Holds no changing state, so it can be constant; which handle is in use is recorded in the bus.
struct VornHalI2cBusHandle {
    VornHalI2cBus* bus;
    VornHalI2cBusHandleEventCallback callback;
};

// How an extended transfer begins; the plain calls pass Start with Stop, so each is a complete
// transaction.
typedef enum {
    VornHalI2cBeginStart = 0,
    VornHalI2cBeginRestart = 1,
    VornHalI2cBeginResume = 2,
} VornHalI2cBegin;

typedef enum {
    VornHalI2cEndStop = 0,
    VornHalI2cEndAwaitRestart = 1,
    VornHalI2cEndPause = 2,
} VornHalI2cEnd;

extern VornHalI2cBus vorn_hal_i2c_bus_1;
extern const VornHalI2cBusHandle vorn_hal_i2c_handle_1;

/** Creates the bus mutexes (early board set-up). */
void vorn_hal_i2c_init_early(void);

// Does not nest: a handle has to be released before it is acquired again, even by the same caller.
void vorn_hal_i2c_acquire(const VornHalI2cBusHandle* handle);
void vorn_hal_i2c_release(const VornHalI2cBusHandle* handle);

// The address is 16 bits wide to leave room for ten-bit addressing; the plain calls take 8 bits
// and pass false for `ten_bit`.
bool vorn_hal_i2c_tx_ext(const VornHalI2cBusHandle* handle, uint16_t address, bool ten_bit,
                         const uint8_t* data, size_t size, VornHalI2cBegin begin, VornHalI2cEnd end,
                         uint32_t timeout);
bool vorn_hal_i2c_rx_ext(const VornHalI2cBusHandle* handle, uint16_t address, bool ten_bit,
                         uint8_t* data, size_t size, VornHalI2cBegin begin, VornHalI2cEnd end,
                         uint32_t timeout);

bool vorn_hal_i2c_tx(const VornHalI2cBusHandle* handle, uint8_t address, const uint8_t* data,
                     size_t size, uint32_t timeout);
bool vorn_hal_i2c_rx(const VornHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size,
                     uint32_t timeout);
// Not atomic on the wire, as a stop separates the two halves; holding the handle across the call
// keeps other handles' users out in between.
bool vorn_hal_i2c_trx(const VornHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data,
                      size_t tx_size, uint8_t* rx_data, size_t rx_size, uint32_t timeout);

bool vorn_hal_i2c_read_reg_8(const VornHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                             uint8_t* data, uint32_t timeout);
// `size` counts the bytes read, without the register number that is written first.
bool vorn_hal_i2c_read_mem(const VornHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                           uint8_t* data, size_t size, uint32_t timeout);
bool vorn_hal_i2c_write_reg_8(const VornHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                              uint8_t value, uint32_t timeout);
// For devices that expect the high byte first; a low-byte-first register needs `value` swapped by
// the caller.
bool vorn_hal_i2c_write_reg_16(const VornHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                               uint16_t value, uint32_t timeout);

#ifdef __cplusplus
}
#endif
