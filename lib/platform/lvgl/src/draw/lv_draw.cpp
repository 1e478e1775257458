// Draw buffers and draw tasks, executed by the software renderer on its own thread.
#include "lv_private.h"

namespace {

// Queues drawing as tasks on a layer and has a separate thread render them. The lv_draw_rect,
// label and image calls append descriptor copies in call order; lv_draw_layer_execute then
// publishes the layer in pending, signals work, waits for done and frees the tasks. There is one
// pending slot, so layers go through one at a time, and lv_draw_sw_init must have started the
// thread. The buffer functions prepare the pixel memory that a layer draws into.
struct draw_thread_t {
    bool started;
    lv_thread_t thread;
    lv_thread_sync_t work;
    lv_thread_sync_t done;
    // Null while the thread is idle; set before work is signalled and cleared before done is.
    lv_layer_t* volatile pending;
};
draw_thread_t draw_thread;

void render_thread_cb(void*) {
    for (;;) {
        lv_thread_sync_wait(&draw_thread.work);
        lv_layer_t* layer = draw_thread.pending;
        // A wake-up without a layer is ignored and does not signal done.
        if (!layer)
            continue;
        for (lv_draw_task_t* t = layer->draw_task_head; t; t = t->next)
            lv_draw_sw_execute(layer, t);
        // Cleared before the signal, because the released caller may publish its next layer at
        // once and a later clear would wipe it out.
        draw_thread.pending = nullptr;
        lv_thread_sync_signal(&draw_thread.done);
    }
}

lv_draw_task_t* add_task(lv_layer_t* layer, lv_draw_task_type_t type, const lv_area_t* coords) {
    lv_area_t clip;
    // A fill passes even when its box misses the clip, since its outline may still reach in;
    // lv_draw_rect has tested the larger box. So a fill never gets null here, which lv_draw_rect
    // relies on.
    if (!lv_area_intersect(&clip, &layer->_clip_area, coords) && type != LV_DRAW_TASK_TYPE_FILL)
        return nullptr;
    // Room is reserved only for the descriptor that matches the type, so reading another one from
    // the task would run past the block.
    size_t size = offsetof(lv_draw_task_t, rect);
    switch (type) {
        case LV_DRAW_TASK_TYPE_FILL:
            size += sizeof(lv_draw_rect_dsc_t);
            break;
        case LV_DRAW_TASK_TYPE_LABEL:
            size += sizeof(lv_draw_label_dsc_t);
            break;
        case LV_DRAW_TASK_TYPE_IMAGE:
            size += sizeof(lv_draw_image_dsc_t);
            break;
    }
    auto* t = static_cast<lv_draw_task_t*>(lv_malloc_zeroed(size));
    t->type = type;
    t->area = *coords;
    t->clip_area = layer->_clip_area;
    // An opacity of 0, as in a zeroed layer, is taken as not set and becomes full cover.
    t->layer_opa = layer->opa ? layer->opa : LV_OPA_COVER;
    t->layer_blend = layer->blend_mode;
    // Appending at the tail keeps call order, so later tasks paint over earlier ones.
    if (layer->draw_task_tail)
        layer->draw_task_tail->next = t;
    else
        layer->draw_task_head = t;
    layer->draw_task_tail = t;
    return t;
}

}  // namespace

void lv_draw_sw_init(void) {
    // The render thread lives as long as the program: the OS layer cannot delete threads.
    if (draw_thread.started)
        return;
    lv_thread_sync_init(&draw_thread.work);
    lv_thread_sync_init(&draw_thread.done);
    lv_thread_init(&draw_thread.thread, "swdraw", LV_THREAD_PRIO_HIGH, render_thread_cb,
                   LV_DRAW_THREAD_STACK_SIZE, nullptr);
    draw_thread.started = true;
}

void lv_draw_sw_deinit(void) {}

void lv_draw_task_free_list(lv_layer_t* layer) {
    lv_draw_task_t* t = layer->draw_task_head;
    while (t) {
        lv_draw_task_t* n = t->next;
        // Label text is a copy owned by the task; image sources are not copied and so not freed.
        if (t->type == LV_DRAW_TASK_TYPE_LABEL)
            lv_free(const_cast<char*>(t->label.text));
        lv_free(t);
        t = n;
    }
    layer->draw_task_head = layer->draw_task_tail = nullptr;
}

void lv_draw_layer_execute(lv_layer_t* layer) {
    // An empty layer never wakes the thread.
    if (layer->draw_task_head) {
        draw_thread.pending = layer;
        lv_thread_sync_signal(&draw_thread.work);
        // Blocking here keeps the layer and its tasks valid while the thread reads them, so the
        // layer may live on the caller's stack.
        lv_thread_sync_wait(&draw_thread.done);
    }
    lv_draw_task_free_list(layer);
}

extern "C" {

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf) {
    // Rounds each row up to whole bytes: 10 pixels at 1 bit take 2 bytes. No alignment padding is
    // added.
    return (w * lv_color_format_get_bpp(cf) + 7) >> 3;
}

