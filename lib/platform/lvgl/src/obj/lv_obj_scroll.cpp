// Scrolling: offsets, bounds, snapping and animated scrolls.
#include "lv_private.h"

static int32_t border(const lv_obj_t* obj) {
    return lv_obj_get_style_border_width(obj, 0);
}

// The animated value is the negated scroll offset, and the difference to the current one is the
// step. With scroll.x = 20 and v = -50 the step is -30, which brings the offset to 50.
static void scroll_x_anim(void* obj, int32_t v) {
    auto* o = static_cast<lv_obj_t*>(obj);
    lv_obj_scroll_by_raw(o, v + o->scroll.x, 0);
}
static void scroll_y_anim(void* obj, int32_t v) {
    auto* o = static_cast<lv_obj_t*>(obj);
    lv_obj_scroll_by_raw(o, 0, v + o->scroll.y);
}
// Each axis has its own animation, so a diagonal scroll sends this event once per axis.
static void scroll_end_cb(lv_anim_t* a) {
    lv_obj_send_event(static_cast<lv_obj_t*>(a->var), LV_EVENT_SCROLL_END, nullptr);
}

// Positive values move the content right or down, so the offset shrinks by the same amount. No
// limits are checked here; lv_obj_scroll_by_bounded does that.
void lv_obj_scroll_by_raw(lv_obj_t* obj, int32_t x, int32_t y) {
    if (!x && !y)
        return;
    lv_obj_invalidate(obj);
    obj->scroll.x -= x;
    obj->scroll.y -= y;
    // Floating direct children are left out and keep their place while the rest scrolls.
    lv_obj_move_children_by(obj, x, y, true);
    lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
    lv_obj_invalidate(obj);
}

// Handles the children first, then the object itself. Only the vertical offset is corrected, and
// objects with vertical snapping are left alone because snapping may rest past the end.
void lv_obj_readjust_scroll(lv_obj_t* obj) {
    for (uint32_t i = 0; i < obj->child_cnt; i++)
        lv_obj_readjust_scroll(obj->children[i]);
    if (obj->scroll_snap_y != LV_SCROLL_SNAP_NONE || obj->scroll.y <= 0)
        return;
    // Content that shrank must not stay scrolled past its end.
    int32_t sb = lv_obj_get_scroll_bottom(obj);
    // A negative value is the empty room below the content. With scroll.y = 50 and sb = -30 the
    // content moves down by 30; with sb = -80 it moves by 50 only, so the offset stops at 0.
    if (sb < 0)
        lv_obj_scroll_by_raw(obj, 0, LV_MIN(-sb, obj->scroll.y));
}

extern "C" {

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    obj->scrollbar_mode = mode;
    lv_obj_invalidate(obj);
}
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) {
    return obj->scrollbar_mode;
}
void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir) {
    obj->scroll_dir = dir;
}
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t a) {
    obj->scroll_snap_x = a;
}
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t a) {
    obj->scroll_snap_y = a;
}
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj) {
    return obj->scroll_snap_x;
}
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj) {
    return obj->scroll_snap_y;
}
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj) {
    return obj->scroll.x;
}
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) {
    return obj->scroll.y;
}
int32_t lv_obj_get_scroll_top(lv_obj_t* obj) {
    return obj->scroll.y;
}
int32_t lv_obj_get_scroll_left(lv_obj_t* obj) {
    return obj->scroll.x;
}

// Positive means that many pixels are hidden below, negative means spare room. With the lowest
// child ending at 250, the object at 199, padding 10 and no border, the result is 250 - 189 = 61.
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj) {
    int32_t child_res = LV_COORD_MIN;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if (c->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))
            continue;
        child_res = LV_MAX(child_res, c->coords.y2 + lv_obj_get_style_margin_bottom(c, 0));
    }
    int32_t pad_bottom = lv_obj_get_style_pad_bottom(obj, 0);
    int32_t pad_top = lv_obj_get_style_pad_top(obj, 0);
    // LV_COORD_MIN marks that no child was counted. It is left untouched so that the object's own
    // content decides the maximum.
    if (child_res != LV_COORD_MIN)
        child_res -= obj->coords.y2 - pad_bottom - border(obj);
    int32_t self_h = lv_obj_get_self_height(obj);
    self_h -= lv_obj_get_height(obj) - pad_top - pad_bottom - 2 * border(obj);
    // Child coordinates already include the scroll shift, but the self size does not, so it is
    // taken off here.
    self_h -= obj->scroll.y;
    return LV_MAX(child_res, self_h);
}

