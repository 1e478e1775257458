/*
 * Draws a percentage as a fill object inside a full-size track widget. The constructor creates the
 * fill as a child of the track, so deleting the track deletes both, and setting a value only
 * changes the fill's width.
 */
#include "progress_bar.h"

#include <vorn/core/check.h>

#include "widget_i.h"

struct ProgressBar {
    Widget base;
    lv_obj_t* bar;
};

namespace {

// Starts at zero width and full height, so a new bar is empty until a value is set.
const lv_obj_class_t fill_class =
    widget_make_class(&lv_obj_class, "widget-progress-bar-fill", nullptr, nullptr, nullptr, nullptr,
                      LV_PCT(0), LV_PCT(100), sizeof(lv_obj_t));

void progress_bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    auto* bar = reinterpret_cast<ProgressBar*>(obj);
    bar->bar = widget_create_obj(&fill_class, obj);
    lv_obj_remove_flag(bar->bar, LV_OBJ_FLAG_SCROLLABLE);
}

const lv_obj_class_t progress_bar_class =
    widget_make_class(&widget_class, "widget-progress-bar", progress_bar_constructor, nullptr,
                      nullptr, nullptr, LV_PCT(100), LV_PCT(100), sizeof(ProgressBar));

ProgressBar* checked(ProgressBar* bar) {
    vorn_check(bar);
    return bar;
}

}  // namespace

extern "C" {

ProgressBar* progress_bar_alloc(Widget* parent) {
    vorn_check(parent);
    return reinterpret_cast<ProgressBar*>(widget_create_obj(&progress_bar_class, &parent->obj));
}

void progress_bar_free(ProgressBar* bar) {
    lv_obj_delete(&checked(bar)->base.obj);
}

Widget* progress_bar_get_base(ProgressBar* bar) {
    return &checked(bar)->base;
}

void progress_bar_set_value(ProgressBar* bar, int32_t value) {
    checked(bar);
    // Clamped before it becomes a percentage: 130 gives 100, -5 gives 0. The width is relative to
    // the track, so it follows when the track is resized.
    lv_obj_set_size(bar->bar, LV_PCT(LV_CLAMP(0, value, 100)), LV_PCT(100));
}

}  // extern "C"
