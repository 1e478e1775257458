/* Objects, classes, events, displays, themes and groups. */
#pragma once

#include "lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the C interface of the widget layer; handles are incomplete types here, so callers
   reach objects, events, groups and themes through functions. Objects form a tree through the
   parent given at creation, and each belongs to a class whose base classes supply inherited
   behaviour. Events carry a code and a parameter to callbacks registered on an object or on a
   display, and a callback reads both back from the event handle. Most style accessors are
   generated from the shared property list. Displays turn invalidated areas into flush callbacks,
   while groups track which object has the focus. */
typedef struct _lv_obj_t lv_obj_t;
typedef struct _lv_obj_class_t lv_obj_class_t;
typedef struct _lv_event_t lv_event_t;
typedef struct _lv_group_t lv_group_t;
typedef struct _lv_theme_t lv_theme_t;

/* ---- events ---- */
typedef enum {
    /* Zero is the filter that matches every code. The built-in codes count up from it without
       explicit values (PRESSED is 1, CLICKED is 10), so inserting one renumbers all that follow up
       to LV_EVENT_LAST, and everything using the codes must be rebuilt. */
    LV_EVENT_ALL = 0,
    LV_EVENT_PRESSED,
    LV_EVENT_PRESSING,
    LV_EVENT_PRESS_LOST,
    LV_EVENT_SHORT_CLICKED,
    LV_EVENT_SINGLE_CLICKED,
    LV_EVENT_DOUBLE_CLICKED,
    LV_EVENT_TRIPLE_CLICKED,
    LV_EVENT_LONG_PRESSED,
    LV_EVENT_LONG_PRESSED_REPEAT,
    LV_EVENT_CLICKED,
    LV_EVENT_RELEASED,
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_THROW_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_GESTURE,
    LV_EVENT_KEY,
    LV_EVENT_ROTARY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_LEAVE,
    LV_EVENT_HIT_TEST,
    LV_EVENT_INDEV_RESET,
    LV_EVENT_HOVER_OVER,
    LV_EVENT_HOVER_LEAVE,
    LV_EVENT_COVER_CHECK,
    LV_EVENT_REFR_EXT_DRAW_SIZE,
    LV_EVENT_DRAW_MAIN_BEGIN,
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_MAIN_END,
    LV_EVENT_DRAW_POST_BEGIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_DRAW_POST_END,
    LV_EVENT_DRAW_TASK_ADDED,
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_INSERT,
    LV_EVENT_REFRESH,
    LV_EVENT_READY,
    LV_EVENT_CANCEL,
    LV_EVENT_STATE_CHANGED,
    LV_EVENT_CREATE,
    LV_EVENT_DELETE,
    LV_EVENT_CHILD_CHANGED,
    LV_EVENT_CHILD_CREATED,
    LV_EVENT_CHILD_DELETED,
    LV_EVENT_SCREEN_UNLOAD_START,
    LV_EVENT_SCREEN_LOAD_START,
    LV_EVENT_SCREEN_LOADED,
    LV_EVENT_SCREEN_UNLOADED,
    LV_EVENT_SIZE_CHANGED,
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED,
    LV_EVENT_GET_SELF_SIZE,
    LV_EVENT_INVALIDATE_AREA,
    LV_EVENT_RESOLUTION_CHANGED,
    LV_EVENT_COLOR_FORMAT_CHANGED,
    LV_EVENT_REFR_REQUEST,
    LV_EVENT_REFR_START,
    LV_EVENT_REFR_READY,
    LV_EVENT_RENDER_START,
    LV_EVENT_RENDER_READY,
    LV_EVENT_FLUSH_START,
    LV_EVENT_FLUSH_FINISH,
    LV_EVENT_FLUSH_WAIT_START,
    LV_EVENT_FLUSH_WAIT_FINISH,
    LV_EVENT_VSYNC,
    /* One past the highest built-in code, 67 at present. A new code belongs above this line, or it
       falls outside the built-in range. */
    LV_EVENT_LAST,
    /* A flag rather than a code: bit 15 lies far above LV_EVENT_LAST, so it can be ORed into a
       filter without disturbing the code. With CLICKED (10) the filter is 0x800A, which asks for
       the callback to run before the class's own handler. */
    LV_EVENT_PREPROCESS = 0x8000,
} lv_event_code_t;

