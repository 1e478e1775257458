// Displays with their screens and layers, and themes.
#include "lv_private.h"

// Creates and deletes displays, collects their dirty areas, sends their events and applies themes.
// A display has a bottom, top and system layer around its active screen, and a timer that
// refreshes it. New root objects attach to the default display, so creation and deletion make the
// display the default for a while. Invalidation only records areas; the refresh draws them later.
// Getters that accept a null display fall back to the default one.
static lv_obj_t* create_layer(lv_display_t* d) {
    lv_obj_t* l = lv_obj_create(nullptr);
    // Layers are not screens: take them off the screen list.
    d->screen_cnt--;
    // Without theme styles the layer has no background that would hide what is drawn below it.
    lv_obj_remove_style_all(l);
    lv_obj_remove_flag(l, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scrollbar_mode(l, LV_SCROLLBAR_MODE_OFF);
    return l;
}

// Sets a flag only; the refresh updates the layout before it renders.
void lv_display_mark_layout_dirty(lv_display_t* d) {
    d->layout_dirty = true;
}

extern "C" {

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    auto* d = static_cast<lv_display_t*>(lv_malloc_zeroed(sizeof(lv_display_t)));
    // Keeps lv_display_flush_is_last true outside a refresh.
    d->flushing_last = 1;
    d->hor_res = hor_res;
    d->ver_res = ver_res;
    d->color_format = LV_COLOR_FORMAT_RGB888;
    d->render_mode = LV_DISPLAY_RENDER_MODE_PARTIAL;
    d->next = lv_global.disp_head;
    lv_global.disp_head = d;
    lv_display_t* old_default = lv_global.disp_default;
    // The layers and the screen below are created without a parent, so they land on whichever
    // display is the default at that moment.
    lv_global.disp_default = d;
    d->refr_timer = lv_timer_create(lv_display_refr_timer_cb, LV_DEF_REFR_PERIOD, d);
    d->bottom_layer = create_layer(d);
    // Made directly rather than through create_layer, so it keeps its styles and its place on the
    // screen list.
    d->act_scr = lv_obj_create(nullptr);
    d->top_layer = create_layer(d);
    d->sys_layer = create_layer(d);
    // The first display stays the default; a later one only borrows the role while it is built.
    if (old_default)
        lv_global.disp_default = old_default;
    lv_display_invalidate(d, nullptr);
    return d;
}

void lv_display_delete(lv_display_t* d) {
    // Sent before anything is torn down, so handlers can still reach the screens and layers.
    lv_display_send_event(d, LV_EVENT_DELETE, nullptr);
    lv_display_t* old_default = lv_global.disp_default;
    lv_global.disp_default = d;
    // The loop relies on lv_obj_delete taking the screen off this list and lowering screen_cnt.
    while (d->screen_cnt)
        lv_obj_delete(d->screens[d->screen_cnt - 1]);
    // The layers were taken off the screen list when created, so they need their own pass.
    lv_obj_t* layers[] = {d->bottom_layer, d->top_layer, d->sys_layer};
    for (lv_obj_t* l : layers)
        lv_obj_delete(l);
    // If this display was the default, the role is left empty until it is unlinked; then the list
    // head takes over, which is the newest display left, or null.
    lv_global.disp_default = old_default == d ? nullptr : old_default;
    for (lv_display_t** p = &lv_global.disp_head; *p; p = &(*p)->next) {
        if (*p == d) {
            *p = d->next;
            break;
        }
    }
    if (!lv_global.disp_default)
        lv_global.disp_default = lv_global.disp_head;
    lv_timer_delete(d->refr_timer);
    lv_event_list_clear(&d->event_list);
    // Only the display's own arrays go; the buffer given to lv_display_set_buffers is left to the
    // caller.
    lv_free(d->screens);
    lv_free(d);
}

void lv_display_set_default(lv_display_t* d) {
    lv_global.disp_default = d;
}
lv_display_t* lv_display_get_default(void) {
    return lv_global.disp_default;
}
lv_display_t* lv_display_get_next(lv_display_t* d) {
    return d ? d->next : lv_global.disp_head;
}
int32_t lv_display_get_horizontal_resolution(const lv_display_t* d) {
    if (!d)
        d = lv_global.disp_default;
    return d ? d->hor_res : 0;
}
int32_t lv_display_get_vertical_resolution(const lv_display_t* d) {
    if (!d)
        d = lv_global.disp_default;
    return d ? d->ver_res : 0;
}

void lv_display_set_buffers(lv_display_t* d, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode) {
    LV_UNUSED(buf2);
    // The size depends on the current colour format, so set that first: 320 x 240 at 3 bytes per
    // pixel needs 230400 bytes.
    uint32_t need = uint32_t(d->hor_res * d->ver_res) * lv_color_format_get_size(d->color_format);
    if (render_mode != LV_DISPLAY_RENDER_MODE_PARTIAL)
        LV_ASSERT(buf_size >= need);
    d->buf1 = static_cast<uint8_t*>(buf1);
    d->buf_size = buf_size;
    d->render_mode = render_mode;
    lv_display_invalidate(d, nullptr);
}
void lv_display_set_render_mode(lv_display_t* d, lv_display_render_mode_t m) {
    d->render_mode = m;
}
void lv_display_set_flush_cb(lv_display_t* d, lv_display_flush_cb_t cb) {
    d->flush_cb = cb;
}
void lv_display_set_color_format(lv_display_t* d, lv_color_format_t cf) {
    d->color_format = cf;
    lv_display_invalidate(d, nullptr);
}
lv_color_format_t lv_display_get_color_format(lv_display_t* d) {
    return d->color_format;
}
// The refresh waits after each flush_cb call until this clears the flag, so the callback, or the
// end of the transfer it started, must call it.
void lv_display_flush_ready(lv_display_t* d) {
    d->flushing = 0;
}
bool lv_display_flush_is_last(lv_display_t* d) {
    return d->flushing_last;
}
void lv_display_set_user_data(lv_display_t* d, void* user_data) {
    d->user_data = user_data;
}
void* lv_display_get_user_data(lv_display_t* d) {
    return d->user_data;
}

void lv_display_set_theme(lv_display_t* d, lv_theme_t* th) {
    d->theme = th;
    // The default screen was made before the theme: style it now if nothing is on it yet.
    if (d->act_scr && d->act_scr->child_cnt == 0)
        lv_theme_apply(d->act_scr);
}
lv_theme_t* lv_display_get_theme(lv_display_t* d) {
    if (!d)
        d = lv_global.disp_default;
    return d ? d->theme : nullptr;
}

lv_obj_t* lv_display_get_screen_active(lv_display_t* d) {
    if (!d)
        d = lv_global.disp_default;
    return d ? d->act_scr : nullptr;
}
lv_obj_t* lv_display_get_layer_top(lv_display_t* d) {
    if (!d)
        d = lv_global.disp_default;
    return d ? d->top_layer : nullptr;
}
lv_obj_t* lv_display_get_layer_sys(lv_display_t* d) {
    if (!d)
        d = lv_global.disp_default;
    return d ? d->sys_layer : nullptr;
}
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* d) {
    if (!d)
        d = lv_global.disp_default;
    return d ? d->bottom_layer : nullptr;
}
lv_timer_t* lv_display_get_refr_timer(lv_display_t* d) {
    return d->refr_timer;
}

