/*
 * Runs the updater as a service: it builds the executor, registers it as the update task's
 * listener context, waits in the event loop and tears everything down once the loop ends. Progress
 * arrives on the task's worker thread, which stores the status and percentage in the executor,
 * picks a scene by stage and sends a custom event so the scene can read those fields. Scene
 * handlers take the GUI lock themselves, so the scene manager is called here without it.
 */
#include <stdlib.h>

#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/record.h>

#include "scenes/update_executor_scene.h"
#include "update_executor_i.h"

UpdateExecutor* update_executor_alloc(void) {
    // Zeroed memory means a null status and 0 percent until the first report.
    auto* executor = static_cast<UpdateExecutor*>(calloc(1, sizeof(UpdateExecutor)));
    executor->gui = static_cast<Gui*>(vorn_record_open(RECORD_GUI));
    executor->storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
    executor->update_task = update_executor_task_alloc();
    executor->scene_manager = scene_manager_alloc(update_executor_internal_scenes,
                                                  UpdateExecutorSceneIdxsCount, executor);
    executor->event_loop = vorn_event_loop_alloc();
    {
        UpdateExecutorGuiLock lock(executor->gui);
        GuiLayer* main_layer = gui_get_layer(executor->gui, GuiLayerIdMain);
        executor->back_container =
            widget_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdBack));
        executor->front_container =
            widget_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdFront));
    }
    // The worker starts only after the install scene is entered: from then on it alone
    // drives the scene manager.
    scene_manager_next_scene(executor->scene_manager, UpdateExecutorSceneIdxInstall);
    // Set before the start, so that the first report already finds its listener.
    update_executor_task_set_progress_callback(executor->update_task,
                                               update_executor_task_on_progress, executor);
    update_executor_task_start(executor->update_task);
    return executor;
}

void update_executor_free(UpdateExecutor* executor) {
    vorn_check(executor);
    scene_manager_free(executor->scene_manager);
    {
        UpdateExecutorGuiLock lock(executor->gui);
        widget_free(executor->back_container);
        widget_free(executor->front_container);
    }
    vorn_event_loop_free(executor->event_loop);
    if (executor->update_task) {
        update_executor_task_set_progress_callback(executor->update_task, nullptr, nullptr);
        update_executor_task_free(executor->update_task);
    }
    vorn_record_close(RECORD_STORAGE);
    vorn_record_close(RECORD_GUI);
    free(executor);
}

UpdateExecutor* update_executor_from_context(void* context) {
    vorn_check(context);
    return static_cast<UpdateExecutor*>(context);
}

void update_executor_task_on_progress(const char* status, UpdateExecutorTaskStage stage,
                                      uint8_t percent, void* context) {
    auto* executor = static_cast<UpdateExecutor*>(context);
    vorn_check(executor);
    // Stored before any scene switch, because the failure scene reads the status in its enter
    // handler.
    executor->update_status = status;
    executor->update_percent = percent;
    SceneManager* scenes = executor->scene_manager;

    if (stage == UpdateExecutorTaskStageCompleted) {
        // Held on the worker thread, so the screens keep being drawn meanwhile.
        scene_manager_replace_current_scene(scenes, UpdateExecutorSceneIdxSuccess);
        vorn_delay_ms(UPDATE_EXECUTOR_SUCCESS_HOLD_MS);
        scene_manager_replace_current_scene(scenes, UpdateExecutorSceneIdxReboot);
        vorn_delay_ms(UPDATE_EXECUTOR_REBOOT_HOLD_MS);
        // The task goes on to restart the device after this return, so both screens get their full
        // time first: 2500 + 3000 = 5500 ms.
        return;
    }
    // Relies on the order of the stages: those above completed are failures, those below it are
    // install steps.
    const uint32_t wanted = stage > UpdateExecutorTaskStageCompleted
                                ? UpdateExecutorSceneIdxFailure
                                : UpdateExecutorSceneIdxInstall;
    // Replacing the scene only on a change keeps its widgets from being rebuilt at each report.
    if (scene_manager_get_current_scene_id(scenes) != wanted)
        scene_manager_replace_current_scene(scenes, wanted);
    // Sent after the switch, so a freshly entered install scene gets the current values at once.
    scene_manager_handle_custom_event(scenes, UpdateExecutorEventUpdateProgress);
}

int32_t update_executor_srv(void* arg) {
    (void)arg;
    UpdateExecutor* executor = update_executor_alloc();
    // Blocks this thread for as long as the loop runs; the executor is freed only after it
    // returns.
    vorn_event_loop_run(executor->event_loop);
    update_executor_free(executor);
    return 0;
}
