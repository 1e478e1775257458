// Sizes, positions and the layout pass that resolves them.
#include "lv_private.h"

// Set whenever an object's coordinates really change. The layout pass clears it first and reads it
// afterwards to decide whether another pass is needed.
static bool layout_changed;

// Turns a style value into pixels. Percentages are taken of ref and cut to whole pixels, so 50% of
// 101 gives 50. LV_SIZE_CONTENT becomes 0 here, so callers that support it must test for it
// beforehand.
int32_t lv_obj_resolve_coord(int32_t v, int32_t ref) {
    if (LV_COORD_IS_PCT(v))
        return ref * LV_COORD_GET_PCT(v) / 100;
    if (v == LV_SIZE_CONTENT)
        return 0;
    return v;
}

static int32_t border(const lv_obj_t* obj) {
    return lv_obj_get_style_border_width(obj, LV_PART_MAIN);
}

// Width left for children inside padding and border. A width of 100 with 10 padding on each side
// and a border of 2 leaves 100 - 10 - 10 - 4 = 76.
static int32_t content_w_of(const lv_obj_t* obj) {
    return lv_area_get_width(&obj->coords) - lv_obj_get_style_pad_left(obj, LV_PART_MAIN) -
           lv_obj_get_style_pad_right(obj, LV_PART_MAIN) - 2 * border(obj);
}
static int32_t content_h_of(const lv_obj_t* obj) {
    return lv_area_get_height(&obj->coords) - lv_obj_get_style_pad_top(obj, LV_PART_MAIN) -
           lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN) - 2 * border(obj);
}

// Tells whether a flex parent places this child. The others are positioned from their own x, y and
// align styles.
static bool is_layout_child(const lv_obj_t* c) {
    return !(c->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING));
}

// Content extent of the children along one axis, as LVGL's size-to-content counts it.
static int32_t children_extent(lv_obj_t* obj, bool hor) {
    int32_t res = 0;
    bool flex = lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if (c->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))
            continue;
        // Flex children are measured together by lv_flex_content_size below. A child with only
        // LV_OBJ_FLAG_IGNORE_LAYOUT set is still measured here.
        if (flex && is_layout_child(c))
            continue;
        int32_t size = hor ? lv_area_get_width(&c->coords) : lv_area_get_height(&c->coords);
        // A percentage position resolves to 0, since the parent size it would refer to is the one
        // being worked out.
        int32_t pos = lv_obj_resolve_coord(
            hor ? lv_obj_get_style_x(c, LV_PART_MAIN) : lv_obj_get_style_y(c, LV_PART_MAIN), 0);
        lv_align_t align = lv_obj_get_style_align(c, LV_PART_MAIN);
        bool at_start = hor ? (align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT ||
                               align == LV_ALIGN_BOTTOM_LEFT || align == LV_ALIGN_LEFT_MID)
                            : (align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT ||
                               align == LV_ALIGN_TOP_MID || align == LV_ALIGN_TOP_RIGHT);
        // A child aligned to the start reaches pos + size. With any other alignment it counts by
        // its size alone, and only without an offset; with one it is left out, because its place
        // depends on the parent's size.
        if (at_start)
            res = LV_MAX(res, pos + size);
        else if (pos == 0)
            res = LV_MAX(res, size);
    }
    if (flex) {
        int32_t w = 0, h = 0;
        lv_flex_content_size(obj, &w, &h);
        res = LV_MAX(res, hor ? w : h);
    }
    return res;
}

int32_t lv_obj_calc_content_width(lv_obj_t* obj) {
    // The object's own content, such as what its class reports through LV_EVENT_GET_SELF_SIZE,
    // competes with the children, and the larger one wins.
    int32_t inner = LV_MAX(children_extent(obj, true), lv_obj_get_self_width(obj));
    return inner + lv_obj_get_style_pad_left(obj, LV_PART_MAIN) +
           lv_obj_get_style_pad_right(obj, LV_PART_MAIN) + 2 * border(obj);
}

