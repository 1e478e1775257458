// Style records: a small list of property values.
#include "style/lv_style_value.h"

extern "C" {

void lv_style_init(lv_style_t* style) {
    *style = lv_style_t{nullptr, 0};
}

void lv_style_reset(lv_style_t* style) {
    lv_free(style->values);
    lv_style_init(style);
}

void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    for (uint32_t i = 0; i < style->prop_cnt; i++) {
        if (style->values[i].prop == prop) {
            style->values[i].value = value;
            return;
        }
    }
    style->values = static_cast<lv_style_entry_t*>(
        lv_realloc(style->values, sizeof(lv_style_entry_t) * (style->prop_cnt + 1)));
    style->values[style->prop_cnt++] = lv_style_entry_t{prop, value};
}

bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop) {
    for (uint32_t i = 0; i < style->prop_cnt; i++) {
        if (style->values[i].prop == prop) {
            style->values[i] = style->values[style->prop_cnt - 1];
            style->prop_cnt--;
            return true;
        }
    }
    return false;
}

lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop,
                                 lv_style_value_t* value) {
    for (uint32_t i = 0; i < style->prop_cnt; i++) {
        if (style->values[i].prop == prop) {
            *value = style->values[i].value;
            return LV_STYLE_RES_FOUND;
        }
    }
    return LV_STYLE_RES_NOT_FOUND;
}

bool lv_style_is_empty(const lv_style_t* style) {
    return style->prop_cnt == 0;
}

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
