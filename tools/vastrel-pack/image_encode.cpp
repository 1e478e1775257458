// The toolkit's version 9 binary images: a 12-byte header, a palette for indexed formats,
// then the rows of pixels.
#include <map>

#include "media.h"
#include "pack_error.h"

namespace pack {

namespace {

constexpr uint8_t kMagic = 0x19;
constexpr uint8_t kL8 = 0x06, kI1 = 0x07, kI4 = 0x09, kArgb8888 = 0x10;

// Keeps the low 16 bits only; image_encode checks width, height and row length before they get
// here.
void append16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// Red ends up in the top byte and alpha in the lowest. Alpha is part of the value, so one colour
// at two opacities takes two palette entries.
uint32_t rgba_at(const Picture& p, size_t i) {
    const uint8_t* c = &p.rgba[i * 4];
    return uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3];
}

}  // namespace

// `notes` is used only when an L8 picture loses colour or transparency, and must then be a valid
// pointer.
std::vector<uint8_t> image_encode(const Picture& picture, ImageFormat format,
                                  const std::string& name, std::vector<std::string>* notes) {
    const uint32_t w = picture.width, h = picture.height;
    if (w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF)
        throw Error(name, "is not 1 to 65535 pixels wide and high");
    uint8_t cf = kArgb8888;
    uint32_t bpp = 32;
    switch (format) {
        case ImageFormat::I1:
            cf = kI1, bpp = 1;
            break;
        case ImageFormat::I4:
            cf = kI4, bpp = 4;
            break;
        case ImageFormat::L8:
            cf = kL8, bpp = 8;
            break;
        case ImageFormat::Argb8888:
            break;
    }
    // Rounds up to whole bytes: 5 pixels of I4 are 20 bits and take 3. For Argb8888 the 16-bit
    // limit allows 16383 pixels, as 16384 would need 65536 bytes.
    const uint32_t stride = (w * bpp + 7) / 8;
    if (stride > 0xFFFF)
        throw Error(name, "is too wide for the format's 16-bit row length");
    std::vector<uint8_t> out = {kMagic, cf};
    append16(out, 0);  // flags
    append16(out, w);
    append16(out, h);
    append16(out, stride);
    append16(out, 0);
    const size_t pixels = size_t(w) * h;
    if (format == ImageFormat::I1 || format == ImageFormat::I4) {
        // Palette in the order colours first appear; all entries are stored.
        std::map<uint32_t, uint32_t> index;
        std::vector<uint32_t> palette;
        for (size_t i = 0; i < pixels; i++) {
            const uint32_t c = rgba_at(picture, i);
            // emplace leaves a known colour's index alone; a new one gets the current palette
            // size, which is its position once pushed.
            if (index.emplace(c, uint32_t(palette.size())).second)
                palette.push_back(c);
        }
        const size_t entries = size_t(1) << bpp;
        if (palette.size() > entries)
            throw Error(name, "has " + std::to_string(palette.size()) + " colours; " +
                                  (bpp == 1 ? "I1" : "I4") + " holds " + std::to_string(entries));
        // Unused entries become transparent black. The fixed palette size, 8 bytes for I1 and 64
        // for I4, means pixel rows start at the same offset in all images of a format.
        palette.resize(entries, 0);
        for (uint32_t c : palette)  // blue, green, red, alpha
            out.insert(out.end(),
                       {uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24), uint8_t(c)});
        for (uint32_t y = 0; y < h; y++) {
            std::vector<uint8_t> row(stride, 0);
            for (uint32_t x = 0; x < w; x++) {
                const uint32_t i = index[rgba_at(picture, size_t(y) * w + x)];
                const uint32_t bit = x * bpp;
                // The leftmost pixel takes the highest bits: in I4, pixel 0 is shifted by 4 and
                // pixel 1 by 0; in I1, pixel 0 lands in bit 7.
                row[bit / 8] |= uint8_t(i << (8 - bpp - bit % 8));
            }
            out.insert(out.end(), row.begin(), row.end());
        }
    } else if (format == ImageFormat::L8) {
        bool converted = false;
        for (size_t i = 0; i < pixels; i++) {
            const uint8_t* c = &picture.rgba[i * 4];
            converted = converted || c[0] != c[1] || c[1] != c[2] || c[3] != 255;
            // The weights add up to 1000, so grey keeps its value, and the 500 rounds to nearest:
            // pure red gives 76745 / 1000 = 76.
            out.push_back(uint8_t((299u * c[0] + 587u * c[1] + 114u * c[2] + 500) / 1000));
        }
        if (converted)
            notes->push_back(name + ": not opaque grey; L8 keeps the luma only");
    } else {
        // Both this format and L8 use whole bytes per pixel, so rows have no padding and the
        // pixels can be written straight through.
        for (size_t i = 0; i < pixels; i++) {
            const uint8_t* c = &picture.rgba[i * 4];
            out.insert(out.end(), {c[2], c[1], c[0], c[3]});
        }
    }
    return out;
}

}  // namespace pack
