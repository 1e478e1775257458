/*
 * Draws the two panels as RGB pictures and puts them together. render_front scales each LED
 * through a shared mask that gives it a round shape, and render_back repeats each grey pixel as a
 * square block. side_by_side_layout alone decides the positions, and side_by_side copies the
 * pictures there, so a caller can use the same rectangles to crop or to update one panel. Input
 * sizes are not checked: the buffers must hold a full panel.
 */
#include "panel_image.h"

#include <algorithm>

namespace sim {
namespace {

constexpr int kFrontWidth = 72, kFrontHeight = 16;
constexpr int kBackWidth = 160, kBackHeight = 80;
constexpr int kGap = 16;
constexpr uint8_t kGapGrey = 0x20;

// Coverage of each sub-pixel of a cell by the LED's disc, 0..255, computed once on a 4 x 4
// grid per sub-pixel so the edge is smooth and the result is the same on every host.
const std::vector<uint8_t>& dot_mask() {
    static const std::vector<uint8_t> mask = [] {
        std::vector<uint8_t> m(kFrontScale * kFrontScale);
        const int grid = 4;
        // In grid steps a cell is 8 * 4 = 32 wide, so the radius is 32 * 7 / 16 = 14 and r2 is
        // 196.
        const int r2 = (kFrontScale * grid * 7 / 16) * (kFrontScale * grid * 7 / 16);
        const int centre = kFrontScale * grid / 2;
        for (int y = 0; y < kFrontScale; ++y)
            for (int x = 0; x < kFrontScale; ++x) {
                int inside = 0;
                for (int sy = 0; sy < grid; ++sy)
                    for (int sx = 0; sx < grid; ++sx) {
                        int dx = x * grid + sx - centre, dy = y * grid + sy - centre;
                        // Doubling keeps the half-step offset of the sample centres in integers;
                        // the radius doubles too, hence 4 * r2 = 784.
                        dx = 2 * dx + 1, dy = 2 * dy + 1;  // sample centres
                        inside += dx * dx + dy * dy <= 4 * r2;
                    }
                // All 16 samples inside give 255. The sub-pixel at x 0, y 3 has 8 inside, which
                // gives 8 * 255 / 16 = 127.
                m[y * kFrontScale + x] = static_cast<uint8_t>(inside * 255 / (grid * grid));
            }
        return m;
    }();
    return mask;
}

}  // namespace

// rgb needs 72 * 16 * 3 = 3456 bytes.
Image render_front(const std::vector<uint8_t>& rgb, bool smooth) {
    Image out{kFrontWidth * kFrontScale, kFrontHeight * kFrontScale, {}};
    out.rgb.assign(static_cast<size_t>(out.width) * out.height * 3, 0);
    const std::vector<uint8_t>& mask = dot_mask();
    for (int y = 0; y < kFrontHeight; ++y)
        for (int x = 0; x < kFrontWidth; ++x) {
            const uint8_t* led = &rgb[(y * kFrontWidth + x) * 3];
            for (int sy = 0; sy < kFrontScale; ++sy)
                for (int sx = 0; sx < kFrontScale; ++sx) {
                    unsigned cover = mask[sy * kFrontScale + sx];
                    // At least 9 of the 16 samples must be inside to pass 128; 8 give 127 and turn
                    // black. Each sub-pixel is then either black or exactly the LED's colour.
                    if (!smooth)
                        cover = cover >= 128 ? 255 : 0;
                    uint8_t* px =
                        &out.rgb[((y * kFrontScale + sy) * out.width + x * kFrontScale + sx) * 3];
                    // Adding 127 rounds to the nearest value: 200 at cover 127 gives 25527 / 255 =
                    // 100.
                    for (int c = 0; c < 3; ++c)
                        px[c] = static_cast<uint8_t>((led[c] * cover + 127) / 255);
                }
        }
    return out;
}

Image render_back(const std::vector<uint8_t>& grey) {
    Image out{kBackWidth * kBackScale, kBackHeight * kBackScale, {}};
    out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            // Integer division maps each 4 x 4 block to one source pixel: output x 5, y 9 reads
            // column 1 of row 2.
            uint8_t v = grey[(y / kBackScale) * kBackWidth + x / kBackScale];
            std::fill_n(&out.rgb[(y * out.width + x) * 3], 3, v);
        }
    return out;
}

// With both panels at their full size this gives 576 + 16 + 640 = 1232 by 320, the front at y (320
// - 128) / 2 = 96 and the back at x 592.
SideBySide side_by_side_layout(const Image& front, const Image& back) {
    SideBySide l;
    l.width = front.width + kGap + back.width;
    l.height = std::max(front.height, back.height);
    l.front = {0, (l.height - front.height) / 2, front.width, front.height};
    l.back = {front.width + kGap, (l.height - back.height) / 2, back.width, back.height};
    return l;
}

Image side_by_side(const Image& front, const Image& back) {
    const SideBySide l = side_by_side_layout(front, back);
    Image out{l.width, l.height, {}};
    // The whole canvas starts in the gap's grey, so the bands above and below the shorter picture
    // need no drawing of their own.
    out.rgb.assign(static_cast<size_t>(out.width) * out.height * 3, kGapGrey);
    auto blit = [&out](const Image& img, const Rect& at) {
        for (int y = 0; y < img.height; ++y)
            std::copy_n(&img.rgb[y * img.width * 3], img.width * 3,
                        &out.rgb[((at.y + y) * out.width + at.x) * 3]);
    };
    blit(front, l.front);
    blit(back, l.back);
    return out;
}

// r must lie inside the image, as nothing is clipped. Cropping a side_by_side picture with the
// layout's front rectangle gives the front picture back.
Image crop(const Image& image, const Rect& r) {
    Image out{r.width, r.height, {}};
    out.rgb.resize(static_cast<size_t>(r.width) * r.height * 3);
    for (int y = 0; y < r.height; ++y)
        std::copy_n(&image.rgb[((r.y + y) * image.width + r.x) * 3], r.width * 3,
                    &out.rgb[static_cast<size_t>(y) * r.width * 3]);
    return out;
}

}  // namespace sim
