#pragma once
// Pictures of the two panels for people: the front matrix as round LED dots on black, the
// back OLED as grey pixels, both scaled up, and the two side by side.

#include <cstdint>
#include <vector>

namespace sim {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // row-major, 3 bytes per pixel
    bool operator==(const Image&) const = default;
};

constexpr int kFrontScale = 8;
constexpr int kBackScale = 4;

/** `rgb` is 72 x 16 x 3 (red, green, blue). Without `smooth` the dots have hard edges
 *  (no more colours than the LEDs show, for palettes). */
Image render_front(const std::vector<uint8_t>& rgb, bool smooth = true);
/** `grey` is 160 x 80. */
Image render_back(const std::vector<uint8_t>& grey);
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

/** Where side_by_side puts the two panels. */
struct SideBySide {
    int width = 0, height = 0;
    Rect front, back;
};
SideBySide side_by_side_layout(const Image& front, const Image& back);

/** Front on the left (centred vertically), back on the right, a dark gap between. */
Image side_by_side(const Image& front, const Image& back);
/** The part `r` of `image`. */
Image crop(const Image& image, const Rect& r);

}  // namespace sim
