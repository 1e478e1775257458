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
