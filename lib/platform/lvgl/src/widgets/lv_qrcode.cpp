// QR codes: an indexed canvas filled from the QR encoder's module matrix.
#include <qrcodegen/qrcodegen.h>

#include "lv_private.h"

static void lv_qrcode_constructor(const lv_obj_class_t*, lv_obj_t* obj);
static void lv_qrcode_destructor(const lv_obj_class_t*, lv_obj_t* obj);

const lv_obj_class_t lv_qrcode_class = {
    &lv_canvas_class,
    lv_qrcode_constructor,
    lv_qrcode_destructor,
    nullptr,
    nullptr,
    "qrcode",
    0,
    0,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_qrcode_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

static lv_qrcode_t* as_qr(lv_obj_t* obj) {
    return reinterpret_cast<lv_qrcode_t*>(obj);
}

// The two palette entries lie at the start of the allocation, ahead of the pixels, each in blue,
// green, red, alpha order. Index 0 is light, so zeroed pixels show the light colour. Changing a
// colour rewrites only these entries and needs no new encoding.
static void set_palette(lv_obj_t* obj) {
    lv_qrcode_t* q = as_qr(obj);
    lv_draw_buf_t* b = q->canvas.draw_buf;
    if (!b)
        return;
    auto* pal = reinterpret_cast<lv_color32_t*>(const_cast<uint8_t*>(q->canvas.dsc.data));
    pal[0] = {q->light_color.blue, q->light_color.green, q->light_color.red, 0xFF};
    pal[1] = {q->dark_color.blue, q->dark_color.green, q->dark_color.red, 0xFF};
    lv_obj_invalidate(obj);
}

static void lv_qrcode_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_qrcode_t* q = as_qr(obj);
    // Both colours must be set before the size, because lv_qrcode_set_size writes them into the
    // palette.
    q->dark_color = lv_color_black();
    q->light_color = lv_color_white();
    lv_qrcode_set_size(obj, 100);
}

static void lv_qrcode_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_draw_buf_t* b = as_qr(obj)->canvas.draw_buf;
    // The draw buffer points 8 bytes into the allocation, past the palette, so the start has to be
    // recovered before freeing.
    if (b)
        lv_free(b->data - 8);
}

extern "C" {

lv_obj_t* lv_qrcode_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_qrcode_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Replaces the buffer with a zeroed one. A code drawn earlier is lost, and lv_qrcode_update has to
// run again to show it at the new size.
void lv_qrcode_set_size(lv_obj_t* obj, int32_t size) {
    lv_qrcode_t* q = as_qr(obj);
    if (size < 1)
        size = 1;
    // Remembered now because static_buf is about to be initialised again and would lose the old
    // address.
    uint8_t* old = q->canvas.draw_buf ? q->canvas.draw_buf->data - 8 : nullptr;
    uint32_t stride = lv_draw_buf_width_to_stride(uint32_t(size), LV_COLOR_FORMAT_I1);
    // Palette of two entries first, then the pixels.
    auto* mem = static_cast<uint8_t*>(lv_malloc_zeroed(8 + stride * uint32_t(size)));
    q->size = size;
    lv_draw_buf_init(&q->canvas.static_buf, uint32_t(size), uint32_t(size), LV_COLOR_FORMAT_I1,
                     stride, mem + 8, stride * uint32_t(size));
    q->canvas.draw_buf = &q->canvas.static_buf;
    q->canvas.dsc.header = q->canvas.static_buf.header;
    q->canvas.dsc.data = mem;
    q->canvas.dsc.data_size = 8 + stride * uint32_t(size);
    // Released only once the draw buffer and the image descriptor both point at the new memory.
    lv_free(old);
    set_palette(obj);
    lv_image_set_src(obj, &q->canvas.dsc);
}

void lv_qrcode_set_dark_color(lv_obj_t* obj, lv_color_t color) {
    as_qr(obj)->dark_color = color;
    set_palette(obj);
}
void lv_qrcode_set_light_color(lv_obj_t* obj, lv_color_t color) {
    as_qr(obj)->light_color = color;
    set_palette(obj);
}

lv_result_t lv_qrcode_update(lv_obj_t* obj, const void* data, uint32_t data_len) {
    lv_qrcode_t* q = as_qr(obj);
    lv_draw_buf_t* b = q->canvas.draw_buf;
    // The limit keeps the copy below within the scratch buffer. Data that passes but fits no QR
    // version makes the encoder return false.
    if (!b || data_len > qrcodegen_BUFFER_LEN_MAX)
        return LV_RESULT_INVALID;
    auto* qr = static_cast<uint8_t*>(lv_malloc(qrcodegen_BUFFER_LEN_MAX));
    auto* tmp = static_cast<uint8_t*>(lv_malloc(qrcodegen_BUFFER_LEN_MAX));
    // The encoder uses its input buffer as working space as well, so it gets a copy and the
    // caller's data stays unchanged.
    lv_memcpy(tmp, data, data_len);
    bool ok = qrcodegen_encodeBinary(tmp, data_len, qr, qrcodegen_Ecc_MEDIUM, qrcodegen_VERSION_MIN,
                                     qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, true);
    lv_result_t res = LV_RESULT_INVALID;
    if (ok) {
        int32_t n = qrcodegen_getSize(qr);
        // Modules are drawn as whole squares and the rest is shared as a border. A size of 100
        // with 29 modules gives a scale of 3 and a margin of (100 - 87) / 2 = 6. With more modules
        // than pixels the scale is 0, and the previous picture stays.
        int32_t scale = q->size / n;
        if (scale >= 1) {
            int32_t margin = (q->size - n * scale) / 2;
            lv_memzero(b->data, b->header.stride * b->header.h);
            for (int32_t y = 0; y < q->size; y++) {
                for (int32_t x = 0; x < q->size; x++) {
                    int32_t mx = (x - margin) / scale, my = (y - margin) / scale;
                    // Division rounds towards zero, so pixel 5 with a margin of 6 would give
                    // module 0; the margin checks keep it light. On the far side, pixel 93 gives
                    // (93 - 6) / 3 = 29, which is outside the matrix.
                    bool dark = x >= margin && y >= margin && mx < n && my < n &&
                                qrcodegen_getModule(qr, mx, my);
                    // Eight pixels share a byte with the leftmost in the highest bit: x = 10 sets
                    // 0x20 in byte 1 of its row.
                    if (dark)
                        b->data[y * int32_t(b->header.stride) + x / 8] |= uint8_t(0x80 >> (x % 8));
                }
            }
            res = LV_RESULT_OK;
        }
    }
    lv_free(qr);
    lv_free(tmp);
    lv_obj_invalidate(obj);
    return res;
}

}  // extern "C"
