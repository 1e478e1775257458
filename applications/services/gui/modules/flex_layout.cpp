/*
 * Wraps a toolkit flex container as a widget that takes 100% of its parent both ways. The
 * direction is kept in the object's flex flow style and not in a field: alloc sets it, and the
 * event handler and the spacing setter read it back to tell a row from a column. Children are
 * stretched across the flow at the moment they are created, so a size set on a child afterwards
 * replaces the stretch.
 */
#include "flex_layout.h"

#include <vorn/core/check.h>

#include "widget_i.h"

struct FlexLayout {
    Widget base;
};

namespace {

void flex_layout_event(const lv_obj_class_t* class_p, lv_event_t* e);

const lv_obj_class_t flex_layout_class =
    widget_make_class(&widget_class, "widget-flex-layout", nullptr, nullptr, flex_layout_event,
                      nullptr, LV_PCT(100), LV_PCT(100), sizeof(FlexLayout));

lv_obj_t* obj_of(FlexLayout* layout) {
    vorn_check(layout);
    return &layout->base.obj;
}

// Tests the column bit alone, so the answer stays the same when wrap or reverse bits are added to
// the flow.
bool is_column(lv_obj_t* obj) {
    return (lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_COLUMN) != 0;
}

void flex_layout_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (!widget_event_base(class_p, e))
        return;
    if (lv_event_get_code(e) != LV_EVENT_CHILD_CREATED)
        return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    auto* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    // Only the layout's own children: a created grandchild bubbles up with its own parent.
    if (!child || lv_obj_get_parent(child) != obj)
        return;
    // A column gives the child its full width, a row its full height; the size along the flow is
    // left to the child.
    if (is_column(obj)) {
        lv_obj_set_width(child, LV_PCT(100));
    } else {
        lv_obj_set_height(child, LV_PCT(100));
    }
}

// Reads the whole flow and writes it back with one bit changed, so switching wrap keeps the
// direction and the reverse bit, and the other way round.
void set_flow_bit(lv_obj_t* obj, uint32_t bit, bool on) {
    uint32_t flow = lv_obj_get_style_flex_flow(obj, LV_PART_MAIN);
    flow = on ? (flow | bit) : (flow & ~bit);
    lv_obj_set_flex_flow(obj, lv_flex_flow_t(flow));
}

}  // namespace

extern "C" {

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    vorn_check(parent);
    vorn_check(type < FlexLayoutTypeMax);
    lv_obj_t* obj = widget_create_obj(&flex_layout_class, &parent->obj);
    lv_obj_set_flex_flow(obj,
                         type == FlexLayoutTypeColumn ? LV_FLEX_FLOW_COLUMN : LV_FLEX_FLOW_ROW);
    return reinterpret_cast<FlexLayout*>(obj);
}

void flex_layout_free(FlexLayout* layout) {
    lv_obj_delete(obj_of(layout));
}

Widget* flex_layout_get_base(FlexLayout* layout) {
    vorn_check(layout);
    return &layout->base;
}

void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing) {
    lv_obj_t* obj = obj_of(layout);
    // The toolkit names gaps by what they separate: children of a column are stacked like rows, so
    // their gap is the row padding.
    if (is_column(obj)) {
        lv_obj_set_style_pad_row(obj, spacing, LV_PART_MAIN);
    } else {
        lv_obj_set_style_pad_column(obj, spacing, LV_PART_MAIN);
    }
}

void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross,
                           FlexLayoutAlign track_cross) {
    lv_obj_t* obj = obj_of(layout);
    vorn_check(main <= FlexLayoutAlignSpaceBetween && track_cross <= FlexLayoutAlignSpaceBetween);
    vorn_check(cross <= FlexLayoutAlignCenter);
    // The values are cast straight to the toolkit's enum, so both enums must keep the same order.
    lv_obj_set_flex_align(obj, lv_flex_align_t(main), lv_flex_align_t(cross),
                          lv_flex_align_t(track_cross));
}

void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow) {
    lv_obj_t* obj = obj_of(layout);
    vorn_check(child);
    if (lv_obj_get_parent(&child->obj) != obj)
        return;
    lv_obj_set_flex_grow(&child->obj, grow);
}

void flex_layout_set_wrap(FlexLayout* layout, bool wrap) {
    set_flow_bit(obj_of(layout), LV_FLEX_WRAP, wrap);
}

void flex_layout_set_reverse(FlexLayout* layout, bool reverse) {
    set_flow_bit(obj_of(layout), LV_FLEX_REVERSE, reverse);
}

}  // extern "C"
