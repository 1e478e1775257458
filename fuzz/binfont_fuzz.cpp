// Binary fonts as the font registry loads them from the card: a font the loader accepts must
// answer glyph queries for any code point without reading outside what it loaded.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <lvgl.h>

#include "frame_compare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool initialised = [] {
        lvgl_test::init_toolkit();
        return true;
    }();
    (void)initialised;
    std::vector<uint8_t> buffer(data, data + size);
    lv_font_t* font = lv_binfont_create_from_buffer(buffer.data(), static_cast<uint32_t>(size));
    if (!font)
        return 0;
    for (uint32_t letter : {0x20u, 0x41u, 0x7Eu, 0xE9u, 0x416u, 0xFFFFu, 0x10FFFFu, 0u}) {
        lv_font_glyph_dsc_t glyph;
        if (!lv_font_get_glyph_dsc(font, &glyph, letter, 0x41) || !glyph.box_w ||
            size_t{glyph.box_w} * glyph.box_h > (1u << 20))
            continue;
        // One guard byte past the box shows a write beyond it.
        std::vector<uint8_t> pixels(size_t{glyph.box_w} * glyph.box_h + 1, 0x55);
        lv_draw_buf_t buf{};
        lv_draw_buf_init(&buf, glyph.box_w, glyph.box_h, LV_COLOR_FORMAT_A8, glyph.box_w,
                         pixels.data(), static_cast<uint32_t>(pixels.size()));
        lv_font_get_glyph_bitmap(&glyph, &buf);
        if (pixels.back() != 0x55)
            __builtin_trap();
    }
    lv_binfont_destroy(font);
    return 0;
}