int32_t lv_obj_calc_content_height(lv_obj_t* obj) {
    int32_t inner = LV_MAX(children_extent(obj, false), lv_obj_get_self_height(obj));
    return inner + lv_obj_get_style_pad_top(obj, LV_PART_MAIN) +
           lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN) + 2 * border(obj);
}

// Resizes from the top left corner, which stays put. An unchanged size returns early, without
// event or redraw, and this is what lets the repeated layout passes come to rest.
void lv_obj_set_coords_size(lv_obj_t* obj, int32_t w, int32_t h) {
    if (lv_area_get_width(&obj->coords) == w && lv_area_get_height(&obj->coords) == h)
        return;
    // Invalidates the old area while coords still describe it. The second call at the end covers
    // the new one.
    lv_obj_invalidate(obj);
    lv_area_t old = obj->coords;
    // Areas include their last pixel: x1 = 10 and w = 5 give x2 = 14. A width of 0 gives x2 = x1 -
    // 1.
    obj->coords.x2 = obj->coords.x1 + w - 1;
    obj->coords.y2 = obj->coords.y1 + h - 1;
    layout_changed = true;
    // The parameter points to the old area on this stack frame, so handlers may use it only during
    // the call.
    lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, &old);
    lv_obj_invalidate(obj);
}

void lv_obj_set_coords_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    int32_t dx = x - obj->coords.x1, dy = y - obj->coords.y1;
    if (!dx && !dy)
        return;
    lv_obj_invalidate(obj);
    lv_area_move(&obj->coords, dx, dy);
    // Coordinates are absolute, so the whole subtree, floating children included, has to shift by
    // the same distance.
    lv_obj_move_children_by(obj, dx, dy, false);
    layout_changed = true;
    lv_obj_invalidate(obj);
}

// ignore_floating concerns direct children only. Scrolling passes true to hold them in place; the
// recursion passes false, because whatever lies below a moved child must move with it.
void lv_obj_move_children_by(lv_obj_t* obj, int32_t dx, int32_t dy, bool ignore_floating) {
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if (ignore_floating && (c->flags & LV_OBJ_FLAG_FLOATING))
            continue;
        lv_area_move(&c->coords, dx, dy);
        lv_obj_move_children_by(c, dx, dy, false);
    }
}

// The minimum is applied last and wins over a smaller maximum: v = 50, min = 80, max = 60 gives
// 80.
static int32_t clamp_size(int32_t v, int32_t min, int32_t max) {
    if (v > max)
        v = max;
    if (v < min)
        v = min;
    return v;
}

// Recomputes the size from the styles, with percentages taken of the parent's content area.
// Objects without a parent keep their size.
static void refr_size(lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    if (!parent)
        return;
    int32_t pw = content_w_of(parent), ph = content_h_of(parent);
    int32_t w, h;
    int32_t ws = lv_obj_get_style_width(obj, LV_PART_MAIN);
    // With w_layout set, the current width stands in for the style width. It still goes through
    // the limits below.
    if (obj->w_layout)
        w = lv_area_get_width(&obj->coords);
    else if (ws == LV_SIZE_CONTENT)
        w = lv_obj_calc_content_width(obj);
    else
        w = lv_obj_resolve_coord(ws, pw);
    w = clamp_size(w, lv_obj_resolve_coord(lv_obj_get_style_min_width(obj, LV_PART_MAIN), pw),
                   lv_obj_resolve_coord(lv_obj_get_style_max_width(obj, LV_PART_MAIN), pw));
    int32_t hs = lv_obj_get_style_height(obj, LV_PART_MAIN);
    if (obj->h_layout)
        h = lv_area_get_height(&obj->coords);
    else if (hs == LV_SIZE_CONTENT)
        h = lv_obj_calc_content_height(obj);
    else
        h = lv_obj_resolve_coord(hs, ph);
    h = clamp_size(h, lv_obj_resolve_coord(lv_obj_get_style_min_height(obj, LV_PART_MAIN), ph),
                   lv_obj_resolve_coord(lv_obj_get_style_max_height(obj, LV_PART_MAIN), ph));
    // Large paddings can make the parent's content area negative, and percentages of it too, so
    // sizes stop at 0.
    lv_obj_set_coords_size(obj, LV_MAX(w, 0), LV_MAX(h, 0));
}

