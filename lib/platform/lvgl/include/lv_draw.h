/* Fonts, draw buffers, images and the drawing interface of the software renderer. */
#pragma once

#include "lv_style.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- image header and draw buffers ---- */
#define LV_IMAGE_HEADER_MAGIC 0x19
/* Bits of the header's flags field that may be combined: premultiplied and compressed together
   give 0x0009. */
enum {
    LV_IMAGE_FLAGS_PREMULTIPLIED = 0x0001,
    LV_IMAGE_FLAGS_COMPRESSED = 0x0008,
    LV_IMAGE_FLAGS_ALLOCATED = 0x0010,
};

/* The fields fill three 32-bit words, 12 bytes, and mirror the stored image format, so their order
   and widths must not change. Width, height and stride stop at 65535; as stride counts bytes, a
   4-byte format allows at most 16383 pixels per row. */
typedef struct {
    uint32_t magic : 8;
    uint32_t cf : 8;
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16;
    uint32_t reserved_2 : 16;
} lv_image_header_t;

/* Has the same member order as lv_draw_buf_t, but its pixels are read-only, so it can describe
   constant data in flash. */
typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t* data;
    const void* reserved;
} lv_image_dsc_t;

typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t* data;
    /* The start of the allocation, while data may be moved forward to meet an alignment. Freeing
       must use this pointer. */
    void* unaligned_data;
} lv_draw_buf_t;

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t color_format);
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf);
/* Wraps memory the caller provides, which must outlive the buffer and hold at least stride times
   height bytes: 5000 for 100 x 50 pixels in A8 with stride 100. */
lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf,
                             uint32_t stride, void* data, uint32_t data_size);
void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* a);

/* ---- fonts ---- */
typedef enum {
    LV_FONT_GLYPH_FORMAT_NONE = 0,
    /* The values equal the bits per pixel. */
    LV_FONT_GLYPH_FORMAT_A1 = 0x01,
    LV_FONT_GLYPH_FORMAT_A2 = 0x02,
    LV_FONT_GLYPH_FORMAT_A4 = 0x04,
    LV_FONT_GLYPH_FORMAT_A8 = 0x08,
} lv_font_glyph_format_t;

/* Filled by the metrics lookup and then handed to the bitmap lookup, so the two calls belong
   together and in that order. */
typedef struct {
    /* The font that actually supplied the glyph, which may be a fallback and not the font that was
       asked. */
    const lv_font_t* resolved_font;
    uint16_t adv_w;
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    int16_t ofs_y;
    lv_font_glyph_format_t format;
    uint8_t is_placeholder : 1;
    /* Only one member is valid at a time; the font that filled the descriptor knows which. */
    union {
        uint32_t index;
        const void* src;
    } gid;
} lv_font_glyph_dsc_t;

typedef enum {
    LV_FONT_SUBPX_NONE,
    LV_FONT_SUBPX_HOR,
    LV_FONT_SUBPX_VER,
    LV_FONT_SUBPX_BOTH,
} lv_font_subpx_t;

typedef enum {
    LV_FONT_KERNING_NORMAL,
    LV_FONT_KERNING_NONE,
} lv_font_kerning_t;

/* A font is a table of callbacks plus data, so built-in, loaded and custom fonts can be used
   through the same calls. */
struct _lv_font_t {
    bool (*get_glyph_dsc)(const lv_font_t*, lv_font_glyph_dsc_t*, uint32_t letter,
                          uint32_t letter_next);
    /* Fills the A8 draw buffer (box_w x box_h, stride box_w) with the glyph's coverage. */
    const void* (*get_glyph_bitmap)(lv_font_glyph_dsc_t*, lv_draw_buf_t*);
    void (*release_glyph)(const lv_font_t*, lv_font_glyph_dsc_t*);
    int32_t line_height;
    int32_t base_line;
    uint8_t subpx : 2;
    uint8_t kerning : 1;
    uint8_t static_bitmap : 1;
    int8_t underline_position;
    int8_t underline_thickness;
    const void* dsc;
    /* Searched next when this font lacks the glyph. The chain must end in null and must not loop. */
    const lv_font_t* fallback;
    void* user_data;
};

bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter,
                           uint32_t letter_next);
const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf);
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);
int32_t lv_font_get_line_height(const lv_font_t* font);
/* Built-in 1 bpp pixel font: line height 9, base line 2. */
extern const lv_font_t lv_font_builtin_small;
#define LV_FONT_DECLARE(font_name) extern const lv_font_t font_name;
/* Fonts of the application's, named by the configuration (LV_FONT_DEFAULT may be one). */
#ifdef LV_FONT_CUSTOM_DECLARE
LV_FONT_CUSTOM_DECLARE
#endif

/* The built-in font format. */
typedef struct {
    /* Byte offset into glyph_bitmap; 20 bits limit a font's bitmaps to 1 MiB. The remaining 12
       bits cap the advance just below 256 pixels, and a stored advance of 136 means 8.5 pixels. */
    uint32_t bitmap_index : 20;
    uint32_t adv_w : 12; /* 1/16 pixel */
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
} lv_font_fmt_txt_glyph_dsc_t;

