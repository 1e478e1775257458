// Animations, advanced by one timer.
#include "lv_private.h"

static void anim_timer_cb(lv_timer_t*);

// The timer starts paused: lv_anim_start resumes it and anim_unlink pauses it when the list
// empties. This must run before the first lv_anim_start, which uses the timer unchecked.
void lv_anim_core_init(void) {
    lv_global.anim_timer = lv_timer_create(anim_timer_cb, LV_DEF_REFR_PERIOD, nullptr);
    lv_timer_pause(lv_global.anim_timer);
}

static void anim_unlink(lv_anim_t* a) {
    // Walking the links rather than the nodes lets the head be removed like any other entry.
    for (lv_anim_t** p = &lv_global.anim_head; *p; p = &(*p)->next) {
        if (*p == a) {
            *p = a->next;
            break;
        }
    }
    // Tells a walk in progress in anim_timer_cb that its current node may be gone.
    lv_global.anim_list_changed = true;
    if (!lv_global.anim_head && lv_global.anim_timer)
        lv_timer_pause(lv_global.anim_timer);
}

// With a repeat count of 1 and a playback, the forward end lowers the count to 0 but turns the
// animation round; only the end of the playback removes it.
static void anim_completed(lv_anim_t* a) {
    if (!a->playback_now && a->repeat_cnt > 0 && a->repeat_cnt != LV_ANIM_REPEAT_INFINITE)
        a->repeat_cnt--;
    if (a->repeat_cnt == 0 && (a->playback_duration == 0 || a->playback_now)) {
        // Unlinked before the callbacks, so they can start or delete animations without meeting
        // this one, and freed after them, so they can still read it.
        anim_unlink(a);
        if (a->completed_cb)
            a->completed_cb(a);
        if (a->deleted_cb)
            a->deleted_cb(a);
        lv_free(a);
        return;
    }
    // A negative time is a wait: -200 makes the timer count 200 ms before values are applied
    // again.
    a->act_time = -int32_t(a->repeat_delay);
    if (a->playback_duration != 0) {
        if (!a->playback_now)
            a->act_time = -int32_t(a->playback_delay);
        a->playback_now = !a->playback_now;
        // Swapping the ends and durations lets the path functions ignore direction. With 500 ms
        // forward and 200 ms back, the playback runs with duration 200 and keeps 500 for the next
        // swap.
        int32_t tmp = a->start_value;
        a->start_value = a->end_value;
        a->end_value = tmp;
        uint32_t d = uint32_t(a->duration);
        a->duration = int32_t(a->playback_duration);
        a->playback_duration = d;
    }
}

static void anim_apply(lv_anim_t* a, int32_t v) {
    a->current_value = v;
    if (a->exec_cb)
        a->exec_cb(a->var, v);
    if (a->custom_exec_cb)
        a->custom_exec_cb(a, v);
}

static void anim_timer_cb(lv_timer_t*) {
    uint32_t now = lv_tick_get();
    // Set only to enter the loop for the first walk.
    lv_global.anim_list_changed = true;
    // Each round marks the animations it ran so a changed list can be walked again safely.
    static bool round = false;
    round = !round;
    while (lv_global.anim_list_changed) {
        lv_global.anim_list_changed = false;
        for (lv_anim_t* a = lv_global.anim_head; a; a = a->next) {
            // After a restart from the head, this keeps animations already handled from having
            // their callbacks called twice in one pass.
            if (a->run_round == round)
                continue;
            a->run_round = round;
            // Unsigned subtraction stays right when the tick counter wraps: 0x10 - 0xFFFFFFF0 is
            // 0x20, or 32 ms.
            uint32_t elapsed = now - a->last_timer_run;
            a->last_timer_run = now;
            a->act_time += int32_t(elapsed);
            if (a->act_time < 0)
                continue;
            if (!a->start_cb_called) {
                a->start_cb_called = 1;
                if (a->start_cb)
                    a->start_cb(a);
                // The start callback may have deleted this animation, so neither it nor its next
                // pointer may be touched now.
                if (lv_global.anim_list_changed)
                    break;
            }
            // A late timer would overshoot; clamping makes the last step land on the full
            // duration.
            if (a->act_time > a->duration)
                a->act_time = a->duration;
            int32_t v = a->path_cb ? a->path_cb(a) : lv_anim_path_linear(a);
            anim_apply(a, v);
            // The callbacks may have freed the animation, so this check must come before act_time
            // is read again.
            if (lv_global.anim_list_changed)
                break;
            if (a->act_time >= a->duration) {
                anim_completed(a);
                // Completion may have freed the node, so the walk starts again from the head.
                lv_global.anim_list_changed = true;
                break;
            }
        }
    }
}

