#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "frame_compare.h"

using namespace lvgl_test;

namespace {

const std::string data_dir = LVGL_TEST_DATA_DIR;

class Fonts : public ::testing::Test {
protected:
    void SetUp() override {
        init_toolkit();
        if (!lv_fs_get_drv('F'))
            register_host_drive('F', data_dir + "/");
    }
};

TEST_F(Fonts, PeerFontsLoadWithTheirMetrics) {
    for (const char* name : {"dejavu_9_bpp1", "dejavu_12_bpp2", "dejavu_12_bpp4"}) {
        lv_font_t* f = lv_binfont_create((std::string("F:") + name + ".font").c_str());
        ASSERT_NE(f, nullptr) << name;
        EXPECT_GT(f->line_height, 8) << name;
        EXPECT_GT(f->base_line, 0) << name;
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(f, &g, 'A', 0)) << name;
        EXPECT_GT(g.box_w, 3);
        EXPECT_GT(g.adv_w, 3);
        EXPECT_FALSE(lv_font_get_glyph_dsc(f, &g, 0x263A, 0)) << name;
        lv_binfont_destroy(f);
    }
    EXPECT_EQ(lv_binfont_create("F:missing.font"), nullptr);
}

std::vector<uint8_t> glyph_pixels(const lv_font_t* f, uint32_t cp, lv_font_glyph_dsc_t* g) {
    if (!lv_font_get_glyph_dsc(f, g, cp, 0))
        return {};
    std::vector<uint8_t> px(size_t(g->box_w) * g->box_h + 1, 0x55);
    lv_draw_buf_t b{};
    lv_draw_buf_init(&b, g->box_w, g->box_h, LV_COLOR_FORMAT_A8, g->box_w, px.data(),
                     uint32_t(px.size()));
    if (g->box_w && !lv_font_get_glyph_bitmap(g, &b))
        return {};
    px.pop_back();
    return px;
}

// The compressed bitmaps decode to the same pixels as the uncompressed ones.
TEST_F(Fonts, CompressedBitmapsMatchPlainOnes) {
    for (const char* bpp : {"2", "4"}) {
        lv_font_t* packed =
            lv_binfont_create((std::string("F:dejavu_12_bpp") + bpp + ".font").c_str());
        lv_font_t* plain =
            lv_binfont_create((std::string("F:dejavu_12_bpp") + bpp + "_plain.font").c_str());
        ASSERT_TRUE(packed && plain);
        int inked = 0;
        for (uint32_t cp = 0x20; cp < 0x7F; cp++) {
            lv_font_glyph_dsc_t a, b;
            std::vector<uint8_t> pa = glyph_pixels(packed, cp, &a),
                                 pb = glyph_pixels(plain, cp, &b);
            ASSERT_EQ(a.box_w, b.box_w) << cp;
            ASSERT_EQ(a.box_h, b.box_h) << cp;
            ASSERT_EQ(pa, pb) << "bpp " << bpp << " U+" << std::hex << cp;
            for (uint8_t v : pa)
                inked += v == 255;
        }
        EXPECT_GT(inked, 200);
        lv_binfont_destroy(packed);
        lv_binfont_destroy(plain);
    }
}

// Every truncation and a sweep of damaged bytes is refused or loads safely.
TEST_F(Fonts, BrokenFilesAreRefusedWithoutOverreading) {
    std::vector<uint8_t> file = read_file(data_dir + "/dejavu_12_bpp2.font");
    ASSERT_GT(file.size(), 1000u);
    for (size_t n = 0; n < file.size(); n++) {
        std::vector<uint8_t> part(file.begin(), file.begin() + long(n));
        EXPECT_EQ(lv_binfont_create_from_buffer(part.data(), uint32_t(n)), nullptr) << n;
    }
    for (size_t pos = 0; pos < 400; pos++) {
        for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x7F)}) {
            std::vector<uint8_t> bad = file;
            bad[pos] = v;
            lv_font_t* f = lv_binfont_create_from_buffer(bad.data(), uint32_t(bad.size()));
            if (!f)
                continue;
            for (uint32_t cp = 0x20; cp < 0x450; cp++) {
                lv_font_glyph_dsc_t g;
                glyph_pixels(f, cp, &g);
            }
            lv_binfont_destroy(f);
        }
    }
}

