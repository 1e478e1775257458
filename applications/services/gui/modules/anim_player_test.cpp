/*
 * Plays animation files from a prepared card through the animation player and through the menu and
 * title card that use it, checking frame timing, looping, sizes and failures. A test gives
 * run_with_gui a card and a body; the body builds widgets under the GUI lock, lets time pass with
 * settle outside the lock, then compares what the widgets and the frame callbacks report. The
 * expected numbers come from the spinner animation: 8x8 pixels, ten frames, one every 100 ms.
 */
#include "anim_player.h"

#include <gtest/gtest.h>

#include <vorn/core/kernel.h>

#include <vector>

#include "anim_title_card.h"
#include "gui_test_support.h"
#include "image.h"
#include "menu.h"
#include "menu_base_i.h"

using gui_test::locked;
using gui_test::root;
using gui_test::run_with_gui;
using storage_test::CardDir;

namespace {

constexpr const char* kSpinner = "/ext/apps_assets/shared/animations/spinner_front_8x8.anim";
// Never put on a card by these tests, so opening it has to fail.
constexpr const char* kMissing = "/ext/apps_assets/shared/animations/missing.anim";
constexpr const char* kWave = "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim";

// Reads an animation from the shared directory under CARD_ASSETS_DIR, not from the card a test
// plays from. The first test asserts that the spinner's content is not empty before it relies on
// it.
std::string asset(const char* name) {
    return CardDir::read(std::string(CARD_ASSETS_DIR) + "/apps_assets/shared/animations/" + name);
}

// Holds the file behind kSpinner and nothing else. Tests of a missing icon or a missing background
// depend on kMissing and kWave being absent here.
CardDir card_with_spinner() {
    CardDir card;
    card.put(card.ext("apps_assets/shared/animations/spinner_front_8x8.anim"),
             asset("spinner_front_8x8.anim"));
    return card;
}

// Entry i of both vectors belongs to callback call i, so the two must grow together, as they do in
// record_frame.
struct Frames {
    std::vector<uint32_t> ticks;
    std::vector<AnimFileFrameInfo> info;
};

void record_frame(AnimPlayer*, AnimFileFrameInfo frame, void* context) {
    auto* frames = static_cast<Frames*>(context);
    frames->ticks.push_back(vorn_get_tick());
    frames->info.push_back(frame);
}

// Relies on the canvas being the player's first child. The result is also read with
// lv_image_get_src, which works because an LVGL canvas is a kind of image.
lv_obj_t* canvas_of(AnimPlayer* player) {
    return lv_obj_get_child(&anim_player_get_base(player)->obj, 0);
}

Widget* front_main(Gui* gui) {
    return root(gui, GuiLayerIdMain, GuiDisplayIdFront);
}

TEST(AnimPlayer, PlaysOneFrameEveryHundredMillisecondsAtTenFps) {
    ASSERT_FALSE(asset("spinner_front_8x8.anim").empty());
    run_with_gui(card_with_spinner(), [](Gui* gui) {
        Frames frames;
        AnimPlayer* player = nullptr;
        locked(gui, [&] {
            player = anim_player_alloc(front_main(gui));
            // Registered before the source is set, so that the first frame cannot be played
            // unrecorded.
            anim_player_set_frame_callback(player, record_frame, &frames);
            EXPECT_TRUE(anim_player_set_source(player, kSpinner));
        });
        // Frames are due at 0, 100 and so on up to 1000 ms, so this wait spans ten whole periods
        // and leaves 50 ms for the last one to arrive.
        gui_test::settle(1050);
        locked(gui, [&] {
            EXPECT_EQ(lv_obj_get_width(canvas_of(player)), 8);
            EXPECT_EQ(lv_obj_get_height(canvas_of(player)), 8);
            EXPECT_EQ(widget_get_width(anim_player_get_base(player)), 8);
        });
        // Frame n is due 100 n ms after the first and drawn on the first toolkit run from
        // then on (every 8 ms): the rate does not drift.
        ASSERT_GE(frames.ticks.size(), 10u);
        for (size_t i = 1; i < frames.ticks.size(); i++) {
            // Unsigned arithmetic also catches a frame that comes too early: frame 3 at 299 ms
            // gives 299 - 300, which wraps to 4294967295 and fails the bound below.
            const uint32_t late = frames.ticks[i] - frames.ticks[0] - 100 * uint32_t(i);
            EXPECT_LT(late, uint32_t(GUI_TICK_MS)) << "frame " << i;
        }
        // Ten frames, then the default section starts over.
        for (size_t i = 0; i < frames.info.size(); i++) {
            EXPECT_EQ(frames.info[i].index, i % 10);
            EXPECT_EQ((frames.info[i].flags & AnimFileFrameFlagError), 0u);
        }
        EXPECT_TRUE(frames.info[10].flags & AnimFileFrameFlagLooping);
        // Something was drawn on the panel.
        const auto& sink = gui_test::front_sink();
        // One non-zero byte among the first 72 * 16 * 3 = 3456 is enough; the picture itself is
        // not compared.
        bool lit = false;
        for (size_t i = 0; i < 72 * 16 * 3; i++)
            lit = lit || sink.frame[i] != 0;
        EXPECT_TRUE(lit);
    });
}

// Sets the same path again 350 ms into playback, after calls 0 to 3. A restart at that point would
// make call 4 report index 0 instead of 4, which the loop at the end would show.
TEST(AnimPlayer, SamePathAgainNeitherReopensNorRestarts) {
    run_with_gui(card_with_spinner(), [](Gui* gui) {
        Frames frames;
        AnimPlayer* player = nullptr;
        AnimFile* file = nullptr;
        locked(gui, [&] {
            player = anim_player_alloc(front_main(gui));
            anim_player_set_frame_callback(player, record_frame, &frames);
            EXPECT_TRUE(anim_player_set_source(player, kSpinner));
            file = anim_player_get_file(player);
        });
        gui_test::settle(350);
        locked(gui, [&] {
            EXPECT_TRUE(anim_player_set_source(player, kSpinner));
            EXPECT_EQ(anim_player_get_file(player), file);
        });
        gui_test::settle(300);
        // The two waits add up to 650 ms, which covers frames due at 0 to 600 ms. That is seven
        // calls, and asking for six tolerates one that is late.
        ASSERT_GE(frames.info.size(), 6u);
        for (size_t i = 0; i < frames.info.size(); i++)
            EXPECT_EQ(frames.info[i].index, i % 10) << "restarted at call " << i;
    });
}

TEST(AnimPlayer, MissingFileShowsTheLoadErrorIconAndEmptyPlayerRefuses) {
    run_with_gui(card_with_spinner(), [](Gui* gui) {
        locked(gui, [&] {
            AnimPlayer* player = anim_player_alloc(front_main(gui));
            // With no file open yet, each of the three playback calls must report false rather
            // than fail a check.
            EXPECT_FALSE(anim_player_set_section(player, AnimFilePlayFlagLoop, "default"));
            EXPECT_FALSE(anim_player_start(player));
            EXPECT_FALSE(anim_player_pause(player));

            // A failed open leaves no file, so the section call below is refused as it was on the
            // empty player. The canvas shows the 9x9 icon instead and the player's width follows
            // it.
            EXPECT_FALSE(anim_player_set_source(player, kMissing));
            EXPECT_EQ(anim_player_get_file(player), nullptr);
            EXPECT_EQ(lv_image_get_src(canvas_of(player)), &I_load_error_9x9);
            EXPECT_EQ(widget_get_width(anim_player_get_base(player)), 9);
            EXPECT_FALSE(anim_player_set_section(player, AnimFilePlayFlagLoop, "default"));

            // A good file after a bad one plays; its sections are there.
            EXPECT_TRUE(anim_player_set_source(player, kSpinner));
            EXPECT_NE(lv_image_get_src(canvas_of(player)), &I_load_error_9x9);
            EXPECT_TRUE(anim_player_set_section(player, AnimFilePlayFlagNone, "default"));
            // An unknown section name is refused without closing the file: the pause that follows
            // still returns true.
            EXPECT_FALSE(anim_player_set_section(player, AnimFilePlayFlagNone, "no such"));
            EXPECT_TRUE(anim_player_pause(player));

            // Null empties it: nothing shown, nothing to play.
            EXPECT_FALSE(anim_player_set_source(player, nullptr));
            // The false just above means that no file is open, not that emptying the player went
            // wrong.
            EXPECT_EQ(anim_player_get_file(player), nullptr);
            EXPECT_FALSE(anim_player_start(player));
            anim_player_free(player);
        });
    });
}

// Asks for a 5x6 widget around an 8x8 frame. Without the option the canvas keeps the frame's 8x8;
// with it the canvas takes the widget's 5x6.
TEST(AnimPlayer, CanvasSmallerThanTheFrameOnlyThroughTheIntermediatePicture) {
    run_with_gui(card_with_spinner(), [](Gui* gui) {
        locked(gui, [&] {
            for (AnimPlayerOption option :
                 {AnimPlayerOptionNone, AnimPlayerOptionIntermediateInternalBuffer}) {
                AnimPlayer* player = anim_player_alloc(front_main(gui));
                EXPECT_TRUE(anim_player_set_source_ex(player, kSpinner, option));
                widget_set_size(anim_player_get_base(player), 5, 6);
                // LVGL applies size changes at the next layout pass, so the widths and heights
                // read below would be stale without this call.
                lv_obj_update_layout(&anim_player_get_base(player)->obj);
                const bool cut = option == AnimPlayerOptionIntermediateInternalBuffer;
                EXPECT_EQ(lv_obj_get_width(canvas_of(player)), cut ? 5 : 8);
                EXPECT_EQ(lv_obj_get_height(canvas_of(player)), cut ? 6 : 8);
                // Accepted under both options, since the result tells only whether a file is open
                // and not whether the offset has a visible effect.
                EXPECT_TRUE(anim_player_set_offset(player, 1.5f, 0.5f));
                anim_player_free(player);
            }
        });
        // Both players are already freed. This covers more than two frame periods, so a timer that
        // outlived its player would get to run here.
        gui_test::settle(250);
    });
}

TEST(AnimPlayer, WithoutLoopingStopsAfterTheLastFrame) {
    run_with_gui(card_with_spinner(), [](Gui* gui) {
        Frames frames;
        locked(gui, [&] {
            AnimPlayer* player = anim_player_alloc(front_main(gui));
            anim_player_set_frame_callback(player, record_frame, &frames);
            EXPECT_TRUE(anim_player_set_source(player, kSpinner));
            // Setting the source selects the default section with looping. Choosing the same
            // section again with no flags is what turns looping off.
            EXPECT_TRUE(anim_player_set_section(player, AnimFilePlayFlagNone, "default"));
        });
        // The end is reported about 1000 ms in, so the remaining second would reveal extra calls
        // from a timer that kept running.
        gui_test::settle(2000);
        // Frames 0 to 9 and the call that reports the end; then the timer stays paused.
        ASSERT_EQ(frames.info.size(), 11u);
        EXPECT_TRUE(frames.info[9].flags & AnimFileFrameFlagLast);
        EXPECT_TRUE(frames.info[10].flags & AnimFileFrameFlagFinished);
    });
}

// GoogleTest runs suites whose names end in DeathTest before the others. The card stays empty
// because the check fails before any file is needed, and the lock is taken directly because the
// process exits before it could be released.
TEST(AnimPlayerDeathTest, ContextWithoutCallback) {
    EXPECT_EXIT(run_with_gui(CardDir(),
                             [](Gui* gui) {
                                 gui_lock(gui);
                                 int context = 0;
                                 anim_player_set_frame_callback(anim_player_alloc(front_main(gui)),
                                                                nullptr, &context);
                             }),
                testing::ExitedWithCode(4), "");
}

void count_frame(AnimPlayer*, AnimFileFrameInfo, void* context) {
    ++*static_cast<int*>(context);
}

// Adds two items with the same icon and counts frames for each. The first item has the focus to
// begin with, so only its counter may move until the focus steps to the second.
TEST(Menus, AnimatedIconPlaysOnlyWhileItsItemHasTheFocus) {
    run_with_gui(card_with_spinner(), [](Gui* gui) {
        Menu* menu = nullptr;
        int frames[2] = {0, 0};
        locked(gui, [&] {
            menu = menu_alloc(front_main(gui));
            for (int i = 0; i < 2; i++) {
                menu_add_item(menu, kSpinner, i ? "Two" : "One", nullptr, nullptr, nullptr);
                lv_obj_t* item = lv_obj_get_child(&menu_get_base(menu)->obj, i);
                lv_obj_t* icon = lv_obj_get_child(item, 0);
                // The icon object is treated as an AnimPlayer below, which is right only for the
                // animated icon class, hence the look at the class name first.
                EXPECT_STREQ(lv_obj_get_class(icon)->name, "menu-icon-animated");
                auto* player = reinterpret_cast<AnimPlayer*>(icon);
                EXPECT_NE(anim_player_get_file(player), nullptr);
                anim_player_set_frame_callback(player, count_frame, &frames[i]);
            }
        });
        gui_test::settle(500);
        // In 500 ms at one frame per 100 ms about five frames are due; four leaves room for a late
        // start.
        EXPECT_GE(frames[0], 4);
        EXPECT_EQ(frames[1], 0);
        locked(gui, [&] { menu_base_focus_step(menu_get_menu_base(menu), true); });
        // Taken after the focus has moved, so that any later call for the first icon shows up as a
        // difference.
        const int first = frames[0];
        gui_test::settle(500);
        EXPECT_EQ(frames[0], first);
        EXPECT_GE(frames[1], 4);
    });
}

TEST(AnimTitleCard, BackgroundPlaysOnceMovingTheTitleThenHides) {
    CardDir card = card_with_spinner();
    // Any animation stands in for the wave: ten frames at 10 fps.
    card.put(card.ext("apps_assets/shared/animations/wave_invitation_72x16.anim"),
             asset("spinner_front_8x8.anim"));
    (void)kWave;
    run_with_gui(card, [](Gui* gui) {
        AnimTitleCard* title = nullptr;
        lv_obj_t* background = nullptr;
        lv_obj_t* row = nullptr;
        locked(gui, [&] {
            title = anim_title_card_alloc(front_main(gui));
            EXPECT_TRUE(anim_title_card_set_icon(title, kSpinner));
            anim_title_card_set_text(title, "Hello");
            lv_obj_t* obj = &anim_title_card_get_base(title)->obj;
            // The title card creates its background first and its row second; these indexes depend
            // on that order.
            background = lv_obj_get_child(obj, 0);
            row = lv_obj_get_child(obj, 1);
            EXPECT_TRUE(lv_obj_has_flag(background, LV_OBJ_FLAG_HIDDEN));
            EXPECT_EQ(widget_get_blend_mode(reinterpret_cast<Widget*>(background)),
                      WidgetBlendModeAdditive);
            EXPECT_TRUE(anim_title_card_play_background(title));
            EXPECT_FALSE(lv_obj_has_flag(background, LV_OBJ_FLAG_HIDDEN));
        });
        // Frame 0 at once, frame 6 after 600 ms: the table's 2.
        gui_test::settle(650);
        locked(gui, [&] { EXPECT_EQ(lv_obj_get_y_aligned(row), 2); });
        // This makes 1250 ms in all. The ten frames are over at 1000 ms, so the finishing call has
        // hidden the background and put the row back to 0.
        gui_test::settle(600);
        locked(gui, [&] {
            EXPECT_TRUE(lv_obj_has_flag(background, LV_OBJ_FLAG_HIDDEN));
            EXPECT_EQ(lv_obj_get_y_aligned(row), 0);
        });
    });
}

// The card holds no background file, and the icon path is missing too. Both calls report false,
// yet the row must still be laid out.
TEST(AnimTitleCard, WithoutTheBackgroundFileTheCardStillShows) {
    run_with_gui(card_with_spinner(), [](Gui* gui) {
        locked(gui, [&] {
            AnimTitleCard* title = anim_title_card_alloc(front_main(gui));
            EXPECT_FALSE(anim_title_card_play_background(title));
            EXPECT_FALSE(anim_title_card_set_icon(title, kMissing));
            anim_title_card_set_text(title, "Hello");
            lv_obj_t* row = lv_obj_get_child(&anim_title_card_get_base(title)->obj, 1);
            lv_obj_update_layout(row);
            // The load-error icon alone is 9 pixels wide, so a wider row proves that the title
            // takes part in it.
            EXPECT_GT(lv_obj_get_width(row), 9);
        });
    });
}

}  // namespace