extern "C" {

void lv_anim_init(lv_anim_t* a) {
    lv_memzero(a, sizeof(*a));
    a->duration = 500;
    a->start_value = 0;
    a->end_value = 100;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
    a->early_apply = 1;
}
void lv_anim_set_var(lv_anim_t* a, void* var) {
    a->var = var;
}
void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t cb) {
    a->exec_cb = cb;
}
void lv_anim_set_custom_exec_cb(lv_anim_t* a, lv_anim_custom_exec_cb_t cb) {
    a->custom_exec_cb = cb;
}
void lv_anim_set_duration(lv_anim_t* a, uint32_t d) {
    a->duration = int32_t(d);
}
void lv_anim_set_time(lv_anim_t* a, uint32_t d) {
    a->duration = int32_t(d);
}
void lv_anim_set_delay(lv_anim_t* a, uint32_t delay) {
    // The delay shares act_time with the running time, as its negative.
    a->act_time = -int32_t(delay);
}
void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end) {
    a->start_value = start;
    a->current_value = start;
    a->end_value = end;
}
void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t cb) {
    a->path_cb = cb;
}
void lv_anim_set_start_cb(lv_anim_t* a, lv_anim_start_cb_t cb) {
    a->start_cb = cb;
}
void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t cb) {
    a->completed_cb = cb;
}
void lv_anim_set_deleted_cb(lv_anim_t* a, lv_anim_deleted_cb_t cb) {
    a->deleted_cb = cb;
}
void lv_anim_set_playback_duration(lv_anim_t* a, uint32_t d) {
    a->playback_duration = d;
}
void lv_anim_set_playback_delay(lv_anim_t* a, uint32_t d) {
    a->playback_delay = d;
}
void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t cnt) {
    a->repeat_cnt = cnt;
}
void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t d) {
    a->repeat_delay = d;
}
void lv_anim_set_early_apply(lv_anim_t* a, bool en) {
    a->early_apply = en;
}
void lv_anim_set_user_data(lv_anim_t* a, void* user_data) {
    a->user_data = user_data;
}
void* lv_anim_get_user_data(lv_anim_t* a) {
    return a->user_data;
}
uint32_t lv_anim_get_delay(const lv_anim_t* a) {
    // This is the wait still left: a started animation with a delay of 300 returns 200 once the
    // timer has counted 100 ms, and 0 when running.
    return uint32_t(-LV_MIN(a->act_time, 0));
}
uint32_t lv_anim_get_time(const lv_anim_t* a) {
    return uint32_t(a->duration);
}

lv_anim_t* lv_anim_start(const lv_anim_t* a) {
    // A new animation replaces the one with the same variable and callback, so two do not fight
    // over one value. Those with only a custom callback are not replaced.
    if (a->exec_cb)
        lv_anim_delete(a->var, a->exec_cb);
    auto* n = static_cast<lv_anim_t*>(lv_malloc(sizeof(lv_anim_t)));
    *n = *a;
    n->last_timer_run = lv_tick_get();
    n->run_round = 0;
    n->start_cb_called = 0;
    n->playback_now = 0;
    n->next = nullptr;
    // Append so animations run in the order they were started.
    lv_anim_t** p = &lv_global.anim_head;
    while (*p)
        p = &(*p)->next;
    *p = n;
    lv_global.anim_list_changed = true;
    // Shows the start value at once; otherwise the variable keeps its old value until the delay
    // has passed.
    if (n->early_apply)
        anim_apply(n, n->start_value);
    lv_timer_resume(lv_global.anim_timer);
    return n;
}

