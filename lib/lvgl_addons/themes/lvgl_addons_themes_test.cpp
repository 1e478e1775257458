/*
 * Checks the front and back themes in three ways: the fonts each theme holds, the styles LVGL
 * resolves for objects of each class, and whole rendered frames compared by name. Every test
 * builds a card directory and runs its body through with_toolkit, so storage, toolkit, drive and
 * font registry are up before a theme is allocated. The displays live inside that body and are
 * gone before the storage run ends. Objects are created only after the theme is set on their
 * display, because LVGL applies the theme while it initialises an object.
 */
#include "lvgl_addons_themes.h"

#include <gtest/gtest.h>
#include <storage/storage_test_fixture.h>

#include <font_registry/font_registry.h>
#include <lvgl_addons_fonts.h>
#include <lvgl_addons_fs.h>
#include <memory>

#include "lvgl_addons_themes_test_screen.h"

using namespace themes_test;
using storage_test::CardDir;
using storage_test::run_with_storage;

namespace {

// Where the first test puts a real font file on its card; the back theme's large font is expected
// to be loaded from it.
const char* kBold10 = "apps_assets/shared/fonts/zarn_bold_10.font";

// The toolkit, its drive and the font registry on a running storage service.
void with_toolkit(const CardDir& card, const std::function<void()>& body) {
    // The order matters: the drive is registered with an initialised toolkit, and the registry is
    // started before the body, whose themes wait for it.
    run_with_storage(card.root(), [&](Storage*) {
        lvgl_test::init_toolkit();
        lv_storage_driver_init();
        font_registry_startup();
        body();
    });
}

// Reads the colour after LVGL has resolved classes, states and inheritance. The mask drops the
// alpha byte that lv_color_to_u32 sets, so white compares as 0xFFFFFF and not 0xFFFFFFFF.
uint32_t text_color(lv_obj_t* obj, lv_part_t part = LV_PART_MAIN) {
    return lv_color_to_u32(lv_obj_get_style_text_color(obj, part)) & 0xFFFFFF;
}

// Gives the background colour even where the background is transparent, so the tests check the
// opacity separately when it matters.
uint32_t bg_color(lv_obj_t* obj, lv_part_t part = LV_PART_MAIN) {
    return lv_color_to_u32(lv_obj_get_style_bg_color(obj, part)) & 0xFFFFFF;
}

TEST(Themes, FontsComeFromTheRegistry) {
    CardDir card;
    card.put(card.ext(kBold10), CardDir::read(THEMES_TEST_FONT));
    with_toolkit(card, [] {
        TestDisplay front(72, 16, LV_COLOR_FORMAT_RGB888);
        TestDisplay back(160, 80, LV_COLOR_FORMAT_L8);
        lv_theme_t* f = lv_theme_front_alloc(front.disp);
        lv_theme_t* b = lv_theme_back_alloc(back.disp);
        // Built-in fonts are compared by address: the theme has to hold the linked font object
        // itself, not a copy with the same glyphs.
        EXPECT_EQ(f->font_small, &lv_font_zarn_regular_5);
        EXPECT_EQ(f->font_normal, &lv_font_zarn_regular_5);
        EXPECT_EQ(f->font_large, &lv_font_zarn_regular_7);
        EXPECT_EQ(b->font_small, &lv_font_zarn_regular_5);
        EXPECT_EQ(b->font_normal, &lv_font_zarn_regular_9);
        // The bold font is read from the card.
        EXPECT_NE(b->font_large, &lv_font_zarn_regular_5);
        // A null pointer would also pass the inequality above, so it is ruled out on its own.
        EXPECT_NE(b->font_large, nullptr);
        EXPECT_EQ(f->disp, front.disp);
        EXPECT_EQ(b->disp, back.disp);
        // The title font is not on this card: the default stands in.
        EXPECT_NE(
            vorn_sim_harness_log().find("zarn_regular_14.font\" failed to load, using default"),
            std::string::npos);
    });
}

TEST(Themes, ClassTableOnBothDisplays) {
    CardDir card;
    with_toolkit(card, [] {
        TestDisplay front(72, 16, LV_COLOR_FORMAT_RGB888);
        TestDisplay back(160, 80, LV_COLOR_FORMAT_L8);
        // Both themes are set before the loop creates its first object; objects made earlier would
        // not have been styled by them.
        lv_display_set_theme(front.disp, lv_theme_front_alloc(front.disp));
        lv_display_set_theme(back.disp, lv_theme_back_alloc(back.disp));
        struct Expect {
            TestDisplay* d;
            uint32_t normal_text;
            const lv_font_t* normal_font;
        };
        // One pass per display with the same objects. The rows hold what differs for ordinary
        // text: darker grey and the size 5 font on the front, lighter grey and the size 9 font on
        // the back.
        for (const Expect& e : {Expect{&front, 0x666666, &lv_font_zarn_regular_5},
                                Expect{&back, 0xAAAAAA, &lv_font_zarn_regular_9}}) {
            lv_obj_t* scr = e.d->screen();
            EXPECT_EQ(lv_obj_get_style_bg_opa(scr, 0), LV_OPA_COVER);
            EXPECT_EQ(bg_color(scr), 0x000000u);

            lv_obj_t* plain = lv_obj_create(scr);
            EXPECT_EQ(text_color(plain), e.normal_text);
            EXPECT_EQ(lv_obj_get_style_text_font(plain, 0), e.normal_font);
            // A bare LVGL object gets a scrollbar of width 0, while the widget class and the
            // classes derived from it get a visible one of width 1.
            EXPECT_EQ(lv_obj_get_style_width(plain, LV_PART_SCROLLBAR), 0);

            lv_obj_t* bar = lv_bar_create(scr);
            EXPECT_EQ(text_color(bar), e.normal_text);
            // The theme colours two parts of the same bar: the main part takes the normal text
            // colour and the indicator is white.
            EXPECT_EQ(text_color(bar, LV_PART_INDICATOR), 0xFFFFFFu);

            lv_obj_t* widget = create(&widget_class, scr);
            EXPECT_EQ(text_color(widget), e.normal_text);
            EXPECT_EQ(lv_obj_get_style_width(widget, LV_PART_SCROLLBAR), 1);
            EXPECT_EQ(lv_obj_get_style_bg_opa(widget, LV_PART_SCROLLBAR), LV_OPA_COVER);

            // Not in the table: the scrollbar only, text inherited from the parent.
            lv_obj_t* box = create(&flex_box_class, widget);
            EXPECT_EQ(lv_obj_get_style_width(box, LV_PART_SCROLLBAR), 1);
            EXPECT_EQ(text_color(box), e.normal_text);
            EXPECT_EQ(lv_obj_get_style_text_opa(box, 0), LV_OPA_COVER);

            // The label inherits the widget's styles, then adds its own.
            lv_obj_t* label = create(&label_class, widget);
            EXPECT_EQ(text_color(label), 0xFFFFFFu);
            EXPECT_EQ(lv_obj_get_style_text_font(label, 0), e.normal_font);

            lv_obj_t* item = create(&menu_item_class, scr);
            EXPECT_EQ(text_color(item), e.normal_text);
            // The same item is read again after the state changes, which shows that the focused
            // look is a style bound to the state. The back panel inverts the item to black on
            // white with rounded corners; the front only turns the text white and moves the item
            // up by one pixel.
            lv_obj_add_state(item, LV_STATE_FOCUSED);
            EXPECT_EQ(text_color(item), e.d == &back ? 0x000000u : 0xFFFFFFu);
            if (e.d == &back) {
                EXPECT_EQ(bg_color(item), 0xFFFFFFu);
                EXPECT_EQ(lv_obj_get_style_radius(item, 0), 4);
            } else {
                EXPECT_EQ(lv_obj_get_style_margin_top(item, 0), -1);
            }

            // Track and fill are separate objects with separate classes, the fill being a child of
            // the track. The back tells them apart by opacity, a 20% track under an opaque white
            // fill; the front does it by colour, with a horizontal gradient from dark to lighter
            // green on grey.
            lv_obj_t* track = create(&progress_bar_class, scr);
            lv_obj_t* fill = create(&progress_fill_class, track);
            EXPECT_EQ(lv_obj_get_style_bg_opa(fill, 0), LV_OPA_COVER);
            if (e.d == &back) {
                EXPECT_EQ(lv_obj_get_style_bg_opa(track, 0), LV_OPA_20);
                EXPECT_EQ(lv_obj_get_style_radius(track, 0), 3);
                EXPECT_EQ(bg_color(fill), 0xFFFFFFu);
            } else {
                EXPECT_EQ(bg_color(track), 0x333333u);
                EXPECT_EQ(bg_color(fill), 0x104224u);
                EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_bg_grad_color(fill, 0)) & 0xFFFFFF,
                          0x16A34Au);
                EXPECT_EQ(lv_obj_get_style_bg_grad_dir(fill, 0), LV_GRAD_DIR_HOR);
            }

            // A row of the back table only; on the front it stays unstyled (the screen's
            // text colour, LVGL's black).
            lv_obj_t* title = create(&title_label_class, scr);
            EXPECT_EQ(text_color(title), e.d == &back ? 0xFFFFFFu : 0x000000u);
        }
    });
}

// Compares whole frames, which also covers layout and drawing that the style checks above cannot
// see. The test itself puts no font on the card, so the bold font file of the first test plays no
// part in these pictures. The front is drawn in colour as a row and the back in grey as a column,
// hence one named frame for each.
TEST(Themes, RenderedFrames) {
    CardDir card;
    with_toolkit(card, [] {
        TestDisplay front(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_display_set_theme(front.disp, lv_theme_front_alloc(front.disp));
        themed_screen(front, LV_FLEX_FLOW_ROW, "Upd", 40);
        front.render();
        EXPECT_EQ(lvgl_test::compare_frame(front, "front_themed"), "");

        TestDisplay back(160, 80, LV_COLOR_FORMAT_L8);
        lv_display_set_theme(back.disp, lv_theme_back_alloc(back.disp));
        themed_screen(back, LV_FLEX_FLOW_COLUMN, "Installing", 65);
        back.render();
        EXPECT_EQ(lvgl_test::compare_frame(back, "back_themed"), "");
    });
}

}  // namespace
