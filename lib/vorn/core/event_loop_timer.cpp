/*
 * Keeps an event loop's timers and its periodic tick. Start, stop and free don't act directly:
 * they queue one request per timer and flag the loop, and `vorn_event_loop_process_timer_queue`
 * applies them later in the loop's thread. Active timers sit in a list sorted by remaining time,
 * so the wait time and the expiry check need only its head. Functions that change a timer or the
 * tick check that the caller is the loop's owner.
 */
#include "check.h"
#include "event_loop_i.h"
#include "kernel.h"

namespace {

// Unsigned subtraction stays right when the tick counter wraps: start 0xFFFFFFF0, now 0x10 gives
// 0x20 elapsed. An overdue timer gives 0, not a negative value.
uint32_t timer_remaining(const VornEventLoopTimer* timer, uint32_t now) {
    uint32_t elapsed = now - timer->start_time;
    return elapsed < timer->interval ? timer->interval - elapsed : 0;
}

void check_timer(const VornEventLoopTimer* timer) {
    vorn_check(timer);
    vorn_event_loop_check_owner(timer->owner);
}

void timer_request(VornEventLoopTimer* timer, VornEventLoopTimerRequest request) {
    check_timer(timer);
    // Free is final. Another request would replace it in the queue and bring the timer back.
    vorn_check(timer->request != VornEventLoopTimerRequestFree);
    VornEventLoop* loop = timer->owner;
    // A timer is in the queue at most once. A newer request takes the place of the older one and
    // moves to the back.
    if (timer->request != VornEventLoopTimerRequestNone)
        loop->timer_queue.remove(timer);
    timer->request = request;
    loop->timer_queue.push_back(timer);
    vorn_event_loop_flag_set(loop, VornEventLoopFlagTimer);
}

// Sorted by remaining time; equal deadlines keep the order they were scheduled in.
void timer_schedule(VornEventLoop* loop, VornEventLoopTimer* timer) {
    vorn::CriticalSection critical;
    uint32_t now = vorn_get_tick();
    uint32_t remaining = timer_remaining(timer, now);
    // Walks back from the tail past timers that are due later. If it runs off the front,
    // `position` is null and the timer belongs first. One `now` serves all comparisons, so they
    // agree.
    VornEventLoopTimer* position = loop->timer_list.tail;
    while (position && timer_remaining(position, now) > remaining)
        position = TimerList::prev(position);
    loop->timer_list.insert_after(position, timer);
}

}  // namespace

// Gives the shorter of the time to the first timer and the time to the tick: 30 and 12 give 12.
// With neither, the result is to wait forever.
uint32_t vorn_event_loop_get_wait_time(VornEventLoop* loop) {
    uint32_t now = vorn_get_tick();
    uint32_t wait = VornWaitForever;
    if (!loop->timer_list.empty())
        wait = timer_remaining(loop->timer_list.head, now);
    if (loop->tick.callback) {
        uint32_t elapsed = now - loop->tick.prev_time;
        uint32_t tick_wait = elapsed < loop->tick.interval ? loop->tick.interval - elapsed : 0;
        if (tick_wait < wait)
            wait = tick_wait;
    }
    return wait;
}

void vorn_event_loop_process_timer_queue(VornEventLoop* loop) {
    while (VornEventLoopTimer* timer = loop->timer_queue.pop_front()) {
        // Unlinked before any request is applied: a restart needs a new place in the sorted list,
        // and a freed timer must not stay in it.
        if (timer->active)
            loop->timer_list.remove(timer);
        switch (timer->request) {
            case VornEventLoopTimerRequestStart:
                timer->active = true;
                timer->interval = timer->next_interval;
                // The interval counts from the pass that applies the request, not from the call
                // that made it.
                timer->start_time = vorn_get_tick();
                timer->request = VornEventLoopTimerRequestNone;
                timer_schedule(loop, timer);
                break;
            case VornEventLoopTimerRequestStop:
                timer->active = false;
                timer->request = VornEventLoopTimerRequestNone;
                break;
            case VornEventLoopTimerRequestFree:
                delete timer;
                break;
            default:
                vorn_crash(nullptr);
        }
    }
}