// Works out the position inside the parent's content area first, then converts it to absolute
// coordinates. It uses the object's current size, so refr_size has to run before it.
static void refr_pos(lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    if (!parent)
        return;
    int32_t pw = content_w_of(parent), ph = content_h_of(parent);
    int32_t w = lv_area_get_width(&obj->coords), h = lv_area_get_height(&obj->coords);
    int32_t x = lv_obj_resolve_coord(lv_obj_get_style_x(obj, LV_PART_MAIN), pw);
    int32_t y = lv_obj_resolve_coord(lv_obj_get_style_y(obj, LV_PART_MAIN), ph);
    // The style x and y act as offsets from the aligned spot. In a content width of 200, a 50 wide
    // object gets x = 150 when aligned right and 100 - 25 = 75 when centred. Top left and default
    // add nothing.
    switch (lv_obj_get_style_align(obj, LV_PART_MAIN)) {
        case LV_ALIGN_TOP_MID:
            x += pw / 2 - w / 2;
            break;
        case LV_ALIGN_TOP_RIGHT:
            x += pw - w;
            break;
        case LV_ALIGN_LEFT_MID:
            y += ph / 2 - h / 2;
            break;
        case LV_ALIGN_BOTTOM_LEFT:
            y += ph - h;
            break;
        case LV_ALIGN_BOTTOM_MID:
            x += pw / 2 - w / 2;
            y += ph - h;
            break;
        case LV_ALIGN_BOTTOM_RIGHT:
            x += pw - w;
            y += ph - h;
            break;
        case LV_ALIGN_RIGHT_MID:
            x += pw - w;
            y += ph / 2 - h / 2;
            break;
        case LV_ALIGN_CENTER:
            x += pw / 2 - w / 2;
            y += ph / 2 - h / 2;
            break;
        default:
            break;
    }
    x += parent->coords.x1 + lv_obj_get_style_pad_left(parent, LV_PART_MAIN) + border(parent);
    y += parent->coords.y1 + lv_obj_get_style_pad_top(parent, LV_PART_MAIN) + border(parent);
    // A scroll offset of 30 shows the child 30 pixels further left or up. Floating children skip
    // this and stay in place.
    if (!(obj->flags & LV_OBJ_FLAG_FLOATING)) {
        x -= parent->scroll.x;
        y -= parent->scroll.y;
    }
    lv_obj_set_coords_pos(obj, x, y);
}

// Sizes the direct children, lets flex arrange them, places the rest and then descends. A child
// sized to its content uses grandchildren coordinates from before this descent, which is one
// reason for repeated passes.
static void layout_children(lv_obj_t* obj) {
    for (uint32_t i = 0; i < obj->child_cnt; i++)
        refr_size(obj->children[i]);
    bool flex = lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX;
    if (flex) {
        // Sets the flag aside so that it shows only what lv_flex_update changed for this object.
        // Merging it back keeps earlier changes visible to the outer loop.
        bool before = layout_changed;
        layout_changed = false;
        lv_flex_update(obj);
        bool moved = layout_changed;
        layout_changed = before || moved;
        if (moved)
            lv_obj_send_event(obj, LV_EVENT_LAYOUT_CHANGED, nullptr);
    }
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if (!flex || !is_layout_child(c)) {
            // Without flex control the child's size belongs to its styles again, which takes
            // effect the next time refr_size runs.
            c->w_layout = c->h_layout = 0;
            refr_pos(c);
        }
    }
    for (uint32_t i = 0; i < obj->child_cnt; i++)
        layout_children(obj->children[i]);
}

// Blocks re-entry: a handler called during layout may ask for a layout update, and that call then
// returns at once. The flag is shared by all displays.
static bool layout_running;

