// Decoder of the binary image format: a 12-byte header, a palette for indexed formats, then
// the pixels. Files are recognised by their extension; sizes are checked before reading.
#include "lv_private.h"

namespace {

// Upper limit for palette and pixels together, which also bounds what a file header can make the
// decoder allocate.
constexpr uint32_t max_image_bytes = 8u * 1024 * 1024;

// One block per opened image, kept in dsc->user_data until close. dsc->decoded points at buf
// inside it, so the two live equally long.
struct decoded_t {
    lv_draw_buf_t buf;
    uint8_t* file_data;  // owned for file sources
};

// Relies on the indexed formats being neighbours in the enum.
bool is_indexed(uint32_t cf) {
    return cf >= LV_COLOR_FORMAT_I1 && cf <= LV_COLOR_FORMAT_I8;
}

bool supported(uint32_t cf) {
    switch (cf) {
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8:
        case LV_COLOR_FORMAT_A1:
        case LV_COLOR_FORMAT_A2:
        case LV_COLOR_FORMAT_A4:
        case LV_COLOR_FORMAT_A8:
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_AL88:
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888:
            return true;
        default:
            return false;
    }
}

// Four bytes per colour and one colour per possible index: 16 * 4 = 64 bytes at 4 bits per pixel,
// 1024 at 8.
uint32_t palette_bytes(uint32_t cf) {
    return is_indexed(cf) ? (1u << lv_color_format_get_bpp(lv_color_format_t(cf))) * 4 : 0;
}

// Checks a header; returns the bytes the palette and pixels take, 0 when it is unusable.
uint32_t data_need(lv_image_header_t* h) {
    // Also completes the header: a stride of 0 is replaced by the smallest one for the width,
    // while a stride too short for a row is refused. Callers that go on to use h->stride must
    // therefore call this first.
    if (h->magic != LV_IMAGE_HEADER_MAGIC || !supported(h->cf) || h->w == 0 || h->h == 0)
        return 0;
    uint32_t min_stride = lv_draw_buf_width_to_stride(h->w, lv_color_format_t(h->cf));
    if (h->stride == 0)
        h->stride = min_stride;
    if (h->stride < min_stride)
        return 0;
    // Computed in 64 bits so that the limit is compared with the true size. A stride of 50 with 50
    // rows and a 16-colour palette needs 2500 + 64 = 2564 bytes.
    uint64_t need = uint64_t(h->stride) * h->h + palette_bytes(h->cf);
    return need > max_image_bytes ? 0 : uint32_t(need);
}

// The 16-bit fields are little-endian, whatever the byte order of the machine: bytes 0x40 0x01
// give a width of 320. The last two of the 12 bytes are not used.
void read_header(const uint8_t* p, lv_image_header_t* h) {
    lv_memzero(h, sizeof(*h));
    h->magic = p[0];
    h->cf = p[1];
    h->flags = uint32_t(p[2] | p[3] << 8);
    h->w = uint32_t(p[4] | p[5] << 8);
    h->h = uint32_t(p[6] | p[7] << 8);
    h->stride = uint32_t(p[8] | p[9] << 8);
}

// Only logs why the image can't be shown. It reads the 12 bytes after the image header, whose
// first four hold the method; a short read leaves method 0 and ends in the "unknown" message.
bool reject_compressed(lv_fs_file_t* f) {
    uint8_t c[12];
    uint32_t br = 0;
    uint32_t method = 0;
    if (lv_fs_read(f, c, sizeof c, &br) == LV_FS_RES_OK && br == sizeof c)
        method = c[0] | c[1] << 8 | c[2] << 16 | uint32_t(c[3]) << 24;
    if (method == 1)
        LV_LOG_WARN("RLE decompress is not enabled");
    else if (method == 2)
        LV_LOG_WARN("LZ4 decompress is not enabled");
    else
        LV_LOG_WARN("unknown compression method %u", unsigned(method));
    return true;
}

}  // namespace

