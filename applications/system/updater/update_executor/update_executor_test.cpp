/*
 * Feeds hand-made stage reports to the executor's progress handler and checks which scenes it
 * enters, leaves or sends events to. Recording scenes append a short token per call to one shared
 * journal, so a whole sequence is compared as a single string. Each test runs inside the
 * simulation harness on a fresh executor already standing in the install scene. The last test also
 * samples the scene from a second thread, because the handler blocks while it shows the final
 * screens.
 */
#include <gtest/gtest.h>
#include <test_board.h>

#include <string>
#include <vector>

#include <vorn/core/kernel.h>
#include <vorn/core/thread.h>

#include "scenes/update_executor_scene.h"
#include "update_executor_i.h"

namespace {

// Scenes that record their calls, at the executor's scene numbers.
std::string journal;

// Tokens read E for enter, X for exit and V for event, so "X0 E1 V1:0 " means scene 0 left, scene
// 1 entered, then event 0 delivered to scene 1.
template <int Id>
struct Recorder {
    static void enter(void*) { journal += "E" + std::to_string(Id) + " "; }
    static void exit(void*) { journal += "X" + std::to_string(Id) + " "; }
    static bool event(const SceneManagerEvent* event, void*) {
        journal += "V" + std::to_string(Id) + ":" + std::to_string(event->event) + " ";
        return true;
    }
    static constexpr Scene scene{enter, exit, event, 0};
};

// The array index is the scene number, so the order must follow the executor's own numbering.
const Scene* const kScenes[] = {&Recorder<0>::scene, &Recorder<1>::scene, &Recorder<2>::scene,
                                &Recorder<3>::scene};

// An executor in the install scene, as start-up leaves it, without a task behind it.
void with_executor(const std::function<void(UpdateExecutor&)>& body) {
    vorn_sim_harness_run([&] {
        UpdateExecutor executor{};
        executor.scene_manager =
            scene_manager_alloc(kScenes, UpdateExecutorSceneIdxsCount, &executor);
        scene_manager_next_scene(executor.scene_manager, UpdateExecutorSceneIdxInstall);
        // Entering the install scene has just written "E0 "; clearing drops it, so expectations
        // start with the test's own reports.
        journal.clear();
        body(executor);
        scene_manager_free(executor.scene_manager);
    });
}

TEST(UpdateExecutorProgress, InstallReportsStayInTheInstallSceneAndKeepTheValues) {
    with_executor([](UpdateExecutor& executor) {
        update_executor_task_on_progress("Checking DFU file",
                                         UpdateExecutorTaskStageValidateDFUImage, 37, &executor);
        update_executor_task_on_progress("Writing flash", UpdateExecutorTaskStageFlashWrite, 40,
                                         &executor);
        EXPECT_EQ(journal, "V0:0 V0:0 ");
        EXPECT_STREQ(executor.update_status, "Writing flash");
        EXPECT_EQ(executor.update_percent, 40);
    });
}

TEST(UpdateExecutorProgress, ErrorEntersTheFailureSceneOnce) {
    with_executor([](UpdateExecutor& executor) {
        update_executor_task_on_progress("Flash write error\n#[3-0]", UpdateExecutorTaskStageError,
                                         30, &executor);
        update_executor_task_on_progress("Flash write error\n#[3-0]", UpdateExecutorTaskStageError,
                                         30, &executor);
        // The repeated report adds only a second event: without an X or E token the failure scene
        // was not entered again.
        EXPECT_EQ(journal, "X0 E1 V1:0 V1:0 ");
        EXPECT_EQ(scene_manager_get_current_scene_id(executor.scene_manager),
                  UpdateExecutorSceneIdxFailure);
    });
}

struct Watch {
    UpdateExecutor* executor;
    uint32_t start;
    std::vector<uint32_t> seen;
};

// Notes the current scene at fixed times after `start`, while the callback holds.
int32_t watch_scenes(void* context) {
    auto* watch = static_cast<Watch*>(context);
    for (uint32_t at : {100u, 2400u, 2600u, 5400u}) {
        // Each delay is computed from the common start, so waits don't add up drift. A target
        // already passed would wrap the unsigned subtraction into a huge delay.
        vorn_delay_ms(watch->start + at - vorn_get_tick());
        watch->seen.push_back(scene_manager_get_current_scene_id(watch->executor->scene_manager));
    }
    return 0;
}

TEST(UpdateExecutorProgress, CompletedHoldsSuccessThenRebootBeforeReturning) {
    with_executor([](UpdateExecutor& executor) {
        Watch watch{&executor, vorn_get_tick(), {}};
        VornThread* watcher = vorn_thread_alloc_ex("Watcher", 2048, watch_scenes, &watch);
        vorn_thread_start(watcher);
        update_executor_task_on_progress("Restarting...", UpdateExecutorTaskStageCompleted, 88,
                                         &executor);
        const uint32_t held = vorn_get_tick() - watch.start;
        EXPECT_GE(held, 5500u);
        EXPECT_LT(held, 5510u);
        // The watcher writes to `watch` on this stack, so it must finish before `seen` is read.
        vorn_thread_join(watcher);
        vorn_thread_free(watcher);
        EXPECT_EQ(journal, "X0 E2 X2 E3 ");
        EXPECT_EQ(watch.seen, (std::vector<uint32_t>{2, 2, 3, 3}));
        EXPECT_EQ(executor.update_percent, 88);
    });
}

}  // namespace
