/*
 * Declares an opaque byte stream for one writer and one reader, usable from threads and
 * interrupts.
 */
#pragma once
#include <stddef.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornStreamBuffer VornStreamBuffer;

/** Holds `size` bytes; a reader blocks until `trigger_level` bytes are present. */
VornStreamBuffer* vorn_stream_buffer_alloc(size_t size, size_t trigger_level);
void vorn_stream_buffer_free(VornStreamBuffer* stream_buffer);
/* Returns the bytes accepted, which may be fewer than `length`; the timeout is in kernel ticks and
   ignored in an interrupt. */
size_t vorn_stream_buffer_send(VornStreamBuffer* stream_buffer, const void* data, size_t length,
                               uint32_t timeout);
size_t vorn_stream_buffer_receive(VornStreamBuffer* stream_buffer, void* data, size_t length,
                                  uint32_t timeout);
size_t vorn_stream_buffer_bytes_available(VornStreamBuffer* stream_buffer);

#ifdef __cplusplus
}
#endif
