#pragma once
#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/** An event group with 24 usable bits. */
typedef struct VornEventFlag VornEventFlag;

VornEventFlag* vorn_event_flag_alloc(void);
void vorn_event_flag_free(VornEventFlag* flag);
/** Returns the bits after setting, or a `VornFlagError...` code. */
uint32_t vorn_event_flag_set(VornEventFlag* flag, uint32_t flags);
/** Returns the bits before clearing, or a `VornFlagError...` code. */
uint32_t vorn_event_flag_clear(VornEventFlag* flag, uint32_t flags);
/** Waits for any (or, with `VornFlagWaitAll`, all) of `flags`; returns the bits or an error code.
 */
uint32_t vorn_event_flag_wait(VornEventFlag* flag, uint32_t flags, uint32_t options,
                              uint32_t timeout);

#ifdef __cplusplus
}
#endif