// A null argument matches anything, so two nulls clear the whole list. Each removed animation gets
// its deleted_cb but not its completed_cb.
bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb) {
    bool deleted = false;
    lv_anim_t* a = lv_global.anim_head;
    while (a) {
        // Read before the node is freed below.
        lv_anim_t* next = a->next;
        if ((var == nullptr || a->var == var) && (exec_cb == nullptr || a->exec_cb == exec_cb)) {
            anim_unlink(a);
            if (a->deleted_cb)
                a->deleted_cb(a);
            lv_free(a);
            deleted = true;
        }
        a = next;
    }
    return deleted;
}

void lv_anim_delete_all(void) {
    lv_anim_delete(nullptr, nullptr);
}

// Unlike in lv_anim_delete, a null var is no wildcard here; it finds only an animation whose var
// is null.
lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb) {
    for (lv_anim_t* a = lv_global.anim_head; a; a = a->next)
        if (a->var == var && (a->exec_cb == exec_cb || exec_cb == nullptr))
            return a;
    return nullptr;
}

// Animations still waiting out a delay are counted too.
uint16_t lv_anim_count_running(void) {
    uint16_t n = 0;
    for (lv_anim_t* a = lv_global.anim_head; a; a = a->next)
        n++;
    return n;
}

// Speed is in units per second: 0 to 100 at 200 gives 100 * 1000 / 200 = 500 ms. A zero speed or
// distance gives 1, so the duration is not 0.
uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end) {
    uint32_t d = uint32_t(LV_ABS(start - end));
    uint32_t t = speed ? d * 1000 / speed : 0;
    return t ? t : 1;
}

void lv_anim_refr_now(void) {
    anim_timer_cb(nullptr);
}

// Progress is in 1024ths: step 512 from 100 to 300 gives 512 * 200 / 1024 + 100 = 200. The product
// is 64 bits wide so large ranges do not overflow it.
static int32_t anim_map(const lv_anim_t* a, int32_t step1024) {
    int64_t v = int64_t(step1024) * (a->end_value - a->start_value);
    return int32_t(v / 1024) + a->start_value;
}
static int32_t anim_progress(const lv_anim_t* a) {
    // Without a duration the animation counts as finished, which also avoids dividing by zero.
    if (a->duration <= 0)
        return 1024;
    return int32_t(int64_t(a->act_time) * 1024 / a->duration);
}

int32_t lv_anim_path_linear(const lv_anim_t* a) {
    return anim_map(a, anim_progress(a));
}
// Cubic: at half the time, 512, the step is 512^3 / 1024^2 = 128, an eighth of the way.
int32_t lv_anim_path_ease_in(const lv_anim_t* a) {
    int64_t t = anim_progress(a);
    return anim_map(a, int32_t(t * t * t / (1024 * 1024)));
}
// The ease-in curve mirrored, so half the time gives 1024 - 128 = 896.
int32_t lv_anim_path_ease_out(const lv_anim_t* a) {
    int64_t r = 1024 - anim_progress(a);
    return anim_map(a, int32_t(1024 - r * r * r / (1024 * 1024)));
}
int32_t lv_anim_path_ease_in_out(const lv_anim_t* a) {
    int64_t t = anim_progress(a);
    // Each half is a cubic scaled by 4 so that they meet in the middle: at t = 512 the second
    // gives 1024 - 512 = 512.
    int64_t s = t < 512 ? 4 * t * t * t / (1024 * 1024)
                        : 1024 - 4 * (1024 - t) * (1024 - t) * (1024 - t) / (1024 * 1024);
    return anim_map(a, int32_t(s));
}
int32_t lv_anim_path_step(const lv_anim_t* a) {
    return a->act_time >= a->duration ? a->end_value : a->start_value;
}

}  // extern "C"
