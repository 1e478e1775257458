// The widget: base of every view module. It adds per-display styling, key-input routing and
// an optional fading scrollbar to a plain toolkit object.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <gui/gui.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Four bytes in this order; as a little-endian word 0xFF888888 is an opaque middle grey. */
typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
} Color;

typedef enum : uint8_t {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
    AlignMax = 10,
} Align;

typedef enum : uint8_t {
    AlignBitmaskLeft = 1,
    AlignBitmaskHorCenter = 2,
    AlignBitmaskRight = 4,
    AlignBitmaskTop = 8,
    AlignBitmaskVerCenter = 16,
    AlignBitmaskBottom = 32,
} AlignBitmask;

typedef enum : uint8_t {
    WidgetBlendModeNormal = 0,
    WidgetBlendModeAdditive = 1,
    WidgetBlendModeSubtractive = 2,
    WidgetBlendModeMultiply = 3,
    WidgetBlendModeDifference = 4,
} WidgetBlendMode;

Widget* widget_alloc(Widget* parent);
void widget_free(Widget* widget);

void widget_set_width(Widget* widget, int32_t width);
void widget_set_height(Widget* widget, int32_t height);
void widget_set_size(Widget* widget, int32_t width, int32_t height);
void widget_set_size_content(Widget* widget);
void widget_set_width_content(Widget* widget);
void widget_set_height_content(Widget* widget);
void widget_set_max_width(Widget* widget, int32_t width);
void widget_set_max_height(Widget* widget, int32_t height);
void widget_set_max_size(Widget* widget, int32_t width, int32_t height);
int32_t widget_get_width(Widget* widget);
int32_t widget_get_height(Widget* widget);
int32_t widget_get_max_width(Widget* widget);
int32_t widget_get_max_height(Widget* widget);
void widget_set_pos(Widget* widget, int32_t x, int32_t y);
void widget_set_pos_x(Widget* widget, int32_t x);
void widget_set_pos_y(Widget* widget, int32_t y);
void widget_set_align(Widget* widget, Align align);
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_ignore_layout(Widget* widget, bool ignore);
bool widget_does_ignore_layout(Widget* widget);
void widget_set_visible(Widget* widget, bool visible);
bool widget_is_visible(Widget* widget);
void widget_move_to_foreground(Widget* widget);
void widget_move_to_background(Widget* widget);
void widget_set_opacity(Widget* widget, uint8_t opacity);
void widget_set_background_color(Widget* widget, Color color);
void widget_set_scrollbar_enabled(Widget* widget, bool enabled);
void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode);
WidgetBlendMode widget_get_blend_mode(Widget* widget);
AlignBitmask widget_align_to_bitmask(Align align);

/** Offers a key event to the widget and its widget children; true when consumed. */
bool widget_input(Widget* widget, const InputEvent* event);
/** Applies the style hook of the widget's own class for that display, if it has one. */
void widget_style(Widget* widget, GuiDisplayId display);

#ifdef __cplusplus
}
#endif
