// Style records: a small list of property values.
#include <string.h>

#include "style/lv_style_value.h"

namespace {

// One block holds all values first and then all property ids, with the same index linking the two.
lv_style_value_t* values_of(const lv_style_t* style) {
    return static_cast<lv_style_value_t*>(style->values_and_props);
}

// The start of the ids follows from prop_cnt: with 3 properties they begin after the third value.
// Fetch this pointer before changing the count, or it points to the wrong place.
lv_style_prop_t* props_of(const lv_style_t* style) {
    return reinterpret_cast<lv_style_prop_t*>(values_of(style) + style->prop_cnt);
}

// An empty style may have a null block; the loop then does not run and nothing is read.
int32_t index_of(const lv_style_t* style, lv_style_prop_t prop) {
    const lv_style_prop_t* props = props_of(style);
    for (uint32_t i = 0; i < style->prop_cnt; i++) {
        if (props[i] == prop)
            return int32_t(i);
    }
    return -1;
}

}  // namespace

extern "C" {

// Frees nothing, so it suits new records only. A style that already holds properties goes through
// lv_style_reset, or its block is lost.
void lv_style_init(lv_style_t* style) {
    *style = lv_style_t{nullptr, 0};
}

void lv_style_reset(lv_style_t* style) {
    lv_free(style->values_and_props);
    lv_style_init(style);
}

// Overwrites a known property in place, which keeps ids unique. A new one moves the style to a
// block that is exactly one entry larger.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    const int32_t at = index_of(style, prop);
    if (at >= 0) {
        values_of(style)[at] = value;
        return;
    }
    // The count is stored in 8 bits, so 255 properties is the limit; one more would wrap it to 0.
    LV_ASSERT(style->prop_cnt < UINT8_MAX);
    const uint32_t count = style->prop_cnt + 1u;
    // The block cannot just grow in place, as the ids must start one value later: going from 2 to
    // 3 properties moves them from behind the second value to behind the third.
    void* block = lv_malloc(count * (sizeof(lv_style_value_t) + sizeof(lv_style_prop_t)));
    auto* values = static_cast<lv_style_value_t*>(block);
    auto* props = reinterpret_cast<lv_style_prop_t*>(values + count);
    if (style->prop_cnt) {
        lv_memcpy(values, values_of(style), style->prop_cnt * sizeof(lv_style_value_t));
        lv_memcpy(props, props_of(style), style->prop_cnt * sizeof(lv_style_prop_t));
    }
    values[count - 1] = value;
    props[count - 1] = prop;
    // The old block is the source of both copies, so it is freed only now. Pointer and count then
    // change together, since props_of derives the ids from both.
    lv_free(style->values_and_props);
    style->values_and_props = block;
    style->prop_cnt = uint8_t(count);
}

// Fills the hole with the last entry, so removing A from [A, B, C] leaves [C, B]. Order has no
// meaning here because each id occurs once. The block keeps its size until the next new property
// or reset.
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop) {
    const int32_t at = index_of(style, prop);
    if (at < 0)
        return false;
    const uint32_t last = style->prop_cnt - 1u;
    lv_style_value_t* values = values_of(style);
    // Taken while prop_cnt still has the old count, because the ids are still at their old place.
    lv_style_prop_t* props = props_of(style);
    values[at] = values[last];
    props[at] = props[last];
    // The ids follow the values: they move down by the value that went.
    memmove(values + last, props, last * sizeof(lv_style_prop_t));
    style->prop_cnt = uint8_t(last);
    return true;
}

// Leaves the output untouched when the property is missing, so callers must check the result
// first.
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop,
                                 lv_style_value_t* value) {
    const int32_t at = index_of(style, prop);
    if (at < 0)
        return LV_STYLE_RES_NOT_FOUND;
    *value = values_of(style)[at];
    return LV_STYLE_RES_FOUND;
}

bool lv_style_is_empty(const lv_style_t* style) {
    return style->prop_cnt == 0;
}

// Last resort of lv_obj_get_style_prop. Properties not named here keep the empty value, so
// LV_STYLE_BG_OPA, unlike the gradient opacities, does not default to cover.
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) {
    lv_style_value_t v{};
    switch (prop) {
        case LV_STYLE_BG_COLOR:
            v.color = lv_color_white();
            break;
        case LV_STYLE_MAX_WIDTH:
        case LV_STYLE_MAX_HEIGHT:
            v.num = LV_COORD_MAX;
            break;
        case LV_STYLE_BG_GRAD_STOP:
        case LV_STYLE_OPA:
        case LV_STYLE_BG_MAIN_OPA:
        case LV_STYLE_BG_GRAD_OPA:
        case LV_STYLE_BORDER_OPA:
        case LV_STYLE_OUTLINE_OPA:
        case LV_STYLE_IMAGE_OPA:
        case LV_STYLE_TEXT_OPA:
            v.num = LV_OPA_COVER;
            break;
        case LV_STYLE_TEXT_FONT:
            v.ptr = LV_FONT_DEFAULT;
            break;
        default:
            break;
    }
    return v;
}

// The cases are generated from the property list, whose last column is the answer. An id outside
// the list counts as not inherited.
bool lv_style_prop_is_inherited(lv_style_prop_t prop) {
    switch (prop) {
#define LV_STYLE_X_INH(n, N, k, t, i) \
    case LV_STYLE_##N:                \
        return i;
        LV_STYLE_PROP_LIST(LV_STYLE_X_INH)
#undef LV_STYLE_X_INH
        default:
            return false;
    }
}

// These setters change the record only. Objects already using the style show the new value after
// lv_obj_report_style_change.
#define LV_STYLE_X_SETTER(n, N, k, t, i)                                       \
    void lv_style_set_##n(lv_style_t* style, t value) {                        \
        lv_style_set_prop(style, LV_STYLE_##N, lv_style_value_from<t>(value)); \
    }
LV_STYLE_PROP_LIST(LV_STYLE_X_SETTER)
#undef LV_STYLE_X_SETTER

void lv_style_set_pad_all(lv_style_t* s, int32_t v) {
    lv_style_set_pad_hor(s, v);
    lv_style_set_pad_ver(s, v);
}
void lv_style_set_pad_hor(lv_style_t* s, int32_t v) {
    lv_style_set_pad_left(s, v);
    lv_style_set_pad_right(s, v);
}
void lv_style_set_pad_ver(lv_style_t* s, int32_t v) {
    lv_style_set_pad_top(s, v);
    lv_style_set_pad_bottom(s, v);
}
void lv_style_set_pad_gap(lv_style_t* s, int32_t v) {
    // Sets the two spacing properties and leaves the four side paddings alone, just as
    // lv_style_set_pad_all leaves the gap alone.
    lv_style_set_pad_row(s, v);
    lv_style_set_pad_column(s, v);
}
void lv_style_set_margin_all(lv_style_t* s, int32_t v) {
    lv_style_set_margin_hor(s, v);
    lv_style_set_margin_ver(s, v);
}
void lv_style_set_margin_hor(lv_style_t* s, int32_t v) {
    lv_style_set_margin_left(s, v);
    lv_style_set_margin_right(s, v);
}
void lv_style_set_margin_ver(lv_style_t* s, int32_t v) {
    lv_style_set_margin_top(s, v);
    lv_style_set_margin_bottom(s, v);
}
void lv_style_set_size(lv_style_t* s, int32_t w, int32_t h) {
    lv_style_set_width(s, w);
    lv_style_set_height(s, h);
}

}  // extern "C"
