#pragma once
// Single-threaded dispatcher of one thread: kernel objects, timers, pending calls,
// custom event bits and a periodic tick, all served in the owning thread.

#include <stdint.h>

#include "event_loop_link.h"
#include "message_queue.h"
#include "semaphore.h"
#include "stream_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornEventLoopFlagEvent = (1 << 0),
    VornEventLoopFlagStop = (1 << 1),
    VornEventLoopFlagTimer = (1 << 2),
    VornEventLoopFlagPending = (1 << 3),
    VornEventLoopFlagCustom = (1 << 4),
    VornEventLoopFlagAll = 0x1F,
} VornEventLoopFlag;

typedef enum {
    VornEventLoopStateStopped = 0,
    VornEventLoopStateRunning = 1,
} VornEventLoopState;

typedef enum {
    VornEventLoopProcessStatusComplete = 0,
    VornEventLoopProcessStatusIncomplete = 1,
    VornEventLoopProcessStatusFreeLater = 2,
} VornEventLoopProcessStatus;

typedef struct VornEventLoop VornEventLoop;

typedef void (*VornEventLoopEventCallback)(VornEventLoopObject* object, void* context);
typedef void (*VornEventLoopPendingCallback)(void* context);
typedef void (*VornEventLoopCustomCallback)(uint32_t events, void* context);

/** A loop owned by the calling thread. */
VornEventLoop* vorn_event_loop_alloc(void);
void vorn_event_loop_free(VornEventLoop* loop);
void vorn_event_loop_run(VornEventLoop* loop);
/** From any thread or interrupt. */
void vorn_event_loop_stop(VornEventLoop* loop);

void vorn_event_loop_subscribe_message_queue(VornEventLoop* loop, VornMessageQueue* queue,
                                             VornEventLoopEvent event,
                                             VornEventLoopEventCallback callback, void* context);
void vorn_event_loop_subscribe_semaphore(VornEventLoop* loop, VornSemaphore* semaphore,
                                         VornEventLoopEvent event,
                                         VornEventLoopEventCallback callback, void* context);
void vorn_event_loop_subscribe_stream_buffer(VornEventLoop* loop, VornStreamBuffer* stream_buffer,
                                             VornEventLoopEvent event,
                                             VornEventLoopEventCallback callback, void* context);
void vorn_event_loop_unsubscribe(VornEventLoop* loop, VornEventLoopObject* object);

/** Queues `callback(context)` to run on the loop's next pass; owner thread only. */
void vorn_event_loop_pend_callback(VornEventLoop* loop, VornEventLoopPendingCallback callback,
                                   void* context);

void vorn_event_loop_set_custom_event_callback(VornEventLoop* loop,
                                               VornEventLoopCustomCallback callback, void* context);
/** From any thread or interrupt: latches `events` for the custom callback. */
void vorn_event_loop_set_custom_event(VornEventLoop* loop, uint32_t events);

#ifdef __cplusplus
}
#endif

#include "event_loop_timer.h"