lv_result_t lv_draw_buf_init(lv_draw_buf_t* b, uint32_t w, uint32_t h, lv_color_format_t cf,
                             uint32_t stride, void* data, uint32_t data_size) {
    if (stride == 0)
        stride = lv_draw_buf_width_to_stride(w, cf);
    // The product is taken in 64 bits so that large sizes cannot wrap and pass the test. On
    // failure b is left untouched.
    if (uint64_t(stride) * h > data_size)
        return LV_RESULT_INVALID;
    lv_memzero(b, sizeof(*b));
    b->header.magic = LV_IMAGE_HEADER_MAGIC;
    b->header.cf = cf;
    b->header.w = w;
    b->header.h = h;
    b->header.stride = stride;
    b->data = static_cast<uint8_t*>(data);
    b->unaligned_data = data;
    b->data_size = data_size;
    return LV_RESULT_OK;
}

lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    if (stride == 0)
        stride = lv_draw_buf_width_to_stride(w, cf);
    auto* b = static_cast<lv_draw_buf_t*>(lv_malloc_zeroed(sizeof(lv_draw_buf_t)));
    uint32_t size = stride * h;
    void* data = lv_malloc_zeroed(size);
    lv_draw_buf_init(b, w, h, cf, stride, data, size);
    // Set after lv_draw_buf_init, which zeroes the structure and would erase the flag.
    b->header.flags |= LV_IMAGE_FLAGS_ALLOCATED;
    return b;
}

// The structure itself is freed too, so pass only buffers from lv_draw_buf_create, not one on the
// stack.
void lv_draw_buf_destroy(lv_draw_buf_t* b) {
    if (!b)
        return;
    if (b->header.flags & LV_IMAGE_FLAGS_ALLOCATED)
        lv_free(b->unaligned_data);
    lv_free(b);
}

void lv_draw_buf_clear(lv_draw_buf_t* b, const lv_area_t* a) {
    lv_area_t full = {0, 0, int32_t(b->header.w) - 1, int32_t(b->header.h) - 1};
    lv_area_t r;
    if (!lv_area_intersect(&r, a ? a : &full, &full))
        return;
    // A row starts at y * stride + x * px: with stride 960 and 3 bytes per pixel, x 10 and y 2
    // give offset 1950.
    uint32_t px = lv_color_format_get_size(lv_color_format_t(b->header.cf));
    for (int32_t y = r.y1; y <= r.y2; y++)
        lv_memzero(b->data + uint32_t(y) * b->header.stride + uint32_t(r.x1) * px,
                   uint32_t(lv_area_get_width(&r)) * px);
}

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* d) {
    lv_memzero(d, sizeof(*d));
    d->opa = LV_OPA_COVER;
    d->bg_opa = LV_OPA_COVER;
    d->bg_color = lv_color_white();
    d->border_opa = LV_OPA_COVER;
    d->outline_opa = LV_OPA_COVER;
}
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* d) {
    lv_memzero(d, sizeof(*d));
    d->opa = LV_OPA_COVER;
    d->color = lv_color_black();
    d->font = LV_FONT_DEFAULT;
}
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* d) {
    lv_memzero(d, sizeof(*d));
    d->opa = LV_OPA_COVER;
}

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    if (dsc->opa <= LV_OPA_MIN)
        return;
    // A rectangle with nothing visible (most containers) needs no task: the frame's tasks
    // all live until it is rendered.
    const bool visible = dsc->bg_opa > LV_OPA_MIN ||
                         (dsc->border_width > 0 && dsc->border_opa > LV_OPA_MIN) ||
                         (dsc->outline_width > 0 && dsc->outline_opa > LV_OPA_MIN);
    if (!visible)
        return;
    lv_area_t ext = *coords;
    // An outline of width 2 with padding 3 reaches 5 pixels beyond the box. Only the clip test
    // uses this larger box; the task keeps the original coordinates.
    int32_t o = dsc->outline_width ? dsc->outline_width + dsc->outline_pad : 0;
    // Negative padding can push o below zero, which must not shrink the box.
    lv_area_increase(&ext, LV_MAX(o, 0), LV_MAX(o, 0));
    lv_area_t tmp;
    if (!lv_area_intersect(&tmp, &layer->_clip_area, &ext))
        return;
    lv_draw_task_t* t = add_task(layer, LV_DRAW_TASK_TYPE_FILL, coords);
    t->rect = *dsc;
}

void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    if (dsc->opa <= LV_OPA_MIN || !dsc->text || !dsc->font || dsc->text[0] == '\0')
        return;
    lv_draw_task_t* t = add_task(layer, LV_DRAW_TASK_TYPE_LABEL, coords);
    if (!t)
        return;
    t->label = *dsc;
    // The text may change before the renderer runs: keep a copy.
    t->label.text = lv_strdup(dsc->text);
}

// Only the descriptor is copied, so what src points to has to stay valid until the layer has been
// executed.
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    if (dsc->opa <= LV_OPA_MIN || !dsc->src)
        return;
    lv_draw_task_t* t = add_task(layer, LV_DRAW_TASK_TYPE_IMAGE, coords);
    if (t)
        t->image = *dsc;
}

}  // extern "C"
