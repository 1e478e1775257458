// Refreshing a display: layout, dirty areas, rendering and one flush per dirty area.
#include "lv_private.h"

static void join_areas(lv_display_t* d) {
    // Merge overlapping or touching areas until none is left to merge.
    bool merged = true;
    while (merged) {
        merged = false;
        for (uint32_t i = 0; i < d->inv_p && !merged; i++) {
            for (uint32_t j = i + 1; j < d->inv_p; j++) {
                lv_area_t a = d->inv_areas[i], b = d->inv_areas[j];
                lv_area_increase(&a, 1, 1);
                if (!lv_area_is_on(&a, &b))
                    continue;
                lv_area_join(&d->inv_areas[i], &d->inv_areas[i], &b);
                d->inv_areas[j] = d->inv_areas[--d->inv_p];
                merged = true;
                break;
            }
        }
    }
}

static void render_area(lv_display_t* d, lv_draw_buf_t* buf, const lv_area_t* area) {
    lv_layer_t layer{};
    layer.draw_buf = buf;
    lv_area_set(&layer.buf_area, 0, 0, d->hor_res - 1, d->ver_res - 1);
    layer.color_format = d->color_format;
    layer._clip_area = *area;
    layer.opa = LV_OPA_COVER;
    // Start from black where nothing opaque will be drawn.
    lv_draw_buf_clear(buf, area);
    lv_obj_t* roots[] = {d->bottom_layer, d->act_scr, d->top_layer, d->sys_layer};
    for (lv_obj_t* r : roots) {
        if (!r)
            continue;
        layer._clip_area = *area;
        lv_obj_draw_tree(r, &layer);
    }
    lv_draw_layer_execute(&layer);
}

static void refresh(lv_display_t* d) {
    lv_display_send_event(d, LV_EVENT_REFR_START, nullptr);
    lv_layout_update_display(d);
    if (d->inv_p == 0 || !d->buf1 || !d->flush_cb) {
        d->inv_p = 0;
        lv_display_send_event(d, LV_EVENT_REFR_READY, nullptr);
        return;
    }
    while (d->flushing)
        lv_delay_ms(1);
    join_areas(d);
    lv_draw_buf_t buf{};
    lv_draw_buf_init(&buf, uint32_t(d->hor_res), uint32_t(d->ver_res), d->color_format, 0, d->buf1,
                     d->buf_size);
    d->rendering = true;
    lv_display_send_event(d, LV_EVENT_RENDER_START, nullptr);
    // Direct mode: each area is drawn into the frame buffer and flushed on its own; only the
    // last flush of the refresh says so, so a panel driver can send the frame once.
    uint32_t n = d->inv_p;
    d->inv_p = 0;
    for (uint32_t i = 0; i < n; i++) {
        lv_area_t area = d->inv_areas[i];
        render_area(d, &buf, &area);
        d->flushing = 1;
        d->flushing_last = i + 1 == n;
        lv_display_send_event(d, LV_EVENT_FLUSH_START, &area);
        d->flush_cb(d, &area, d->buf1);
        while (d->flushing)
            lv_delay_ms(1);
        lv_display_send_event(d, LV_EVENT_FLUSH_FINISH, &area);
    }
    d->flushing_last = 1;
    lv_display_send_event(d, LV_EVENT_RENDER_READY, nullptr);
    d->rendering = false;
    lv_display_send_event(d, LV_EVENT_REFR_READY, nullptr);
}

void lv_display_refr_timer_cb(lv_timer_t* timer) {
    refresh(static_cast<lv_display_t*>(timer->user_data));
}

extern "C" void lv_refr_now(lv_display_t* d) {
    lv_anim_refr_now();
    if (d) {
        refresh(d);
        return;
    }
    for (lv_display_t* x = lv_global.disp_head; x; x = x->next)
        refresh(x);
}