void lv_layout_update_display(lv_display_t* d) {
    if (layout_running || !d->layout_dirty)
        return;
    layout_running = true;
    // Sizes to content depend on the children and percentages on the parent: repeat
    // until nothing moves.
    for (int pass = 0; pass < 16; pass++) {
        // Cleared before the pass, so a mark set by a handler during it remains visible and asks
        // for another round.
        d->layout_dirty = false;
        layout_changed = false;
        for (uint32_t i = 0; i < d->screen_cnt; i++)
            layout_children(d->screens[i]);
        lv_obj_t* layers[] = {d->bottom_layer, d->top_layer, d->sys_layer};
        for (lv_obj_t* l : layers)
            if (l)
                layout_children(l);
        // Ends early once a pass changes no coordinates and nobody asked for more. The limit of 16
        // ends layouts that never settle, such as sizes that keep feeding back into each other.
        if (!layout_changed && !d->layout_dirty)
            break;
    }
    // Runs after the passes, because the scroll limits are computed from the children's final
    // coordinates.
    for (uint32_t i = 0; i < d->screen_cnt; i++)
        lv_obj_readjust_scroll(d->screens[i]);
    d->layout_dirty = false;
    layout_running = false;
}

extern "C" {

// Only records that a layout is needed. The work is done by lv_layout_update_display, and an
// object without a display is ignored.
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    lv_display_t* d = lv_obj_find_display(obj);
    if (d)
        lv_display_mark_layout_dirty(d);
}

// Runs a pending layout now. Call it before reading coordinates that must reflect recent style
// changes.
void lv_obj_update_layout(const lv_obj_t* obj) {
    lv_display_t* d = lv_obj_find_display(obj);
    if (d)
        lv_layout_update_display(d);
}

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}
// Writes the local style only. The coordinates follow when the layout next runs, and the same
// holds for the other position and size setters here.
void lv_obj_set_x(lv_obj_t* obj, int32_t x) {
    lv_obj_set_style_x(obj, x, 0);
}
void lv_obj_set_y(lv_obj_t* obj, int32_t y) {
    lv_obj_set_style_y(obj, y, 0);
}
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}
void lv_obj_set_width(lv_obj_t* obj, int32_t w) {
    lv_obj_set_style_width(obj, w, 0);
}
void lv_obj_set_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_style_height(obj, h, 0);
}
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w) {
    // Adds padding and border so that the inside gets w: 100 with paddings of 10 and a border of 2
    // sets a width of 124. The styles are read once, so later padding changes do not adjust it.
    lv_obj_set_width(obj, w + lv_obj_get_style_pad_left(obj, 0) +
                              lv_obj_get_style_pad_right(obj, 0) + 2 * border(obj));
}
void lv_obj_set_content_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_height(obj, h + lv_obj_get_style_pad_top(obj, 0) +
                               lv_obj_get_style_pad_bottom(obj, 0) + 2 * border(obj));
}
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) {
    lv_obj_set_style_align(obj, align, 0);
}
// The offsets become the x and y styles, which refr_pos adds to the aligned spot. The alignment
// lasts and is applied again on each layout.
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_style_align(obj, align, 0);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}
void lv_obj_center(lv_obj_t* obj) {
    lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0);
}