/* FORMAT0 types index by distance from range_start, SPARSE types search unicode_list. TINY types
   need no offset list: with range_start 32 and glyph_id_start 1, code 65 maps to glyph 65 - 32 + 1
   = 34. */
typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL,
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL,
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY,
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY,
} lv_font_fmt_txt_cmap_type_t;

typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    /* Holds distances from range_start, not full code points, in ascending order so that it can be
       searched by halving. */
    const uint16_t* unicode_list;
    /* Untyped because the width of its entries depends on type. */
    const void* glyph_id_ofs_list;
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

/* Kerning of glyph pairs: glyph_ids holds pair_cnt pairs (left, right), sorted, as bytes
 * when glyph_ids_size is 0, else as 16-bit ids; values[i] is the pair's kerning. */
typedef struct {
    const void* glyph_ids;
    const int8_t* values;
    uint32_t pair_cnt : 30;
    uint32_t glyph_ids_size : 2;
} lv_font_fmt_txt_kern_pair_t;

/* Kerning of glyph classes: each glyph's left and right class (0: none); the value of the
 * pair of classes l, r (from 1) is class_pair_values[(l - 1) * right_class_cnt + r - 1]. */
typedef struct {
    /* With five right classes, left class 2 and right class 3 use entry (2 - 1) * 5 + 3 - 1 = 7. */
    const int8_t* class_pair_values;
    const uint8_t* left_class_mapping;
    const uint8_t* right_class_mapping;
    uint8_t left_class_cnt;
    uint8_t right_class_cnt;
} lv_font_fmt_txt_kern_classes_t;

typedef enum {
    LV_FONT_FMT_TXT_PLAIN = 0,
    LV_FONT_FMT_TXT_COMPRESSED = 1,
    LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER = 2,
} lv_font_fmt_txt_bitmap_format_t;

typedef struct {
    const uint8_t* glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t* glyph_dsc;
    const lv_font_fmt_txt_cmap_t* cmaps;
    const void* kern_dsc; /* lv_font_fmt_txt_kern_pair_t or lv_font_fmt_txt_kern_classes_t */
    /* 16 leaves the values unchanged, while 24 turns 10 into 15. */
    uint16_t kern_scale;  /* kerning values are multiplied by this, 12.4 fixed point */
    uint16_t cmap_num : 9;
    uint16_t bpp : 4;
    /* Tells which of the two types kern_dsc points to; a wrong setting would misread the table. */
    uint16_t kern_classes : 1;
    uint16_t bitmap_format : 2;
} lv_font_fmt_txt_dsc_t;

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out,
                                   uint32_t unicode_letter, uint32_t unicode_letter_next);
const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf);

/* Loader of the binary font format, through the file-system drivers. */
lv_font_t* lv_binfont_create(const char* path);
lv_font_t* lv_binfont_create_from_buffer(void* buffer, uint32_t size);
void lv_binfont_destroy(lv_font_t* font);

/* ---- text ---- */
typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    /* Lets lines run past max_width instead of wrapping. */
    LV_TEXT_FLAG_EXPAND = 0x01,
    LV_TEXT_FLAG_FIT = 0x02,
    LV_TEXT_FLAG_RECOLOR = 0x04,
} lv_text_flag_t;

void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font,
                      int32_t letter_space, int32_t line_space, int32_t max_width,
                      lv_text_flag_t flag);
int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font,
                          int32_t letter_space);

/* ---- layers and draw descriptors ---- */
typedef struct _lv_draw_task_t lv_draw_task_t;
typedef struct _lv_display_t lv_display_t;

/* A drawing target: draw_buf holds the pixels of buf_area, so with buf_area.x1 = 100 the pixel at
   x = 130 lies in column 30. */
typedef struct _lv_layer_t {
    lv_draw_buf_t* draw_buf;
    lv_area_t buf_area;
    lv_color_format_t color_format;
    lv_area_t _clip_area;
    lv_opa_t opa; /* opacity inherited from the objects being drawn */
    lv_blend_mode_t blend_mode;
    lv_draw_task_t* draw_task_head;
    /* Kept beside the head so that a task can be appended without walking the list; both must be
       updated together. */
    lv_draw_task_t* draw_task_tail;
} lv_layer_t;

typedef struct {
    lv_opa_t opa;
    lv_blend_mode_t blend_mode;
    int32_t radius;
    lv_color_t bg_color;
    lv_opa_t bg_opa;
    lv_grad_dsc_t bg_grad;
    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
    lv_color_t outline_color;
    int32_t outline_width;
    int32_t outline_pad;
    lv_opa_t outline_opa;
} lv_draw_rect_dsc_t;

/* Holds pointers to the text and font, not the characters themselves. */
typedef struct {
    const char* text;
    const lv_font_t* font;
    lv_color_t color;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x;
    int32_t ofs_y;
    lv_text_align_t align;
    lv_text_flag_t flag;
} lv_draw_label_dsc_t;

typedef struct {
    /* Untyped because the source may be an image descriptor or a path string. */
    const void* src;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
} lv_draw_image_dsc_t;

/* Run the matching init function before setting fields, since a descriptor on the stack otherwise
   holds indeterminate values in those left unset. */
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);

#ifdef __cplusplus
}
#endif
