/* The structures of the widgets (see lv_obj_private.h). */
#pragma once

#include "lv_obj_private.h"
#include "lv_widgets.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _lv_label_t {
    lv_obj_t obj;
    char* text;
    char* dot_text; /* text shortened with dots, when the long mode asks */
    lv_point_t size_cache;
    lv_point_t offset; /* scroll offset of the text */
    lv_label_long_mode_t long_mode : 3;
    uint8_t static_txt : 1;
    uint8_t recolor : 1;
    uint8_t expand : 1;
};

struct _lv_image_t {
    lv_obj_t obj;
    const void* src;
    lv_image_src_t src_type;
    uint32_t w;
    uint32_t h;
    lv_color_format_t cf;
};

struct _lv_canvas_t {
    lv_image_t img;
    lv_draw_buf_t* draw_buf;
    lv_draw_buf_t static_buf;
    lv_image_dsc_t dsc;
};

struct _lv_bar_t {
    lv_obj_t obj;
    int32_t cur_value;
    int32_t min_value;
    int32_t max_value;
};

struct _lv_qrcode_t {
    lv_canvas_t canvas;
    lv_color_t dark_color;
    lv_color_t light_color;
    int32_t size;
};

#ifdef __cplusplus
}
#endif
