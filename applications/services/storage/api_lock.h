#pragma once
// One-shot completion signal carried in request messages: the requester waits on it, the
// serving thread releases it when the request is done.

#include <vorn/core/event_flag.h>
#include <vorn/core/kernel.h>

#ifdef __cplusplus
extern "C" {
#endif

/** One-shot completion signal of a request: the service sets bit value 1 when done. */
typedef VornEventFlag* VornApiLock;

#define API_LOCK_EVENT (1U << 0)

static inline VornApiLock api_lock_alloc_locked(void) {
    return vorn_event_flag_alloc();
}

static inline void api_lock_wait_unlock_and_free(VornApiLock lock) {
    vorn_event_flag_wait(lock, API_LOCK_EVENT, VornFlagWaitAny, VornWaitForever);
    vorn_event_flag_free(lock);
}

static inline void api_lock_unlock(VornApiLock lock) {
    vorn_event_flag_set(lock, API_LOCK_EVENT);
}

#ifdef __cplusplus
}
#endif
