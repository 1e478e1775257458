/* Widgets: label, image, canvas, bar and QR code. */
#pragma once

#include "lv_obj.h"
#include "lv_slots.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- label ---- */
typedef enum {
    /* The mode is kept in a three-bit field of the label structure, so the values must stay small
       enough for it. */
    LV_LABEL_LONG_WRAP,
    LV_LABEL_LONG_DOT,
    LV_LABEL_LONG_SCROLL,
    LV_LABEL_LONG_SCROLL_CIRCULAR,
    LV_LABEL_LONG_CLIP,
} lv_label_long_mode_t;
#define LV_LABEL_DOT_NUM 3
#define LV_LABEL_WAIT_CHAR_COUNT 3
/* At this speed lv_anim_speed_to_time gives 100 * 1000 / 25 = 4000 ms for a travel of 100 pixels. */
#define LV_LABEL_DEF_SCROLL_SPEED 25 /* pixels per second when no duration is styled */

typedef struct _lv_label_t lv_label_t;

extern const lv_obj_class_t lv_label_class;
lv_obj_t* lv_label_create(lv_obj_t* parent);
void lv_label_set_text(lv_obj_t* obj, const char* text);
void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...);
/* The caller keeps ownership of the text, which must stay valid and in place for as long as the
   label uses it. */
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
void lv_label_set_recolor(lv_obj_t* obj, bool en);
char* lv_label_get_text(const lv_obj_t* obj);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);
bool lv_label_get_recolor(const lv_obj_t* obj);

/* ---- image ---- */
typedef struct _lv_image_t lv_image_t;

extern const lv_obj_class_t lv_image_class;
lv_obj_t* lv_image_create(lv_obj_t* parent);
void lv_image_set_src(lv_obj_t* obj, const void* src);
const void* lv_image_get_src(lv_obj_t* obj);

/* ---- canvas ---- */
typedef struct _lv_canvas_t lv_canvas_t;

extern const lv_obj_class_t lv_canvas_class;
lv_obj_t* lv_canvas_create(lv_obj_t* parent);
/* A bare buffer does not describe itself, so its size and format come along, and it must be large
   enough for them. A draw buffer carries these in its header. */
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf);
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf);
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj);
const void* lv_canvas_get_buf(lv_obj_t* obj);
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y);
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa);
/* Drawing onto the canvas buffer through a layer. */
void lv_canvas_init_layer(lv_obj_t* canvas, lv_layer_t* layer);
/* Closes what lv_canvas_init_layer began; use the same canvas and layer, after the last drawing
   call. */
void lv_canvas_finish_layer(lv_obj_t* canvas, lv_layer_t* layer);

/* ---- bar ---- */
typedef enum { LV_BAR_MODE_NORMAL, LV_BAR_MODE_SYMMETRICAL, LV_BAR_MODE_RANGE } lv_bar_mode_t;
typedef struct _lv_bar_t lv_bar_t;

extern const lv_obj_class_t lv_bar_class;
lv_obj_t* lv_bar_create(lv_obj_t* parent);
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim);
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max);
int32_t lv_bar_get_value(const lv_obj_t* obj);
int32_t lv_bar_get_min_value(const lv_obj_t* obj);
int32_t lv_bar_get_max_value(const lv_obj_t* obj);

/* ---- QR code ---- */
typedef struct _lv_qrcode_t lv_qrcode_t;

/* A QR code starts with a canvas, which starts with an image, which starts with an object. That
   layout lets one lv_obj_t pointer serve at every level. */
extern const lv_obj_class_t lv_qrcode_class;
lv_obj_t* lv_qrcode_create(lv_obj_t* parent);
void lv_qrcode_set_size(lv_obj_t* obj, int32_t size);
void lv_qrcode_set_dark_color(lv_obj_t* obj, lv_color_t color);
void lv_qrcode_set_light_color(lv_obj_t* obj, lv_color_t color);
/* The length is explicit, so the data may contain zero bytes. Check the result: a QR code has
   limited capacity and longer data cannot be encoded. */
lv_result_t lv_qrcode_update(lv_obj_t* obj, const void* data, uint32_t data_len);

#ifdef __cplusplus
}
#endif
