/*
 * Checks the three built-in fonts in three ways: glyph by glyph against a fixed character set, as
 * a rendered frame compared with stored data, and as the toolkit's default font. One table of
 * fonts with their expected sizes drives the first two tests. The last test ties the build
 * configuration to a label that was given no font.
 */
#include <gtest/gtest.h>

#include <vector>

#include "frame_compare.h"
#include "lvgl_addons_fonts.h"

using namespace lvgl_test;

namespace {

// The code points that every built-in font must hold. 0x60 is skipped between the first two
// ranges, and the metrics test expects it to be absent.
std::vector<uint32_t> character_set() {
    std::vector<uint32_t> cps;
    // Both ends of the range are included.
    auto add = [&](uint32_t a, uint32_t b) {
        for (uint32_t c = a; c <= b; c++)
            cps.push_back(c);
    };
    add(0x20, 0x5F);
    add(0x61, 0x7E);
    for (uint32_t c : {0xA0, 0xA1, 0xA3, 0xA5, 0xA6, 0xA7, 0xA9, 0xAB, 0xAE, 0xB0, 0xB1,
                       0xB2, 0xB3, 0xB6, 0xB7, 0xB9, 0xBB, 0xBF, 0xD7, 0xF7, 0x401})
        cps.push_back(c);
    add(0x410, 0x44F);
    for (uint32_t c : {0x451, 0x200A, 0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D,
                       0x201E, 0x2020, 0x2021, 0x2022, 0x2026, 0x2039, 0x203A, 0x205F, 0x2070})
        cps.push_back(c);
    add(0x2074, 0x2079);
    add(0x2080, 0x2089);
    for (uint32_t c : {0x20AC, 0x20BD, 0x2122})
        cps.push_back(c);
    add(0x2190, 0x2199);
    for (uint32_t c :
         {0x2211, 0x2212, 0x221A, 0x221E, 0x2248, 0x2260, 0x2264, 0x2265, 0x25B6, 0x25C0, 0xFF0F})
        cps.push_back(c);
    return cps;
}

// In each row the line is four pixels taller than the capitals: with a base line of 2, the 9 px
// line leaves 9 - 2 - 5 = 2 rows above a capital.
struct Font {
    const lv_font_t* font;
    int32_t line_height;
    int32_t cap_height;
};
const Font fonts[] = {
    {&lv_font_zarn_regular_5, 9, 5},
    {&lv_font_zarn_regular_7, 11, 7},
    {&lv_font_zarn_regular_9, 13, 9},
};

TEST(BuiltInFonts, MetricsAndCharacterSet) {
    std::vector<uint32_t> set = character_set();
    for (const Font& f : fonts) {
        EXPECT_EQ(f.font->line_height, f.line_height);
        EXPECT_EQ(f.font->base_line, 2);
        EXPECT_EQ(f.font->fallback, nullptr);
        EXPECT_EQ(f.font->kerning, 0);
        // The cast holds only for fonts in the toolkit's own text format, whose descriptor has
        // this type.
        auto* dsc = static_cast<const lv_font_fmt_txt_dsc_t*>(f.font->dsc);
        EXPECT_EQ(dsc->bpp, 1);
        lv_font_glyph_dsc_t g;
        for (uint32_t cp : set) {
            ASSERT_TRUE(lv_font_get_glyph_dsc(f.font, &g, cp, 0))
                << f.line_height << " U+" << std::hex << cp;
            // Everything fits the line: nothing above its top or below its bottom.
            if (g.box_h) {
                // For the 9 px line a box may reach 7 rows above the base line and 2 below it; ink
                // beyond that could run into a neighbouring line.
                EXPECT_LE(g.ofs_y + g.box_h, f.font->line_height - f.font->base_line) << cp;
                EXPECT_GE(g.ofs_y, -f.font->base_line) << cp;
            }
        }
        // With no fallback font, a missing glyph makes the lookup itself fail.
        EXPECT_FALSE(lv_font_get_glyph_dsc(f.font, &g, 0x60, 0));
        ASSERT_TRUE(lv_font_get_glyph_dsc(f.font, &g, 'H', 0));
        EXPECT_EQ(g.box_h, f.cap_height);
        EXPECT_EQ(g.ofs_y, 0);
    }
}

TEST(BuiltInFonts, RenderOnTheFrontPanel) {
    TestDisplay d(72, 40, LV_COLOR_FORMAT_RGB888);
    lv_obj_set_style_bg_opa(d.screen(), LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(d.screen(), lv_color_black(), 0);
    lv_obj_t* col = lv_obj_create(d.screen());
    lv_obj_set_size(col, LV_PCT(100), LV_PCT(100));
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    const char* texts[] = {"Update 42% Ёж", "Ошибка €5 ▶", "Done! «ok»"};
    // Text i is drawn in font i, so both arrays need an entry for each pass. The three lines take
    // 9 + 11 + 13 = 33 of the 40 rows before any spacing.
    for (int i = 0; i < 3; i++) {
        lv_obj_t* l = lv_label_create(col);
        lv_label_set_text(l, texts[i]);
        lv_obj_set_style_text_font(l, fonts[i].font, 0);
        lv_obj_set_style_text_color(l, lv_color_white(), 0);
    }
    d.render();
    EXPECT_EQ(compare_frame(d, "builtin_fonts", LVGL_FONTS_TEST_DATA_DIR), "");
}

}  // namespace

namespace {

// The system's configuration names the toolkit's default font: text without a font of its
// own is drawn in the smallest built-in font.
TEST(BuiltInFonts, TextWithoutAFontUsesTheConfiguredDefault) {
    EXPECT_EQ(LV_FONT_DEFAULT, &lv_font_zarn_regular_5);
    TestDisplay d(40, 12, LV_COLOR_FORMAT_L8);
    lv_obj_t* label = lv_label_create(d.screen());
    lv_label_set_text(label, "Hi");
    EXPECT_EQ(lv_obj_get_style_text_font(label, 0), &lv_font_zarn_regular_5);
    // The label's height is only valid once the layout has run.
    lv_obj_update_layout(label);
    EXPECT_EQ(lv_obj_get_height(label), lv_font_zarn_regular_5.line_height);
    lv_obj_delete(label);
}

}  // namespace
