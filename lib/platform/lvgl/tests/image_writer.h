// Writes images in the binary image format from its public description: a 12-byte header
// (magic 0x19, colour format, flags, width, height, stride, reserved), then for indexed
// formats a palette of 4-byte entries (blue, green, red, alpha), then the rows of pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "lvgl.h"

namespace lvgl_test {

inline std::vector<uint8_t> image_file(lv_color_format_t cf, uint16_t w, uint16_t h,
                                       const std::vector<uint8_t>& palette_and_pixels,
                                       uint16_t stride, uint16_t flags = 0) {
    std::vector<uint8_t> out = {0x19,
                                uint8_t(cf),
                                uint8_t(flags),
                                uint8_t(flags >> 8),
                                uint8_t(w),
                                uint8_t(w >> 8),
                                uint8_t(h),
                                uint8_t(h >> 8),
                                uint8_t(stride),
                                uint8_t(stride >> 8),
                                0,
                                0};
    out.insert(out.end(), palette_and_pixels.begin(), palette_and_pixels.end());
    return out;
}

// Rows of '#' and '.' as one bit per pixel, most significant bit first.
inline std::vector<uint8_t> bit_rows(const std::vector<const char*>& rows, uint16_t stride) {
    std::vector<uint8_t> out;
    for (const char* r : rows) {
        std::vector<uint8_t> line(stride, 0);
        for (int x = 0; r[x]; x++)
            if (r[x] == '#')
                line[x / 8] |= uint8_t(0x80 >> (x % 8));
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

// Fills a descriptor for the same data (header fields as in the file).
inline lv_image_dsc_t image_dsc(const std::vector<uint8_t>& file) {
    lv_image_dsc_t d{};
    d.header.magic = file[0];
    d.header.cf = file[1];
    d.header.flags = uint32_t(file[2] | file[3] << 8);
    d.header.w = uint32_t(file[4] | file[5] << 8);
    d.header.h = uint32_t(file[6] | file[7] << 8);
    d.header.stride = uint32_t(file[8] | file[9] << 8);
    d.data = file.data() + 12;
    d.data_size = uint32_t(file.size() - 12);
    return d;
}

}  // namespace lvgl_test