void lv_display_add_event_cb(lv_display_t* d, lv_event_cb_t cb, lv_event_code_t filter,
                             void* user_data) {
    lv_event_list_add(&d->event_list, cb, filter, user_data);
}

// Removes each entry that matches both callback and user data, not just the first.
bool lv_display_remove_event_cb_with_user_data(lv_display_t* d, lv_event_cb_t cb, void* user_data) {
    bool removed = false;
    lv_event_dsc_t** p = &d->event_list.head;
    while (*p) {
        lv_event_dsc_t* e = *p;
        // After a removal p stays put, because *p already holds the following entry.
        if (e->cb == cb && e->user_data == user_data) {
            *p = e->next;
            lv_free(e);
            removed = true;
        } else {
            p = &e->next;
        }
    }
    return removed;
}

lv_result_t lv_display_send_event(lv_display_t* d, lv_event_code_t code, void* param) {
    lv_event_t e{};
    e.current_target = d;
    e.original_target = d;
    e.code = code;
    e.param = param;
    e.prev = lv_global.event_head;
    // The event lives on this stack frame and is linked only while it is being sent. Nested sends
    // chain through prev, so it must be unlinked before returning.
    lv_global.event_head = &e;
    lv_result_t res = lv_event_send_list(&d->event_list, &e, true);
    // If the first pass does not return OK, the second is skipped and that result goes to the
    // caller.
    if (res == LV_RESULT_OK)
        res = lv_event_send_list(&d->event_list, &e, false);
    lv_global.event_head = e.prev;
    return res;
}

