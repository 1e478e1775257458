// The image decoder slot: decoders are asked in turn, the newest first.
#include "lv_private.h"

extern "C" {

// Tells the kind of source from its first byte alone, so src must point to at least one readable
// byte. A path such as "S:/a.bin" starts with 0x53 and is a file; bytes from 0x80 up, as in
// multi-byte UTF-8, mean a symbol. The magic value is tested first and wins over the ranges.
lv_image_src_t lv_image_src_get_type(const void* src) {
    if (!src)
        return LV_IMAGE_SRC_UNKNOWN;
    auto* u8 = static_cast<const uint8_t*>(src);
    if (u8[0] == LV_IMAGE_HEADER_MAGIC)
        return LV_IMAGE_SRC_VARIABLE;
    if (u8[0] >= 0x20 && u8[0] <= 0x7F)
        return LV_IMAGE_SRC_FILE;
    if (u8[0] >= 0x80)
        return LV_IMAGE_SRC_SYMBOL;
    return LV_IMAGE_SRC_UNKNOWN;
}

// Adds to the head of the list, so a later decoder is asked before the built-in ones registered
// earlier.
lv_image_decoder_t* lv_image_decoder_create(void) {
    auto* d = static_cast<lv_image_decoder_t*>(lv_malloc_zeroed(sizeof(lv_image_decoder_t)));
    d->next = lv_global.decoder_head;
    lv_global.decoder_head = d;
    return d;
}

void lv_image_decoder_delete(lv_image_decoder_t* decoder) {
    // p points at the link that leads to the current entry, so removing the head needs no special
    // case.
    for (lv_image_decoder_t** p = &lv_global.decoder_head; *p; p = &(*p)->next) {
        if (*p == decoder) {
            *p = decoder->next;
            break;
        }
    }
    // Lets lv_bin_decoder_init register its decoder again. This reads the decoder and so has to
    // come before the free.
    if (decoder->open_cb == lv_bin_decoder_open)
        lv_global.bin_decoder_registered = false;
    lv_free(decoder);
}

// Null starts the walk at the head, and a null result ends it.
lv_image_decoder_t* lv_image_decoder_get_next(lv_image_decoder_t* d) {
    return d ? d->next : lv_global.decoder_head;
}
// Opening an image needs both the info and the open callback; a decoder lacking either is passed
// over. The area and close callbacks are optional.
void lv_image_decoder_set_info_cb(lv_image_decoder_t* d, lv_image_decoder_info_f_t cb) {
    d->info_cb = cb;
}
void lv_image_decoder_set_open_cb(lv_image_decoder_t* d, lv_image_decoder_open_f_t cb) {
    d->open_cb = cb;
}
void lv_image_decoder_set_get_area_cb(lv_image_decoder_t* d, lv_image_decoder_get_area_cb_t cb) {
    d->get_area_cb = cb;
}
void lv_image_decoder_set_close_cb(lv_image_decoder_t* d, lv_image_decoder_close_f_t cb) {
    d->close_cb = cb;
}

// The first decoder that accepts the source wins. A decoder may write to the header and then
// refuse, so its content counts only with LV_RESULT_OK.
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header) {
    lv_memzero(header, sizeof(*header));
    if (lv_image_src_get_type(src) == LV_IMAGE_SRC_UNKNOWN)
        return LV_RESULT_INVALID;
    for (lv_image_decoder_t* d = lv_global.decoder_head; d; d = d->next)
        if (d->info_cb && d->info_cb(d, src, header) == LV_RESULT_OK)
            return LV_RESULT_OK;
    return LV_RESULT_INVALID;
}

// Asks for the info again to fill dsc->header for the decoder about to open. If opening fails, the
// search goes on with the next decoder.
lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t* dsc, const void* src,
                                  const lv_image_decoder_args_t* args) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->src = src;
    dsc->src_type = lv_image_src_get_type(src);
    if (dsc->src_type == LV_IMAGE_SRC_UNKNOWN)
        return LV_RESULT_INVALID;
    if (args)
        dsc->args = *args;
    for (lv_image_decoder_t* d = lv_global.decoder_head; d; d = d->next) {
        if (!d->info_cb || !d->open_cb)
            continue;
        if (d->info_cb(d, src, &dsc->header) != LV_RESULT_OK)
            continue;
        // Set before the callback runs, so the decoder finds itself in the descriptor.
        dsc->decoder = d;
        if (d->open_cb(d, dsc) == LV_RESULT_OK)
            return LV_RESULT_OK;
        // Clears what the failed attempt left, so that a later close does not call its close
        // callback.
        dsc->decoder = nullptr;
        dsc->decoded = nullptr;
    }
    return LV_RESULT_INVALID;
}

lv_result_t lv_image_decoder_get_area(lv_image_decoder_dsc_t* dsc, const lv_area_t* full_area,
                                      lv_area_t* decoded_area) {
    if (!dsc->decoder || !dsc->decoder->get_area_cb)
        return LV_RESULT_INVALID;
    return dsc->decoder->get_area_cb(dsc->decoder, dsc, full_area, decoded_area);
}

// Clearing decoder turns a second close into a no-op. It also works after a failed open.
void lv_image_decoder_close(lv_image_decoder_dsc_t* dsc) {
    if (dsc->decoder && dsc->decoder->close_cb)
        dsc->decoder->close_cb(dsc->decoder, dsc);
    dsc->decoder = nullptr;
}

// lv_image_decoder_open asks the decoders anew on each call, so there is no entry to drop.
void lv_image_cache_drop(const void* src) {
    LV_UNUSED(src);
}

}  // extern "C"
