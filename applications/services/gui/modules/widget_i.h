// The widget class machinery shared by the modules.
#pragma once

#include <lvgl.h>

#include "widget.h"

typedef bool (*WidgetInputCallback)(Widget* widget, const InputEvent* event);
typedef void (*WidgetStyleCallback)(Widget* widget, GuiDisplayId display);
/** Returns true when it drew the thumb itself. */
typedef bool (*WidgetDrawScrollbarThumb)(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track);

typedef struct {
    WidgetInputCallback input_callback;
    WidgetStyleCallback style_callbacks[GuiDisplayIdMax];
    WidgetDrawScrollbarThumb draw_scrollbar_thumb;
} WidgetClassData;

struct Widget {
    lv_obj_t obj;
    bool is_scrollbar_enabled;
};

extern const lv_obj_class_t widget_class;

/** True for the widget class and every class derived from it. */
bool widget_class_is_widget(const lv_obj_class_t* class_p);
bool widget_obj_is_widget(const lv_obj_t* obj);

/** Creates and initialises an object of `class_p` under `parent`. */
lv_obj_t* widget_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);

/** A class record of a module. */
constexpr lv_obj_class_t widget_make_class(const lv_obj_class_t* base, const char* name,
                                           void (*constructor)(const lv_obj_class_t*, lv_obj_t*),
                                           void (*destructor)(const lv_obj_class_t*, lv_obj_t*),
                                           void (*event)(const lv_obj_class_t*, lv_event_t*),
                                           const void* class_data, int32_t width, int32_t height,
                                           uint32_t instance_size, bool theme_inheritable = false) {
    return {base,
            constructor,
            destructor,
            event,
            const_cast<void*>(class_data),
            name,
            width,
            height,
            LV_OBJ_CLASS_EDITABLE_INHERIT,
            LV_OBJ_CLASS_GROUP_DEF_FALSE,
            instance_size,
            theme_inheritable ? LV_OBJ_CLASS_THEME_INHERITABLE_TRUE
                              : LV_OBJ_CLASS_THEME_INHERITABLE_FALSE};
}

/** Runs the base event handling of `class_p`; false when the event is no longer valid. */
bool widget_event_base(const lv_obj_class_t* class_p, lv_event_t* e);

/** The scrollbar part's track: the area the default and the custom thumbs are drawn in. */
void widget_draw_scrollbar_track_fill(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track);
