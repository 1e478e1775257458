/* Styles: properties, selectors and style records. */
#pragma once

#include "lv_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Styles only hold pointers to fonts, so the incomplete type is enough here. */
typedef struct _lv_font_t lv_font_t;

/* All three are the same integer type, so the compiler will not notice a state passed as a part. A
   selector is a part ORed with states. */
typedef uint32_t lv_state_t;
typedef uint32_t lv_part_t;
typedef uint32_t lv_style_selector_t;

enum {
    /* Each state is one bit in the low 16, so states combine: CHECKED | PRESSED is 0x0021. The
       default is the absence of them all. */
    LV_STATE_DEFAULT = 0x0000,
    LV_STATE_CHECKED = 0x0001,
    LV_STATE_FOCUSED = 0x0002,
    LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008,
    LV_STATE_HOVERED = 0x0010,
    LV_STATE_PRESSED = 0x0020,
    LV_STATE_SCROLLED = 0x0040,
    LV_STATE_DISABLED = 0x0080,
    LV_STATE_USER_1 = 0x1000,
    LV_STATE_USER_2 = 0x2000,
    LV_STATE_USER_3 = 0x4000,
    LV_STATE_USER_4 = 0x8000,
    /* This covers the whole state half and so doubles as a mask: 0x020021 & 0xFFFF leaves 0x0021. */
    LV_STATE_ANY = 0xFFFF,
    /* Parts share the enumeration so that selectors combine without casts. */
    LV_PART_MAIN = 0x000000,
    /* Parts are numbers in bits 16 to 19, not flags. ORing two of them names a third, as SCROLLBAR
       | INDICATOR = 0x030000 is KNOB, so a selector can carry only one part. */
    LV_PART_SCROLLBAR = 0x010000,
    LV_PART_INDICATOR = 0x020000,
    LV_PART_KNOB = 0x030000,
    LV_PART_SELECTED = 0x040000,
    LV_PART_ITEMS = 0x050000,
    LV_PART_CURSOR = 0x060000,
    /* Custom parts count up in steps of 0x010000 and must stay below LV_PART_ANY, which leaves
       seven values, 0x080000 to 0x0E0000. */
    LV_PART_CUSTOM_FIRST = 0x080000,
    LV_PART_ANY = 0x0F0000,
};

typedef enum {
    LV_GRAD_DIR_NONE = 0,
    LV_GRAD_DIR_VER = 1,
    LV_GRAD_DIR_HOR = 2,
} lv_grad_dir_t;

typedef enum {
    LV_BLEND_MODE_NORMAL,
    LV_BLEND_MODE_ADDITIVE,
    LV_BLEND_MODE_SUBTRACTIVE,
    LV_BLEND_MODE_MULTIPLY,
    LV_BLEND_MODE_DIFFERENCE,
} lv_blend_mode_t;

