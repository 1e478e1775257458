// Test stand-ins for the GUI's widget classes and a small install-like screen, shared by the
// themes' tests and their benchmark.
#pragma once

#include "frame_compare.h"
#include "lvgl_addons_themes.h"

namespace themes_test {

using lvgl_test::TestDisplay;

// Stand-ins for the GUI's classes, known to the themes by their names only.
constexpr lv_obj_class_t make_class(const lv_obj_class_t* base, const char* name,
                                    bool inherits_theme = false) {
    return {base,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            name,
            LV_SIZE_CONTENT,
            LV_SIZE_CONTENT,
            LV_OBJ_CLASS_EDITABLE_INHERIT,
            LV_OBJ_CLASS_GROUP_DEF_INHERIT,
            sizeof(lv_obj_t),
            inherits_theme ? LV_OBJ_CLASS_THEME_INHERITABLE_TRUE
                           : LV_OBJ_CLASS_THEME_INHERITABLE_FALSE};
}
inline const lv_obj_class_t widget_class = make_class(&lv_obj_class, "widget");
inline const lv_obj_class_t flex_box_class = make_class(&widget_class, "widget-flex-box");
inline const lv_obj_class_t label_class = make_class(&widget_class, "widget-label", true);
inline const lv_obj_class_t progress_bar_class = make_class(&widget_class, "widget-progress-bar");
inline const lv_obj_class_t progress_fill_class =
    make_class(&lv_obj_class, "widget-progress-bar-fill");
inline const lv_obj_class_t menu_item_class = make_class(&widget_class, "menu-item");
inline const lv_obj_class_t title_label_class = make_class(&lv_obj_class, "title-card-label");

inline lv_obj_t* create(const lv_obj_class_t* c, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(c, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// The install screen's kind of content: a title, a percentage and a progress bar, in a column
// on the back panel and in a row on the narrow front panel.
inline void themed_screen(TestDisplay& d, lv_flex_flow_t flow, const char* title_text,
                          int32_t percent) {
    lv_obj_t* box = create(&widget_class, d.screen());
    lv_obj_set_size(box, LV_PCT(100), LV_PCT(100));
    lv_obj_set_flex_flow(box, flow);
    lv_obj_set_flex_align(box, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_gap(box, 2, 0);
    lv_obj_t* title = create(&label_class, box);
    lv_obj_t* text = lv_label_create(title);
    lv_label_set_text(text, title_text);
    lv_obj_t* percent_label = lv_label_create(box);
    lv_label_set_text_fmt(percent_label, "%d%%", int(percent));
    lv_obj_t* track = create(&progress_bar_class, box);
    lv_obj_set_size(track, flow == LV_FLEX_FLOW_ROW ? 24 : 128, 6);
    lv_obj_t* fill = create(&progress_fill_class, track);
    lv_obj_set_size(fill, LV_PCT(percent), LV_PCT(100));
}

}  // namespace themes_test