/* The callback has no result; it affects the sender by stopping further processing or by writing
   through the event's parameter. */
typedef void (*lv_event_cb_t)(lv_event_t* e);
typedef struct _lv_event_dsc_t lv_event_dsc_t;

lv_event_code_t lv_event_get_code(lv_event_t* e);
/* Untyped because a display can be the target as well as an object. When an event bubbles, this
   stays the object it was first sent to, while the current target is the one whose callbacks are
   running. */
void* lv_event_get_target(lv_event_t* e);
void* lv_event_get_current_target(lv_event_t* e);
/* Typed forms for object events; a callback registered on a display needs the untyped getters
   instead. */
lv_obj_t* lv_event_get_target_obj(lv_event_t* e);
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
/* Meaningful for the draw events, which are sent while a layer is being rendered. */
lv_layer_t* lv_event_get_layer(lv_event_t* e);
void lv_event_stop_processing(lv_event_t* e);
/* The result is a plain integer, so C++ callers must cast it to lv_event_code_t before registering
   or sending it. */
uint32_t lv_event_register_id(void);

/* ---- object classes ---- */
typedef enum {
    /* Zero, so a class descriptor that leaves the field out inherits the setting from its base
       class. FALSE is 2 and therefore not zero: compare with the names, never test the value as a
       boolean. */
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;
typedef enum {
    /* Numbered like the editable setting, with 0 for inherit. It decides whether new instances
       join the default group. */
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;
typedef enum {
    /* Unlike the two settings above, zero means FALSE here and there is no inherit value. */
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
} lv_obj_class_theme_inheritable_t;

/* First of two steps: it allocates the object and links it to its parent. lv_obj_class_init_obj
   must follow before the object is used, since that step runs the constructors. */
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);
void lv_obj_class_init_obj(lv_obj_t* obj);
/* A class's event handler passes its own class here, not the base, and the search for a handler
   starts at that class's base. An invalid result means the object was deleted on the way, so the
   handler must return without touching it. */
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);

extern const lv_obj_class_t lv_obj_class;

/* ---- objects ---- */
typedef enum {
    /* One bit per flag, so flags combine with OR: CLICKABLE | SCROLLABLE is 0x2 | 0x10 = 0x12. */
    LV_OBJ_FLAG_HIDDEN = (1L << 0),
    LV_OBJ_FLAG_CLICKABLE = (1L << 1),
    LV_OBJ_FLAG_CLICK_FOCUSABLE = (1L << 2),
    LV_OBJ_FLAG_CHECKABLE = (1L << 3),
    LV_OBJ_FLAG_SCROLLABLE = (1L << 4),
    LV_OBJ_FLAG_SCROLL_ELASTIC = (1L << 5),
    LV_OBJ_FLAG_SCROLL_MOMENTUM = (1L << 6),
    LV_OBJ_FLAG_SCROLL_ONE = (1L << 7),
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = (1L << 8),
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = (1L << 9),
    /* Two bits, 0x100 | 0x200 = 0x300. Setting or clearing it affects both directions at once. */
    LV_OBJ_FLAG_SCROLL_CHAIN = (LV_OBJ_FLAG_SCROLL_CHAIN_HOR | LV_OBJ_FLAG_SCROLL_CHAIN_VER),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = (1L << 10),
    LV_OBJ_FLAG_SCROLL_WITH_ARROW = (1L << 11),
    LV_OBJ_FLAG_SNAPPABLE = (1L << 12),
    LV_OBJ_FLAG_PRESS_LOCK = (1L << 13),
    LV_OBJ_FLAG_EVENT_BUBBLE = (1L << 14),
    LV_OBJ_FLAG_GESTURE_BUBBLE = (1L << 15),
    LV_OBJ_FLAG_ADV_HITTEST = (1L << 16),
    LV_OBJ_FLAG_IGNORE_LAYOUT = (1L << 17),
    LV_OBJ_FLAG_FLOATING = (1L << 18),
    LV_OBJ_FLAG_SEND_DRAW_TASK_EVENTS = (1L << 19),
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = (1L << 20),
    LV_OBJ_FLAG_FLEX_IN_NEW_TRACK = (1L << 21),
    /* The user flags take bits 27 to 30. Bit 31 is no candidate for another: shifting 1L there
       overflows where long has 32 bits. */
    LV_OBJ_FLAG_USER_1 = (1L << 27),
    LV_OBJ_FLAG_USER_2 = (1L << 28),
    LV_OBJ_FLAG_USER_3 = (1L << 29),
    LV_OBJ_FLAG_USER_4 = (1L << 30),
} lv_obj_flag_enum_t;
/* An integer type instead of the enum, so that ORed flags can be passed from C++ without a cast. */
typedef uint32_t lv_obj_flag_t;

