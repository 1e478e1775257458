#pragma once
// What a test sees of the simulated board: the harness that runs a test body on a freshly
// started system in virtual time, the scope for host allocations, the board's settings and
// run outcome, its clock and interrupts, and the peer ends of its serial, SPI, I2C and USB-C
// lines. Tests include this, never the board's own headers: only the simulator, the tools
// and this library have the board's folders on their include path. The board's headers
// reach one another relatively, so this header needs no include path of its own.

#include "../../targets/sim/harness/sim_harness.h"
#include "../../targets/sim/vorn_hal/sim_board.h"
#include "../../targets/sim/vorn_hal/sim_clock.h"
#include "../../targets/sim/vorn_hal/sim_front_display.h"
#include "../../targets/sim/vorn_hal/sim_gpio.h"
#include "../../targets/sim/vorn_hal/sim_heap.h"
#include "../../targets/sim/vorn_hal/sim_i2c.h"
#include "../../targets/sim/vorn_hal/sim_interrupt.h"
#include "../../targets/sim/vorn_hal/sim_serial.h"
#include "../../targets/sim/vorn_hal/sim_spi.h"
#include "../../targets/sim/vorn_hal/sim_ucpd.h"
