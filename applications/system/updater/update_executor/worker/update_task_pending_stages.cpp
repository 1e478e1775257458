// The co-processor stage.

#include <system/updater/sl_updater/sl_updater.h>
#include <vorn/core/check.h>
#include <vorn/core/log.h>

#include "update_task_i.h"

#define UPDATE_TASK_TAG_917 "UpdExecTask"

namespace {

// The attempt number also sets the throttle ratio passed to the updater: 0, then 1, then 2.
constexpr int kSlUpdaterAttempts = 3;
constexpr uint8_t kRadioInstallTimeoutSeconds = 30;
constexpr uint8_t kFirmwareInstallTimeoutSeconds = 15;

// The first report of the install wait moves the stage from write to install; later ones find the
// install stage already set and only update the percent. Phases other than uploading and awaiting
// install are dropped. With only the radio selected, 50 percent of the install gives (149 + 26) *
// 100 / 201, shown as 87.
void update_task_sl_updater_progress_callback(SlUpdaterProgressPhase phase, uint8_t percentage,
                                              void* context) {
    auto* task = static_cast<UpdateExecutorTask*>(context);
    vorn_check(task);
    if (phase == SlUpdaterProgressPhaseAwaitingInstall) {
        if (task->state.stage == UpdateExecutorTaskStage917RadioWrite)
            update_executor_task_set_progress(task, UpdateExecutorTaskStage917RadioInstall, 0);
        else if (task->state.stage == UpdateExecutorTaskStage917Write)
            update_executor_task_set_progress(task, UpdateExecutorTaskStage917Install, 0);
    } else if (phase != SlUpdaterProgressPhaseUploading) {
        return;
    }
    update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, percentage);
}

}  // namespace

// `stack_image` picks the file, the pair of stages and the install timeout together. The caller
// must have checked that the matching part is selected, since the path is used as it comes.
bool update_task_write_917(UpdateExecutorTask* task, bool stack_image) {
    const char* name = stack_image ? "917 NWP" : "917 FW";
    const UpdateManifest* manifest = update_config_get_manifest(task->update_config);
    const char* path = vorn_string_get_cstr(updater_manifest_get_path(
        manifest, stack_image ? UpdateManifestPath917Radio : UpdateManifestPath917));
    VORN_LOG_I(UPDATE_TASK_TAG_917, "Starting %s update from: %s", name, path);
    update_executor_task_set_progress(task,
                                      stack_image ? UpdateExecutorTaskStage917RadioWrite
                                                  : UpdateExecutorTaskStage917Write,
                                      0);

    SlUpdater* updater = sl_updater_alloc();
    sl_updater_set_progress_callback(updater, update_task_sl_updater_progress_callback, task);
    bool success = false;
    for (int attempt = 1; attempt <= kSlUpdaterAttempts; attempt++) {
        const auto throttle = static_cast<uint8_t>(attempt - 1);
        VORN_LOG_I(UPDATE_TASK_TAG_917, "Attempt %d/%d for %s update (baud_throttle_ratio: %d)",
                   attempt, kSlUpdaterAttempts, name, throttle);
        const SlUpdaterStatus status = sl_updater_run(
            updater, path, stack_image,
            stack_image ? kRadioInstallTimeoutSeconds : kFirmwareInstallTimeoutSeconds, throttle);
        if (status == SlUpdaterStatusOk) {
            VORN_LOG_I(UPDATE_TASK_TAG_917, "%s flashed", name);
            success = true;
            break;
        }
        // Another attempt can't bring back a missing file, so the loop ends early with `success`
        // still false.
        if (status == SlUpdaterStatusFileNotFound) break;
        VORN_LOG_W(UPDATE_TASK_TAG_917, "%s update attempt %d failed", name, attempt);
        if (attempt == kSlUpdaterAttempts)
            VORN_LOG_E(UPDATE_TASK_TAG_917, "%s update failed after all retries", name);
    }
    sl_updater_free(updater);
    // Success ends at 100 percent of the install stage, even if no install wait was reported.
    // After a failure the stage is left alone, so the error text names the step that was reached.
    if (success)
        update_executor_task_set_progress(task,
                                          stack_image ? UpdateExecutorTaskStage917RadioInstall
                                                      : UpdateExecutorTaskStage917Install,
                                          100);
    return success;
}