typedef enum {
    LV_SCROLLBAR_MODE_OFF,
    LV_SCROLLBAR_MODE_ON,
    LV_SCROLLBAR_MODE_ACTIVE,
    LV_SCROLLBAR_MODE_AUTO,
} lv_scrollbar_mode_t;

typedef enum {
    LV_SCROLL_SNAP_NONE,
    LV_SCROLL_SNAP_START,
    LV_SCROLL_SNAP_END,
    LV_SCROLL_SNAP_CENTER,
} lv_scroll_snap_t;

/* A null parent creates a screen, the root of a new tree, on the default display. */
lv_obj_t* lv_obj_create(lv_obj_t* parent);
/* Takes the whole subtree with it, so handles to the children become invalid too. Inside the
   object's own event callback the async form is the better choice, as it waits for a later timer
   run. */
void lv_obj_delete(lv_obj_t* obj);
void lv_obj_delete_async(lv_obj_t* obj);
void lv_obj_delete_delayed(lv_obj_t* obj, uint32_t delay_ms);
void lv_obj_clean(lv_obj_t* obj);
bool lv_obj_is_valid(const lv_obj_t* obj);

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v);
/* For several flags this asks whether all are set, the _any form whether at least one is. With
   only SCROLL_CHAIN_HOR set, LV_OBJ_FLAG_SCROLL_CHAIN gives false here and true there. */
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f);
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_add_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v);
lv_state_t lv_obj_get_state(const lv_obj_t* obj);
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state);
void lv_obj_set_user_data(lv_obj_t* obj, void* user_data);
void* lv_obj_get_user_data(lv_obj_t* obj);

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);
/* Exact class match; lv_obj_has_class also accepts an object whose class derives from class_p. */
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p);

/* tree */
lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
/* A negative index counts from the end: with three children, -1 and 2 name the same one. An index
   out of range gives null. */
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx);
uint32_t lv_obj_get_child_count(const lv_obj_t* obj);
int32_t lv_obj_get_index(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
lv_display_t* lv_obj_get_display(const lv_obj_t* obj);
void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent);
void lv_obj_move_to_index(lv_obj_t* obj, int32_t index);
/* Sibling order is also drawing order: the last child is drawn on top, so this moves the object to
   the last index and the background form to index 0. */
void lv_obj_move_foreground(lv_obj_t* obj);
void lv_obj_move_background(lv_obj_t* obj);

/* events */
lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter,
                                    void* user_data);
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb);
/* Matches callback and user data together, which keeps other registrations of the same function;
   returns how many were removed. */
uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb,
                                               void* user_data);
bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc);
uint32_t lv_obj_get_event_count(lv_obj_t* obj);
/* Callbacks run before this returns and may delete the object; an invalid result tells the caller
   not to use it again. */
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param);

