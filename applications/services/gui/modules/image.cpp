/*
 * Shows a picture through an inner toolkit image that is a child of the widget. Files and
 * compiled-in descriptors go through set_source, which checks a file's size, hands the source to
 * the toolkit and test-decodes it, falling back to the load-error icon. Raw pixels are copied into
 * a buffer the widget owns, with a descriptor built around it. The toolkit keeps a pointer to that
 * descriptor, so the source is cleared before the copy is freed.
 */
#include "image.h"

#include <stdlib.h>
#include <string.h>

#include <vorn/core/check.h>
#include <vorn/core/log.h>

#include "widget_i.h"

struct Image {
    // Must stay first: the toolkit's object pointer is cast to Image and back.
    Widget base;
    lv_obj_t* image;
    // Describes raw_source_buffer and points into it. Both are null unless raw pixels are set, and
    // they are freed together.
    lv_image_dsc_t* raw_source_dsc;
    uint8_t* raw_source_buffer;
};

namespace {

constexpr const char* kTag = "Image";
constexpr uint32_t kImageHeaderBytes = 12;
// Four times the back panel in 32-bit pixels.
constexpr uint64_t kMaxFileImageBytes = 4ull * 160 * 80 * 4;

// Palette (transparent, white), then two bytes a row: a frame with a cross in it.
constexpr uint8_t kLoadErrorData[] = {
    0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,  //
    0xFF, 0x80,                                      // #########
    0xC1, 0x80,                                      // ##.....##
    0xA2, 0x80,                                      // #.#...#.#
    0x94, 0x80,                                      // #..#.#..#
    0x88, 0x80,                                      // #...#...#
    0x94, 0x80,                                      // #..#.#..#
    0xA2, 0x80,                                      // #.#...#.#
    0xC1, 0x80,                                      // ##.....##
    0xFF, 0x80,                                      // #########
};

// The inner image must no longer use the descriptor when this runs. Nulling the pointers makes a
// second call harmless, since free accepts null.
void free_raw(Image* image) {
    free(image->raw_source_dsc);
    free(image->raw_source_buffer);
    image->raw_source_dsc = nullptr;
    image->raw_source_buffer = nullptr;
}

void image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* image = reinterpret_cast<Image*>(obj);
    image->image = lv_image_create(obj);
    image->raw_source_dsc = nullptr;
    image->raw_source_buffer = nullptr;
}

void image_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // The toolkit deletes children before it runs the parent's destructor, so the inner image is
    // already gone and nothing points at the copy.
    free_raw(reinterpret_cast<Image*>(obj));
}

const lv_obj_class_t image_class =
    widget_make_class(&widget_class, "widget-image", image_constructor, image_destructor, nullptr,
                      nullptr, LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(Image));

Image* checked(Image* image) {
    vorn_check(image);
    return image;
}

// The toolkit accepts a source on its header alone; a file whose pixels do not match its
// header would show as an empty box the header's size.
bool decodes(const void* source) {
    lv_image_decoder_dsc_t dsc;
    const lv_image_decoder_args_t args{};
    if (lv_image_decoder_open(&dsc, source, &args) != LV_RESULT_OK)
        return false;
    // The open was a trial; the result is released here and the inner image does its own decoding
    // when it draws.
    lv_image_decoder_close(&dsc);
    return true;
}

// A file's header says how much memory its pixels take: more than the file holds, or more
// than any picture of these panels needs, is refused before anything is allocated for it.
bool file_fits(const char* path) {
    lv_image_header_t header;
    if (lv_image_decoder_get_info(path, &header) != LV_RESULT_OK)
        return false;
    // A header stride smaller than the width and format need would make the picture look smaller
    // than it is, so the larger of the two counts.
    const uint32_t stride =
        LV_MAX(uint32_t(header.stride),
               lv_draw_buf_width_to_stride(header.w, lv_color_format_t(header.cf)));
    // Worked out in 64 bits: 65535 x 65535 pixels at 4 bytes each is about 17 billion bytes, which
    // would wrap in 32 bits and could pass the limit.
    const uint64_t pixels = uint64_t(stride) * header.h;
    // The limit is 204800 bytes: with a stride of 1280, 160 rows just fit and 161 are refused.
    if (pixels > kMaxFileImageBytes) {
        VORN_LOG_W(kTag, "Image \"%s\" is too large: %ux%u", path, unsigned(header.w),
                   unsigned(header.h));
        return false;
    }
    lv_fs_file_t file;
    if (lv_fs_open(&file, path, LV_FS_MODE_RD) != LV_FS_RES_OK)
        return false;
    uint32_t size = 0;
    // The size is the position after seeking to the end. The file is closed below whether or not
    // this worked.
    const bool sized = lv_fs_seek(&file, 0, LV_FS_SEEK_END) == LV_FS_RES_OK &&
                       lv_fs_tell(&file, &size) == LV_FS_RES_OK;
    lv_fs_close(&file);
    // A stride of 40 and 10 rows need 12 + 400 = 412 bytes; a longer file passes, a shorter one
    // does not.
    return sized && size >= kImageHeaderBytes + pixels;
}