// Works like lv_obj_get_scroll_bottom, along x with right edges and right margins.
int32_t lv_obj_get_scroll_right(lv_obj_t* obj) {
    int32_t child_res = LV_COORD_MIN;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if (c->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))
            continue;
        child_res = LV_MAX(child_res, c->coords.x2 + lv_obj_get_style_margin_right(c, 0));
    }
    int32_t pad_right = lv_obj_get_style_pad_right(obj, 0);
    int32_t pad_left = lv_obj_get_style_pad_left(obj, 0);
    if (child_res != LV_COORD_MIN)
        child_res -= obj->coords.x2 - pad_right - border(obj);
    int32_t self_w = lv_obj_get_self_width(obj);
    self_w -= lv_obj_get_width(obj) - pad_left - pad_right - 2 * border(obj);
    self_w -= obj->scroll.x;
    return LV_MAX(child_res, self_w);
}

// Moves the content by dx and dy without checking limits. Animated calls start one animation per
// axis; immediate ones move at once and send begin and end events around the move.
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if (!dx && !dy)
        return;
    if (anim_en == LV_ANIM_ON) {
        lv_display_t* d = lv_obj_find_display(obj);
        // The duration depends on the display width and not on the distance, and is held between
        // 200 and 400.
        uint32_t t = lv_anim_speed_to_time(uint32_t(d ? d->hor_res : 100) * 2, 0, 100);
        t = LV_CLAMP(200u, t, 400u);
        if (dx) {
            lv_anim_t a;
            lv_anim_init(&a);
            lv_anim_set_var(&a, obj);
            lv_anim_set_exec_cb(&a, scroll_x_anim);
            // Runs in negated offsets, as scroll_x_anim expects: scroll.x = 20 and dx = -30
            // animate from -20 to -50.
            lv_anim_set_values(&a, -obj->scroll.x, -obj->scroll.x + dx);
            lv_anim_set_duration(&a, t);
            lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
            lv_anim_set_completed_cb(&a, scroll_end_cb);
            // The handler receives the animation before it starts and can still adjust it. Any
            // result but OK means the object may be gone, so nothing is started on it.
            if (lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, &a) != LV_RESULT_OK)
                return;
            lv_anim_start(&a);
        }
        if (dy) {
            lv_anim_t a;
            lv_anim_init(&a);
            lv_anim_set_var(&a, obj);
            lv_anim_set_exec_cb(&a, scroll_y_anim);
            lv_anim_set_values(&a, -obj->scroll.y, -obj->scroll.y + dy);
            lv_anim_set_duration(&a, t);
            lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
            lv_anim_set_completed_cb(&a, scroll_end_cb);
            if (lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, &a) != LV_RESULT_OK)
                return;
            lv_anim_start(&a);
        }
        return;
    }
    // A running animation would pull the content back to its own path after the jump, so both axes
    // are stopped first.
    lv_anim_delete(obj, scroll_y_anim);
    lv_anim_delete(obj, scroll_x_anim);
    if (lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, nullptr) != LV_RESULT_OK)
        return;
    lv_obj_scroll_by_raw(obj, dx, dy);
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    // Content moves by dx/dy: the scroll offset must stay within the content.
    int32_t sx = obj->scroll.x, sy = obj->scroll.y;
    // The largest offset is the current one plus what is still hidden. With sy = 50 and 30 hidden
    // below, max_y is 80; dy = -100 asks for 150, is held at 80 and scrolls by -30.
    int32_t max_x = LV_MAX(sx + lv_obj_get_scroll_right(obj), 0);
    int32_t max_y = LV_MAX(sy + lv_obj_get_scroll_bottom(obj), 0);
    int32_t nx = LV_CLAMP(0, sx - dx, max_x), ny = LV_CLAMP(0, sy - dy, max_y);
    lv_obj_scroll_by(obj, sx - nx, sy - ny, anim_en);
}

void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_to_x(obj, x, anim_en);
    lv_obj_scroll_to_y(obj, y, anim_en);
}
void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en) {
    // Stops the old animation first, so the distance is measured from an offset that no longer
    // changes.
    lv_anim_delete(obj, scroll_x_anim);
    lv_obj_scroll_by(obj, obj->scroll.x - x, 0, anim_en);
}
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en) {
    lv_anim_delete(obj, scroll_y_anim);
    lv_obj_scroll_by(obj, 0, obj->scroll.y - y, anim_en);
}

// Returns how far to move the content so that the child span c1..c2 fits the view p1..p2.
static int32_t scroll_amount(lv_scroll_snap_t snap, int32_t c1, int32_t c2, int32_t p1,
                             int32_t p2) {
    switch (snap) {
        case LV_SCROLL_SNAP_START:
            return p1 - c1;
        case LV_SCROLL_SNAP_END:
            return p2 - c2;
        case LV_SCROLL_SNAP_CENTER:
            // Lines up the midpoints: a view of 0..99 has 49, a child at 200..219 has 209, so the
            // content moves by -160.
            return (p1 + (p2 - p1) / 2) - (c1 + (c2 - c1) / 2);
        default:
            // Without snapping it moves only as far as needed. The start edge is tested first, so
            // a child that sticks out on both sides gets its start shown.
            if (c1 < p1)
                return p1 - c1;
            if (c2 > p2)
                return p2 - c2;
            return 0;
    }
}

