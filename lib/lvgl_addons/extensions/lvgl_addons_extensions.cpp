#include "lvgl_addons_extensions.h"

#include <vorn/core/check.h>

namespace {

// The circular scroll leaves this many spaces between the end of the text and its repeat.
constexpr uint32_t kScrollGapSpaces = 3;

}  // namespace

extern "C" void lv_label_ext_set_anim_speed(lv_obj_t* label, uint32_t px_per_min) {
    vorn_check(label && px_per_min != 0);
    const lv_font_t* font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    uint64_t space = font ? lv_font_get_glyph_width(font, ' ', 0) : 0;
    uint64_t distance =
        uint64_t(LV_MAX(lv_obj_get_self_width(label), 0)) + kScrollGapSpaces * space;
    auto duration = uint32_t(distance * 60000U / px_per_min);
    if (duration == lv_obj_get_style_anim_duration(label, LV_PART_MAIN))
        return;
    lv_obj_set_style_anim_duration(label, duration, LV_PART_MAIN);
    // The label restarts its scroll with the new duration.
    lv_obj_send_event(label, LV_EVENT_STYLE_CHANGED, nullptr);
}

extern "C" void lv_label_ext_set_max_lines(lv_obj_t* label, uint32_t max_lines) {
    vorn_check(label);
    const lv_font_t* font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    int32_t line_height = font ? lv_font_get_line_height(font) : 0;
    int32_t line_space = lv_obj_get_style_text_line_space(label, LV_PART_MAIN);
    // Spacing sits between lines only, so n lines hold n - 1 gaps.
    int32_t lines = int32_t(LV_MIN(max_lines, uint32_t(INT16_MAX)));
    int32_t height = lines == 0 ? 0 : lines * line_height + (lines - 1) * line_space;
    lv_obj_set_style_max_height(label, LV_MAX(height, 0), LV_PART_MAIN);
}