void lv_display_invalidate(lv_display_t* d, const lv_area_t* area) {
    lv_area_t scr = {0, 0, d->hor_res - 1, d->ver_res - 1};
    // A null area means the whole screen, which replaces all areas recorded so far.
    if (!area) {
        d->inv_areas[0] = scr;
        d->inv_p = 1;
        return;
    }
    lv_area_t a;
    // Clipped to the screen: x 310..330 on a display 320 wide becomes 310..319, and an area wholly
    // outside is dropped.
    if (!lv_area_intersect(&a, area, &scr))
        return;
    // An area already covered adds nothing. An older area inside the new one stays in the list and
    // is merged during the refresh.
    for (uint32_t i = 0; i < d->inv_p; i++)
        if (lv_area_is_in(&a, &d->inv_areas[i], 0))
            return;
    // With no slot left, the list collapses to one full-screen area, so no change is lost.
    if (d->inv_p == LV_INV_BUF_SIZE) {
        d->inv_areas[0] = scr;
        d->inv_p = 1;
        return;
    }
    d->inv_areas[d->inv_p++] = a;
}

void lv_screen_load(lv_obj_t* scr) {
    lv_display_t* d = lv_obj_find_display(scr);
    // Loading the screen that is already active sends no events and redraws nothing.
    if (!d || d->act_scr == scr)
        return;
    lv_obj_t* old = d->act_scr;
    if (old)
        lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOAD_START, nullptr);
    // Handlers of the two START events still see the old screen as active; those of LOADED and
    // UNLOADED see the new one. The old screen is not deleted.
    d->act_scr = scr;
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOADED, nullptr);
    if (old)
        lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOADED, nullptr);
    lv_display_invalidate(d, nullptr);
}
lv_obj_t* lv_screen_active(void) {
    return lv_display_get_screen_active(nullptr);
}
lv_obj_t* lv_layer_top(void) {
    return lv_display_get_layer_top(nullptr);
}
lv_obj_t* lv_layer_sys(void) {
    return lv_display_get_layer_sys(nullptr);
}
lv_obj_t* lv_layer_bottom(void) {
    return lv_display_get_layer_bottom(nullptr);
}

/* ---- themes ---- */
lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    lv_display_t* d = obj ? lv_obj_find_display(obj) : lv_global.disp_default;
    return lv_display_get_theme(d);
}

static void apply_recursive(lv_theme_t* th, lv_obj_t* obj) {
    // The parent theme goes first, so the derived theme can build on its styles. The parent links
    // must not form a loop.
    if (th->parent)
        apply_recursive(th->parent, obj);
    if (th->apply_cb)
        th->apply_cb(th, obj);
}

void lv_theme_apply(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    if (!th)
        return;
    // This drops styles added by hand as well, so add those after the theme is applied.
    lv_obj_remove_style_all(obj);
    // A class that inherits its theme gets its base classes' styles first.
    const lv_obj_class_t* own = obj->class_p;
    const lv_obj_class_t* chain[16];
    uint32_t n = 0;
    // Collected from the object's class towards its bases, at most 16. If C inherits its theme
    // from B and B does not inherit, the chain is C, B and the loop below applies B, then C.
    for (const lv_obj_class_t* c = own; c && n < 16; c = c->base_class) {
        chain[n++] = c;
        if (c->theme_inheritable != LV_OBJ_CLASS_THEME_INHERITABLE_TRUE)
            break;
    }
    while (n--) {
        // Theme callbacks see the object as an instance of each class in turn; the real class is
        // put back afterwards.
        obj->class_p = chain[n];
        apply_recursive(th, obj);
    }
    obj->class_p = own;
}

void lv_theme_set_parent(lv_theme_t* th, lv_theme_t* parent) {
    th->parent = parent;
}
void lv_theme_set_apply_cb(lv_theme_t* th, lv_theme_apply_cb_t cb) {
    th->apply_cb = cb;
}
const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_small : LV_FONT_DEFAULT;
}
const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_normal : LV_FONT_DEFAULT;
}
const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_large : LV_FONT_DEFAULT;
}

}  // extern "C"