extern "C" {

// The flag makes repeated calls harmless; lv_image_decoder_delete clears it, so the decoder can be
// registered again after a delete.
void lv_bin_decoder_init(void) {
    if (lv_global.bin_decoder_registered)
        return;
    lv_image_decoder_t* d = lv_image_decoder_create();
    lv_image_decoder_set_info_cb(d, lv_bin_decoder_info);
    lv_image_decoder_set_open_cb(d, lv_bin_decoder_open);
    lv_image_decoder_set_close_cb(d, lv_bin_decoder_close);
    d->name = "BIN";
    lv_global.bin_decoder_registered = true;
}

// Fills the header without loading pixels. For a variable the header is copied first, because
// data_need may set the stride and the source is const.
lv_result_t lv_bin_decoder_info(lv_image_decoder_t*, const void* src, lv_image_header_t* header) {
    lv_image_src_t type = lv_image_src_get_type(src);
    if (type == LV_IMAGE_SRC_VARIABLE) {
        *header = static_cast<const lv_image_dsc_t*>(src)->header;
        return data_need(header) ? LV_RESULT_OK : LV_RESULT_INVALID;
    }
    if (type != LV_IMAGE_SRC_FILE)
        return LV_RESULT_INVALID;
    auto* path = static_cast<const char*>(src);
    // The extension is compared before any file access, so files meant for other decoders are
    // turned down cheaply.
    if (lv_strcmp(lv_fs_get_ext(path), LV_BIN_DECODER_FILE_EXT) != 0)
        return LV_RESULT_INVALID;
    lv_fs_file_t f;
    if (lv_fs_open(&f, path, LV_FS_MODE_RD) != LV_FS_RES_OK)
        return LV_RESULT_INVALID;
    uint8_t raw[12];
    uint32_t br = 0;
    lv_fs_res_t res = lv_fs_read(&f, raw, sizeof raw, &br);
    lv_fs_close(&f);
    if (res != LV_FS_RES_OK || br != sizeof raw)
        return LV_RESULT_INVALID;
    read_header(raw, header);
    // A compressed file is accepted here although its size is unchecked. It then reaches
    // lv_bin_decoder_open, which refuses it with a logged reason.
    if (header->flags & LV_IMAGE_FLAGS_COMPRESSED)
        return LV_RESULT_OK;
    return data_need(header) ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_bin_decoder_open(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc) {
    // Works on a copy, stored back into dsc only on success. dsc->header must already hold the
    // result of the info callback.
    lv_image_header_t h = dsc->header;
    // Zeroed, so file_data stays null for variables, whose pixels belong to the caller.
    auto* out = static_cast<decoded_t*>(lv_malloc_zeroed(sizeof(decoded_t)));
    const uint8_t* data = nullptr;
    if (dsc->src_type == LV_IMAGE_SRC_VARIABLE) {
        auto* img = static_cast<const lv_image_dsc_t*>(dsc->src);
        uint32_t need = data_need(&h);
        // img->data_size must cover the palette and all rows before a pointer into the data is
        // handed out.
        if (!need || !img->data || img->data_size < need) {
            lv_free(out);
            return LV_RESULT_INVALID;
        }
        data = img->data;
    } else {
        lv_fs_file_t f;
        if (lv_fs_open(&f, static_cast<const char*>(dsc->src), LV_FS_MODE_RD) != LV_FS_RES_OK) {
            lv_free(out);
            return LV_RESULT_INVALID;
        }
        bool ok = false;
        // Skips the 12-byte header the info callback has read. ok stays false if the seek, the
        // size check or the read fails.
        if (lv_fs_seek(&f, 12, LV_FS_SEEK_SET) == LV_FS_RES_OK) {
            if (h.flags & LV_IMAGE_FLAGS_COMPRESSED) {
                reject_compressed(&f);
            } else if (uint32_t need = data_need(&h)) {
                out->file_data = static_cast<uint8_t*>(lv_malloc(need));
                uint32_t br = 0;
                // Fewer bytes than asked for count as a failure even if the read itself reports
                // success.
                ok = lv_fs_read(&f, out->file_data, need, &br) == LV_FS_RES_OK && br == need;
                if (!ok)
                    LV_LOG_WARN("image file is truncated");
            }
        }
        // Closed before ok is tested, so success and failure both release the file.
        lv_fs_close(&f);
        if (!ok) {
            lv_free(out->file_data);
            lv_free(out);
            return LV_RESULT_INVALID;
        }
        data = out->file_data;
    }
    // Palette and pixels are one block, with the palette first. The descriptor gets pointers into
    // it, so a variable source has to outlive the opened image.
    uint32_t pal = palette_bytes(h.cf);
    lv_draw_buf_init(&out->buf, h.w, h.h, lv_color_format_t(h.cf), h.stride,
                     const_cast<uint8_t*>(data + pal), h.stride * h.h);
    dsc->header = h;
    dsc->decoded = &out->buf;
    dsc->palette = pal ? reinterpret_cast<const lv_color32_t*>(data) : nullptr;
    dsc->palette_size = pal / 4;
    dsc->user_data = out;
    return LV_RESULT_OK;
}

// Counterpart of a successful open. Clearing user_data makes a second close return early, and
// decoded must go too because it pointed into the freed block.
void lv_bin_decoder_close(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc) {
    auto* out = static_cast<decoded_t*>(dsc->user_data);
    if (!out)
        return;
    lv_free(out->file_data);
    lv_free(out);
    dsc->user_data = nullptr;
    dsc->decoded = nullptr;
}

}  // extern "C"
