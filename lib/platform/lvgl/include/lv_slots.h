/* Slots the application fills: file-system drivers and image decoders. */
#pragma once

#include "lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- file system ---- */
typedef enum {
    /* Zero is success and the failures count up from 1, so a result can be tested for failure as a
       plain truth value. */
    LV_FS_RES_OK = 0,
    LV_FS_RES_HW_ERR,
    LV_FS_RES_FS_ERR,
    LV_FS_RES_NOT_EX,
    LV_FS_RES_FULL,
    LV_FS_RES_LOCKED,
    LV_FS_RES_DENIED,
    LV_FS_RES_BUSY,
    LV_FS_RES_TOUT,
    LV_FS_RES_NOT_IMP,
    LV_FS_RES_OUT_OF_MEM,
    LV_FS_RES_INV_PARAM,
    LV_FS_RES_DRIVE_LETTER_NOT_SET,
    LV_FS_RES_UNKNOWN,
} lv_fs_res_t;

/* The modes are separate bits, so opening for both is WR | RD = 0x03. In C++ that OR yields an
   integer and needs a cast back to lv_fs_mode_t. */
typedef enum { LV_FS_MODE_WR = 0x01, LV_FS_MODE_RD = 0x02 } lv_fs_mode_t;
typedef enum { LV_FS_SEEK_SET = 0x00, LV_FS_SEEK_CUR = 0x01, LV_FS_SEEK_END = 0x02 } lv_fs_whence_t;

/* The name is declared before the body because the callbacks inside the structure take a pointer
   to it. */
typedef struct _lv_fs_drv_t lv_fs_drv_t;
struct _lv_fs_drv_t {
    char letter;
    uint32_t cache_size;
    bool (*ready_cb)(lv_fs_drv_t* drv);
    /* The returned handle is of the driver's own type and comes back as file_p in the calls below.
       Failure has to show in the pointer itself, since there is no result code here. */
    void* (*open_cb)(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode);
    lv_fs_res_t (*close_cb)(lv_fs_drv_t* drv, void* file_p);
    /* The byte count goes out through br, apart from the result, so a driver can report fewer
       bytes than btr without signalling an error. */
    lv_fs_res_t (*read_cb)(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br);
    lv_fs_res_t (*write_cb)(lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw,
                            uint32_t* bw);
    /* The position is unsigned, so a step backwards from the current position or the end cannot be
       passed as a negative number. */
    lv_fs_res_t (*seek_cb)(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence);
    lv_fs_res_t (*tell_cb)(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p);
    void* (*dir_open_cb)(lv_fs_drv_t* drv, const char* path);
    lv_fs_res_t (*dir_read_cb)(lv_fs_drv_t* drv, void* rddir_p, char* fn, uint32_t fn_len);
    lv_fs_res_t (*dir_close_cb)(lv_fs_drv_t* drv, void* rddir_p);
    void* user_data;
};

typedef struct {
    uint32_t start;
    uint32_t end;
    uint32_t file_position;
    void* buffer;
} lv_fs_file_cache_t;

/* The driver's handle means nothing without the driver whose callbacks understand it, so the two
   travel together. */
typedef struct {
    void* file_d;
    lv_fs_drv_t* drv;
    lv_fs_file_cache_t* cache;
} lv_fs_file_t;

typedef struct {
    void* dir_d;
    lv_fs_drv_t* drv;
} lv_fs_dir_t;

/* Call this before filling in the letter and the callbacks, and lv_fs_drv_register after them. */
void lv_fs_drv_init(lv_fs_drv_t* drv);
void lv_fs_drv_register(lv_fs_drv_t* drv);
lv_fs_drv_t* lv_fs_get_drv(char letter);
bool lv_fs_is_ready(char letter);
lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode);
lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p);
lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br);
lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw);
lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence);
lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos);
lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path);
lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len);
lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p);
/* No length is passed, so the caller must provide room for the letters of all registered drivers
   and the terminator. */
char* lv_fs_get_letters(char* buf);
const char* lv_fs_get_ext(const char* fn);

/* ---- image sources and decoders ---- */
typedef enum {
    LV_IMAGE_SRC_VARIABLE,
    LV_IMAGE_SRC_FILE,
    LV_IMAGE_SRC_SYMBOL,
    LV_IMAGE_SRC_UNKNOWN,
} lv_image_src_t;
/* A source arrives as an untyped pointer, so its kind has to be worked out from what it points to. */
lv_image_src_t lv_image_src_get_type(const void* src);

typedef struct _lv_image_decoder_t lv_image_decoder_t;
/* Code that declares a descriptor itself, as a caller of lv_image_decoder_open does, needs the
   full structure from lv_image_decoder_private.h. */
typedef struct _lv_image_decoder_dsc_t lv_image_decoder_dsc_t;

typedef struct {
    bool stride_auto;
    bool premultiply;
    bool no_cache;
    bool use_indexed;
    bool flush_cache;
} lv_image_decoder_args_t;

typedef lv_result_t (*lv_image_decoder_info_f_t)(lv_image_decoder_t* decoder, const void* src,
                                                 lv_image_header_t* header);
typedef lv_result_t (*lv_image_decoder_open_f_t)(lv_image_decoder_t* decoder,
                                                 lv_image_decoder_dsc_t* dsc);
/* The request in full_area is constant while decoded_area is writable, so a decoder can deliver
   the image in pieces and report which piece is ready. */
typedef lv_result_t (*lv_image_decoder_get_area_cb_t)(lv_image_decoder_t* decoder,
                                                      lv_image_decoder_dsc_t* dsc,
                                                      const lv_area_t* full_area,
                                                      lv_area_t* decoded_area);
typedef void (*lv_image_decoder_close_f_t)(lv_image_decoder_t* decoder,
                                           lv_image_decoder_dsc_t* dsc);

lv_image_decoder_t* lv_image_decoder_create(void);
void lv_image_decoder_delete(lv_image_decoder_t* decoder);
lv_image_decoder_t* lv_image_decoder_get_next(lv_image_decoder_t* decoder);
void lv_image_decoder_set_info_cb(lv_image_decoder_t* decoder, lv_image_decoder_info_f_t info_cb);
void lv_image_decoder_set_open_cb(lv_image_decoder_t* decoder, lv_image_decoder_open_f_t open_cb);
void lv_image_decoder_set_get_area_cb(lv_image_decoder_t* decoder,
                                      lv_image_decoder_get_area_cb_t read_line_cb);
void lv_image_decoder_set_close_cb(lv_image_decoder_t* decoder,
                                   lv_image_decoder_close_f_t close_cb);
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header);
/* Pair each successful open with lv_image_decoder_close on the same descriptor, which gives the
   decoder its chance to release what it holds there. */
lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t* dsc, const void* src,
                                  const lv_image_decoder_args_t* args);
lv_result_t lv_image_decoder_get_area(lv_image_decoder_dsc_t* dsc, const lv_area_t* full_area,
                                      lv_area_t* decoded_area);
void lv_image_decoder_close(lv_image_decoder_dsc_t* dsc);

/* The decoder of the binary image format (files and descriptors). */
void lv_bin_decoder_init(void);
/* These three match the info, open and close callback types, so they can be installed in a decoder
   as they are. */
lv_result_t lv_bin_decoder_info(lv_image_decoder_t* decoder, const void* src,
                                lv_image_header_t* header);
lv_result_t lv_bin_decoder_open(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc);
void lv_bin_decoder_close(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc);

void lv_image_cache_drop(const void* src);

#ifdef __cplusplus
}
#endif
