/*
 * Renders widget scenes into an in-memory display and hands each finished buffer to compare_frame
 * under a frame name; some tests also check flush counts, dirty areas or single pixels. The
 * fixture prepares the toolkit, the host file drive and two fonts, while each test creates its own
 * display in the size and colour format it needs. That display is a local of the test body, so it
 * goes out of scope before TearDown destroys the fonts its labels use. Nothing is drawn until
 * d.render() is called, so all styling and positioning comes first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "frame_compare.h"
#include "image_writer.h"

using namespace lvgl_test;

namespace {

const std::string data_dir = LVGL_TEST_DATA_DIR;

class Render : public ::testing::Test {
protected:
    lv_font_t* font = nullptr;
    lv_font_t* font_aa = nullptr;
    void SetUp() override {
        // The toolkit has to be set up before the drive lookup and font loading. The drive
        // outlives a single test, so it is registered only if the letter F is still free; both
        // font paths below resolve through it.
        init_toolkit();
        if (!lv_fs_get_drv('F'))
            register_host_drive('F', data_dir + "/");
        font = lv_binfont_create("F:dejavu_9_bpp1.font");
        font_aa = lv_binfont_create("F:dejavu_12_bpp4.font");
        ASSERT_TRUE(font && font_aa);
    }
    void TearDown() override {
        lv_binfont_destroy(font);
        lv_binfont_destroy(font_aa);
    }
    static void black(lv_obj_t* scr) {
        lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    }
    // Uses the 1 bit per pixel font loaded in SetUp, so unlike the other helpers it cannot be
    // static. Colours are given as 0xRRGGBB.
    lv_obj_t* label(lv_obj_t* parent, const char* text, uint32_t color) {
        lv_obj_t* l = lv_label_create(parent);
        lv_label_set_text(l, text);
        lv_obj_set_style_text_font(l, font, 0);
        lv_obj_set_style_text_color(l, lv_color_hex(color), 0);
        return l;
    }
    static lv_obj_t* rect(lv_obj_t* parent, int32_t w, int32_t h, uint32_t color) {
        lv_obj_t* o = lv_obj_create(parent);
        lv_obj_set_size(o, w, h);
        // Objects have a transparent background by default; without full opacity the colour would
        // not show.
        lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(o, lv_color_hex(color), 0);
        return o;
    }
};

// The front panel's kind of scene: a percentage, a gradient bar with rounded ends.
TEST_F(Render, FrontRowWithGradientBar) {
    TestDisplay d(72, 16, LV_COLOR_FORMAT_RGB888);
    black(d.screen());
    lv_obj_t* row = lv_obj_create(d.screen());
    lv_obj_set_size(row, LV_PCT(100), LV_PCT(100));
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER,
                          LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_hor(row, 1, 0);
    label(row, "73%", 0xFFFFFF);
    lv_obj_t* track = rect(row, 40, 6, 0x333333);
    // A radius of 3 is half the height of 6, which makes the ends full half circles.
    lv_obj_set_style_radius(track, 3, 0);
    // The fill is a child of the track, so 73% is taken from its 40 pixels and gives 29.
    lv_obj_t* fill = rect(track, LV_PCT(73), LV_PCT(100), 0x104224);
    lv_obj_set_style_radius(fill, 3, 0);
    lv_obj_set_style_bg_grad_color(fill, lv_color_hex(0x16A34A), 0);
    lv_obj_set_style_bg_grad_dir(fill, LV_GRAD_DIR_HOR, 0);
    d.render();
    EXPECT_EQ(d.flushes, 1);
    EXPECT_EQ(compare_frame(d, "front_row_gradient"), "");
}

// The back panel's kind of scene: a column with an icon, text, a bar and a fading strip.
TEST_F(Render, BackColumnWithImageBarAndFader) {
    TestDisplay d(160, 80, LV_COLOR_FORMAT_L8);
    black(d.screen());
    lv_obj_t* col = lv_obj_create(d.screen());
    lv_obj_set_size(col, 148, 80);
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(col, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(col, 3, 0);
    // Two palette entries in blue, green, red, alpha order: index 0 is fully transparent, index 1
    // opaque white. The '#' pixels select index 1.
    std::vector<uint8_t> pal_px = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    // Twelve pixels need two bytes per row, hence the stride of 2. The first row has bits 2, 4, 6
    // and 8 set and becomes 0x2A 0x80.
    auto bits = bit_rows({"..#.#.#.#...", ".#########..", "##.......##.", ".#.#####.#..",
                          "##.#####.##.", ".#.#####.#..", "##.#####.##.", ".#.#####.#..",
                          "##.......##.", ".#########..", "..#.#.#.#...", "............"},
                         2);
    pal_px.insert(pal_px.end(), bits.begin(), bits.end());
    // The descriptor points into this vector and the image widget keeps a pointer to the
    // descriptor, so both are static to outlive the widget. The vector must be filled before
    // image_dsc takes its data pointer and not be resized afterwards.
    static std::vector<uint8_t> icon_file;
    icon_file = image_file(LV_COLOR_FORMAT_I1, 12, 12, pal_px, 2);
    static lv_image_dsc_t icon;
    icon = image_dsc(icon_file);
    lv_obj_t* img = lv_image_create(col);
    lv_image_set_src(img, &icon);
    lv_obj_t* text = lv_label_create(col);
    lv_label_set_text(text, "Installing");
    lv_obj_set_style_text_font(text, font_aa, 0);
    lv_obj_set_style_text_color(text, lv_color_hex(0xAAAAAA), 0);
    lv_obj_t* bar = lv_bar_create(col);
    lv_obj_set_size(bar, 100, 7);
    // 51 of 255 is 20% opacity for the unfilled part; the indicator part below is fully opaque.
    lv_obj_set_style_bg_opa(bar, 51, 0);
    lv_obj_set_style_radius(bar, 3, 0);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_white(), LV_PART_INDICATOR);
    lv_obj_set_style_radius(bar, 3, LV_PART_INDICATOR);
    // With the default range of 0 to 100, the indicator covers 40 of the 100 pixels.
    lv_bar_set_value(bar, 40, LV_ANIM_OFF);
    lv_obj_t* outline = lv_obj_create(d.screen());
    lv_obj_set_size(outline, 8, 8);
    lv_obj_align(outline, LV_ALIGN_TOP_RIGHT, -2, 2);
    // An outline is drawn outside the object: the box spans x 150 to 157, its outline 149 to 158.
    lv_obj_set_style_outline_width(outline, 1, 0);
    lv_obj_set_style_outline_color(outline, lv_color_hex(0x444444), 0);
    // A strip fading from transparent to black over the bar's right end.
    static lv_grad_dsc_t grad;
    // The style stores only a pointer to the gradient, so it is static too. Both stops are black;
    // only the opacity changes, from 0 at the left edge to 255 at the right.
    grad = {};
    grad.dir = LV_GRAD_DIR_HOR;
    grad.stops_count = 2;
    grad.stops[0] = {lv_color_black(), 0, 0};
    grad.stops[1] = {lv_color_black(), 255, 255};
    lv_obj_t* fader = lv_obj_create(d.screen());
    lv_obj_add_flag(fader, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_size(fader, 10, 7);
    lv_obj_set_style_bg_opa(fader, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_grad(fader, &grad, 0);
    // This works out a position once and does not follow the bar later, so it comes after
    // everything that can move the bar in its column. The fader is created after the column and is
    // therefore drawn over it.
    lv_obj_align_to(fader, bar, LV_ALIGN_RIGHT_MID, 0, 0);
    d.render();
    EXPECT_EQ(compare_frame(d, "back_column_image_bar"), "");
}

TEST_F(Render, WrappedDottedAlignedAndRecolouredText) {
    TestDisplay d(72, 56, LV_COLOR_FORMAT_RGB888);
    black(d.screen());
    lv_obj_t* wrap = label(d.screen(), "wraps at the width", 0xFFFFFF);
    // A fixed width is what makes the text wrap, as wrapping is the default long mode.
    lv_obj_set_width(wrap, 40);
    lv_obj_t* dots = label(d.screen(), "a long line cut", 0x66CCFF);
    // Dots appear only where text exceeds a fixed box, so the height is limited to one line as
    // well.
    lv_obj_set_size(dots, 45, 10);
    lv_label_set_long_mode(dots, LV_LABEL_LONG_DOT);
    lv_obj_set_pos(dots, 0, 34);
    lv_obj_t* right = label(d.screen(), "R", 0xFF0000);
    lv_obj_set_width(right, 20);
    lv_obj_set_style_text_align(right, LV_TEXT_ALIGN_RIGHT, 0);
    lv_obj_align(right, LV_ALIGN_TOP_RIGHT, 0, 0);
    // Recolouring reads "#00ff00 " as the start of a green run and the next '#' as its end; "a"
    // and "b" keep the label's white.
    lv_obj_t* rec = label(d.screen(), "a #00ff00 green# b", 0xFFFFFF);
    lv_label_set_recolor(rec, true);
    lv_obj_align(rec, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    d.render();
    EXPECT_EQ(compare_frame(d, "text_modes"), "");
}

TEST_F(Render, CircularScrollMovesWithTheAnimation) {
    TestDisplay d(40, 12, LV_COLOR_FORMAT_L8);
    black(d.screen());
    lv_obj_t* l = label(d.screen(), "scrolling text", 0xFFFFFF);
    lv_obj_set_width(l, 40);
    lv_label_set_long_mode(l, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_style_anim_duration(l, 2000, 0);
    // Sent once the long mode and duration are both set, before the first frame is drawn.
    lv_obj_send_event(l, LV_EVENT_STYLE_CHANGED, nullptr);
    d.render();
    EXPECT_EQ(compare_frame(d, "circular_scroll_0"), "");
    EXPECT_EQ(lv_anim_count_running(), 1);
    advance(1000);
    d.render();
    // Halfway through the duration of 2000 the text must have moved more than 20 pixels left,
    // which is a negative offset. Reading it needs the private label structure.
    EXPECT_LT(reinterpret_cast<lv_label_t*>(l)->offset.x, -20);
    EXPECT_EQ(compare_frame(d, "circular_scroll_1000"), "");
}

TEST_F(Render, ScrolledListClipsToItsArea) {
    TestDisplay d(40, 30, LV_COLOR_FORMAT_L8);
    black(d.screen());
    lv_obj_t* list = lv_obj_create(d.screen());
    lv_obj_set_size(list, 30, 20);
    lv_obj_set_pos(list, 5, 5);
    lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_scrollbar_mode(list, LV_SCROLLBAR_MODE_OFF);
    // The greys run 0x404040, 0x707070, 0xA0A0A0, 0xD0D0D0, so each row can be told apart in the
    // frame.
    for (int i = 0; i < 4; i++)
        rect(list, 30, 8, 0x404040 + 0x303030 * uint32_t(i));
    // The scroll limit depends on the content height, so the layout must be current first. Four
    // rows of 8 overflow the 20 pixel list by 12, the full distance scrolled: row 0 disappears and
    // row 1 keeps its lower 4 lines.
    lv_obj_update_layout(list);
    lv_obj_scroll_by_bounded(list, 0, -12, LV_ANIM_OFF);
    d.render();
    EXPECT_EQ(compare_frame(d, "scrolled_list"), "");
}

TEST_F(Render, OpacityAndAdditiveBlending) {
    TestDisplay d(30, 12, LV_COLOR_FORMAT_RGB888);
    black(d.screen());
    lv_obj_t* a = rect(d.screen(), 16, 10, 0x800000);
    lv_obj_t* b = rect(d.screen(), 16, 10, 0x008080);
    lv_obj_set_pos(b, 8, 2);
    // b overlaps a at x 8 to 15, y 2 to 9. There its green and blue are added to a's halved red;
    // the two share no colour channel, so nothing saturates.
    lv_obj_set_style_blend_mode(b, LV_BLEND_MODE_ADDITIVE, 0);
    // A child of a, so the 50% opacity set on a applies to it as well.
    lv_obj_t* half = rect(a, 6, 6, 0xFFFFFF);
    lv_obj_set_style_opa(a, LV_OPA_50, 0);
    LV_UNUSED(half);
    d.render();
    EXPECT_EQ(compare_frame(d, "opacity_additive"), "");
}

TEST_F(Render, QrCodeCanvasAndBar) {
    TestDisplay d(80, 48, LV_COLOR_FORMAT_L8);
    black(d.screen());
    lv_obj_t* qr = lv_qrcode_create(d.screen());
    // 42 pixels over 21 modules gives 2 pixels per module.
    lv_qrcode_set_size(qr, 42);
    ASSERT_EQ(lv_qrcode_update(qr, "vastrel", 7), LV_RESULT_OK);  // version 1: 21 modules
    lv_obj_set_pos(qr, 2, 2);
    // The canvas draws straight into this buffer and does not own it, so it must outlive the
    // widget. Each pixel takes 4 bytes.
    static uint8_t argb[10 * 10 * 4];
    lv_obj_t* canvas = lv_canvas_create(d.screen());
    lv_canvas_set_buffer(canvas, argb, 10, 10, LV_COLOR_FORMAT_ARGB8888);
    lv_canvas_fill_bg(canvas, lv_color_white(), LV_OPA_TRANSP);
    for (int i = 0; i < 10; i++)
        lv_canvas_set_px(canvas, i, i, lv_color_white(), LV_OPA_COVER);
    lv_obj_align(canvas, LV_ALIGN_TOP_RIGHT, -4, 4);
    lv_obj_t* bar = lv_bar_create(d.screen());
    lv_obj_set_size(bar, 30, 4);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_bar_set_value(bar, 50, LV_ANIM_OFF);
    lv_obj_align(bar, LV_ALIGN_BOTTOM_RIGHT, -2, -2);
    d.render();
    // L8 uses one byte per pixel, so the index is y * 80 + x. From the code's corner at (2, 2),
    // offsets 0, 3 and 6 fall in modules 0, 1 and 3 on the diagonal.
    auto px = [&](int x, int y) { return d.buf[size_t(y) * 80 + size_t(x)]; };
    // Finder pattern in the top left corner: dark ring, light ring, dark centre.
    EXPECT_EQ(px(2, 2), 0);
    EXPECT_EQ(px(2 + 3, 2 + 3), 255);
    EXPECT_EQ(px(2 + 6, 2 + 6), 0);
    EXPECT_EQ(compare_frame(d, "qrcode_canvas_bar"), "");
}

// Only what changed is redrawn, in one flush whose area covers it.
TEST_F(Render, OnlyDirtyAreasAreRedrawn) {
    TestDisplay d(72, 16, LV_COLOR_FORMAT_RGB888);
    black(d.screen());
    lv_obj_t* r = rect(d.screen(), 4, 4, 0xFFFFFF);
    d.render();
    EXPECT_EQ(d.flushes, 1);
    // Nothing has changed since the last frame, so the count must stay at 1.
    d.render();
    EXPECT_EQ(d.flushes, 1);
    lv_obj_set_pos(r, 10, 5);
    d.render();
    EXPECT_EQ(d.flushes, 2);
    // The area has to cover the old place, to erase it, and the new one. Area edges are inclusive:
    // 10 + 4 - 1 = 13 and 5 + 4 - 1 = 8.
    EXPECT_EQ(d.last_area.x1, 0);
    EXPECT_EQ(d.last_area.x2, 13);
    EXPECT_EQ(d.last_area.y2, 8);
}

// Areas apart are drawn and flushed one by one, and only the last flush says it is the last.
TEST_F(Render, EachDirtyAreaIsFlushedAndOnlyTheLastSaysSo) {
    TestDisplay d(72, 16, LV_COLOR_FORMAT_RGB888);
    black(d.screen());
    lv_obj_t* a = rect(d.screen(), 4, 4, 0xFFFFFF);
    lv_obj_t* b = rect(d.screen(), 4, 4, 0xFFFFFF);
    lv_obj_set_pos(b, 60, 10);
    d.render();
    // ASSERT stops the test here on a wrong size, which keeps the index on the next line in range.
    ASSERT_EQ(d.last_frame_areas.size(), 1u);
    EXPECT_TRUE(d.last_frame_last_flags[0]);
    lv_obj_set_style_bg_color(a, lv_color_hex(0xFF0000), 0);
    lv_obj_set_style_bg_color(b, lv_color_hex(0x00FF00), 0);
    d.render();
    // Two areas were recorded for this frame, yet the count rises by one: flushes counts frames
    // here, not areas.
    EXPECT_EQ(d.flushes, 2);
    ASSERT_EQ(d.last_frame_areas.size(), 2u);
    EXPECT_EQ(d.last_frame_last_flags, (std::vector<bool>{false, true}));
    std::vector<int32_t> x1;
    for (const lv_area_t& ar : d.last_frame_areas) {
        EXPECT_EQ(lv_area_get_width(&ar), 4);
        x1.push_back(ar.x1);
    }
    // The order in which areas are flushed is not part of the check, so the left edges are sorted
    // first.
    std::sort(x1.begin(), x1.end());
    EXPECT_EQ(x1, (std::vector<int32_t>{0, 60}));
    // Both areas are in the buffer when the last flush comes (blue, green, red order).
    EXPECT_EQ(d.buf[0 * 3 + 2], 0xFF);
    EXPECT_EQ(d.buf[(10 * 72 + 60) * 3 + 1], 0xFF);
    EXPECT_TRUE(lv_display_flush_is_last(d.disp));
}

TEST_F(Render, HostileTextRendersWithoutHarm) {
    TestDisplay d(72, 16, LV_COLOR_FORMAT_RGB888);
    // Malformed UTF-8: 0xff can never occur, and several sequences are cut short. The 0xe2 added
    // at the very end announces bytes that the string terminator replaces, so decoding must stop
    // there.
    std::string hostile = "\xff\xfe\xc3\x28\xe2\x82\xf0\x9f\x98 ok \xed\xa0\x80";
    hostile += std::string(5000, 'W') + "\xe2";
    lv_obj_t* l = label(d.screen(), hostile.c_str(), 0xFFFFFF);
    d.render();
    lv_label_set_long_mode(l, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_width(l, 72);
    d.render();
    lv_label_set_long_mode(l, LV_LABEL_LONG_DOT);
    lv_obj_set_height(l, 10);
    d.render();
    lv_label_set_recolor(l, true);
    // Broken recolour commands: five digits instead of six, six characters that are not hex, and a
    // '#' with nothing after it.
    lv_label_set_text(l, "#12345 #zzzzzz x# #");
    d.render();
    EXPECT_EQ(d.flushes, 4);
}

}  // namespace
