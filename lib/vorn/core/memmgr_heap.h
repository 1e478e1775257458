#pragma once
// Per-thread heap accounting.

#include <stddef.h>

#include "thread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MEMMGR_HEAP_UNKNOWN ((size_t)0xFFFFFFFFU)

void memmgr_heap_enable_thread_trace(VornThreadId thread_id);
void memmgr_heap_disable_thread_trace(VornThreadId thread_id);
/** Bytes (headers included) the thread holds, or MEMMGR_HEAP_UNKNOWN when it is not traced. */
size_t memmgr_heap_get_thread_memory(VornThreadId thread_id);

#ifdef __cplusplus
}
#endif
