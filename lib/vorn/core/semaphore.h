/*
 * Declares a semaphore that threads and interrupts can both acquire and release, though an
 * interrupt must pass timeout 0. Creating and freeing one is left to threads and crashes in an
 * interrupt.
 */
#pragma once
#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornSemaphore VornSemaphore;

/** `max_count` 1 makes a binary semaphore, anything larger a counting one. */
VornSemaphore* vorn_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void vorn_semaphore_free(VornSemaphore* semaphore);
VornStatus vorn_semaphore_acquire(VornSemaphore* semaphore, uint32_t timeout);
VornStatus vorn_semaphore_release(VornSemaphore* semaphore);
uint32_t vorn_semaphore_get_count(VornSemaphore* semaphore);
uint32_t vorn_semaphore_get_space(VornSemaphore* semaphore);

#ifdef __cplusplus
}
#endif
