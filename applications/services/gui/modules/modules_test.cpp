/*
 * Exercises the GUI widgets against a simulated GUI. Each test hands a card directory and a body
 * to run_with_gui, builds widgets under a display's main or system layer inside locked, and checks
 * LVGL's styles, coordinates and states directly. Where time or a drawn frame matters, the body
 * leaves the lock, calls settle and then looks again. Load failures are checked through the
 * harness log, and broken preconditions through death tests that expect exit code 4 and the
 * vorn_check message.
 */
#include <gtest/gtest.h>

#include <lvgl_addons_fonts.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dialog.h"
#include "flex_box.h"
#include "flex_layout.h"
#include "gui_test_support.h"
#include "image.h"
#include "label_i.h"
#include "menu.h"
#include "menu_base_i.h"
#include "overlap_fader.h"
#include "progress_bar.h"
#include "qr_code.h"
#include "submenu.h"
#include "var_item_list.h"
#include "widget_i.h"

using gui_test::compare_frame;
using gui_test::locked;
using gui_test::root;
using gui_test::run_with_gui;
using storage_test::CardDir;

namespace {

constexpr Color kWhite{0xFF, 0xFF, 0xFF, 0xFF};
// The path as widgets see it; card_with_fonts puts the file there, so the two have to name the
// same place.
constexpr const char* kCardFont = "/ext/apps_assets/test/dejavu_9.font";

// Tests below count on a child stretched across this root being 148 pixels wide.
Widget* back_main(Gui* gui) {
    return root(gui, GuiLayerIdMain, GuiDisplayIdBack);
}
// Tests below count on this root being 72 pixels wide and 16 high, both in layout sums and when
// indexing the drawn frame.
Widget* front_main(Gui* gui) {
    return root(gui, GuiLayerIdMain, GuiDisplayIdFront);
}

int32_t width_of(Widget* w) {
    return widget_get_width(w);
}

// A card with one loadable font and one file that has a font's name but plain text inside, for the
// load and the fallback paths.
CardDir card_with_fonts() {
    CardDir card;
    card.put(card.ext("apps_assets/test/dejavu_9.font"), CardDir::read(GUI_TEST_FONT));
    card.put(card.ext("apps_assets/test/broken.font"), "not a font at all");
    return card;
}

// Spacing must land only on the gap along the flow: the column gap for a row, the row gap for a
// column. The other gap is checked to be 0, so setting both would fail.
TEST(FlexBox, SpacingFollowsTheFlow) {
    run_with_gui(CardDir(), [](Gui* gui) {
        locked(gui, [&] {
            for (FlexBoxFlow flow : {FlexBoxFlowRow, FlexBoxFlowColumn}) {
                FlexBox* box = flex_box_alloc(back_main(gui));
                flex_box_set_flow(box, flow);
                flex_box_set_align(box, FlexBoxAlignCenter, FlexBoxAlignEnd);
                flex_box_set_spacing(box, 4);
                lv_obj_t* obj = &flex_box_get_base(box)->obj;
                EXPECT_EQ(lv_obj_get_style_pad_column(obj, 0), flow == FlexBoxFlowRow ? 4 : 0);
                EXPECT_EQ(lv_obj_get_style_pad_row(obj, 0), flow == FlexBoxFlowRow ? 0 : 4);
                EXPECT_EQ(lv_obj_get_style_flex_main_place(obj, 0), LV_FLEX_ALIGN_CENTER);
                EXPECT_EQ(lv_obj_get_style_flex_cross_place(obj, 0), LV_FLEX_ALIGN_END);
                // Content-sized: two 10 x 6 children and the gap.
                for (int i = 0; i < 2; i++)
                    widget_set_size(widget_alloc(flex_box_get_base(box)), 10, 6);
                // A row is 10 + 4 + 10 = 24 wide. A column stacks the children, so its width is
                // that of the widest one, 10, and the gap doesn't count.
                EXPECT_EQ(width_of(flex_box_get_base(box)), flow == FlexBoxFlowRow ? 24 : 10);
                flex_box_free(box);
            }
        });
    });
}

// Neither call is preceded by flex_box_set_flow, which both depend on: the flow decides which gap
// the spacing means.
TEST(FlexBoxDeathTest, AlignAndSpacingNeedTheFlow) {
    EXPECT_EXIT(run_with_gui(CardDir(),
                             [](Gui* gui) {
                                 // EXPECT_EXIT runs this in a child process, which the failed
                                 // check is expected to end before the body returns; that is why
                                 // the lock has no matching unlock.
                                 gui_lock(gui);
                                 flex_box_set_align(flex_box_alloc(back_main(gui)),
                                                    FlexBoxAlignStart, FlexBoxAlignStart);
                             }),
                testing::ExitedWithCode(4), "vorn_check failed");
    EXPECT_EXIT(run_with_gui(CardDir(),
                             [](Gui* gui) {
                                 gui_lock(gui);
                                 flex_box_set_spacing(flex_box_alloc(back_main(gui)), 2);
                             }),
                testing::ExitedWithCode(4), "vorn_check failed");
}

TEST(FlexLayout, StretchesChildrenAcrossAndGrowsOnlyItsOwn) {
    run_with_gui(CardDir(), [](Gui* gui) {
        locked(gui, [&] {
            FlexLayout* column = flex_layout_alloc(back_main(gui), FlexLayoutTypeColumn);
            Widget* a = widget_alloc(flex_layout_get_base(column));
            widget_set_height(a, 10);
            Widget* grandchild = widget_alloc(a);
            widget_set_size(grandchild, 5, 5);
            // No width was set on `a`, so the 148 comes from the column stretching it. The
            // grandchild keeps its 5 because stretching reaches direct children only.
            EXPECT_EQ(width_of(a), 148);
            EXPECT_EQ(width_of(grandchild), 5);

            FlexLayout* row = flex_layout_alloc(front_main(gui), FlexLayoutTypeRow);
            flex_layout_set_spacing(row, 2);
            Widget* b = widget_alloc(flex_layout_get_base(row));
            widget_set_width(b, 10);
            Widget* c = widget_alloc(flex_layout_get_base(row));
            widget_set_width(c, 10);
            EXPECT_EQ(widget_get_height(b), 16);
            // The grandchild sits under the other layout, not in this row, so the call must leave
            // its grow factor at 0 instead of changing a foreign widget.
            flex_layout_set_child_widget_grow(row, grandchild, 1);
            EXPECT_EQ(lv_obj_get_style_flex_grow(&grandchild->obj, 0), 0);
            flex_layout_set_child_widget_grow(row, c, 1);
            // What is left of the 72 pixels after the 10 of `b` and the gap of 2, so 60. The width
            // of 10 set on `c` gives way to the grow factor.
            EXPECT_EQ(width_of(c), 72 - 10 - 2);
            // The three alignments are main, cross and track in that order; the different values
            // for main and track show up a mix-up between them.
            flex_layout_set_align(row, FlexLayoutAlignSpaceBetween, FlexLayoutAlignCenter,
                                  FlexLayoutAlignEnd);
            lv_obj_t* obj = &flex_layout_get_base(row)->obj;
            EXPECT_EQ(lv_obj_get_style_flex_main_place(obj, 0), LV_FLEX_ALIGN_SPACE_BETWEEN);
            EXPECT_EQ(lv_obj_get_style_flex_track_place(obj, 0), LV_FLEX_ALIGN_END);
        });
    });
}

TEST(FlexLayoutDeathTest, CrossPlacementBeyondCentre) {
    EXPECT_EXIT(run_with_gui(CardDir(),
                             [](Gui* gui) {
                                 gui_lock(gui);
                                 // Space-evenly is accepted along the main axis or for tracks at
                                 // most; as the second argument, the cross placement, it has to
                                 // fail the check.
                                 flex_layout_set_align(
                                     flex_layout_alloc(back_main(gui), FlexLayoutTypeRow),
                                     FlexLayoutAlignStart, FlexLayoutAlignSpaceEvenly,
                                     FlexLayoutAlignStart);
                             }),
                testing::ExitedWithCode(4), "vorn_check failed");
}

// The bar is 100 pixels wide, so a value and its fill width are the same number. Values outside
// the range are held at its ends: -5 gives an empty fill and 250 a full one.
TEST(ProgressBar, FillIsTheValuesShareOfTheTrack) {
    run_with_gui(CardDir(), [](Gui* gui) {
        locked(gui, [&] {
            ProgressBar* bar = progress_bar_alloc(back_main(gui));
            widget_set_size(progress_bar_get_base(bar), 100, 6);
            lv_obj_t* fill = lv_obj_get_child(&progress_bar_get_base(bar)->obj, 0);
            const struct {
                int32_t value;
                int32_t width;
            } cases[] = {{0, 0}, {50, 50}, {100, 100}, {37, 37}, {-5, 0}, {250, 100}};
            for (const auto& c : cases) {
                progress_bar_set_value(bar, c.value);
                // LVGL computes sizes lazily, so without this the width read next could still be
                // the one for the previous value.
                lv_obj_update_layout(fill);
                EXPECT_EQ(lv_obj_get_width(fill), c.width) << c.value;
                EXPECT_EQ(lv_obj_get_height(fill), 6);
            }
        });
    });
}

TEST(Image, SourcesAndTheLoadErrorIcon) {
    CardDir card;
    // Starts with the same byte as the headers built below, so that byte alone must not be enough
    // for a file to pass as an image.
    card.put(card.ext("apps_assets/test/garbage.image"), std::string(40, '\x19'));
    // Headers that promise more pixels than the file holds, or than any panel shows.
    const auto header = [](uint8_t cf, uint16_t w, uint16_t h) {
        const uint8_t b[12] = {
            0x19, cf, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 0, 0, 0};
        return std::string(reinterpret_cast<const char*>(b), sizeof b);
    };
    // A 16 x 16 image needs 256 pixels, but only 10 bytes follow the header.
    card.put(card.ext("apps_assets/test/short.image"), header(0x06, 16, 16) + std::string(10, 'x'));
    card.put(card.ext("apps_assets/test/huge.image"),
             header(0x10, 2048, 1024) + std::string(64, 'x'));
    // The one good file: 4 x 3 pixels with exactly 12 bytes, one for each.
    card.put(card.ext("apps_assets/test/ok.image"), header(0x06, 4, 3) + std::string(12, '\x80'));
    run_with_gui(card, [](Gui* gui) {
        locked(gui, [&] {
            Image* image = image_alloc(back_main(gui));
            lv_obj_t* inner = lv_obj_get_child(&image_get_base(image)->obj, 0);
            for (const char* bad :
                 {"/ext/apps_assets/test/missing.image", "/ext/apps_assets/test/garbage.image",
                  "/ext/no_ext", "/ext/apps_assets/test/short.image",
                  "/ext/apps_assets/test/huge.image"}) {
                // Every kind of failure has to end the same way: false is returned, the inner
                // image shows the error icon and the widget takes the icon's 9 x 9 size.
                EXPECT_FALSE(image_set_source(image, bad)) << bad;
                EXPECT_EQ(lv_image_get_src(inner), &I_load_error_9x9);
                EXPECT_EQ(width_of(image_get_base(image)), 9);
                EXPECT_EQ(widget_get_height(image_get_base(image)), 9);
            }
            // The parameter is typed as a path, but the address of a built-in image descriptor is
            // accepted through the same cast.
            EXPECT_TRUE(image_set_source(image, reinterpret_cast<const char*>(&I_load_error_9x9)));
            EXPECT_TRUE(image_set_source(image, "/ext/apps_assets/test/ok.image"));
            EXPECT_EQ(width_of(image_get_base(image)), 4);

            const uint8_t pixels[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
            // Six bytes are exactly 3 x 2 pixels at one byte each.
            image_set_source_raw(image, ImageColorFormatL8, 3, 2, pixels, sizeof pixels);
            EXPECT_EQ(width_of(image_get_base(image)), 3);
            // A file source after a raw one frees the raw copy (the sanitizer build sees it).
            EXPECT_FALSE(image_set_source(image, "/ext/missing.image"));
            image_free(image);
        });
        const std::string log = vorn_sim_harness_log();
        EXPECT_NE(log.find("Image \"/ext/apps_assets/test/missing.image\" failed to load"),
                  std::string::npos);
        // The size in the message comes from the header bytes, so this also shows that width and
        // height were read in the right order.
        EXPECT_NE(log.find("huge.image\" is too large: 2048x1024"), std::string::npos);
    });
}

TEST(Label, KeepsItsOwnCopyOfTheText) {
    run_with_gui(CardDir(), [](Gui* gui) {
        locked(gui, [&] {
            Label* label = label_alloc(back_main(gui));
            char* text = strdup("Installing");
            label_set_text(label, text);
            // Overwriting before freeing makes a label that kept the pointer fail reliably; freed
            // memory alone might still hold the old text.
            memset(text, 'x', strlen(text));
            free(text);
            EXPECT_STREQ(lv_label_get_text(label->label), "Installing");
            label_set_text_fmt(label, "%d%%", 42);
            EXPECT_STREQ(lv_label_get_text(label->label), "42%");
        });
    });
}

TEST(Label, FontsFromTheRegistry) {
    CardDir card = card_with_fonts();
    run_with_gui(card, [](Gui* gui) {
        locked(gui, [&] {
            Label* label = label_alloc(back_main(gui));
            label_set_text(label, "Hg");
            label_set_font(label, kCardFont);
            const lv_font_t* loaded = lv_obj_get_style_text_font(label->label, 0);
            // The font is set as a style on the inner LVGL label and remembered in loaded_font;
            // the two have to agree.
            EXPECT_EQ(loaded, label->loaded_font);
            EXPECT_NE(loaded, &lv_font_zarn_regular_5);
            EXPECT_EQ(widget_get_height(label_get_base(label)), lv_font_get_line_height(loaded));
            // A file that is no font: the default stands in, the card font is given back.
            label_set_font(label, "/ext/apps_assets/test/broken.font");
            EXPECT_EQ(lv_obj_get_style_text_font(label->label, 0), &lv_font_zarn_regular_5);
            // card_with_fonts puts no file at this path, yet the label ends up with the built-in
            // font of that name.
            label_set_font(label, "/ext/apps_assets/shared/fonts/zarn_regular_9.font");
            EXPECT_EQ(lv_obj_get_style_text_font(label->label, 0), &lv_font_zarn_regular_9);
            label_free(label);
        });
        const std::string log = vorn_sim_harness_log();
        EXPECT_NE(log.find("broken.font\" failed to load, using default"), std::string::npos);
    });
}

// Fonts made by the converter the font files come from, plain and compressed, load in a label.
TEST(Label, FontsFromTheConverterLoad) {
    // The converter and the outline font are tools of the build machine, so their absence skips
    // the test instead of failing it.
    if (access(GUI_TEST_FONT_CONV, X_OK) != 0 || access(GUI_TEST_TTF, R_OK) != 0)
        GTEST_SKIP() << "no font converter or outline font on this machine";
    CardDir card;
    for (int bpp : {1, 4}) {
        const std::string out = card.ext("conv_" + std::to_string(bpp) + ".font").string();
        // Writes straight into the card directory, before the GUI starts. The range 0x20-0x7F
        // covers the \"Hg\" shown later, and the converter's output is dropped to keep the test
        // log readable.
        const std::string cmd = std::string(GUI_TEST_FONT_CONV) + " --font " + GUI_TEST_TTF +
                                " --format bin --bpp " + std::to_string(bpp) +
                                " --size 12 -r 0x20-0x7F -o " + out + " > /dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    run_with_gui(card, [](Gui* gui) {
        locked(gui, [&] {
            for (const char* path : {"/ext/conv_1.font", "/ext/conv_4.font"}) {
                Label* label = label_alloc(back_main(gui));
                label_set_text(label, "Hg");
                label_set_font(label, path);
                const lv_font_t* font = label->loaded_font;
                EXPECT_NE(font, &lv_font_zarn_regular_5) << path;
                // Converted at size 12, so a line can't be lower than that; the fallback font
                // would be caught by the check above.
                EXPECT_GE(lv_font_get_line_height(font), 12) << path;
                EXPECT_EQ(widget_get_height(label_get_base(label)), lv_font_get_line_height(font));
                EXPECT_EQ(width_of(label_get_base(label)), lv_text_get_width("Hg", 2, font, 0));
                label_free(label);
            }
        });
        // A font that fails to load is logged with its path, as the broken.font test shows, so no
        // mention of conv_ means both files loaded without complaint.
        EXPECT_EQ(vorn_sim_harness_log().find("conv_"), std::string::npos);
    });
}

TEST(Label, LongContentScrollsAfterItsStartDelay) {
    run_with_gui(CardDir(), [](Gui* gui) {
        Label* label = nullptr;
        // Takes the lock for each reading, so it is called between the settle calls, outside the
        // locked blocks.
        auto offset = [&] {
            int32_t x = 0;
            locked(gui, [&] { x = reinterpret_cast<lv_label_t*>(label->label)->offset.x; });
            return x;
        };
        locked(gui, [&] {
            label = label_alloc(back_main(gui));
            widget_set_width(label_get_base(label), 40);
            label_set_text(label, "A text much wider than its label");
            label_set_long_content_mode(label, LabelLongContentModeScrollCircular);
            label_set_long_content_anim_start_delay(label, 1000);
            // 6000 here works out as 100 pixels a second, or 10 ms for each pixel, which is the
            // factor 10 in the expected duration below.
            label_set_long_content_anim_speed(label, 60 * 100);
            const lv_font_t* font = lv_obj_get_style_text_font(label->label, 0);
            // The self width is that of the whole text, not the 40 pixels the widget shows of it.
            const int32_t text_w = lv_obj_get_self_width(label->label);
            const int32_t space = lv_font_get_glyph_width(font, ' ', 0);
            // 100 pixels a second over the text and the three-space gap.
            EXPECT_EQ(int32_t(lv_obj_get_style_anim_duration(label->label, 0)),
                      (text_w + 3 * space) * 10);
        });
        // Half of the 1000 ms start delay, so the text must not have moved yet.
        gui_test::settle(500);
        EXPECT_EQ(offset(), 0);
        gui_test::settle(1000);
        // 1500 ms have passed, about 500 of them after the delay. At 100 pixels a second that is
        // roughly 50 pixels to the left, and -20 leaves room for timing differences.
        EXPECT_LT(offset(), -20);
    });
}

TEST(Label, WithoutAnyFontStyleTheSmallestBuiltInSizesIt) {
    run_with_gui(CardDir(), [](Gui* gui) {
        locked(gui, [&] {
            // The system layer's root is a screen-level object: no style gives text a font.
            Label* label = label_alloc(root(gui, GuiLayerIdSystem, GuiDisplayIdFront));
            label_set_text(label, "Hi");
            EXPECT_EQ(lv_obj_get_style_text_font(label->label, 0), &lv_font_zarn_regular_5);
            // Written as a number instead of being asked of the font, so a different fallback font
            // or a changed line height shows up here.
            EXPECT_EQ(widget_get_height(label_get_base(label)), 9);
            EXPECT_EQ(width_of(label_get_base(label)),
                      lv_text_get_width("Hi", 2, &lv_font_zarn_regular_5, 0));
        });
    });
}

TEST(Label, ContentSizedHugsTheTextStretchedFillsTheWidget) {
    run_with_gui(CardDir(), [](Gui* gui) {
        locked(gui, [&] {
            Label* hug = label_alloc(back_main(gui));
            label_set_text(hug, "Hello");
            // lv_obj_get_width returns the last computed size, so the layout has to be brought up
            // to date before the raw label is measured.
            lv_obj_update_layout(&label_get_base(hug)->obj);
            EXPECT_EQ(lv_obj_get_style_width(hug->label, 0), LV_SIZE_CONTENT);
            EXPECT_EQ(width_of(label_get_base(hug)), lv_obj_get_width(hug->label));
            // Without this the comparison above would also hold if both widths were 0.
            EXPECT_GT(width_of(label_get_base(hug)), 10);

            FlexLayout* column = flex_layout_alloc(back_main(gui), FlexLayoutTypeColumn);
            Label* wide = label_alloc(flex_layout_get_base(column));
            label_set_text(wide, "Hello");
            lv_obj_update_layout(&label_get_base(wide)->obj);
            // The same text as above, but the column stretches the widget, and the inner label has
            // to follow to the full 148 instead of staying at the text's width.
            EXPECT_EQ(width_of(label_get_base(wide)), 148);
            EXPECT_EQ(lv_obj_get_width(wide->label), 148);
        });
    });
}

TEST(OverlapFader, OneLayoutHookAndRealignedAfterLayout) {
    run_with_gui(CardDir(), [](Gui* gui) {
        locked(gui, [&] {
            FlexLayout* row = flex_layout_alloc(back_main(gui), FlexLayoutTypeRow);
            // With centred children, adding a second one later shifts the target, which is what
            // makes the fader's position stale.
            flex_layout_set_align(row, FlexLayoutAlignCenter, FlexLayoutAlignCenter,
                                  FlexLayoutAlignCenter);
            Widget* target = widget_alloc(flex_layout_get_base(row));
            widget_set_size(target, 40, 20);
            OverlapFader* fader = overlap_fader_alloc(back_main(gui));
            widget_set_size(overlap_fader_get_base(fader), 10, 20);
            lv_obj_t* row_obj = &flex_layout_get_base(row)->obj;
            const uint32_t before = lv_obj_get_event_count(row_obj);
            overlap_fader_align_to(fader, target, OverlapFaderSideRight);
            overlap_fader_align_to(fader, target, OverlapFaderSideLeft);
            // Two alignments add a single event handler to the row; a second one would realign the
            // fader twice.
            EXPECT_EQ(lv_obj_get_event_count(row_obj), before + 1);
            // Another child moves the target: the hook puts the fader beside it again, once.
            widget_set_size(widget_alloc(flex_layout_get_base(row)), 30, 20);
            lv_obj_update_layout(row_obj);
            // The count is back to where it started: the hook removes itself once the layout it
            // waited for has run.
            EXPECT_EQ(lv_obj_get_event_count(row_obj), before);
            lv_area_t t, f;
            lv_obj_get_coords(&target->obj, &t);
            lv_obj_get_coords(&overlap_fader_get_base(fader)->obj, &f);
            // The second call chose the left side, so the fader ends right before the target. LVGL
            // areas include their last pixel, hence the + 1.
            EXPECT_EQ(f.x2 + 1, t.x1);
            EXPECT_EQ(f.y1, t.y1);
            const lv_grad_dsc_t* grad =
                lv_obj_get_style_bg_grad(&overlap_fader_get_base(fader)->obj, 0);
            ASSERT_NE(grad, nullptr);
            EXPECT_EQ(grad->dir, LV_GRAD_DIR_HOR);
            // Transparent at the outer edge and opaque next to the target, so content seems to
            // fade out as it nears it.
            EXPECT_EQ(grad->stops[0].opa, 0);
            EXPECT_EQ(grad->stops[1].opa, 255);
            // What it watched may go first.
            flex_layout_free(row);
            overlap_fader_free(fader);
        });
    });
}

TEST(Widget, ScrollsAnEighthOfTheDisplayOnShortUpAndDown) {
    run_with_gui(CardDir(), [](Gui* gui) {
        Widget* list = nullptr;
        locked(gui, [&] {
            list = widget_alloc(back_main(gui));
            widget_set_size(list, 100, 40);
            widget_set_scrollbar_enabled(list, true);
            Widget* content = widget_alloc(list);
            // 200 rows of content in a 40-row list leave 160 rows to scroll, far more than the
            // steps below use, so only the top end is reached.
            widget_set_size(content, 80, 200);
        });
        // Only short presses of Up and Down scroll, 10 rows a step; a Press event and the Ok key
        // are left for others. At the top, Up is still consumed although nothing moves.
        const struct {
            InputKey key;
            InputType type;
            bool consumed;
            int32_t scroll_y;
        } cases[] = {
            {InputKeyDown, InputTypePress, false, 0}, {InputKeyDown, InputTypeShort, true, 10},
            {InputKeyDown, InputTypeShort, true, 20}, {InputKeyUp, InputTypeShort, true, 10},
            {InputKeyOk, InputTypeShort, false, 10},  {InputKeyUp, InputTypeShort, true, 0},
            {InputKeyUp, InputTypeShort, true, 0},
        };
        for (const auto& c : cases) {
            InputEvent event{c.key, c.type, 0, 0};
            bool consumed = false;
            locked(gui, [&] { consumed = widget_input(list, &event); });
            // The position is read only after settling, outside the lock, so a scroll that takes
            // time has come to rest.
            gui_test::settle(500);
            EXPECT_EQ(consumed, c.consumed);
            locked(gui, [&] { EXPECT_EQ(lv_obj_get_scroll_y(&list->obj), c.scroll_y); });
        }
    });
}

TEST(Widget, StyleSettersAndTheAlignMask) {
    run_with_gui(CardDir(), [](Gui* gui) {
        locked(gui, [&] {
            Widget* w = widget_alloc(back_main(gui));
            // Four different values, in the order left, right, top, bottom, so swapped sides can't
            // go unnoticed.
            widget_set_padding(w, 1, 2, 3, 4);
            widget_set_margin(w, 5, 6, 7, 8);
            lv_obj_t* o = &w->obj;
            EXPECT_EQ(lv_obj_get_style_pad_left(o, 0), 1);
            EXPECT_EQ(lv_obj_get_style_pad_right(o, 0), 2);
            EXPECT_EQ(lv_obj_get_style_pad_top(o, 0), 3);
            EXPECT_EQ(lv_obj_get_style_pad_bottom(o, 0), 4);
            EXPECT_EQ(lv_obj_get_style_margin_left(o, 0), 5);
            EXPECT_EQ(lv_obj_get_style_margin_bottom(o, 0), 8);
            widget_set_align(w, AlignBottomRight);
            EXPECT_EQ(lv_obj_get_style_align(o, 0), LV_ALIGN_BOTTOM_RIGHT);
            widget_set_ignore_layout(w, true);
            EXPECT_TRUE(widget_does_ignore_layout(w));
            // LVGL's own scrollbar is off; the widget's scrollbar is a separate flag, which starts
            // out false.
            EXPECT_EQ(lv_obj_get_scrollbar_mode(o), LV_SCROLLBAR_MODE_OFF);
            EXPECT_FALSE(w->is_scrollbar_enabled);
        });
        // Centre is not a bit of its own but both middle bits together. The conversion needs no
        // widget, so it runs outside the lock.
        EXPECT_EQ(widget_align_to_bitmask(AlignCenter),
                  AlignBitmaskHorCenter | AlignBitmaskVerCenter);
        EXPECT_EQ(widget_align_to_bitmask(AlignBottomLeft), AlignBitmaskLeft | AlignBitmaskBottom);
    });
}

TEST(WidgetDeathTest, AlignBeyondCentre) {
    EXPECT_EXIT(run_with_gui(CardDir(),
                             [](Gui* gui) {
                                 gui_lock(gui);
                                 // AlignMax is rejected by the check itself, not passed on to LVGL
                                 // as an alignment.
                                 widget_set_align(widget_alloc(back_main(gui)), AlignMax);
                             }),
                testing::ExitedWithCode(4), "vorn_check failed");
}

// Collects the picked indices in order through the callback's context pointer. The signature suits
// menus, submenus and dialogs alike.
struct Picked {
    std::vector<uint32_t> indices;
    static void record(void* context, uint32_t index) {
        static_cast<Picked*>(context)->indices.push_back(index);
    }
};

// Hands one event straight to the widget and returns whether it was consumed, bypassing whatever
// routes real key events.
bool press(Widget* w, InputKey key, InputType type = InputTypeShort) {
    InputEvent event{key, type, 0, 0};
    return widget_input(w, &event);
}

TEST(Menus, KeysMoveTheFocusWithoutWrappingAndOkPicks) {
    run_with_gui(CardDir(), [](Gui* gui) {
        locked(gui, [&] {
            Picked picked;
            Menu* menu = menu_alloc(back_main(gui));
            Submenu* submenu = submenu_alloc(front_main(gui));
            // Both kinds of menu get the same three items and the same recorder, so one set of
            // steps can check them; the record is cleared before each.
            for (const char* name : {"One", "Two", "Three"}) {
                menu_add_item(menu, nullptr, name, nullptr, Picked::record, &picked);
                submenu_add_item(submenu, name, "aux", Picked::record, &picked);
            }
            struct Target {
                Widget* widget;
                MenuBase* base;
            };
            for (const Target& t :
                 {Target{menu_get_base(menu), menu_get_menu_base(menu)},
                  Target{submenu_get_base(submenu), submenu_get_menu_base(submenu)}}) {
                picked.indices.clear();
                EXPECT_EQ(menu_base_get_focused_index(t.base), 0u);
                EXPECT_FALSE(press(t.widget, InputKeyUp, InputTypePress));
                EXPECT_EQ(menu_base_get_focused_index(t.base), 0u);
                // Down at the first item stays there; Up moves towards the end.
                EXPECT_TRUE(press(t.widget, InputKeyDown));
                EXPECT_EQ(menu_base_get_focused_index(t.base), 0u);
                // Two steps reach index 2, the last item. The other two are consumed but leave the
                // focus there, where a wrapping group would have moved on to 0 and 1.
                for (int i = 0; i < 4; i++)
                    EXPECT_TRUE(press(t.widget, InputKeyUp));
                EXPECT_EQ(menu_base_get_focused_index(t.base), 2u);
                EXPECT_TRUE(press(t.widget, InputKeyDown));
                EXPECT_TRUE(press(t.widget, InputKeyOk));
                EXPECT_TRUE(press(t.widget, InputKeyStart));
                EXPECT_FALSE(press(t.widget, InputKeyOk, InputTypeLong));
                // Down moved the focus from 2 to 1, then Ok and Start each picked that item. The
                // long press was not consumed and adds nothing.
                EXPECT_EQ(picked.indices, (std::vector<uint32_t>{1, 1}));
                // The focused item's parts show their focused look, the others not.
                lv_obj_t* focused = menu_base_get_focused_item(t.base);
                lv_obj_t* other = lv_obj_get_child(&t.widget->obj, 0);
                // Looks at a part inside the item, not the item itself: LVGL's group focuses only
                // the item, and menu_base_set_tree_state carries the state down to its children.
                EXPECT_TRUE(lv_obj_has_state(lv_obj_get_child(focused, 0), LV_STATE_FOCUSED));
                EXPECT_FALSE(lv_obj_has_state(lv_obj_get_child(other, 0), LV_STATE_FOCUSED));
            }
        });
    });
}

TEST(Menus, SnappingMenuDrawsItsOwnThumb) {
    run_with_gui(CardDir(), [](Gui* gui) {
        Menu* menu = nullptr;
        locked(gui, [&] {
            menu = menu_alloc(front_main(gui));
            for (const char* name : {"A", "B", "C", "D"})
                menu_add_item(menu, nullptr, name, nullptr, nullptr, nullptr);
        });
        // Four items on a 16-row track: 4-row thumb at ((4 - 1) / 2 + i * 12) / 3.
        for (uint32_t index : {0u, 1u, 2u, 3u}) {
            locked(gui, [&] { menu_base_set_focused_index(menu_get_menu_base(menu), index); });
            // Done outside the lock so that the GUI can draw a new frame with the thumb in its new
            // place.
            gui_test::settle();
            const uint8_t* frame = gui_test::front_sink().frame;
            // Gives rows 0, 4, 8 and 12 for the four items, so the thumb touches both ends of the
            // track.
            const uint32_t top = (1 + index * 12) / 3;
            for (uint32_t y = 0; y < 16; y++) {
                // The last of the 72 columns, three bytes to a pixel; the first byte is enough to
                // tell the bright thumb from the darker track.
                const uint8_t px = frame[(y * 72 + 71) * 3];
                if (y >= top && y < top + 4) {
                    EXPECT_EQ(px, 0xFF) << index << " " << y;
                } else {
                    EXPECT_LT(px, 0x80) << index << " " << y;
                }
            }
        }
    });
}

TEST(Dialog, OptionsAndCallback) {
    run_with_gui(CardDir(), [](Gui* gui) {
        locked(gui, [&] {
            Picked picked;
            // The same steps run on both displays, as the dialog must behave alike whichever one
            // its parent is on.
            for (Widget* parent : {back_main(gui), front_main(gui)}) {
                picked.indices.clear();
                Dialog* dialog = dialog_alloc(parent);
                dialog_set_text(dialog, "Install?");
                dialog_set_options(dialog, "Yes", "No");
                dialog_set_callback(dialog, Picked::record, &picked);
                EXPECT_EQ(dialog_get_focused_option(dialog), 0u);
                EXPECT_TRUE(press(dialog_get_base(dialog), InputKeyUp));
                // The first Up went from \"Yes\" to \"No\"; this one is consumed but stays on 1
                // instead of wrapping to 0.
                EXPECT_TRUE(press(dialog_get_base(dialog), InputKeyUp));
                EXPECT_EQ(dialog_get_focused_option(dialog), 1u);
                EXPECT_TRUE(press(dialog_get_base(dialog), InputKeyOk));
                EXPECT_TRUE(press(dialog_get_base(dialog), InputKeyDown));
                EXPECT_TRUE(press(dialog_get_base(dialog), InputKeyStart));
                EXPECT_FALSE(press(dialog_get_base(dialog), InputKeyOk, InputTypeRepeat));
                // \"No\" was picked with Ok, then \"Yes\" with Start after moving down. The dialog
                // keeps taking keys after a pick, and the repeated Ok is neither consumed nor
                // recorded.
                EXPECT_EQ(picked.indices, (std::vector<uint32_t>{1, 0}));
                dialog_free(dialog);
            }
        });
    });
}

TEST(VarItemList, EditsInPlace) {
    run_with_gui(CardDir(), [](Gui* gui) {
        locked(gui, [&] {
            static const char* const kModes[] = {"Auto", "Manual", "Off"};
            std::vector<int32_t> changes;
            auto record = [](void* context, VarItem*, int32_t value) {
                static_cast<std::vector<int32_t>*>(context)->push_back(value);
            };
            VarItemList* list = var_item_list_alloc(back_main(gui));
            Widget* w = var_item_list_get_base(list);
            VarItem* sw = var_item_list_add_switch(list, "Wi-Fi", false, record, &changes);
            // Three options with the last one, index 2, selected.
            VarItem* mode =
                var_item_list_add_selector(list, "Mode", kModes, 3, 2, record, &changes);
            // From -5 to 5 in steps of 4, starting at 0, so a step can overshoot the end.
            VarItem* level =
                var_item_list_add_spin_box(list, "Level", -5, 5, 4, 0, record, &changes);
            // Times are minutes of the day: 1439 is 23 * 60 + 59, the last one.
            VarItem* alarm = var_item_list_add_time_box(list, "Alarm", 1439, record, &changes);

            EXPECT_TRUE(press(w, InputKeyOk));  // a switch toggles at once
            EXPECT_FALSE(var_item_list_is_editing(list));
            EXPECT_EQ(var_item_get_value(sw), 1);

            EXPECT_TRUE(press(w, InputKeyUp));
            EXPECT_TRUE(press(w, InputKeyOk));
            EXPECT_TRUE(var_item_list_is_editing(list));
            EXPECT_TRUE(press(w, InputKeyRight));  // already the last option
            EXPECT_TRUE(press(w, InputKeyLeft));
            EXPECT_TRUE(press(w, InputKeyUp));  // keys stay with the editor
            EXPECT_EQ(var_item_get_value(mode), 1);
            EXPECT_TRUE(press(w, InputKeyBack));
            // Back ends the editing; Ok does the same for the spin box below, and only then does
            // Up move to the next item again.
            EXPECT_FALSE(var_item_list_is_editing(list));

            EXPECT_TRUE(press(w, InputKeyUp));
            EXPECT_TRUE(press(w, InputKeyOk));
            for (int i = 0; i < 3; i++)
                EXPECT_TRUE(press(w, InputKeyRight, InputTypeRepeat));
            EXPECT_EQ(var_item_get_value(level), 5);  // 0, 4, then held at 5
            EXPECT_TRUE(press(w, InputKeyOk));

            EXPECT_TRUE(press(w, InputKeyUp));
            EXPECT_TRUE(press(w, InputKeyOk));
            EXPECT_TRUE(press(w, InputKeyRight));
            EXPECT_EQ(var_item_get_value(alarm), 1439);
            EXPECT_TRUE(press(w, InputKeyLeft));
            // One entry for each real change: the switch to 1, the selector to 1, the spin box to
            // 4 and 5, the time to 1438. Steps against an end, such as the third repeat on the
            // spin box, report nothing.
            EXPECT_EQ(changes, (std::vector<int32_t>{1, 1, 4, 5, 1438}));

            // The editor shows the value with its arrows; an arrow at its end is disabled.
            lv_obj_t* item = &reinterpret_cast<Widget*>(alarm)->obj;
            // The editor is the item's last child; within it, child 1 is the value's label and
            // child 2 the arrow towards higher values.
            lv_obj_t* editor = lv_obj_get_child(item, int32_t(lv_obj_get_child_count(item)) - 1);
            EXPECT_TRUE(lv_obj_has_state(editor, LV_STATE_EDITED));
            EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(editor, 1)), "23:58");
            EXPECT_FALSE(lv_obj_has_state(lv_obj_get_child(editor, 2), LV_STATE_DISABLED));
            EXPECT_TRUE(press(w, InputKeyRight));
            // Back at 1439 there is nothing higher, so the arrow that was enabled at 23:58 is
            // disabled again.
            EXPECT_TRUE(lv_obj_has_state(lv_obj_get_child(editor, 2), LV_STATE_DISABLED));
        });
    });
}

TEST(QRCode, DataThatDoesNotFitShowsNothing) {
    run_with_gui(CardDir(), [](Gui* gui) {
        locked(gui, [&] {
            QRCode* qr = qr_code_alloc(back_main(gui));
            qr_code_set_size(qr, 60);
            EXPECT_TRUE(qr_code_set_data(qr, "VASTREL"));
            // Even the largest QR code holds fewer than 3000 bytes, so 4000 can't fit at any size;
            // the call reports it by returning false and logging the length.
            EXPECT_FALSE(qr_code_set_data(qr, std::string(4000, 'x').c_str()));
        });
        EXPECT_NE(vorn_sim_harness_log().find("Data of 4000 bytes does not fit"),
                  std::string::npos);
    });
}

}  // namespace