// Places obj relative to base once, by turning the result into a plain x and y. It does not follow
// base if that moves later. A null base means the parent.
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs,
                     int32_t y_ofs) {
    // The calculation below reads real coordinates, so pending changes must be applied first.
    lv_obj_update_layout(obj);
    if (!base)
        base = obj->parent;
    if (!base || !obj->parent)
        return;
    int32_t bw = lv_area_get_width(&base->coords), bh = lv_area_get_height(&base->coords);
    int32_t w = lv_area_get_width(&obj->coords), h = lv_area_get_height(&obj->coords);
    int32_t x = 0, y = 0;
    // Offsets that centre obj on base: for bw = 100 and w = 40, xc = 50 - 20 = 30. Up to the end
    // of the switch, x and y count from base's top left corner.
    int32_t xc = bw / 2 - w / 2, yc = bh / 2 - h / 2;
    switch (align) {
        case LV_ALIGN_DEFAULT:
        case LV_ALIGN_TOP_LEFT:
            break;
        case LV_ALIGN_TOP_MID:
            x = xc;
            break;
        case LV_ALIGN_TOP_RIGHT:
            x = bw - w;
            break;
        case LV_ALIGN_BOTTOM_LEFT:
            y = bh - h;
            break;
        case LV_ALIGN_BOTTOM_MID:
            x = xc, y = bh - h;
            break;
        case LV_ALIGN_BOTTOM_RIGHT:
            x = bw - w, y = bh - h;
            break;
        case LV_ALIGN_LEFT_MID:
            y = yc;
            break;
        case LV_ALIGN_RIGHT_MID:
            x = bw - w, y = yc;
            break;
        case LV_ALIGN_CENTER:
            x = xc, y = yc;
            break;
        // The outer alignments put obj beside base: y = -h ends it directly above base, while y =
        // bh starts it directly below.
        case LV_ALIGN_OUT_TOP_LEFT:
            y = -h;
            break;
        case LV_ALIGN_OUT_TOP_MID:
            x = xc, y = -h;
            break;
        case LV_ALIGN_OUT_TOP_RIGHT:
            x = bw - w, y = -h;
            break;
        case LV_ALIGN_OUT_BOTTOM_LEFT:
            y = bh;
            break;
        case LV_ALIGN_OUT_BOTTOM_MID:
            x = xc, y = bh;
            break;
        case LV_ALIGN_OUT_BOTTOM_RIGHT:
            x = bw - w, y = bh;
            break;
        case LV_ALIGN_OUT_LEFT_TOP:
            x = -w;
            break;
        case LV_ALIGN_OUT_LEFT_MID:
            x = -w, y = yc;
            break;
        case LV_ALIGN_OUT_LEFT_BOTTOM:
            x = -w, y = bh - h;
            break;
        case LV_ALIGN_OUT_RIGHT_TOP:
            x = bw;
            break;
        case LV_ALIGN_OUT_RIGHT_MID:
            x = bw, y = yc;
            break;
        case LV_ALIGN_OUT_RIGHT_BOTTOM:
            x = bw, y = bh - h;
            break;
    }
    const lv_obj_t* parent = obj->parent;
    // Converts to an offset within the parent's content area. With base at 120, the parent at 100,
    // padding 10 and border 2, x becomes 120 - 100 - 10 - 2 = 8.
    x += x_ofs + base->coords.x1 - parent->coords.x1 - lv_obj_get_style_pad_left(parent, 0) -
         border(parent);
    y += y_ofs + base->coords.y1 - parent->coords.y1 - lv_obj_get_style_pad_top(parent, 0) -
         border(parent);
    // Cancels the scroll offset that refr_pos will subtract again.
    if (!(obj->flags & LV_OBJ_FLAG_FLOATING)) {
        x += parent->scroll.x;
        y += parent->scroll.y;
    }
    // x and y now count from the parent's top left, so any earlier alignment has to be replaced or
    // it would be added on top.
    lv_obj_set_style_align(obj, LV_ALIGN_TOP_LEFT, 0);
    lv_obj_set_pos(obj, x, y);
}

void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) {
    lv_obj_set_style_layout(obj, uint16_t(layout), 0);
}

