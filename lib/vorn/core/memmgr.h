#pragma once
// The system heap: every allocation of the system ends here and never returns null.

#include <stddef.h>

#include <FreeRTOS.h>  // pvPortMalloc, vPortFree and the heap statistics

#ifdef __cplusplus
extern "C" {
#endif

/** Zeroed block of `count * size` bytes; an overflowing product is out of memory. */
void* memmgr_calloc(size_t count, size_t size);
/** New block with the old contents (blocks never grow in place); size 0 frees `p`. */
void* memmgr_realloc(void* p, size_t size);
char* memmgr_strdup(const char* text);
/** Size of the heap region the system allocates from, in bytes. */
size_t xPortGetTotalHeapSize(void);
/** Permanent allocation, never freed: the board's pool when it has one, else the heap. */
void* memmgr_alloc_from_pool(size_t size);

#ifdef __cplusplus
}
#endif
