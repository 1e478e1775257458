/*
 * Declares a C interface whose calls work on a port through its VornHalSerialHandle. The handle
 * comes from vorn_hal_serial_control_acquire, which leaves the port unconfigured, so
 * vorn_hal_serial_init has to run before data can move. Received bytes are announced to the
 * registered callback as event bits, and the callback fetches them with vorn_hal_serial_rx. Giving
 * the handle back through vorn_hal_serial_control_release deinitialises the port.
 */
#pragma once
// Serial ports (USART/UART): frame and rate set-up, sending, interrupt-driven receiving and
// automatic rate detection.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Ids run from 0 without gaps, so VornHalSerialIdMax is the number of ports. The logging
// configuration also takes it to mean no port.
typedef enum {
    VornHalSerialIdUsart1 = 0,
    VornHalSerialIdUsart2 = 1,
    VornHalSerialIdUsart3 = 2,
    VornHalSerialIdUart4 = 3,
    VornHalSerialIdUart5 = 4,
    VornHalSerialIdUsart6 = 5,
    VornHalSerialIdMax = 6,
} VornHalSerialId_t;
typedef uint8_t VornHalSerialId;

// Codes, not bit counts: 8 data bits is the value 1.
typedef enum {
    VornHalSerialConfigDataBits7 = 0,
    VornHalSerialConfigDataBits8 = 1,
    VornHalSerialConfigDataBits9 = 2,
} VornHalSerialConfigDataBits;

typedef enum {
    VornHalSerialConfigParityNone = 0,
    VornHalSerialConfigParityEven = 1,
    VornHalSerialConfigParityOdd = 2,
} VornHalSerialConfigParity;

// Codes, not lengths: one and a half stop bits is 2, and two stop bits is 3.
typedef enum {
    VornHalSerialConfigStopBits0_5 = 0,
    VornHalSerialConfigStopBits1 = 1,
    VornHalSerialConfigStopBits1_5 = 2,
    VornHalSerialConfigStopBits2 = 3,
} VornHalSerialConfigStopBits;

// Tx and Rx are separate bits, so TxRx is 1 | 2 = 3.
typedef enum {
    VornHalSerialDirectionNone = 0,
    VornHalSerialDirectionTx = 1,
    VornHalSerialDirectionRx = 2,
    VornHalSerialDirectionTxRx = 3,
} VornHalSerialDirection;

// Built like the direction: Rts is 1, Cts is 2 and both together are 3.
typedef enum {
    VornHalSerialHwFlowControlNone = 0,
    VornHalSerialHwFlowControlRts = 1,
    VornHalSerialHwFlowControlCts = 2,
    VornHalSerialHwFlowControlRtsCts = 3,
} VornHalSerialHwFlowControl;

// The two frame modes name the byte the other side has to send for the rate to be measured.
typedef enum {
    VornHalSerialAutoBaudRateModeStartBit = 0,
    VornHalSerialAutoBaudRateModeFallingEdge = 1,
    VornHalSerialAutoBaudRateMode0x7FFrame = 2,
    VornHalSerialAutoBaudRateMode0x55Frame = 3,
} VornHalSerialAutoBaudRateMode;

// Each event has its own bit, so one callback can report several: data together with an overrun is
// 1 | 32 = 33. Test with a mask, not with equality.
typedef enum {
    VornHalSerialRxEventData = 1,
    VornHalSerialRxEventIdle = 2,
    VornHalSerialRxEventFrameError = 4,
    VornHalSerialRxEventNoiseError = 8,
    VornHalSerialRxEventParityError = 16,
    VornHalSerialRxEventOverrunError = 32,
} VornHalSerialRxEvent_t;
// An integer type, because a combination such as 33 is not one of the enumerators.
typedef uint32_t VornHalSerialRxEvent;

typedef enum {
    VornHalSerialTxEventComplete = 1,
} VornHalSerialTxEvent;

typedef struct {
    VornHalSerialId id;
    bool in_use;
} VornHalSerialHandle;

/** Runs in interrupt context; takes the bytes with vorn_hal_serial_rx. */
typedef void (*VornHalSerialRxCallback)(VornHalSerialHandle* handle, VornHalSerialRxEvent events,
                                        void* context);

void vorn_hal_serial_init(VornHalSerialHandle* handle, uint32_t baud_rate);
void vorn_hal_serial_deinit(VornHalSerialHandle* handle);
void vorn_hal_serial_set_config(VornHalSerialHandle* handle, VornHalSerialConfigDataBits data_bits,
                                VornHalSerialConfigParity parity,
                                VornHalSerialConfigStopBits stop_bits);
void vorn_hal_serial_set_transfer_direction(VornHalSerialHandle* handle,
                                            VornHalSerialDirection direction);
void vorn_hal_serial_set_hw_flow_control(VornHalSerialHandle* handle,
                                         VornHalSerialHwFlowControl flow_control);
bool vorn_hal_serial_is_baud_rate_supported(VornHalSerialHandle* handle, uint32_t baud_rate);
void vorn_hal_serial_set_baud_rate(VornHalSerialHandle* handle, uint32_t baud_rate);
/** The rate the port runs at (after detection, the detected one). */
uint32_t vorn_hal_serial_get_baud_rate(VornHalSerialHandle* handle);
/** False only when the hardware reports a detection error; a timeout answers true. */
bool vorn_hal_serial_set_auto_baud_rate(VornHalSerialHandle* handle,
                                        VornHalSerialAutoBaudRateMode mode, uint32_t timeout);
/** Queues bytes for sending; answers how many were queued before `timeout` ms passed. */
size_t vorn_hal_serial_tx(VornHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size,
                          uint32_t timeout);
bool vorn_hal_serial_rx_available(VornHalSerialHandle* handle);
// The result is a plain byte with no value left over to mean that nothing was there;
// vorn_hal_serial_rx_available answers that.
uint8_t vorn_hal_serial_rx(VornHalSerialHandle* handle);
// The callback receives context in an interrupt, so what it points to must stay alive as long as
// receiving can run.
void vorn_hal_serial_set_rx_callback(VornHalSerialHandle* handle, VornHalSerialRxCallback callback,
                                     void* context);
void vorn_hal_serial_async_rx_start(VornHalSerialHandle* handle, bool report_errors);
void vorn_hal_serial_async_rx_stop(VornHalSerialHandle* handle);
void vorn_hal_serial_clear(VornHalSerialHandle* handle, VornHalSerialDirection direction);
void vorn_hal_serial_suspend(VornHalSerialHandle* handle);
void vorn_hal_serial_resume(VornHalSerialHandle* handle);
bool vorn_hal_serial_is_enabled(VornHalSerialHandle* handle);

#ifdef __cplusplus
}
#endif
