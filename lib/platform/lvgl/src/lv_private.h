// Internal state and helpers shared by the toolkit's modules.
#pragma once

#include "lvgl_private.h"

#define LV_INV_BUF_SIZE 32

struct _lv_display_t {
    int32_t hor_res;
    int32_t ver_res;
    lv_color_format_t color_format;
    uint8_t* buf1;
    uint32_t buf_size;
    lv_display_render_mode_t render_mode;
    lv_display_flush_cb_t flush_cb;
    void* user_data;
    lv_theme_t* theme;
    lv_obj_t** screens;
    uint32_t screen_cnt;
    lv_obj_t* act_scr;
    lv_obj_t* bottom_layer;
    lv_obj_t* top_layer;
    lv_obj_t* sys_layer;
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    uint32_t inv_p;
    volatile int flushing;
    volatile int flushing_last;
    bool layout_dirty;
    bool rendering;
    lv_timer_t* refr_timer;
    lv_event_list_t event_list;
    lv_display_t* next;
};

enum lv_draw_task_type_t {
    LV_DRAW_TASK_TYPE_FILL,
    LV_DRAW_TASK_TYPE_LABEL,
    LV_DRAW_TASK_TYPE_IMAGE
};

struct _lv_draw_task_t {
    lv_draw_task_t* next;
    lv_draw_task_type_t type;
    lv_area_t area;
    lv_area_t clip_area;
    lv_opa_t layer_opa;
    lv_blend_mode_t layer_blend;
    /* Only the member of `type` is there: a task is allocated as large as its type needs,
     * since a frame's tasks are all alive at once until the renderer is done with them. */
    union {
        lv_draw_rect_dsc_t rect;
        lv_draw_label_dsc_t label; /* text is an owned copy */
        lv_draw_image_dsc_t image;
    };
};

struct lv_global_t {
    bool inited;
    lv_timer_t* timer_head;
    bool timer_deleted; /* a timer was deleted while the list was walked */
    lv_anim_t* anim_head;
    bool anim_list_changed;
    lv_timer_t* anim_timer;
    lv_display_t* disp_head;
    lv_display_t* disp_default;
    lv_image_decoder_t* decoder_head;
    lv_fs_drv_t** fs_drv;
    uint32_t fs_drv_cnt;
    lv_log_print_g_cb_t log_cb;
    lv_tick_get_cb_t tick_cb;
    lv_delay_cb_t delay_cb;
    uint32_t sys_time;
    lv_mutex_t lock;
    bool style_refresh;
    uint32_t event_last_id;
    lv_group_t* group_default;
    lv_event_t* event_head; /* events being processed, to detect deleted targets */
    bool bin_decoder_registered;
};
extern lv_global_t lv_global;

/* Runs the timers of the animations (also used by the refresh to show final values). */
void lv_anim_core_init(void);
void lv_draw_sw_init(void);
void lv_draw_sw_deinit(void);

/* objects */
lv_display_t* lv_obj_find_display(const lv_obj_t* obj);
void lv_obj_destruct_tree(lv_obj_t* obj);
lv_result_t lv_obj_event_send_raw(lv_obj_t* obj, lv_event_code_t code, void* param);
void lv_event_mark_deleted(void* target);
lv_result_t lv_event_send_list(lv_event_list_t* list, lv_event_t* e, bool preprocess);
void lv_event_list_clear(lv_event_list_t* list);
lv_event_dsc_t* lv_event_list_add(lv_event_list_t* list, lv_event_cb_t cb, uint32_t filter,
                                  void* user_data);
void lv_obj_move_children_by(lv_obj_t* obj, int32_t x_diff, int32_t y_diff, bool ignore_floating);
void lv_obj_scroll_by_raw(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_readjust_scroll(lv_obj_t* obj);
int32_t lv_obj_calc_content_width(lv_obj_t* obj);
int32_t lv_obj_calc_content_height(lv_obj_t* obj);
int32_t lv_obj_resolve_coord(int32_t v, int32_t ref);
void lv_obj_set_coords_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_coords_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_draw_tree(lv_obj_t* obj, lv_layer_t* layer);
bool lv_obj_get_visible_area(const lv_obj_t* obj, lv_area_t* area);
void lv_group_obj_deleted(lv_obj_t* obj);
void lv_layout_update_display(lv_display_t* disp);
void lv_flex_update(lv_obj_t* cont);
void lv_flex_content_size(lv_obj_t* cont, int32_t* w, int32_t* h);

/* refresh */
void lv_display_refr_timer_cb(lv_timer_t* timer);
void lv_display_mark_layout_dirty(lv_display_t* disp);

/* drawing */
void lv_draw_layer_execute(lv_layer_t* layer);
void lv_draw_sw_execute(lv_layer_t* layer, lv_draw_task_t* task);
void lv_draw_task_free_list(lv_layer_t* layer);

/* text helpers */
uint32_t lv_text_utf8_next(const char* txt, uint32_t* i);
uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font,
                               int32_t letter_space, int32_t max_width, lv_text_flag_t flag);

/* bitmaps of the built-in font format */
void lv_font_fmt_txt_unpack(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t bitmap_index,
                            uint32_t box_w, uint32_t box_h, uint32_t max_len, uint8_t* out);
const void* lv_font_fmt_txt_render(const lv_font_t* font, const lv_font_fmt_txt_dsc_t* fdsc,
                                   uint32_t gid, uint32_t max_len, lv_draw_buf_t* buf);
