/*
 * Shows text through an inner toolkit label that points at a string owned by the widget, so each
 * change of the string is followed by show_text. Colour, font, alignment and spacing are styles on
 * the inner label, while the outer widget carries the size that callers set; fit_inner carries
 * that size over. The widget holds the font registry open for its whole life and owns at most one
 * loaded font, and its animation template supplies the delays for scrolling long text.
 */
#include <stdarg.h>

#include <lvgl_addons_extensions.h>
#include <vorn/core/check.h>
#include <vorn/core/record.h>

#include "label_i.h"

namespace {

void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* label = reinterpret_cast<Label*>(obj);
    // Long text is moved by the inner label's own long mode, not by scrolling the widget.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->font_registry = static_cast<FontRegistry*>(vorn_record_open(RECORD_FONT_REGISTRY));
    // The style set below keeps a pointer to the template, so it lives in the widget and not on
    // the stack.
    lv_anim_t* tpl = &label->long_content_anim_template;
    lv_anim_init(tpl);
    lv_anim_set_delay(tpl, 0);
    lv_anim_set_repeat_delay(tpl, 0);
    lv_anim_set_repeat_count(tpl, LV_ANIM_REPEAT_INFINITE);
    label->label = lv_label_create(obj);
    lv_obj_set_style_anim(label->label, tpl, LV_PART_MAIN);
    label->text = vorn_string_alloc();
    // Points the inner label at the still empty string, which replaces the toolkit's default text.
    lv_label_set_text_static(label->label, vorn_string_get_cstr(label->text));
}

// The inner label is deleted before this runs, so nothing uses the font or the string any more.
// The registry is closed last because unloading the font needs it.
void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* label = reinterpret_cast<Label*>(obj);
    if (label->loaded_font)
        font_registry_unload_font(label->font_registry, label->loaded_font);
    vorn_string_free(label->text);
    vorn_record_close(RECORD_FONT_REGISTRY);
}

// Decides for width and height separately whether the inner label follows its text or fills the
// widget. It fills when the widget has a size of its own or when a layout sets it: a content-wide
// label that grows in a flex row has w_layout set, so the inner label takes 100% and long text is
// cut or scrolled at the width given.
void fit_inner(Label* label) {
    lv_obj_t* obj = &label->base.obj;
    const bool content_w = lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT;
    const bool content_h = lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT;
    const int32_t w = content_w && !obj->w_layout ? LV_SIZE_CONTENT : LV_PCT(100);
    const int32_t h = content_h && !obj->h_layout ? LV_SIZE_CONTENT : LV_PCT(100);
    // Set only when different, so that a size change does not start further layout work for
    // nothing.
    if (lv_obj_get_style_width(label->label, LV_PART_MAIN) != w)
        lv_obj_set_width(label->label, w);
    if (lv_obj_get_style_height(label->label, LV_PART_MAIN) != h)
        lv_obj_set_height(label->label, h);
}

void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (!widget_event_base(class_p, e))
        return;
    if (lv_event_get_code(e) == LV_EVENT_SIZE_CHANGED)
        fit_inner(reinterpret_cast<Label*>(lv_event_get_current_target_obj(e)));
}

Label* checked(Label* label) {
    vorn_check(label);
    return label;
}

void show_text(Label* label) {
    // The toolkit's label points at our string; it is told again after every change since
    // the string may have moved.
    lv_label_set_text_static(label->label, vorn_string_get_cstr(label->text));
}

// The style's pointer stays the same and just the template behind it has changed, so the event is
// sent by hand to make the inner label build its animation again.
void restart_anim(Label* label) {
    lv_obj_set_style_anim(label->label, &label->long_content_anim_template, LV_PART_MAIN);
    lv_obj_send_event(label->label, LV_EVENT_STYLE_CHANGED, nullptr);
}

}  // namespace

// Outside the unnamed namespace because label_i.h declares it; that extern declaration gives the
// constant external linkage.
const lv_obj_class_t label_class =
    widget_make_class(&widget_class, "widget-label", label_constructor, label_destructor,
                      label_event, nullptr, LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(Label), true);

