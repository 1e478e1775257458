/*
 * Wraps an LVGL flex container as a widget that is as large as its content. The class sets no flow
 * of its own, so flex_box_set_flow normally comes first: alignment and spacing check that the
 * object already has a flex layout.
 */
#include "flex_box.h"

#include <vorn/core/check.h>

#include "widget_i.h"

struct FlexBox {
    Widget base;
};

namespace {

const lv_obj_class_t flex_box_class =
    widget_make_class(&widget_class, "widget-flex-box", nullptr, nullptr, nullptr, nullptr,
                      LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(FlexBox));

lv_obj_t* obj_of(FlexBox* box) {
    vorn_check(box);
    return &box->base.obj;
}

// Passes once flex_box_set_flow has run or a style has selected the flex layout; otherwise the
// check fails.
void check_flex(lv_obj_t* obj) {
    vorn_check(lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX);
}

}  // namespace

extern "C" {

FlexBox* flex_box_alloc(Widget* parent) {
    vorn_check(parent);
    return reinterpret_cast<FlexBox*>(widget_create_obj(&flex_box_class, &parent->obj));
}

void flex_box_free(FlexBox* box) {
    lv_obj_delete(obj_of(box));
}

Widget* flex_box_get_base(FlexBox* box) {
    vorn_check(box);
    return &box->base;
}

void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow) {
    vorn_check(flow < FlexBoxFlowMax);
    lv_obj_set_flex_flow(obj_of(box),
                         flow == FlexBoxFlowColumn ? LV_FLEX_FLOW_COLUMN : LV_FLEX_FLOW_ROW);
}

void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross) {
    lv_obj_t* obj = obj_of(box);
    vorn_check(main < FlexBoxAlignMax && cross < FlexBoxAlignMax);
    check_flex(obj);
    // The casts rely on FlexBoxAlign having the same numbering as lv_flex_align_t.
    lv_obj_set_style_flex_main_place(obj, lv_flex_align_t(main), LV_PART_MAIN);
    lv_obj_set_style_flex_cross_place(obj, lv_flex_align_t(cross), LV_PART_MAIN);
}

void flex_box_set_spacing(FlexBox* box, int32_t spacing) {
    lv_obj_t* obj = obj_of(box);
    check_flex(obj);
    // The gap belongs to the current direction: 4 in a column sets the row padding. After a change
    // of flow, spacing has to be set again.
    if (lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_COLUMN) {
        lv_obj_set_style_pad_row(obj, spacing, LV_PART_MAIN);
    } else {
        lv_obj_set_style_pad_column(obj, spacing, LV_PART_MAIN);
    }
}

}  // extern "C"