TEST_F(Fonts, PeerFontRendersText) {
    lv_font_t* f = lv_binfont_create("F:dejavu_9_bpp1.font");
    lv_font_t* f4 = lv_binfont_create("F:dejavu_12_bpp4.font");
    ASSERT_TRUE(f && f4);
    TestDisplay d(72, 32, LV_COLOR_FORMAT_L8);
    lv_obj_set_style_bg_opa(d.screen(), LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(d.screen(), lv_color_black(), 0);
    lv_obj_t* l = lv_label_create(d.screen());
    lv_label_set_text(l, "Hello, 42%");
    lv_obj_set_style_text_font(l, f, 0);
    lv_obj_set_style_text_color(l, lv_color_white(), 0);
    lv_obj_t* l4 = lv_label_create(d.screen());
    lv_label_set_text(l4, "Grey AA");
    lv_obj_set_style_text_font(l4, f4, 0);
    lv_obj_set_style_text_color(l4, lv_color_hex(0xAAAAAA), 0);
    lv_obj_align(l4, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
    d.render();
    EXPECT_EQ(compare_frame(d, "font_peer_text"), "");
    lv_obj_delete(l);
    lv_obj_delete(l4);
    lv_binfont_destroy(f);
    lv_binfont_destroy(f4);
}

}  // namespace

namespace {

TEST_F(Fonts, TextWithoutAFontUsesTheBuiltInDefault) {
    TestDisplay d(40, 12, LV_COLOR_FORMAT_L8);
    lv_obj_t* label = lv_label_create(d.screen());
    lv_label_set_text(label, "Hi");
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    EXPECT_EQ(lv_obj_get_style_text_font(label, 0), &lv_font_builtin_small);
    lv_obj_update_layout(label);
    EXPECT_EQ(lv_obj_get_height(label), 9);
    EXPECT_EQ(lv_obj_get_width(label), lv_text_get_width("Hi", 2, &lv_font_builtin_small, 0));
    d.render();
    int lit = 0;
    for (uint8_t px : d.buf)
        lit += px != 0;
    EXPECT_GT(lit, 5);
}

}  // namespace

namespace {

// Fonts made by lv_font_conv (--format bin --bpp 1 --size 16 -r 0x20-0x7F) from DejaVu
// Serif: with its kerning as glyph pairs (the default), as classes
// (--force-fast-kern-format) and without (--no-kerning). The advances and kerning below are
// the converter's own (its --format dump), in pixels.
struct PeerGlyph {
    char c;
    double adv;
    double kern_to_next;
};
constexpr PeerGlyph serif_avto[] = {{'A', 11.5546875, -0.796875},
                                    {'V', 11.5546875, 0},
                                    {'T', 10.671875, -1.2421875},
                                    {'o', 9.6328125, 0}};

// The pen advance as the toolkit computes it: both values in 1/16 pixels, the kerning
// multiplied by the 12.4 fixed-point scale.
int32_t pen_advance(const PeerGlyph& g, bool kerning, int32_t scale16 = 16) {
    int32_t adv = kerning ? int32_t(std::lround(g.adv * 16)) : int32_t(std::lround(g.adv)) * 16;
    int32_t kern = kerning ? (int32_t(std::lround(g.kern_to_next * 16)) * scale16) >> 4 : 0;
    return (adv + kern + 8) >> 4;
}

// Renders the text as one label and again as one label per letter, each placed where the
// pen should be; the frames match only when every glyph sits at its expected position.
void expect_glyphs_at(const lv_font_t* f, const char* text, const std::vector<int32_t>& pen_x,
                      int32_t width) {
    TestDisplay whole(64, 24, LV_COLOR_FORMAT_L8), parts(64, 24, LV_COLOR_FORMAT_L8);
    lv_obj_t* l = lv_label_create(whole.screen());
    lv_obj_set_style_text_font(l, f, 0);
    lv_obj_set_style_text_color(l, lv_color_white(), 0);
    lv_label_set_text(l, text);
    lv_obj_set_pos(l, 2, 4);
    whole.render();
    lv_obj_update_layout(l);
    EXPECT_EQ(lv_obj_get_width(l), width) << text;
    for (size_t i = 0; i < pen_x.size(); i++) {
        lv_obj_t* one = lv_label_create(parts.screen());
        lv_obj_set_style_text_font(one, f, 0);
        lv_obj_set_style_text_color(one, lv_color_white(), 0);
        char s[2] = {text[i], 0};
        lv_label_set_text(one, s);
        lv_obj_set_pos(one, 2 + pen_x[i], 4);
    }
    parts.render();
    int lit = 0;
    for (uint8_t px : whole.buf)
        lit += px != 0;
    EXPECT_GT(lit, 40);
    EXPECT_EQ(whole.buf, parts.buf) << text;
}

std::vector<int32_t> pens(bool kerning, int32_t scale16, int32_t* width) {
    std::vector<int32_t> x;
    int32_t pen = 0;
    for (const PeerGlyph& g : serif_avto) {
        x.push_back(pen);
        pen += pen_advance(g, kerning, scale16);
    }
    *width = pen;
    return x;
}

TEST_F(Fonts, KerningMovesGlyphsAsThePeerComputesIt) {
    struct Case {
        const char* file;
        bool kerning;
    };
    for (const Case& c : {Case{"serif_16_kern", true}, Case{"serif_16_kern_classes", true},
                          Case{"serif_16_nokern", false}}) {
        SCOPED_TRACE(c.file);
        lv_font_t* f = lv_binfont_create((std::string("F:") + c.file + ".font").c_str());
        ASSERT_NE(f, nullptr);
        int32_t width;
        std::vector<int32_t> x = pens(c.kerning, 16, &width);
        expect_glyphs_at(f, "AVTo", x, width);
        lv_binfont_destroy(f);
    }
    // Kerned and plain positions really differ: A-V and T-o come closer by a pixel or two.
    int32_t wk, wp;
    EXPECT_NE(pens(true, 16, &wk), pens(false, 16, &wp));
    EXPECT_LT(wk, wp);
}

// The header's kerning scale multiplies every value; a font can also turn kerning off.
TEST_F(Fonts, KerningScaleAndKerningOff) {
    std::vector<uint8_t> file = read_file(data_dir + "/serif_16_kern.font");
    ASSERT_EQ(file[8 + 24], 16);
    file[8 + 24] = 32;  // kerning_scale 2.0
    for (bool classes : {false, true}) {
        std::vector<uint8_t> cls = read_file(data_dir + "/serif_16_kern_classes.font");
        cls[8 + 24] = 32;
        std::vector<uint8_t>& data = classes ? cls : file;
        lv_font_t* f = lv_binfont_create_from_buffer(data.data(), uint32_t(data.size()));
        ASSERT_NE(f, nullptr);
        for (size_t i = 0; i + 1 < std::size(serif_avto); i++) {
            const PeerGlyph& g = serif_avto[i];
            EXPECT_EQ(lv_font_get_glyph_width(f, uint8_t(g.c), uint8_t(serif_avto[i + 1].c)),
                      pen_advance(g, true, 32))
                << g.c << " classes " << classes;
        }
        int32_t width;
        std::vector<int32_t> x = pens(true, 32, &width);
        expect_glyphs_at(f, "AVTo", x, width);
        f->kerning = LV_FONT_KERNING_NONE;
        EXPECT_EQ(lv_font_get_glyph_width(f, 'A', 'V'), lv_font_get_glyph_width(f, 'A', 0));
        lv_binfont_destroy(f);
    }
}

// lv_font_conv writes a monospace font without advance bits: every glyph takes the
// header's default advance (7 pixels for DejaVu Sans Mono at 12 pixels).
TEST_F(Fonts, MonospaceFontUsesTheDefaultAdvance) {
    lv_font_t* f = lv_binfont_create("F:mono_12_bpp4.font");
    ASSERT_NE(f, nullptr);
    for (uint32_t cp = 0x21; cp < 0x7F; cp++)
        ASSERT_EQ(lv_font_get_glyph_width(f, cp, 0), 7) << char(cp);
    // Narrow letters: their anti-aliased boxes never overlap, so the frames compare exactly.
    expect_glyphs_at(f, "il.:!", {0, 7, 14, 21, 28}, 35);
    lv_binfont_destroy(f);
}

// Other pixel depths and layouts of the converter: 3 bits per pixel reaches full
// coverage; sub-pixel glyphs (--lcd, three samples per pixel) are drawn at the size and
// advance of the same font made without.
TEST_F(Fonts, ThreeBitAndSubpixelFonts) {
    lv_font_t* f3 = lv_binfont_create("F:dejavu_12_bpp3.font");
    ASSERT_NE(f3, nullptr);
    lv_font_glyph_dsc_t g;
    std::set<uint8_t> levels;
    for (uint32_t cp = 0x21; cp < 0x7F; cp++)
        for (uint8_t v : glyph_pixels(f3, cp, &g))
            levels.insert(v);
    EXPECT_EQ(levels, (std::set<uint8_t>{0, 36, 73, 109, 146, 182, 219, 255}));
    lv_binfont_destroy(f3);
    std::vector<uint8_t> px;

    lv_font_t* lcd = lv_binfont_create("F:dejavu_12_lcd.font");
    lv_font_t* plain = lv_binfont_create("F:dejavu_12_bpp4.font");
    ASSERT_TRUE(lcd && plain);
    EXPECT_EQ(lcd->subpx, LV_FONT_SUBPX_HOR);
    EXPECT_EQ(plain->subpx, LV_FONT_SUBPX_NONE);
    for (uint32_t cp = 0x21; cp < 0x7F; cp++) {
        lv_font_glyph_dsc_t a, b;
        ASSERT_TRUE(lv_font_get_glyph_dsc(lcd, &a, cp, 0) &&
                    lv_font_get_glyph_dsc(plain, &b, cp, 0));
        EXPECT_EQ(a.adv_w, b.adv_w) << char(cp);
        // The converter's sub-pixel filter widens a glyph by up to a pixel on each side.
        EXPECT_LE(std::abs(int(a.box_w) - int(b.box_w)), 2) << char(cp);
        EXPECT_EQ(a.box_h, b.box_h) << char(cp);
        std::vector<uint8_t> pa = glyph_pixels(lcd, cp, &a);
        ASSERT_EQ(pa.size(), size_t(a.box_w) * a.box_h) << char(cp);
    }
    // 'l' is a full-height stem: some pixel of it is nearly fully covered.
    px = glyph_pixels(lcd, 'l', &g);
    EXPECT_GT(*std::max_element(px.begin(), px.end()), 150);
    lv_binfont_destroy(lcd);
    lv_binfont_destroy(plain);
}

// A kerning table is read only as far as it is there: every truncation is refused.
TEST_F(Fonts, BrokenKerningTablesAreRefused) {
    for (const char* name : {"serif_16_kern", "serif_16_kern_classes"}) {
        std::vector<uint8_t> file = read_file(data_dir + "/" + name + ".font");
        for (size_t n = file.size() - 600; n < file.size(); n++) {
            std::vector<uint8_t> part(file.begin(), file.begin() + long(n));
            EXPECT_EQ(lv_binfont_create_from_buffer(part.data(), uint32_t(n)), nullptr) << n;
        }
        // A kerning table too short for its own header, at the very end of the file.
        size_t kern_at = file.size() - 1;
        while (kern_at > 4 && std::memcmp(&file[kern_at], "kern", 4) != 0)
            kern_at--;
        kern_at -= 4;
        for (uint32_t len = 8; len < 16; len++) {
            std::vector<uint8_t> shortened(file.begin(), file.begin() + long(kern_at + len));
            shortened[kern_at] = uint8_t(len);
            shortened[kern_at + 1] = shortened[kern_at + 2] = shortened[kern_at + 3] = 0;
            EXPECT_EQ(lv_binfont_create_from_buffer(shortened.data(), uint32_t(shortened.size())),
                      nullptr)
                << len;
        }
        // Damaged counts, class numbers and ids load safely or are refused.
        size_t kern = file.size() - 1;
        while (kern > 4 && std::memcmp(&file[kern - 4], "kern", 4) != 0)
            kern--;
        for (size_t pos = kern; pos < kern + 300 && pos < file.size(); pos++) {
            for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x7F)}) {
                std::vector<uint8_t> bad = file;
                bad[pos] = v;
                lv_font_t* f = lv_binfont_create_from_buffer(bad.data(), uint32_t(bad.size()));
                if (!f)
                    continue;
                for (uint32_t a = 0x20; a < 0x7F; a++)
                    for (uint32_t b : {uint32_t('A'), uint32_t('o'), uint32_t('.')})
                        lv_font_get_glyph_width(f, a, b);
                lv_binfont_destroy(f);
            }
        }
    }
}

}  // namespace