extern "C" {

Label* label_alloc(Widget* parent) {
    vorn_check(parent);
    return reinterpret_cast<Label*>(widget_create_obj(&label_class, &parent->obj));
}

void label_free(Label* label) {
    lv_obj_delete(&checked(label)->base.obj);
}

Widget* label_get_base(Label* label) {
    return &checked(label)->base;
}

void label_set_text(Label* label, const char* text) {
    checked(label);
    vorn_check(text);
    vorn_string_set_str(label->text, text);
    show_text(label);
}

void label_set_text_fmt(Label* label, const char* fmt, ...) {
    checked(label);
    vorn_check(fmt);
    va_list args;
    va_start(args, fmt);
    vorn_string_vprintf(label->text, fmt, args);
    va_end(args);
    show_text(label);
}

void label_set_text_color(Label* label, Color color) {
    checked(label);
    // Toolkit colours have no alpha, so it goes into the separate text opacity: an alpha of 0xFF
    // is opaque, 0x80 about half.
    lv_obj_set_style_text_color(label->label, lv_color_make(color.r, color.g, color.b),
                                LV_PART_MAIN);
    lv_obj_set_style_text_opa(label->label, lv_opa_t(color.a), LV_PART_MAIN);
}

void label_set_font(Label* label, const char* font_path) {
    checked(label);
    vorn_check(font_path);
    // A loaded font is given back once: here, in label_set_text_font_size or in the destructor.
    // Clearing the pointer keeps a later call from unloading it again.
    if (label->loaded_font) {
        font_registry_unload_font(label->font_registry, label->loaded_font);
        label->loaded_font = nullptr;
    }
    label->loaded_font = font_registry_load_font(label->font_registry, font_path);
    lv_obj_set_style_text_font(label->label, label->loaded_font, LV_PART_MAIN);
}

void label_set_text_align(Label* label, TextAlign align) {
    checked(label);
    vorn_check(align <= TextAlignRight);
    // Cast by value, so TextAlign must keep the order of the toolkit's enum; the same goes for the
    // long content modes below.
    lv_obj_set_style_text_align(label->label, lv_text_align_t(align), LV_PART_MAIN);
}

void label_set_long_content_mode(Label* label, LabelLongContentMode mode) {
    checked(label);
    vorn_check(mode <= LabelLongContentModeClip);
    lv_label_set_long_mode(label->label, lv_label_long_mode_t(mode));
}

void label_set_long_content_anim_speed(Label* label, uint32_t px_per_min) {
    checked(label);
    // Settles sizes still pending from earlier calls before the speed is set. A speed of 600 is 10
    // pixels a second.
    lv_obj_update_layout(label->label);
    lv_label_ext_set_anim_speed(label->label, px_per_min);
}

void label_set_long_content_anim_start_delay(Label* label, uint32_t delay_ms) {
    checked(label);
    // Changes the stored template, so the repeat delay set earlier is kept when the animation
    // restarts.
    lv_anim_set_delay(&label->long_content_anim_template, delay_ms);
    restart_anim(label);
}

void label_set_long_content_anim_repeat_delay(Label* label, uint32_t delay_ms) {
    checked(label);
    lv_anim_set_repeat_delay(&label->long_content_anim_template, delay_ms);
    restart_anim(label);
}

void label_set_line_spacing(Label* label, int32_t spacing) {
    checked(label);
    lv_obj_set_style_text_line_space(label->label, spacing, LV_PART_MAIN);
}

void label_set_text_font_size(Label* label, LabelFontSize size) {
    checked(label);
    vorn_check(size <= LabelFontSizeLarge);
    lv_obj_t* obj = &label->base.obj;
    // The theme is looked up from the widget, so the same size can give different fonts on
    // different displays.
    const lv_font_t* font = size == LabelFontSizeSmall    ? lv_theme_get_font_small(obj)
                            : size == LabelFontSizeNormal ? lv_theme_get_font_normal(obj)
                                                          : lv_theme_get_font_large(obj);
    // The theme's font is not ours to unload, so loaded_font is left null after the old font is
    // released.
    if (label->loaded_font) {
        font_registry_unload_font(label->font_registry, label->loaded_font);
        label->loaded_font = nullptr;
    }
    lv_obj_set_style_text_font(label->label, font, LV_PART_MAIN);
}

void label_set_inline_text_color_formatting(Label* label, bool enabled) {
    checked(label);
    lv_label_set_recolor(label->label, enabled);
}

}  // extern "C"
