// Bars: a background and an indicator part sized by the value.
#include "lv_private.h"

static void lv_bar_constructor(const lv_obj_class_t*, lv_obj_t* obj);
static void lv_bar_event(const lv_obj_class_t*, lv_event_t* e);

// The 200 by 10 is the default size, which lv_obj_get_style_prop returns when no style sets a
// width or height.
const lv_obj_class_t lv_bar_class = {
    &lv_obj_class,
    lv_bar_constructor,
    nullptr,
    lv_bar_event,
    nullptr,
    "bar",
    200,
    10,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_bar_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The cast works only while lv_bar_t begins with the base object. It also drops const so that the
// getters can share it.
static lv_bar_t* as_bar(const lv_obj_t* obj) {
    return reinterpret_cast<lv_bar_t*>(const_cast<lv_obj_t*>(obj));
}

static void lv_bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_bar_t* b = as_bar(obj);
    b->min_value = 0;
    b->max_value = 100;
    b->cur_value = 0;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CHECKABLE | LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_CLICKABLE);
}

// The base class handles the event first, so the background is drawn before the indicator goes on
// top. A result other than LV_RESULT_OK ends the handling here as well.
static void lv_bar_event(const lv_obj_class_t* c, lv_event_t* e) {
    if (lv_obj_event_base(c, e) != LV_RESULT_OK)
        return;
    if (e->code != LV_EVENT_DRAW_MAIN)
        return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_bar_t* b = as_bar(obj);
    lv_area_t a;
    lv_obj_get_content_coords(obj, &a);
    // lv_bar_set_range accepts equal limits, so the range is raised to 1 to avoid a division by
    // zero.
    int32_t range = LV_MAX(b->max_value - b->min_value, 1);
    // Multiplying before dividing keeps the fraction: a width of 180 with value 25 in 0 to 100
    // gives 180 * 25 / 100 = 45.
    int32_t w = lv_area_get_width(&a) * (b->cur_value - b->min_value) / range;
    if (w <= 0)
        return;
    // Area ends are inclusive, hence the minus one: from x1 = 10, a width of 45 ends at 54.
    a.x2 = a.x1 + w - 1;
    lv_draw_rect_dsc_t d;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &d);
    lv_draw_rect(lv_event_get_layer(e), &d, &a);
}

extern "C" {

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// The animation argument has no effect and the value jumps at once. Values outside the range are
// clamped, and an unchanged result causes no redraw.
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim) {
    LV_UNUSED(anim);
    lv_bar_t* b = as_bar(obj);
    value = LV_CLAMP(b->min_value, value, b->max_value);
    if (value == b->cur_value)
        return;
    b->cur_value = value;
    lv_obj_invalidate(obj);
}

void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max) {
    lv_bar_t* b = as_bar(obj);
    // Limits in the wrong order are swapped, because the clamps need min to be no greater than
    // max.
    if (min > max) {
        int32_t t = min;
        min = max;
        max = t;
    }
    b->min_value = min;
    b->max_value = max;
    // Keeps the value inside the new limits, so the indicator cannot become wider than the bar: a
    // value of 80 becomes 50 when the range shrinks to 0 to 50.
    b->cur_value = LV_CLAMP(min, b->cur_value, max);
    lv_obj_invalidate(obj);
}

int32_t lv_bar_get_value(const lv_obj_t* obj) {
    return as_bar(obj)->cur_value;
}
int32_t lv_bar_get_min_value(const lv_obj_t* obj) {
    return as_bar(obj)->min_value;
}
int32_t lv_bar_get_max_value(const lv_obj_t* obj) {
    return as_bar(obj)->max_value;
}

}  // extern "C"
