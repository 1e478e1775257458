#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Keeps the debug unit running in the stop and standby modes. */
void vorn_hal_debug_enable(void);

/** Stops the debug unit in the stop and standby modes. */
void vorn_hal_debug_disable(void);

#ifdef __cplusplus
}
#endif
