/*
 * Declares a mutex for use between threads: acquire and release return ErrorISR in an interrupt,
 * while alloc and free crash there. The type is fixed at creation.
 */
#pragma once
#include "kernel.h"
#include "thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornMutexTypeNormal = 0,
    VornMutexTypeRecursive = 1,
} VornMutexType;

typedef struct VornMutex VornMutex;

VornMutex* vorn_mutex_alloc(VornMutexType type);
void vorn_mutex_free(VornMutex* mutex);
VornStatus vorn_mutex_acquire(VornMutex* mutex, uint32_t timeout);
VornStatus vorn_mutex_release(VornMutex* mutex);
/** Holder of the mutex, or null. */
VornThreadId vorn_mutex_get_owner(VornMutex* mutex);

#ifdef __cplusplus
}
#endif