bool lv_obj_is_layout_positioned(const lv_obj_t* obj) {
    if (!is_layout_child(obj) || !obj->parent)
        return false;
    return lv_obj_get_style_layout(obj->parent, LV_PART_MAIN) != LV_LAYOUT_NONE;
}

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) {
    *coords = obj->coords;
}
// Reverses refr_pos for an object aligned top left. With x1 = 88, the parent at 100, scroll 30,
// padding 8 and border 2, the result is 88 - 100 + 30 - 8 - 2 = 8. An object without a parent
// reports its absolute position.
int32_t lv_obj_get_x(const lv_obj_t* obj) {
    if (!obj->parent)
        return obj->coords.x1;
    return obj->coords.x1 - obj->parent->coords.x1 + obj->parent->scroll.x -
           lv_obj_get_style_pad_left(obj->parent, 0) - border(obj->parent);
}
int32_t lv_obj_get_y(const lv_obj_t* obj) {
    if (!obj->parent)
        return obj->coords.y1;
    return obj->coords.y1 - obj->parent->coords.y1 + obj->parent->scroll.y -
           lv_obj_get_style_pad_top(obj->parent, 0) - border(obj->parent);
}
// Returns the raw style value, which may be an encoded percentage and does not include the
// alignment.
int32_t lv_obj_get_x_aligned(const lv_obj_t* obj) {
    return lv_obj_get_style_x(obj, 0);
}
int32_t lv_obj_get_y_aligned(const lv_obj_t* obj) {
    return lv_obj_get_style_y(obj, 0);
}
// Reports the size as last laid out, which may lag behind a style that was just set.
int32_t lv_obj_get_width(const lv_obj_t* obj) {
    return lv_area_get_width(&obj->coords);
}
int32_t lv_obj_get_height(const lv_obj_t* obj) {
    return lv_area_get_height(&obj->coords);
}
int32_t lv_obj_get_content_width(const lv_obj_t* obj) {
    return content_w_of(obj);
}
int32_t lv_obj_get_content_height(const lv_obj_t* obj) {
    return content_h_of(obj);
}
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* a) {
    *a = obj->coords;
    int32_t b = border(obj);
    a->x1 += lv_obj_get_style_pad_left(obj, 0) + b;
    a->x2 -= lv_obj_get_style_pad_right(obj, 0) + b;
    a->y1 += lv_obj_get_style_pad_top(obj, 0) + b;
    a->y2 -= lv_obj_get_style_pad_bottom(obj, 0) + b;
}

// Asks the object's handlers through an event, which they answer by writing to the point. It
// starts at zero, so no answer means no content of its own.
int32_t lv_obj_get_self_width(const lv_obj_t* obj) {
    lv_point_t p = {0, 0};
    lv_obj_send_event(const_cast<lv_obj_t*>(obj), LV_EVENT_GET_SELF_SIZE, &p);
    return p.x;
}
int32_t lv_obj_get_self_height(const lv_obj_t* obj) {
    lv_point_t p = {0, 0};
    lv_obj_send_event(const_cast<lv_obj_t*>(obj), LV_EVENT_GET_SELF_SIZE, &p);
    return p.y;
}

// The content's size matters to layout only if at least one dimension is sized to content. Returns
// whether a layout was requested.
bool lv_obj_refresh_self_size(lv_obj_t* obj) {
    if (lv_obj_get_style_width(obj, 0) != LV_SIZE_CONTENT &&
        lv_obj_get_style_height(obj, 0) != LV_SIZE_CONTENT)
        return false;
    lv_obj_mark_layout_as_dirty(obj);
    return true;
}

void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area) {
    lv_display_t* d = lv_obj_find_display(obj);
    if (!d || !lv_obj_is_visible(obj))
        return;
    lv_area_t vis, a;
    // Clips the request to the visible part of the object, so nothing is queued when the two areas
    // do not meet.
    if (!lv_obj_get_visible_area(obj, &vis) || !lv_area_intersect(&a, &vis, area))
        return;
    lv_display_invalidate(d, &a);
}

void lv_obj_invalidate(const lv_obj_t* obj) {
    lv_area_t a;
    if (lv_obj_get_visible_area(obj, &a))
        lv_obj_invalidate_area(obj, &a);
}

bool lv_obj_is_visible(const lv_obj_t* obj) {
    lv_display_t* d = lv_obj_find_display(obj);
    if (!d)
        return false;
    lv_obj_t* scr = lv_obj_get_screen(obj);
    // Besides the active screen, only the three layers are shown. Objects on other loaded screens
    // count as invisible even when their coordinates are on the display.
    if (scr != d->act_scr && scr != d->top_layer && scr != d->sys_layer && scr != d->bottom_layer)
        return false;
    lv_area_t a;
    return lv_obj_get_visible_area(obj, &a);
}

// Also switches the object to the flex layout, since a flow has no effect without it.
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_place) {
    lv_obj_set_style_flex_main_place(obj, main_place, 0);
    lv_obj_set_style_flex_cross_place(obj, cross_place, 0);
    lv_obj_set_style_flex_track_place(obj, track_place, 0);
}
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, 0);
    // The parent's layout shares out the free space, so it is the parent that needs a new pass.
    if (obj->parent)
        lv_obj_mark_layout_as_dirty(obj->parent);
}

}  // extern "C"