// Replaces whatever is shown. The old source is detached first, because it may be the raw copy
// that free_raw is about to release.
bool set_source(Image* image, const char* file_path) {
    lv_image_set_src(image->image, nullptr);
    free_raw(image);
    const bool file = lv_image_src_get_type(file_path) == LV_IMAGE_SRC_FILE;
    // A descriptor has no file to measure and goes straight to the toolkit.
    if (!file || file_fits(file_path))
        lv_image_set_src(image->image, file_path);
    // The source is still null if file_fits or the toolkit refused it, and then decodes is not
    // called, so a refused file is not opened for decoding.
    if (lv_image_get_src(image->image) && decodes(file_path))
        return true;
    lv_image_set_src(image->image, nullptr);
    if (file) {
        VORN_LOG_W(kTag, "Image \"%s\" failed to load", file_path);
    } else {
        VORN_LOG_W(kTag, "Image descriptor failed to load");
    }
    lv_image_set_src(image->image, &I_load_error_9x9);
    return false;
}

struct RawFormat {
    lv_color_format_t cf;
    uint32_t bytes_per_pixel;
};

// Indexed by ImageColorFormat, so the order must follow that enum. The toolkit names the colours
// from the high byte down: its RGB888 lies in memory as blue, green, red.
constexpr RawFormat kRawFormats[] = {
    {LV_COLOR_FORMAT_L8, 1},
    {LV_COLOR_FORMAT_AL88, 2},
    {LV_COLOR_FORMAT_RGB888, 3},
    {LV_COLOR_FORMAT_ARGB8888, 4},
};

}  // namespace

extern "C" {

// Nine one-bit pixels need two bytes, hence the stride of 2; the data is 8 palette bytes plus 9
// rows of 2, 26 in all.
const lv_image_dsc_t I_load_error_9x9 = {
    {LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_I1, 0, 9, 9, 2, 0},
    sizeof(kLoadErrorData),
    kLoadErrorData,
    nullptr,
};

Image* image_alloc(Widget* parent) {
    vorn_check(parent);
    return reinterpret_cast<Image*>(widget_create_obj(&image_class, &parent->obj));
}

void image_free(Image* image) {
    lv_obj_delete(&checked(image)->base.obj);
}

Widget* image_get_base(Image* image) {
    return &checked(image)->base;
}

bool image_set_source(Image* image, const char* file_path) {
    checked(image);
    vorn_check(file_path);
    return set_source(image, file_path);
}

bool image_set_source_no_cache(Image* image, const char* file_path) {
    checked(image);
    vorn_check(file_path);
    // Detached before the cache entry is dropped, so that set_source reads the file again and
    // picks up changed contents under the same path.
    lv_image_set_src(image->image, nullptr);
    lv_image_cache_drop(file_path);
    return set_source(image, file_path);
}

void image_set_source_raw(Image* image, ImageColorFormat format, size_t width, size_t height,
                          const void* data, size_t data_size) {
    checked(image);
    // Also keeps the index into kRawFormats within its four entries.
    vorn_check(format <= ImageColorFormatBGRA8888);
    vorn_check(data && width > 0 && height > 0 && width <= UINT16_MAX && height <= UINT16_MAX);
    const RawFormat& f = kRawFormats[format];
    const size_t stride = width * f.bytes_per_pixel;
    // The header stores width, height and stride in 16 bits. At 4 bytes a pixel a width of 16383
    // gives 65532 and passes, while 16384 gives 65536 and fails. With both factors at most 65535,
    // stride * height also fits in 32 bits.
    vorn_check(stride <= UINT16_MAX && data_size >= stride * height);

    lv_image_set_src(image->image, nullptr);
    free_raw(image);
    image->raw_source_buffer = static_cast<uint8_t*>(malloc(stride * height));
    memcpy(image->raw_source_buffer, data, stride * height);
    // Zeroed, so the header fields not set below, such as the flags, are 0.
    auto* dsc = static_cast<lv_image_dsc_t*>(calloc(1, sizeof(lv_image_dsc_t)));
    dsc->header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc->header.cf = f.cf;
    dsc->header.w = uint32_t(width);
    dsc->header.h = uint32_t(height);
    dsc->header.stride = uint32_t(stride);
    dsc->data_size = uint32_t(stride * height);
    dsc->data = image->raw_source_buffer;
    image->raw_source_dsc = dsc;
    // Comes last, because the toolkit reads the header as soon as the source is set.
    lv_image_set_src(image->image, dsc);
}

void image_set_opacity(Image* image, uint8_t opacity) {
    checked(image);
    // Set on the inner image, so the widget's own background keeps its opacity.
    lv_obj_set_style_image_opa(image->image, lv_opa_t(opacity), LV_PART_MAIN);
}

}  // extern "C"