// Serves at most one timer per call and returns true if its callback ran.
bool vorn_event_loop_process_expired_timer(VornEventLoop* loop) {
    VornEventLoopTimer* timer = loop->timer_list.head;
    if (!timer)
        return false;
    uint32_t now = vorn_get_tick();
    if (now - timer->start_time < timer->interval)
        return false;
    // A stop or free already asked for wins over the expiry; it is applied next pass.
    if (timer->request == VornEventLoopTimerRequestStop ||
        timer->request == VornEventLoopTimerRequestFree)
        return false;

    loop->timer_list.remove(timer);
    // The start moves by whole periods, which keeps the phase: start 0, interval 30, now 95 gives
    // start 90 and next expiry 120.
    if (timer->periodic) {
        // Missed periods are skipped, not replayed.
        if (timer->interval)
            timer->start_time += (now - timer->start_time) / timer->interval * timer->interval;
        timer_schedule(loop, timer);
    } else {
        timer->active = false;
    }
    // Comes last, when list and state are settled, so the callback may start, stop or free its own
    // timer.
    timer->callback(timer->context);
    return true;
}

void vorn_event_loop_tick_start(VornEventLoop* loop) {
    if (loop->tick.callback)
        loop->tick.prev_time = vorn_get_tick();
}

void vorn_event_loop_process_tick(VornEventLoop* loop) {
    VornEventLoopTick& tick = loop->tick;
    if (!tick.callback)
        return;
    if (vorn_get_tick() - tick.prev_time < tick.interval)
        return;
    // Moves on by one interval, not to the current time, so a late tick doesn't shift those after
    // it.
    tick.prev_time += tick.interval;
    tick.callback(tick.callback_context);
}

extern "C" {

VornEventLoopTimer* vorn_event_loop_timer_alloc(VornEventLoop* loop,
                                                VornEventLoopTimerCallback callback,
                                                VornEventLoopTimerType type, void* context) {
    vorn_check(loop);
    vorn_event_loop_check_owner(loop);
    vorn_check(callback);
    vorn_check(type == VornEventLoopTimerTypeOnce || type == VornEventLoopTimerTypePeriodic);
    auto* timer = new VornEventLoopTimer{};
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == VornEventLoopTimerTypePeriodic;
    return timer;
}

void vorn_event_loop_timer_free(VornEventLoopTimer* timer) {
    timer_request(timer, VornEventLoopTimerRequestFree);
}

void vorn_event_loop_timer_start(VornEventLoopTimer* timer, uint32_t interval) {
    check_timer(timer);
    timer->next_interval = interval;
    timer_request(timer, VornEventLoopTimerRequestStart);
}

void vorn_event_loop_timer_restart(VornEventLoopTimer* timer) {
    check_timer(timer);
    // Uses the interval the loop applied last.
    timer->next_interval = timer->interval;
    timer_request(timer, VornEventLoopTimerRequestStart);
}

void vorn_event_loop_timer_stop(VornEventLoopTimer* timer) {
    timer_request(timer, VornEventLoopTimerRequestStop);
}

uint32_t vorn_event_loop_timer_get_remaining_time(const VornEventLoopTimer* timer) {
    vorn_check(timer);
    return timer_remaining(timer, vorn_get_tick());
}

uint32_t vorn_event_loop_timer_get_interval(const VornEventLoopTimer* timer) {
    vorn_check(timer);
    // A newly requested interval shows up here only after the loop has applied the start.
    return timer->interval;
}

bool vorn_event_loop_timer_is_running(const VornEventLoopTimer* timer) {
    vorn_check(timer);
    return timer->active;
}

void vorn_event_loop_tick_set(VornEventLoop* loop, uint32_t interval,
                              VornEventLoopTickCallback callback, void* context) {
    vorn_check(loop);
    vorn_event_loop_check_owner(loop);
    vorn_check(!callback || interval > 0);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    // Restarts the count, so the first tick comes a full interval after this call.
    loop->tick.prev_time = vorn_get_tick();
}

}  // extern "C"
