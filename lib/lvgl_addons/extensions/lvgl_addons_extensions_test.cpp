/*
 * Runs the two label helpers on a scrolling toolkit label inside the simulation harness. A
 * style-change callback raises a shared counter, which the speed test zeroes before each call to
 * tell a real change of duration from a repeated one. Expected durations and heights are worked
 * out from the font's own metrics, so they follow the font if it is redrawn.
 */
#include "lvgl_addons_extensions.h"

#include <gtest/gtest.h>
#include <test_board.h>

#include <lvgl_addons_fonts.h>

namespace {

uint32_t style_changes = 0;

void count_style_changes(lv_event_t*) {
    style_changes++;
}

// A scrolling label on a small display, with the built-in 7 font.
lv_obj_t* scrolling_label(const char* text) {
    lv_init();
    lv_display_t* disp = lv_display_create(72, 16);
    lv_obj_t* label = lv_label_create(lv_display_get_screen_active(disp));
    lv_obj_set_style_text_font(label, &lv_font_zarn_regular_7, 0);
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_width(label, 30);
    lv_label_set_text(label, text);
    lv_obj_update_layout(label);
    // Attached last, so the style events of the setup above are not counted.
    lv_obj_add_event_cb(label, count_style_changes, LV_EVENT_STYLE_CHANGED, nullptr);
    return label;
}

TEST(LabelExtensions, AnimSpeedSetsDurationOnlyWhenItChanges) {
    vorn_sim_harness_run([] {
        lv_obj_t* label = scrolling_label("A text far too long for the panel");
        int32_t text_width = lv_obj_get_self_width(label);
        ASSERT_GT(text_width, 30);
        uint32_t space = lv_font_get_glyph_width(&lv_font_zarn_regular_7, ' ', 0);
        const uint32_t speeds[] = {1, 600, 1000, 7};
        for (uint32_t speed : speeds) {
            style_changes = 0;
            lv_label_ext_set_anim_speed(label, speed);
            // The gap is three spaces. With a 188 px text and a 4 px space, 200 px at 600 px a
            // minute gives 200 * 60000 / 600 = 20000 ms.
            uint64_t expected = (uint64_t(text_width) + 3 * space) * 60000 / speed;
            EXPECT_EQ(lv_obj_get_style_anim_duration(label, 0), uint32_t(expected)) << speed;
            // At least one rather than exactly one: the style setter may raise the event besides
            // the helper's own send.
            EXPECT_GE(style_changes, 1u) << speed;
            // The same speed again changes nothing and does not restart the scroll.
            style_changes = 0;
            lv_label_ext_set_anim_speed(label, speed);
            EXPECT_EQ(style_changes, 0u) << speed;
        }
    });
}

TEST(LabelExtensions, ZeroSpeedIsAFailedCheck) {
    // The failed check ends the process, so the call has to run in the separate process of the
    // exit test.
    EXPECT_EXIT(vorn_sim_harness_run([] { lv_label_ext_set_anim_speed(scrolling_label("x"), 0); }),
                testing::ExitedWithCode(4), "vorn_check failed");
}

TEST(LabelExtensions, MaxLinesLimitsTheHeight) {
    vorn_sim_harness_run([] {
        lv_obj_t* label = scrolling_label("one");
        const int32_t line = lv_font_get_line_height(&lv_font_zarn_regular_7);
        struct Case {
            int32_t line_space;
            uint32_t lines;
            int32_t expected;
        };
        // Spacing counts between lines only: with an 11 px line, two lines at -2 give 20 and four
        // at 1 give 47.
        const Case cases[] = {
            {0, 1, line}, {0, 3, 3 * line}, {-2, 2, 2 * line - 2}, {1, 4, 4 * line + 3}, {0, 0, 0},
        };
        for (const Case& c : cases) {
            lv_obj_set_style_text_line_space(label, c.line_space, 0);
            lv_label_ext_set_max_lines(label, c.lines);
            EXPECT_EQ(lv_obj_get_style_max_height(label, 0), c.expected) << c.lines;
        }
        lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);
        lv_obj_set_style_text_line_space(label, 0, 0);
        lv_label_set_text(label, "many words that wrap over several lines here");
        lv_label_ext_set_max_lines(label, 2);
        // The content height would grow with the wrapped lines, so only the maximum can hold it at
        // two.
        lv_obj_set_height(label, LV_SIZE_CONTENT);
        lv_obj_update_layout(label);
        EXPECT_EQ(lv_obj_get_height(label), 2 * line);
    });
}

}  // namespace
