#pragma once
// Serial control: exclusive ownership of the serial ports, and the log output on the log
// port whenever nobody else owns it.

#include <stdint.h>

#include "vorn_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Creates the "SerialControlDriver" thread and puts the log on USART6 at 230400 baud. */
void vorn_hal_serial_control_init(void);
/** Exclusive ownership of a port, or NULL when it is owned already; the port is not set up. */
VornHalSerialHandle* vorn_hal_serial_control_acquire(VornHalSerialId serial_id);
/** Gives the port back (deinitialised); the log returns to it if it is the log port. */
void vorn_hal_serial_control_release(VornHalSerialHandle* handle);
bool vorn_hal_serial_control_is_in_use(VornHalSerialId serial_id);
/** Forgets the serial control: its thread and memory went with the heap. Only a board
 *  that restarts without a processor reset (the simulator, between runs) calls it. */
void vorn_hal_serial_control_reset(void);
/** Chooses the log port (VornHalSerialIdMax: none) and its rate. */
void vorn_hal_serial_control_set_logging_config(VornHalSerialId serial_id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
