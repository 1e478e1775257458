/* The structures of image decoders and their descriptors, for the modules that implement or
 * drive a decoder (see lv_obj_private.h). */
#pragma once

#include "lv_slots.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _lv_image_decoder_t {
    lv_image_decoder_info_f_t info_cb;
    lv_image_decoder_open_f_t open_cb;
    lv_image_decoder_get_area_cb_t get_area_cb;
    lv_image_decoder_close_f_t close_cb;
    const char* name;
    void* user_data;
    lv_image_decoder_t* next;
};

struct _lv_image_decoder_dsc_t {
    lv_image_decoder_t* decoder;
    lv_image_decoder_args_t args;
    const void* src;
    lv_image_src_t src_type;
    lv_fs_file_t file;
    lv_image_header_t header;
    /* Whole decoded image (pixels only; indexed formats keep their indices). */
    const lv_draw_buf_t* decoded;
    const lv_color32_t* palette;
    uint32_t palette_size;
    const char* error_msg;
    void* user_data;
};

#ifdef __cplusplus
}
#endif
