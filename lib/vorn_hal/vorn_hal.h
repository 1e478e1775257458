#pragma once
// Board facade: everything above the board layer includes only these headers.

#include "vorn_hal_bus.h"
#include "vorn_hal_clock.h"
#include "vorn_hal_cortex.h"
#include "vorn_hal_debug.h"
#include "vorn_hal_flash.h"
#include "vorn_hal_interrupt.h"
#include "vorn_hal_memory.h"
#include "vorn_hal_mpu.h"
#include "vorn_hal_nvm.h"
#include "vorn_hal_power.h"
#include "vorn_hal_random.h"
#include "vorn_hal_rtc.h"
#include "vorn_hal_sdmmc.h"
#include "vorn_hal_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Early board set-up, before the scheduler runs (processor core, MPU, clocks, buses, GPIO, NVM, version). */
void vorn_hal_init_early(void);

/** Undoes the early set-up in reverse order. */
void vorn_hal_deinit_early(void);

/** The rest of the board set-up, from the "Init" thread. */
void vorn_hal_init(void);

#ifdef __cplusplus
}
#endif
