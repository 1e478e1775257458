// Start-up, tick, delay and the global lock.
#include "lv_private.h"

// The single state block shared by the library's modules, with the code that brings it up and
// down. lv_init has to run before lv_lock because it creates the mutex. Time comes from the tick
// callback if one is set, otherwise from the counter that lv_tick_inc advances.
lv_global_t lv_global;

extern "C" {

void lv_init(void) {
    if (lv_global.inited)
        return;
    // This also clears tick and delay callbacks, so register them after lv_init.
    lv_global = lv_global_t{};
    lv_global.style_refresh = true;
    lv_global.event_last_id = LV_EVENT_LAST;
    lv_mutex_init(&lv_global.lock);
    lv_anim_core_init();
    lv_bin_decoder_init();
    lv_draw_sw_init();
    lv_global.inited = true;
}

void lv_deinit(void) {
    if (!lv_global.inited)
        return;
    // lv_display_delete unlinks the display, which moves the head on and ends the loop.
    while (lv_global.disp_head)
        lv_display_delete(lv_global.disp_head);
    lv_anim_delete_all();
    while (lv_global.timer_head)
        lv_timer_delete(lv_global.timer_head);
    while (lv_global.decoder_head)
        lv_image_decoder_delete(lv_global.decoder_head);
    lv_free(lv_global.fs_drv);
    lv_global.fs_drv = nullptr;
    lv_global.fs_drv_cnt = 0;
    lv_draw_sw_deinit();
    lv_global.inited = false;
}

bool lv_is_initialized(void) {
    return lv_global.inited;
}

void lv_tick_set_cb(lv_tick_get_cb_t cb) {
    lv_global.tick_cb = cb;
}
void lv_delay_set_cb(lv_delay_cb_t cb) {
    lv_global.delay_cb = cb;
}
void lv_tick_inc(uint32_t tick_period) {
    lv_global.sys_time += tick_period;
}
uint32_t lv_tick_get(void) {
    return lv_global.tick_cb ? lv_global.tick_cb() : lv_global.sys_time;
}
uint32_t lv_tick_elaps(uint32_t prev_tick) {
    // Unsigned subtraction survives a counter wrap: from 0xFFFFFFFE to 3 gives 5.
    return lv_tick_get() - prev_tick;
}

void lv_delay_ms(uint32_t ms) {
    if (lv_global.delay_cb) {
        lv_global.delay_cb(ms);
        return;
    }
    uint32_t start = lv_tick_get();
    while (lv_tick_elaps(start) < ms) {
    }
}

void lv_lock(void) {
    lv_mutex_lock(&lv_global.lock);
}
void lv_unlock(void) {
    lv_mutex_unlock(&lv_global.lock);
}

}  // extern "C"