/* position and size */
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t* obj, int32_t x);
void lv_obj_set_y(lv_obj_t* obj, int32_t y);
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
/* Sets the width inside padding and border: 100 with 10 of padding and a border of 2 on each side
   makes the object 124 wide. */
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_content_height(lv_obj_t* obj, int32_t h);
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
/* Computes a position once from where the base is now; the object does not follow when the base
   moves or resizes later. */
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs,
                     int32_t y_ofs);
void lv_obj_center(lv_obj_t* obj);
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout);
bool lv_obj_is_layout_positioned(const lv_obj_t* obj);
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);
/* Layout is deferred, so coordinates read just after a size, position or style change may be old.
   Call this first when the new values are needed at once. */
void lv_obj_update_layout(const lv_obj_t* obj);
/* Absolute coordinates with both edges included: x1 = 10 and x2 = 19 is a width of 10. */
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
int32_t lv_obj_get_x(const lv_obj_t* obj);
int32_t lv_obj_get_y(const lv_obj_t* obj);
int32_t lv_obj_get_x_aligned(const lv_obj_t* obj);
int32_t lv_obj_get_y_aligned(const lv_obj_t* obj);
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
int32_t lv_obj_get_content_width(const lv_obj_t* obj);
int32_t lv_obj_get_content_height(const lv_obj_t* obj);
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area);
int32_t lv_obj_get_self_width(const lv_obj_t* obj);
int32_t lv_obj_get_self_height(const lv_obj_t* obj);
bool lv_obj_refresh_self_size(lv_obj_t* obj);
void lv_obj_invalidate(const lv_obj_t* obj);
void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area);
bool lv_obj_is_visible(const lv_obj_t* obj);

/* flex */
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place);
/* Shares out the free space of a track by weight: with 300 pixels left, grow values 1 and 2 get
   100 and 200. Zero switches growing off. */
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);

/* scrolling */
void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir);
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align);
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_top(lv_obj_t* obj);
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj);
int32_t lv_obj_get_scroll_left(lv_obj_t* obj);
int32_t lv_obj_get_scroll_right(lv_obj_t* obj);
/* Moves the content, so the sign is opposite to the scroll position: a dy of -20 raises
   lv_obj_get_scroll_y by 20. It may go past the content's edge; the bounded form stops there. */
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en);
bool lv_obj_is_scrolling(const lv_obj_t* obj);
void lv_obj_get_scrollbar_area(lv_obj_t* obj, lv_area_t* hor, lv_area_t* ver);

/* styles on objects */
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
bool lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
void lv_obj_remove_style_all(lv_obj_t* obj);
/* Objects refer to a shared style instead of copying it, so changing its properties does not
   redraw them until this is called. */
void lv_obj_report_style_change(lv_style_t* style);
void lv_obj_refresh_style(lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop);
void lv_obj_enable_style_refresh(bool en);
/* The result is a union without a tag: the caller must read the member that fits the property. */
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop,
                                    lv_style_selector_t selector);
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part);
lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector);
lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector);

/* Each list entry becomes a setter and a getter; of the five arguments just the name n and the
   type t are used. An entry with n = width and t = int32_t declares lv_obj_set_style_width and
   lv_obj_get_style_width. The getter takes no state, because the object's current state selects
   the value. */
#define LV_OBJ_X_STYLE_FN(n, N, k, t, i)                                             \
    void lv_obj_set_style_##n(lv_obj_t* obj, t value, lv_style_selector_t selector); \
    t lv_obj_get_style_##n(const lv_obj_t* obj, lv_part_t part);
LV_STYLE_PROP_LIST(LV_OBJ_X_STYLE_FN)
#undef LV_OBJ_X_STYLE_FN

void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_size(lv_obj_t* obj, int32_t width, int32_t height,
                           lv_style_selector_t selector);

/* drawing helpers for classes */
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* draw_dsc);
/* Fills in what the styles determine; the caller initialises the descriptor first, so that the
   remaining fields hold defaults. */
void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* draw_dsc);
void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* draw_dsc);

