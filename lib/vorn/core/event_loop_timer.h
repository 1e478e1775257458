#pragma once
// Timers and the periodic tick of an event loop; their callbacks run in the loop's thread.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornEventLoop VornEventLoop;
typedef struct VornEventLoopTimer VornEventLoopTimer;

typedef enum {
    VornEventLoopTimerTypeOnce = 0,
    VornEventLoopTimerTypePeriodic = 1,
} VornEventLoopTimerType;

typedef enum {
    VornEventLoopTimerRequestNone = 0,
    VornEventLoopTimerRequestStart = 1,
    VornEventLoopTimerRequestStop = 2,
    VornEventLoopTimerRequestFree = 3,
} VornEventLoopTimerRequest;

typedef void (*VornEventLoopTimerCallback)(void* context);
typedef void (*VornEventLoopTickCallback)(void* context);

VornEventLoopTimer* vorn_event_loop_timer_alloc(VornEventLoop* loop,
                                                VornEventLoopTimerCallback callback,
                                                VornEventLoopTimerType type, void* context);
/** Requests are applied by the loop on its next pass. */
void vorn_event_loop_timer_free(VornEventLoopTimer* timer);
void vorn_event_loop_timer_start(VornEventLoopTimer* timer, uint32_t interval);
void vorn_event_loop_timer_restart(VornEventLoopTimer* timer);
void vorn_event_loop_timer_stop(VornEventLoopTimer* timer);
uint32_t vorn_event_loop_timer_get_remaining_time(const VornEventLoopTimer* timer);
uint32_t vorn_event_loop_timer_get_interval(const VornEventLoopTimer* timer);
bool vorn_event_loop_timer_is_running(const VornEventLoopTimer* timer);

/** A null callback turns the tick off. */
void vorn_event_loop_tick_set(VornEventLoop* loop, uint32_t interval,
                              VornEventLoopTickCallback callback, void* context);

#ifdef __cplusplus
}
#endif
