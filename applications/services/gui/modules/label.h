// Label: a widget holding one toolkit label that shows the widget's own copy of its text.
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Label Label;

typedef enum : uint8_t {
    TextAlignAuto = 0,
    TextAlignLeft = 1,
    TextAlignCenter = 2,
    TextAlignRight = 3,
} TextAlign;

typedef enum : uint8_t {
    LabelLongContentModeWrap = 0,
    LabelLongContentModeDots = 1,
    LabelLongContentModeScroll = 2,
    LabelLongContentModeScrollCircular = 3,
    LabelLongContentModeClip = 4,
} LabelLongContentMode;

typedef enum : uint8_t {
    LabelFontSizeSmall = 0,
    LabelFontSizeNormal = 1,
    LabelFontSizeLarge = 2,
} LabelFontSize;

Label* label_alloc(Widget* parent);
void label_free(Label* label);
Widget* label_get_base(Label* label);
void label_set_text(Label* label, const char* text);
void label_set_text_fmt(Label* label, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void label_set_text_color(Label* label, Color color);
/** Loads the font through the font registry; the default font stands in for a bad file. */
void label_set_font(Label* label, const char* font_path);
void label_set_text_align(Label* label, TextAlign align);
void label_set_long_content_mode(Label* label, LabelLongContentMode mode);
/** Scroll speed of the long-content animation in pixels a minute (not 0). */
void label_set_long_content_anim_speed(Label* label, uint32_t px_per_min);
void label_set_long_content_anim_start_delay(Label* label, uint32_t delay_ms);
void label_set_long_content_anim_repeat_delay(Label* label, uint32_t delay_ms);
void label_set_line_spacing(Label* label, int32_t spacing);
/** One of the display theme's three fonts. */
void label_set_text_font_size(Label* label, LabelFontSize size);
/** Lets "#RRGGBB text#" runs colour parts of the text. */
void label_set_inline_text_color_formatting(Label* label, bool enabled);

#ifdef __cplusplus
}
#endif