void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    lv_obj_t* parent = obj->parent;
    if (!parent || !(parent->flags & LV_OBJ_FLAG_SCROLLABLE))
        return;
    lv_area_t pa;
    lv_obj_get_content_coords(parent, &pa);
    // A pending scroll animation counts as done: aim from its end value.
    int32_t pend_y = 0, pend_x = 0;
    // end_value is a negated offset, so adding the current offset gives the distance still to go:
    // -80 + 50 = -30.
    if (lv_anim_t* a = lv_anim_get(parent, scroll_y_anim))
        pend_y = a->end_value + parent->scroll.y;
    if (lv_anim_t* a = lv_anim_get(parent, scroll_x_anim))
        pend_x = a->end_value + parent->scroll.x;
    int32_t dy = 0, dx = 0;
    // Measures the child where the pending scroll would leave it, then adds that remainder back,
    // because lv_obj_scroll_by counts from the current offset. An axis not in scroll_dir stays
    // still.
    if (parent->scroll_dir & LV_DIR_VER)
        dy = scroll_amount(parent->scroll_snap_y, obj->coords.y1 + pend_y, obj->coords.y2 + pend_y,
                           pa.y1, pa.y2) +
             pend_y;
    if (parent->scroll_dir & LV_DIR_HOR)
        dx = scroll_amount(parent->scroll_snap_x, obj->coords.x1 + pend_x, obj->coords.x2 + pend_x,
                           pa.x1, pa.x2) +
             pend_x;
    lv_obj_scroll_by(parent, dx, dy, anim_en);
}

void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    // Goes from the innermost parent outwards, so each ancestor is aimed using a child position
    // that its inner scrolls may already have changed.
    for (lv_obj_t* o = obj; o && o->parent; o = o->parent)
        lv_obj_scroll_to_view(o, anim_en);
}

// True only while an animation started by lv_obj_scroll_by is present. Immediate scrolls are not
// noticed.
bool lv_obj_is_scrolling(const lv_obj_t* obj) {
    return lv_anim_get(const_cast<lv_obj_t*>(obj), scroll_y_anim) ||
           lv_anim_get(const_cast<lv_obj_t*>(obj), scroll_x_anim);
}

void lv_obj_get_scrollbar_area(lv_obj_t* obj, lv_area_t* hor, lv_area_t* ver) {
    // An area from 0 to -1 has zero size, so every early return below reports no scrollbar.
    lv_area_set(hor, 0, 0, -1, -1);
    lv_area_set(ver, 0, 0, -1, -1);
    if (obj->scrollbar_mode == LV_SCROLLBAR_MODE_OFF)
        return;
    // LV_SCROLLBAR_MODE_ON shows the bar even if the object cannot scroll or has nothing hidden.
    if (!(obj->flags & LV_OBJ_FLAG_SCROLLABLE) && obj->scrollbar_mode != LV_SCROLLBAR_MODE_ON)
        return;
    int32_t st = lv_obj_get_scroll_top(obj), sb = lv_obj_get_scroll_bottom(obj);
    bool need = st > 0 || sb > 0;
    if (!need && obj->scrollbar_mode != LV_SCROLLBAR_MODE_ON)
        return;
    if (obj->scrollbar_mode == LV_SCROLLBAR_MODE_ACTIVE && !lv_obj_is_scrolling(obj))
        return;
    int32_t w = LV_MAX(lv_obj_get_style_width(obj, LV_PART_SCROLLBAR), 1);
    int32_t pr = lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    int32_t pt = lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    int32_t pb = lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    int32_t h = lv_obj_get_height(obj);
    int32_t track = h - pt - pb;
    int32_t total = LV_MAX(st, 0) + LV_MAX(sb, 0) + h;
    // The bar's share of the track equals the visible share of the content: h = 100, no padding
    // and 300 hidden give 100 * 100 / 400 = 25. The product is 64 bit to avoid overflow, and the
    // style length sets a minimum.
    int32_t len = LV_MAX(int32_t(int64_t(h) * track / LV_MAX(total, 1)),
                         lv_obj_get_style_length(obj, LV_PART_SCROLLBAR));
    int32_t rest = LV_MAX(st, 0) + LV_MAX(sb, 0);
    // Spreads the free track over the hidden content: 150 of 300 hidden above with 75 free gives
    // 37. Nothing hidden means 0, which also avoids dividing by zero.
    int32_t pos = rest ? int32_t(int64_t(LV_MAX(st, 0)) * (track - len) / rest) : 0;
    ver->x2 = obj->coords.x2 - pr;
    ver->x1 = ver->x2 - w + 1;
    ver->y1 = obj->coords.y1 + pt + pos;
    ver->y2 = ver->y1 + len - 1;
}

}  // extern "C"
