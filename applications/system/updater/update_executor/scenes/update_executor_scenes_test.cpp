// The executor's scenes on both displays: what each says, and golden frames of each.

#include <gtest/gtest.h>

#include <gui/gui_screen_texts.h>
#include <gui/modules/anim_player.h>
#include <gui/modules/image.h>
#include <gui/modules/progress_bar.h>
#include <gui/modules/widget_i.h>
#include <vorn/core/kernel.h>

#include <string>
#include <vector>

#include "../update_executor_i.h"
#include "gui_test_support.h"
#include "update_executor_images.h"
#include "update_executor_scene.h"

using gui_test::compare_frame;
using gui_test::locked;
using gui_test::run_with_gui;
using gui_test::settle;
using storage_test::CardDir;
using Texts = std::vector<std::string>;

namespace {

// A card with the two checkmarks and two spinners that the success and reboot scenes load. Each
// file keeps its path below the assets directory, so that the scenes find it under the same
// apps_assets/shared path they ask for.
CardDir card_with_assets() {
    CardDir card;
    for (const char* name :
         {"images/checkmark_front_8x8.image", "images/checkmark_back_11x11.image",
          "animations/spinner_front_8x8.anim", "animations/spinner_back_16x16.anim"}) {
        const std::string relative = std::string("apps_assets/shared/") + name;
        card.put(card.ext(relative), CardDir::read(std::string(CARD_ASSETS_DIR) + "/" + relative));
    }
    return card;
}

// An executor as start-up leaves it (containers made, install scene entered), with no task
// behind it: the tests report progress themselves.
void with_executor(const CardDir& card, const std::function<void(UpdateExecutor&)>& body) {
    run_with_gui(card, [&](Gui* gui) {
        // Value-initialised, so the status is null, the percentage 0, and the storage, event loop
        // and task pointers null. The scenes and the progress listener do not use those three.
        UpdateExecutor executor{};
        executor.gui = gui;
        // The containers must exist before the install scene is entered, because its enter handler
        // allocates under them.
        locked(gui, [&] {
            GuiLayer* layer = gui_get_layer(gui, GuiLayerIdMain);
            executor.back_container =
                widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
            executor.front_container =
                widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
        });
        executor.scene_manager = scene_manager_alloc(update_executor_internal_scenes,
                                                     UpdateExecutorSceneIdxsCount, &executor);
        // Called without the GUI lock, since the scene's enter handler takes it itself.
        scene_manager_next_scene(executor.scene_manager, UpdateExecutorSceneIdxInstall);
        settle();
        body(executor);
        // The scene manager goes before the containers that hold the scenes' widgets, in the same
        // order as in update_executor_free.
        scene_manager_free(executor.scene_manager);
        locked(gui, [&] {
            widget_free(executor.back_container);
            widget_free(executor.front_container);
        });
    });
}

// The visible texts of one display in the order the GUI reports them. The callback has no
// captures, so the vector travels through its context pointer.
Texts texts(UpdateExecutor& executor, GuiDisplayId display) {
    Texts out;
    locked(executor.gui, [&] {
        gui_display_get_visible_texts(
            executor.gui, display,
            [](const char* text, void* context) { static_cast<Texts*>(context)->push_back(text); },
            &out);
    });
    return out;
}

// Both panels against <name>_front.png and <name>_back.png.
void expect_frames(const std::string& name) {
    EXPECT_EQ(compare_frame(GuiDisplayIdFront, name + "_front", SCENES_TEST_DATA_DIR), "");
    EXPECT_EQ(compare_frame(GuiDisplayIdBack, name + "_back", SCENES_TEST_DATA_DIR), "");
}

// The sources of the images and canvases under `container`, depth first.
void collect_sources(lv_obj_t* obj, std::vector<const void*>& out) {
    // lv_obj_has_class also accepts derived classes, so a canvas counts as an image here. A
    // parent's source is added before those of its children.
    if (lv_obj_has_class(obj, &lv_image_class))
        out.push_back(lv_image_get_src(obj));
    for (uint32_t i = 0; i < lv_obj_get_child_count(obj); i++)
        collect_sources(lv_obj_get_child(obj, int32_t(i)), out);
}

std::vector<const void*> sources(UpdateExecutor& executor, Widget* container) {
    std::vector<const void*> out;
    locked(executor.gui, [&] { collect_sources(&container->obj, out); });
    return out;
}

// Plays the worker: calls the real listener on the test's thread, then lets the GUI settle before
// anything is checked. With the completed stage this call would block for both hold times, 2500 +
// 3000 = 5500 ms.
void report(UpdateExecutor& executor, const char* status, UpdateExecutorTaskStage stage,
            uint8_t percent) {
    update_executor_task_on_progress(status, stage, percent, &executor);
    settle();
}

// Checks the start state, a report in the middle and one at 100, each with texts and golden
// frames. The back display gains a third text once a status is there.
TEST(UpdateExecutorScenes, InstallFollowsEachReportOnBothDisplays) {
    with_executor(CardDir(), [](UpdateExecutor& executor) {
        // Before the first report the detail line is empty.
        EXPECT_EQ(texts(executor, GuiDisplayIdFront), (Texts{"Installing update", "0%"}));
        EXPECT_EQ(texts(executor, GuiDisplayIdBack), (Texts{"Installing update", "0%"}));
        expect_frames("install_0");

        report(executor, "Writing flash", UpdateExecutorTaskStageFlashWrite, 37);
        EXPECT_EQ(texts(executor, GuiDisplayIdFront), (Texts{"Installing update", "37%"}));
        EXPECT_EQ(texts(executor, GuiDisplayIdBack),
                  (Texts{"Installing update", "37%", "Writing flash"}));
        auto* scene = static_cast<UpdateExecutorInstallScene*>(
            scene_manager_get_scene_data(executor.scene_manager, UpdateExecutorSceneIdxInstall));
        locked(executor.gui, [&] {
            for (ProgressBar* bar : {scene->front_progress_bar, scene->back_progress_bar}) {
                lv_obj_t* track = &progress_bar_get_base(bar)->obj;
                // Sizes are worked out lazily, so the layout is brought up to date before the
                // widths are read.
                lv_obj_update_layout(track);
                const int32_t fill = lv_obj_get_width(lv_obj_get_child(track, 0));
                // The first child of the track is its filled part. The division rounds down: a
                // content width of 50 would give 50 * 37 / 100 = 18.
                EXPECT_EQ(fill, lv_obj_get_content_width(track) * 37 / 100);
            }
        });
        expect_frames("install_37");

        // The scene follows the stage and not the percentage, so 100 in an unpacking stage still
        // shows the install scene.
        report(executor, "Extracting resources", UpdateExecutorTaskStageResourcesFileUnpack, 100);
        EXPECT_EQ(texts(executor, GuiDisplayIdBack),
                  (Texts{"Installing update", "100%", "Extracting resources"}));
        expect_frames("install_100");
    });
}

// Goes from a normal stage to an error, then sends a second error to show that the first one
// stays.
TEST(UpdateExecutorScenes, ErrorShowsTheTwoLineStatusOnceAndStays) {
    with_executor(CardDir(), [](UpdateExecutor& executor) {
        report(executor, "Checking DFU file", UpdateExecutorTaskStageValidateDFUImage, 20);
        const char* status = "DFU file CRC mismatch\n#[2-100]";
        // The error stage ranks above the completed one, which makes the listener replace the
        // install scene with the failure scene. The percentage of 20 plays no part in that.
        report(executor, status, UpdateExecutorTaskStageError, 20);
        EXPECT_EQ(scene_manager_get_current_scene_id(executor.scene_manager),
                  UpdateExecutorSceneIdxFailure);
        EXPECT_EQ(texts(executor, GuiDisplayIdFront), (Texts{"Update failed"}));
        // The status is one label with a line break in it, so it counts as one text.
        EXPECT_EQ(texts(executor, GuiDisplayIdBack), (Texts{"Update failed", status}));
        EXPECT_EQ(sources(executor, executor.front_container),
                  (std::vector<const void*>{&I_error_front_8x8}));
        EXPECT_EQ(sources(executor, executor.back_container),
                  (std::vector<const void*>{&I_error_back_11x11}));
        expect_frames("failure");

        // A later report neither rebuilds the scene nor changes what it says.
        auto* scene = static_cast<UpdateExecutorFailureScene*>(
            scene_manager_get_scene_data(executor.scene_manager, UpdateExecutorSceneIdxFailure));
        FlexBox* box = scene->back_box;
        // The failure scene is already current, so the listener does not replace it. The
        // executor's status now points to the new message, but the label was filled on entry and
        // the event handler ignores the event.
        report(executor, "Another error\n#[3-0]", UpdateExecutorTaskStageError, 20);
        EXPECT_EQ(scene->back_box, box);
        EXPECT_EQ(texts(executor, GuiDisplayIdBack), (Texts{"Update failed", status}));
    });
}

// Switches the scenes directly and not through a completed report, which would wait out the hold
// times and end in the reboot scene, with no chance to check the success scene.
TEST(UpdateExecutorScenes, SuccessAndRebootWithTheCardsCheckmarksAndSpinners) {
    with_executor(card_with_assets(), [](UpdateExecutor& executor) {
        scene_manager_replace_current_scene(executor.scene_manager, UpdateExecutorSceneIdxSuccess);
        settle();
        EXPECT_EQ(texts(executor, GuiDisplayIdFront), (Texts{"Update completed"}));
        EXPECT_EQ(texts(executor, GuiDisplayIdBack), (Texts{"Update completed"}));
        for (Widget* container : {executor.front_container, executor.back_container}) {
            const auto found = sources(executor, container);
            // An assertion, because the next line reads the first element and must not run on an
            // empty list.
            ASSERT_EQ(found.size(), 1u);
            // The load-error icon would also count as one image, so the count alone does not show
            // that the checkmark was loaded.
            EXPECT_NE(found[0], &I_load_error_9x9);
        }
        expect_frames("success");

        scene_manager_replace_current_scene(executor.scene_manager, UpdateExecutorSceneIdxReboot);
        settle();
        EXPECT_EQ(texts(executor, GuiDisplayIdFront), (Texts{"Restarting device"}));
        EXPECT_EQ(texts(executor, GuiDisplayIdBack), (Texts{"Restarting device"}));
        expect_frames("reboot");
        // The spinners turn: a later frame differs on both panels.
        const gui_test::Sink front = gui_test::front_sink(), back = gui_test::back_sink();
        // Gives the spinners time to move on before the panels are compared with the earlier
        // frames.
        settle(250);
        EXPECT_NE(memcmp(front.frame, gui_test::front_sink().frame, front.size), 0);
        EXPECT_NE(memcmp(back.frame, gui_test::back_sink().frame, back.size), 0);
    });
}

// With an empty card, both the images and the animation players must fall back to the load-error
// icon, while the texts still show.
TEST(UpdateExecutorScenes, WithoutTheCardsAssetsTheLoadErrorIconStandsIn) {
    with_executor(CardDir(), [](UpdateExecutor& executor) {
        for (uint32_t scene_id : {UpdateExecutorSceneIdxSuccess, UpdateExecutorSceneIdxReboot}) {
            scene_manager_replace_current_scene(executor.scene_manager, scene_id);
            settle();
            for (Widget* container : {executor.front_container, executor.back_container}) {
                // Exactly one source is expected per panel: the icon replaces the missing asset
                // and is not added beside it. The scene number is printed because both scenes
                // share this loop.
                EXPECT_EQ(sources(executor, container),
                          (std::vector<const void*>{&I_load_error_9x9}))
                    << "scene " << scene_id;
            }
            const char* text = scene_id == UpdateExecutorSceneIdxSuccess ? "Update completed"
                                                                         : "Restarting device";
            EXPECT_EQ(texts(executor, GuiDisplayIdFront), (Texts{text}));
            EXPECT_EQ(texts(executor, GuiDisplayIdBack), (Texts{text}));
        }
    });
}

}  // namespace