/* ---- displays ---- */
typedef enum {
    /* Partial mode allows buffers smaller than the screen and renders in pieces. The other two
       need screen-sized buffers: direct redraws the changed areas in place, full redraws
       everything. */
    LV_DISPLAY_RENDER_MODE_PARTIAL,
    LV_DISPLAY_RENDER_MODE_DIRECT,
    LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;

/* The driver must report the end of the transfer with lv_display_flush_ready, and px_map has to
   stay untouched until then. The report may come later, for example from a transfer-complete
   interrupt. */
typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
void lv_display_delete(lv_display_t* disp);
void lv_display_set_default(lv_display_t* disp);
lv_display_t* lv_display_get_default(void);
lv_display_t* lv_display_get_next(lv_display_t* disp);
int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);
/* buf_size is in bytes and counts one buffer: 24 lines of 320 pixels at 2 bytes take 15360. buf2
   may be null, at the price of waiting for each flush before rendering goes on. */
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
void lv_display_set_render_mode(lv_display_t* disp, lv_display_render_mode_t render_mode);
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(lv_display_t* disp);
void lv_display_flush_ready(lv_display_t* disp);
/* One refresh may call the flush callback several times; a driver that swaps frames does so when
   this is true. */
bool lv_display_flush_is_last(lv_display_t* disp);
void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);
lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);
lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp);
void lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter,
                             void* user_data);
bool lv_display_remove_event_cb_with_user_data(lv_display_t* disp, lv_event_cb_t event_cb,
                                               void* user_data);
lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param);
void lv_display_invalidate(lv_display_t* disp, const lv_area_t* area);
/* No display argument: the screen goes to the display it was created on, whereas the getters below
   use the default display. */
void lv_screen_load(lv_obj_t* scr);
lv_obj_t* lv_screen_active(void);
lv_obj_t* lv_layer_top(void);
lv_obj_t* lv_layer_sys(void);
lv_obj_t* lv_layer_bottom(void);
void lv_refr_now(lv_display_t* disp);

/* ---- themes ---- */
typedef void (*lv_theme_apply_cb_t)(lv_theme_t*, lv_obj_t*);
lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj);
void lv_theme_apply(lv_obj_t* obj);
void lv_theme_set_parent(lv_theme_t* new_theme, lv_theme_t* parent);
void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb);
const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj);

/* ---- groups ---- */
typedef enum {
    LV_GROUP_REFOCUS_POLICY_NEXT = 0,
    LV_GROUP_REFOCUS_POLICY_PREV = 1
} lv_group_refocus_policy_t;
/* Receives the group alone; the newly focused object comes from lv_group_get_focused. */
typedef void (*lv_group_focus_cb_t)(lv_group_t*);

lv_group_t* lv_group_create(void);
void lv_group_delete(lv_group_t* group);
void lv_group_set_default(lv_group_t* group);
lv_group_t* lv_group_get_default(void);
void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj);
/* Needs no group argument, since an object belongs to at most one group. */
void lv_group_remove_obj(lv_obj_t* obj);
void lv_group_remove_all_objs(lv_group_t* group);
void lv_group_focus_obj(lv_obj_t* obj);
void lv_group_focus_next(lv_group_t* group);
void lv_group_focus_prev(lv_group_t* group);
void lv_group_focus_freeze(lv_group_t* group, bool en);
void lv_group_set_editing(lv_group_t* group, bool edit);
bool lv_group_get_editing(const lv_group_t* group);
void lv_group_set_wrap(lv_group_t* group, bool en);
bool lv_group_get_wrap(lv_group_t* group);
void lv_group_set_focus_cb(lv_group_t* group, lv_group_focus_cb_t focus_cb);
/* Null when nothing in the group has the focus, as in an empty group. */
lv_obj_t* lv_group_get_focused(const lv_group_t* group);
uint32_t lv_group_get_obj_count(lv_group_t* group);
lv_obj_t* lv_group_get_obj_by_index(lv_group_t* group, uint32_t index);
lv_group_t* lv_obj_get_group(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
