// Canvases: an image over a buffer the application draws into.
#include "lv_private.h"

static void lv_canvas_destructor(const lv_obj_class_t*, lv_obj_t* obj);

// Builds on the image class and adds no event handler; the canvas is drawn as an image whose
// source is its own descriptor.
const lv_obj_class_t lv_canvas_class = {
    &lv_image_class,
    nullptr,
    lv_canvas_destructor,
    nullptr,
    nullptr,
    "canvas",
    0,
    0,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_canvas_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

static lv_canvas_t* as_canvas(lv_obj_t* obj) {
    return reinterpret_cast<lv_canvas_t*>(obj);
}

// The canvas allocates no pixels itself. The buffers come from the caller, who has to release
// them.
static void lv_canvas_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    LV_UNUSED(obj);
}

// Copies the buffer's header, data pointer and size into the canvas's descriptor, so it has to run
// after each change of buffer. The draw buffer must not be null. The image gets the same
// descriptor address every time, and lv_image_set_src still reads the dimensions again.
static void show(lv_obj_t* obj) {
    lv_canvas_t* c = as_canvas(obj);
    c->dsc.header = c->draw_buf->header;
    c->dsc.data = c->draw_buf->data;
    c->dsc.data_size = c->draw_buf->data_size;
    lv_image_set_src(obj, &c->dsc);
    lv_obj_invalidate(obj);
}

extern "C" {

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// The pixels are used in place, so the memory must outlive its use by the canvas and hold stride *
// h bytes plus the palette.
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf) {
    lv_canvas_t* c = as_canvas(obj);
    uint32_t stride = lv_draw_buf_width_to_stride(uint32_t(w), cf);
    // Indexed formats need a palette of 4 bytes per colour: 2 colours and 8 bytes for I1, 256
    // colours and 1024 bytes for I8.
    uint32_t pal = (cf >= LV_COLOR_FORMAT_I1 && cf <= LV_COLOR_FORMAT_I8)
                       ? (1u << lv_color_format_get_bpp(cf)) * 4
                       : 0;
    lv_draw_buf_init(&c->static_buf, uint32_t(w), uint32_t(h), cf, stride, buf,
                     stride * uint32_t(h) + pal);
    c->draw_buf = &c->static_buf;
    show(obj);
}

// Keeps the caller's pointer, so the draw buffer must stay valid while it is set here. It must not
// be null, as show reads it at once.
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf) {
    as_canvas(obj)->draw_buf = draw_buf;
    show(obj);
}

lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj) {
    return as_canvas(obj)->draw_buf;
}
const void* lv_canvas_get_buf(lv_obj_t* obj) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    return b ? b->data : nullptr;
}

// Returns null without a buffer or outside the image, which callers take as nothing to do. With a
// stride of 40 and 4 bytes per pixel, pixel (3, 2) is at offset 2 * 40 + 3 * 4 = 92.
static uint8_t* px_ptr(lv_draw_buf_t* b, int32_t x, int32_t y) {
    if (!b || x < 0 || y < 0 || x >= int32_t(b->header.w) || y >= int32_t(b->header.h))
        return nullptr;
    return b->data + uint32_t(y) * b->header.stride +
           uint32_t(x) * lv_color_format_get_size(lv_color_format_t(b->header.cf));
}

// Overwrites the pixel without blending. The opacity is stored only for ARGB8888; the other
// formats ignore it, and formats not in the switch leave the buffer unchanged.
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    uint8_t* p = px_ptr(b, x, y);
    if (!p)
        return;
    switch (b->header.cf) {
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888:
            // Colour bytes are in the order blue, green, red, and lv_canvas_get_px reads them back
            // the same way.
            p[0] = color.blue, p[1] = color.green, p[2] = color.red;
            p[3] = b->header.cf == LV_COLOR_FORMAT_ARGB8888 ? opa : 0xFF;
            break;
        case LV_COLOR_FORMAT_RGB888:
            p[0] = color.blue, p[1] = color.green, p[2] = color.red;
            break;
        case LV_COLOR_FORMAT_L8:
            p[0] = lv_color_luminance(color);
            break;
        default:
            break;
    }
    lv_obj_invalidate(obj);
}

// Positions outside the image and unsupported formats give all zeros, which looks the same as a
// fully transparent black pixel. L8 repeats its one byte as grey.
lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    uint8_t* p = px_ptr(b, x, y);
    if (!p)
        return lv_color32_t{0, 0, 0, 0};
    switch (b->header.cf) {
        case LV_COLOR_FORMAT_ARGB8888:
            return lv_color32_t{p[0], p[1], p[2], p[3]};
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_RGB888:
            return lv_color32_t{p[0], p[1], p[2], 0xFF};
        case LV_COLOR_FORMAT_L8:
            return lv_color32_t{p[0], p[0], p[0], 0xFF};
        default:
            return lv_color32_t{0, 0, 0, 0};
    }
}

void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    if (!b)
        return;
    // Goes through lv_canvas_set_px, so the same format rules apply. Every pixel also invalidates
    // the object: a 100 by 50 canvas does so 5000 times.
    for (int32_t y = 0; y < int32_t(b->header.h); y++)
        for (int32_t x = 0; x < int32_t(b->header.w); x++)
            lv_canvas_set_px(obj, x, y, color, opa);
}

// Prepares a layer that draws straight into the canvas buffer, so a buffer must be set first. Pair
// it with lv_canvas_finish_layer.
void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    lv_memzero(layer, sizeof(*layer));
    layer->draw_buf = b;
    layer->color_format = lv_color_format_t(b->header.cf);
    // Inclusive ends again: a width of 100 covers 0 to 99. The clip area starts out as the whole
    // buffer.
    lv_area_set(&layer->buf_area, 0, 0, int32_t(b->header.w) - 1, int32_t(b->header.h) - 1);
    layer->_clip_area = layer->buf_area;
    layer->opa = LV_OPA_COVER;
}

void lv_canvas_finish_layer(lv_obj_t* obj, lv_layer_t* layer) {
    // Drawing has to run before the invalidation, so that the next refresh shows the finished
    // pixels.
    lv_draw_layer_execute(layer);
    lv_obj_invalidate(obj);
}

}  // extern "C"
