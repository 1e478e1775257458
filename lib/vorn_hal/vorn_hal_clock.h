#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornHalClockSys = 0,
    VornHalClockHse,
    VornHalClockLse,
    VornHalClockHsi48,
    VornHalClockPll1P,
    VornHalClockPll1Q,
} VornHalClock;

/** Frequency in Hz of a clock source. */
uint32_t vorn_hal_clock_get_freq(VornHalClock clock);

/** Core at full speed from PLL1; logs "Init OK". */
void vorn_hal_clock_init(void);

#ifdef __cplusplus
}
#endif
