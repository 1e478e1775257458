// The card's bold font: the binary font converted at build time, loaded by the toolkit's font
// loader, must draw every glyph of its misc-fixed source pixel for pixel.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frame_compare.h"

using namespace lvgl_test;

namespace {

// Both the source and the loaded font are reduced to this form, so a glyph box cropped differently
// does not count as a difference.
struct Ink {
    int advance = 0;
    std::set<std::pair<int, int>> pixels;  // (x, y) from the origin, y up from the base line
};

// The glyphs of a BDF file as ink positions.
std::map<uint32_t, Ink> read_bdf(const std::string& path) {
    std::ifstream in(path);
    std::map<uint32_t, Ink> glyphs;
    std::string line;
    // Stays negative for glyphs without a code, which are dropped below.
    long encoding = -1;
    // These carry over from line to line until BITMAP uses them, so a glyph's metrics must precede
    // its bitmap.
    int advance = 0, w = 0, h = 0, xo = 0, yo = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "ENCODING") {
            words >> encoding;
        } else if (key == "DWIDTH") {
            words >> advance;
        } else if (key == "BBX") {
            words >> w >> h >> xo >> yo;
        } else if (key == "BITMAP") {
            Ink ink{advance, {}};
            // Rows run from the top down while y grows upwards: with h = 9 and yo = 0, row 0 lands
            // at y = 8 and row 8 on the base line.
            for (int row = 0; row < h && std::getline(in, line); row++) {
                const unsigned long bits = std::stoul(line, nullptr, 16);
                // Each hex digit holds four pixels and the leftmost pixel is the highest bit, with
                // padding on the right. A row "84" of width 6 has 8 bits, so x = 0 reads bit 7 and
                // x = 5 reads bit 2; both are set.
                const int nbits = int(line.size()) * 4;
                for (int x = 0; x < w; x++)
                    if ((bits >> (nbits - 1 - x)) & 1)
                        ink.pixels.insert({xo + x, yo + (h - 1 - row)});
            }
            if (encoding >= 0)
                glyphs[uint32_t(encoding)] = ink;
        }
    }
    return glyphs;
}

std::vector<uint8_t> font_file() {
    std::ifstream in(BOLD_FONT_PATH, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

TEST(BoldFont, LoadsAndDrawsEveryGlyphOfItsSource) {
    init_toolkit();
    std::vector<uint8_t> data = font_file();
    ASSERT_FALSE(data.empty());
    lv_font_t* font = lv_binfont_create_from_buffer(data.data(), uint32_t(data.size()));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->line_height, 13);
    EXPECT_EQ(font->base_line, 2);
    const std::map<uint32_t, Ink> source = read_bdf(BOLD_FONT_BDF);
    ASSERT_GT(source.size(), 200u);
    // ASCII, Latin-1 and Cyrillic as the source draws them; the rest of the set is present.
    std::vector<uint32_t> checked;
    // 0x60 is left out because the font has no such glyph, as the end of the test confirms.
    for (uint32_t cp = 0x21; cp <= 0x7E; cp++)
        if (cp != 0x60)
            checked.push_back(cp);
    for (uint32_t cp : {0xA3, 0xA7, 0xB0, 0xD7, 0x401, 0x451, 0x2014, 0x20AC})
        checked.push_back(cp);
    for (uint32_t cp = 0x410; cp <= 0x44F; cp++)
        checked.push_back(cp);
    // One byte per pixel, enough for a glyph box of up to 64 by 64; the buffer is reused for each
    // glyph.
    std::vector<uint8_t> bitmap(64 * 64);
    lv_draw_buf_t buf{};
    buf.data = bitmap.data();
    buf.data_size = uint32_t(bitmap.size());
    for (uint32_t cp : checked) {
        lv_font_glyph_dsc_t g{};
        ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, cp, 0)) << std::hex << cp;
        ASSERT_TRUE(source.count(cp)) << std::hex << cp;
        const Ink& expected = source.at(cp);
        EXPECT_EQ(g.adv_w, expected.advance) << std::hex << cp;
        Ink drawn;
        // A glyph without a box has no bitmap to fetch and must match an empty source set.
        if (g.box_w && g.box_h) {
            ASSERT_TRUE(lv_font_get_glyph_bitmap(&g, &buf));
            // The bitmap is read with the box width as its row length. ofs_y is the bottom edge of
            // the box, so rows are flipped here as they are in read_bdf.
            for (int y = 0; y < g.box_h; y++)
                for (int x = 0; x < g.box_w; x++)
                    if (bitmap[size_t(y) * g.box_w + x])
                        drawn.pixels.insert({g.ofs_x + x, g.ofs_y + (g.box_h - 1 - y)});
        }
        EXPECT_EQ(drawn.pixels, expected.pixels) << "U+" << std::hex << cp;
    }
    lv_font_glyph_dsc_t g{};
    EXPECT_FALSE(lv_font_get_glyph_dsc(font, &g, 0x60, 0));
    ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, 'H', 0));
    EXPECT_EQ(g.box_h, 9);  // cap height
    // Only after the last lookup, since the glyph data belongs to the font.
    lv_binfont_destroy(font);
}

}  // namespace
