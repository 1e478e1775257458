#pragma once
// SPI buses shared through handles: a driver acquires its handle (which selects its chip),
// sends with blocking, polled transfers and releases the handle afterwards.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vorn_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornHalSpiBus VornHalSpiBus;
typedef struct VornHalSpiBusHandle VornHalSpiBusHandle;

typedef enum {
    VornHalSpiBusEventInit = 0,
    VornHalSpiBusEventDeinit = 1,
    VornHalSpiBusEventLock = 2,
    VornHalSpiBusEventUnlock = 3,
    VornHalSpiBusEventActivate = 4,
    VornHalSpiBusEventDeactivate = 5,
} VornHalSpiBusEvent;

typedef enum {
    VornHalSpiBusHandleEventInit = 0,
    VornHalSpiBusHandleEventDeinit = 1,
    VornHalSpiBusHandleEventActivate = 2,
    VornHalSpiBusHandleEventDeactivate = 3,
} VornHalSpiBusHandleEvent;

typedef void (*VornHalSpiBusEventCallback)(VornHalSpiBus* bus, VornHalSpiBusEvent event);
typedef void (*VornHalSpiBusHandleEventCallback)(const VornHalSpiBusHandle* handle,
                                                 VornHalSpiBusHandleEvent event);

/** Peripheral settings in the controller's register encoding. */
typedef struct {
    uint32_t mode;
    uint32_t transfer_dir;
    uint32_t data_width;
    uint32_t clk_polarity;
    uint32_t clk_phase;
    uint32_t nss_mode;
    uint32_t baud_prescaller;
    uint32_t bit_order;
    uint32_t crc_mode;
    uint32_t crc_poly;
} VornHalSpiBusCfg;

struct VornHalSpiBus {
    void* spi;  // the board's peripheral
    VornHalSpiBusEventCallback callback;
    const VornHalSpiBusHandle* current_handle;
};

struct VornHalSpiBusHandle {
    VornHalSpiBus* bus;
    VornHalSpiBusHandleEventCallback callback;
    const GpioPin* miso;  // null when the device sends nothing back
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

extern VornHalSpiBus vorn_hal_spi_bus_1;
/** SPI mode 3, transmit only, 8-bit words, MSB first, bus clock / 2, software chip select. */
extern const VornHalSpiBusCfg vorn_hal_spi_preset_back_display;
extern const VornHalSpiBusHandle vorn_hal_spi_bus_handle_back_display;

/** Creates the bus mutexes (early board set-up). */
void vorn_hal_spi_init_early(void);

void vorn_hal_spi_acquire(const VornHalSpiBusHandle* handle);
void vorn_hal_spi_release(const VornHalSpiBusHandle* handle);

/** Sends `size` (non-zero) bytes on the current handle; returns true once they are out. */
bool vorn_hal_spi_bus_tx(const VornHalSpiBusHandle* handle, const uint8_t* data, size_t size,
                         uint32_t timeout);

#ifdef __cplusplus
}
#endif
