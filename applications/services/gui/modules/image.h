// Image: a widget showing a toolkit image from a file, a compiled-in descriptor or raw pixels.
#pragma once

#include <lvgl.h>
#include <stddef.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Image Image;

typedef enum : uint8_t {
    ImageColorFormatL8 = 0,
    ImageColorFormatLA88 = 1,
    ImageColorFormatBGR888 = 2,
    ImageColorFormatBGRA8888 = 3,
} ImageColorFormat;

Image* image_alloc(Widget* parent);
void image_free(Image* image);
Widget* image_get_base(Image* image);
/** `file_path` is a path on the card (drive C) or a compiled-in image descriptor. Returns
 *  false and shows the load-error icon when the toolkit does not accept it. */
bool image_set_source(Image* image, const char* file_path);
/** As image_set_source, after dropping what the toolkit cached of the source. */
bool image_set_source_no_cache(Image* image, const char* file_path);
/** Shows a copy of `data` (`width` x `height` pixels, rows without padding). */
void image_set_source_raw(Image* image, ImageColorFormat format, size_t width, size_t height,
                          const void* data, size_t data_size);
void image_set_opacity(Image* image, uint8_t opacity);

/** The 9 x 9 one-bit icon shown when a source does not load. */
extern const lv_image_dsc_t I_load_error_9x9;

#ifdef __cplusplus
}
#endif