typedef enum {
    LV_TEXT_ALIGN_AUTO,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

typedef enum {
    LV_BASE_DIR_LTR = 0x00,
    LV_BASE_DIR_RTL = 0x01,
    LV_BASE_DIR_AUTO = 0x02
} lv_base_dir_t;

typedef enum { LV_LAYOUT_NONE = 0, LV_LAYOUT_FLEX, LV_LAYOUT_GRID } lv_layout_t;

/* A row is the absence of this bit, so test for it with !(flow & LV_FLEX_COLUMN); LV_FLEX_FLOW_ROW
   is 0 and cannot be masked out. */
#define LV_FLEX_COLUMN (1 << 0)
#define LV_FLEX_WRAP (1 << 2)
#define LV_FLEX_REVERSE (1 << 3)

typedef enum {
    LV_FLEX_ALIGN_START,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;

typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_FLOW_ROW | LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_FLOW_ROW | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_FLOW_ROW | LV_FLEX_WRAP | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_FLOW_COLUMN | LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_FLOW_COLUMN | LV_FLEX_REVERSE,
    /* The flags add up to 0x01 | 0x04 | 0x08 = 0x0D, and each can be tested on its own. */
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_FLOW_COLUMN | LV_FLEX_WRAP | LV_FLEX_REVERSE,
} lv_flex_flow_t;

#define LV_GRADIENT_MAX_STOPS 4
typedef struct {
    lv_color_t color;
    lv_opa_t opa;
    uint8_t frac; /* 0..255 along the gradient */
} lv_gradient_stop_t;

typedef struct {
    lv_gradient_stop_t stops[LV_GRADIENT_MAX_STOPS];
    /* Must not exceed LV_GRADIENT_MAX_STOPS, or a walk over the stops would run past the array. */
    uint8_t stops_count;
    lv_grad_dir_t dir : 3;
} lv_grad_dsc_t;

/* The union has no tag. The property id decides which member is valid, through the value kind in
   the list below; reading another member gives meaningless data. The pointer makes it 8 bytes on a
   64-bit host. */
typedef union {
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

/* name, NAME, value kind (num / color / ptr), C type, inherited */
#define LV_STYLE_PROP_LIST(F)                                      \
    F(width, WIDTH, num, int32_t, 0)                               \
    F(min_width, MIN_WIDTH, num, int32_t, 0)                       \
    F(max_width, MAX_WIDTH, num, int32_t, 0)                       \
    F(height, HEIGHT, num, int32_t, 0)                             \
    F(min_height, MIN_HEIGHT, num, int32_t, 0)                     \
    F(max_height, MAX_HEIGHT, num, int32_t, 0)                     \
    F(length, LENGTH, num, int32_t, 0)                             \
    F(x, X, num, int32_t, 0)                                       \
    F(y, Y, num, int32_t, 0)                                       \
    F(align, ALIGN, num, lv_align_t, 0)                            \
    F(radius, RADIUS, num, int32_t, 0)                             \
    F(pad_top, PAD_TOP, num, int32_t, 0)                           \
    F(pad_bottom, PAD_BOTTOM, num, int32_t, 0)                     \
    F(pad_left, PAD_LEFT, num, int32_t, 0)                         \
    F(pad_right, PAD_RIGHT, num, int32_t, 0)                       \
    F(pad_row, PAD_ROW, num, int32_t, 0)                           \
    F(pad_column, PAD_COLUMN, num, int32_t, 0)                     \
    F(margin_top, MARGIN_TOP, num, int32_t, 0)                     \
    F(margin_bottom, MARGIN_BOTTOM, num, int32_t, 0)               \
    F(margin_left, MARGIN_LEFT, num, int32_t, 0)                   \
    F(margin_right, MARGIN_RIGHT, num, int32_t, 0)                 \
    F(bg_color, BG_COLOR, color, lv_color_t, 0)                    \
    F(bg_opa, BG_OPA, num, lv_opa_t, 0)                            \
    F(bg_grad_color, BG_GRAD_COLOR, color, lv_color_t, 0)          \
    F(bg_grad_dir, BG_GRAD_DIR, num, lv_grad_dir_t, 0)             \
    F(bg_main_stop, BG_MAIN_STOP, num, int32_t, 0)                 \
    F(bg_grad_stop, BG_GRAD_STOP, num, int32_t, 0)                 \
    F(bg_main_opa, BG_MAIN_OPA, num, lv_opa_t, 0)                  \
    F(bg_grad_opa, BG_GRAD_OPA, num, lv_opa_t, 0)                  \
    F(bg_grad, BG_GRAD, ptr, const lv_grad_dsc_t*, 0)              \
    F(border_color, BORDER_COLOR, color, lv_color_t, 0)            \
    F(border_opa, BORDER_OPA, num, lv_opa_t, 0)                    \
    F(border_width, BORDER_WIDTH, num, int32_t, 0)                 \
    F(outline_width, OUTLINE_WIDTH, num, int32_t, 0)               \
    F(outline_color, OUTLINE_COLOR, color, lv_color_t, 0)          \
    F(outline_opa, OUTLINE_OPA, num, lv_opa_t, 0)                  \
    F(outline_pad, OUTLINE_PAD, num, int32_t, 0)                   \
    F(image_opa, IMAGE_OPA, num, lv_opa_t, 0)                      \
    F(image_recolor, IMAGE_RECOLOR, color, lv_color_t, 0)          \
    F(image_recolor_opa, IMAGE_RECOLOR_OPA, num, lv_opa_t, 0)      \
    F(text_color, TEXT_COLOR, color, lv_color_t, 1)                \
    F(text_opa, TEXT_OPA, num, lv_opa_t, 1)                        \
    F(text_font, TEXT_FONT, ptr, const lv_font_t*, 1)              \
    F(text_letter_space, TEXT_LETTER_SPACE, num, int32_t, 1)       \
    F(text_line_space, TEXT_LINE_SPACE, num, int32_t, 1)           \
    F(text_align, TEXT_ALIGN, num, lv_text_align_t, 1)             \
    F(opa, OPA, num, lv_opa_t, 0)                                  \
    F(blend_mode, BLEND_MODE, num, lv_blend_mode_t, 0)             \
    F(anim, ANIM, ptr, const lv_anim_t*, 0)                        \
    F(anim_duration, ANIM_DURATION, num, uint32_t, 0)              \
    F(layout, LAYOUT, num, uint16_t, 0)                            \
    F(flex_flow, FLEX_FLOW, num, lv_flex_flow_t, 0)                \
    F(flex_main_place, FLEX_MAIN_PLACE, num, lv_flex_align_t, 0)   \
    F(flex_cross_place, FLEX_CROSS_PLACE, num, lv_flex_align_t, 0) \
    F(flex_track_place, FLEX_TRACK_PLACE, num, lv_flex_align_t, 0) \
    F(flex_grow, FLEX_GROW, num, uint8_t, 0)

/* The ids follow the order of the list: width is 1, min_width 2, flex_grow 56. Inserting a
   property renumbers those after it, so everything that uses the ids must be rebuilt together. */
typedef enum {
    /* Zero is kept free of real properties, so a cleared id cannot be mistaken for one. */
    LV_STYLE_PROP_INV = 0,
#define LV_STYLE_X_ENUM(n, N, k, t, i) LV_STYLE_##N,
    LV_STYLE_PROP_LIST(LV_STYLE_X_ENUM)
#undef LV_STYLE_X_ENUM
        LV_STYLE_LAST_BUILT_IN_PROP,
    /* The highest value a byte can hold. The list must stay below it, because ids are stored as
       lv_style_prop_t. */
    LV_STYLE_PROP_ANY = 0xFF,
} lv_style_prop_enum_t;
typedef uint8_t lv_style_prop_t;

typedef enum { LV_STYLE_RES_NOT_FOUND, LV_STYLE_RES_FOUND } lv_style_res_t;

/* One block: `prop_cnt` values, then their `prop_cnt` property ids, so a property costs its
 * value and one byte instead of a padded pair. */
typedef struct {
    /* The values come first so that they keep their alignment; the ids need none. With 8-byte
       values, three properties take 3 * 8 + 3 = 27 bytes and the ids start at offset 24. That
       offset depends on prop_cnt, so adding or removing a property moves the ids too. */
    void* values_and_props;
    uint8_t prop_cnt;
} lv_style_t;

void lv_style_init(lv_style_t* style);
void lv_style_reset(lv_style_t* style);
/* The value is untyped here, so the caller must fill the union member that fits the property. The
   generated setters below take the proper C type instead. */
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
/* Whether the property is present is told by the result, not by the value, since 0 is a legitimate
   setting. */
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop,
                                 lv_style_value_t* value);
bool lv_style_is_empty(const lv_style_t* style);
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);
/* The last column of the list marks the inherited properties: the six text_ ones. */
bool lv_style_prop_is_inherited(lv_style_prop_t prop);

/* Makes one typed setter per list entry, such as lv_style_set_bg_color(lv_style_t*, lv_color_t). A
   new property therefore needs a definition of its setter as well as its line in the list. */
#define LV_STYLE_X_SETTER(n, N, k, t, i) void lv_style_set_##n(lv_style_t* style, t value);
LV_STYLE_PROP_LIST(LV_STYLE_X_SETTER)
#undef LV_STYLE_X_SETTER

void lv_style_set_pad_all(lv_style_t* style, int32_t value);
/* The shorthands have no property id of their own. To read or remove horizontal padding, use
   LV_STYLE_PAD_LEFT and LV_STYLE_PAD_RIGHT separately. */
void lv_style_set_pad_hor(lv_style_t* style, int32_t value);
void lv_style_set_pad_ver(lv_style_t* style, int32_t value);
/* The gap is the space between children, held in pad_row and pad_column, not the padding at the
   edges. */
void lv_style_set_pad_gap(lv_style_t* style, int32_t value);
void lv_style_set_margin_all(lv_style_t* style, int32_t value);
void lv_style_set_margin_hor(lv_style_t* style, int32_t value);
void lv_style_set_margin_ver(lv_style_t* style, int32_t value);
void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif
