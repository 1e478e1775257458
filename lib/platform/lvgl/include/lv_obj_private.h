/* The structures of objects, classes, events, themes and groups. A module that subclasses
 * objects, fills a theme or reads these fields builds with LV_USE_PRIVATE_API (lvgl.h then
 * includes this file), or includes lvgl_private.h itself. */
#pragma once

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- events ---- */
struct _lv_event_t {
    void* current_target;
    void* original_target;
    lv_event_code_t code;
    void* user_data;
    void* param;
    struct _lv_event_t* prev;
    uint8_t deleted : 1;
    uint8_t stop_processing : 1;
    uint8_t stop_bubbling : 1;
};

struct _lv_event_dsc_t {
    lv_event_cb_t cb;
    void* user_data;
    uint32_t filter;
    lv_event_dsc_t* next;
};
typedef struct {
    lv_event_dsc_t* head;
} lv_event_list_t;

/* ---- classes ---- */
struct _lv_obj_class_t {
    const lv_obj_class_t* base_class;
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e);
    void* user_data;
    const char* name;
    int32_t width_def;
    int32_t height_def;
    uint32_t editable : 2;
    uint32_t group_def : 2;
    uint32_t instance_size : 16;
    uint32_t theme_inheritable : 1;
};

/* ---- objects ---- */
typedef struct {
    const lv_style_t* style;
    lv_style_selector_t selector;
    uint32_t is_local : 1;
} lv_obj_style_t;

struct _lv_obj_t {
    const lv_obj_class_t* class_p;
    lv_obj_t* parent;
    lv_obj_t** children;
    lv_display_t* display;
    lv_group_t* group_p;
    lv_event_list_t event_list;
    lv_obj_style_t* styles;
    void* user_data;
    /* The counts side by side: no padding after either on a 64-bit host. */
    uint32_t child_cnt;
    uint32_t style_cnt;
    lv_area_t coords;
    lv_point_t scroll; /* how far the content is scrolled (positive: moved up/left) */
    lv_obj_flag_t flags;
    lv_state_t state;
    lv_scrollbar_mode_t scrollbar_mode : 3;
    lv_scroll_snap_t scroll_snap_x : 2;
    lv_scroll_snap_t scroll_snap_y : 2;
    lv_dir_t scroll_dir : 4;
    uint32_t w_layout : 1; /* the parent's layout sets the width */
    uint32_t h_layout : 1;
    uint32_t being_deleted : 1;
    uint32_t is_deleted_async : 1;
};

/* ---- themes ---- */
struct _lv_theme_t {
    lv_theme_apply_cb_t apply_cb;
    lv_theme_t* parent;
    void* user_data;
    lv_display_t* disp;
    lv_color_t color_primary;
    lv_color_t color_secondary;
    const lv_font_t* font_small;
    const lv_font_t* font_normal;
    const lv_font_t* font_large;
    uint32_t flags;
};

/* ---- groups ---- */
struct _lv_group_t {
    lv_obj_t** objs;
    uint32_t obj_cnt;
    lv_obj_t* obj_focus;
    lv_group_focus_cb_t focus_cb;
    void* user_data;
    uint8_t frozen : 1;
    uint8_t editing : 1;
    uint8_t refocus_policy : 1;
    uint8_t wrap : 1;
};

#ifdef __cplusplus
}
#endif
