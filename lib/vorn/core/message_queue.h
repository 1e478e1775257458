#pragma once
#include <stddef.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornMessageQueue VornMessageQueue;

VornMessageQueue* vorn_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void vorn_message_queue_free(VornMessageQueue* queue);
/** Copies one message to the back; from interrupts only without waiting. */
VornStatus vorn_message_queue_put(VornMessageQueue* queue, const void* msg, uint32_t timeout);
/** Copies the front message out; from interrupts only without waiting. */
VornStatus vorn_message_queue_get(VornMessageQueue* queue, void* msg, uint32_t timeout);
uint32_t vorn_message_queue_get_count(VornMessageQueue* queue);
uint32_t vorn_message_queue_get_space(VornMessageQueue* queue);

#ifdef __cplusplus
}
#endif
