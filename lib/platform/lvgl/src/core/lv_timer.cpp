// Timers run by lv_timer_handler under the global lock.
#include "lv_private.h"

// Runs periodic callbacks from a linked list headed in lv_global. lv_timer_handler scans from the
// head, lets timer_exec fire the first due timer, and scans again until nothing is due; then it
// returns the ticks left until the next one. Only the handler takes the global lock here, so other
// threads must hold lv_lock when they change timers.
static bool timer_exec(lv_timer_t* t) {
    if (t->paused || lv_tick_elaps(t->last_run) < t->period)
        return false;
    // The count drops before the callback, which may then set a new one. With a count of 1 the
    // callback still runs, since original is 1, and the timer expires afterwards. A count of 0 on
    // entry expires without a call, and a negative count does not change.
    int32_t original = t->repeat_count;
    if (t->repeat_count > 0)
        t->repeat_count--;
    // Stamped before the callback, so the period runs from start to start and a lv_timer_ready
    // call inside the callback keeps its effect.
    t->last_run = lv_tick_get();
    lv_global.timer_deleted = false;
    if (t->timer_cb && original != 0)
        t->timer_cb(t);
    // The flag is tested first because the callback may have freed t. Deleting a different timer
    // sets it too; an expired t then stays until it is next due and goes without another call.
    if (!lv_global.timer_deleted && t->repeat_count == 0) {
        if (t->auto_delete)
            lv_timer_delete(t);
        else
            t->paused = 1;
    }
    return true;
}

extern "C" {

uint32_t lv_timer_handler(void) {
    lv_lock();
    static bool running = false;
    // The lock is held for the whole run, so only a nested call from a callback gets here, and the
    // mutex must be recursive for that.
    if (running) {
        lv_unlock();
        return 1;
    }
    running = true;
    // A callback may create or delete timers: start over after each run.
    bool again = true;
    while (again) {
        again = false;
        for (lv_timer_t* t = lv_global.timer_head; t; t = t->next) {
            if (timer_exec(t)) {
                again = true;
                break;
            }
        }
    }
    // Returned unchanged when the list is empty or holds only paused timers.
    uint32_t next = LV_NO_TIMER_READY;
    for (lv_timer_t* t = lv_global.timer_head; t; t = t->next) {
        if (t->paused)
            continue;
        uint32_t el = lv_tick_elaps(t->last_run);
        uint32_t rem = el >= t->period ? 0 : t->period - el;
        next = LV_MIN(next, rem);
    }
    running = false;
    lv_unlock();
    return next;
}

lv_timer_t* lv_timer_create_basic(void) {
    return lv_timer_create(nullptr, 500, nullptr);
}

lv_timer_t* lv_timer_create(lv_timer_cb_t cb, uint32_t period, void* user_data) {
    auto* t = static_cast<lv_timer_t*>(lv_malloc_zeroed(sizeof(lv_timer_t)));
    t->period = period;
    t->timer_cb = cb;
    t->user_data = user_data;
    t->repeat_count = -1;
    t->auto_delete = 1;
    t->last_run = lv_tick_get();
    // Timers run in creation order, so animations advance before the displays refresh.
    lv_timer_t** p = &lv_global.timer_head;
    while (*p)
        p = &(*p)->next;
    *p = t;
    return t;
}

// The address is compared before the timer is read, so a pointer that is not on the list is
// ignored.
void lv_timer_delete(lv_timer_t* timer) {
    for (lv_timer_t** p = &lv_global.timer_head; *p; p = &(*p)->next) {
        if (*p == timer) {
            *p = timer->next;
            lv_free(timer);
            lv_global.timer_deleted = true;
            return;
        }
    }
}

void lv_timer_pause(lv_timer_t* timer) {
    timer->paused = 1;
}
// last_run is kept, so a timer paused for longer than its period is due at once.
void lv_timer_resume(lv_timer_t* timer) {
    timer->paused = 0;
}
void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t cb) {
    timer->timer_cb = cb;
}
void lv_timer_set_period(lv_timer_t* timer, uint32_t period) {
    timer->period = period;
}
void lv_timer_ready(lv_timer_t* timer) {
    // With period 500 at tick 2000 this stores 1499, so 501 ticks appear to have passed.
    timer->last_run = lv_tick_get() - timer->period - 1;
}
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t n) {
    timer->repeat_count = n;
}
void lv_timer_set_auto_delete(lv_timer_t* timer, bool en) {
    timer->auto_delete = en;
}
void lv_timer_set_user_data(lv_timer_t* timer, void* user_data) {
    timer->user_data = user_data;
}
void lv_timer_reset(lv_timer_t* timer) {
    timer->last_run = lv_tick_get();
}
void* lv_timer_get_user_data(lv_timer_t* timer) {
    return timer->user_data;
}
bool lv_timer_get_paused(lv_timer_t* timer) {
    return timer->paused;
}
lv_timer_t* lv_timer_get_next(lv_timer_t* timer) {
    return timer ? timer->next : lv_global.timer_head;
}

}  // extern "C"
