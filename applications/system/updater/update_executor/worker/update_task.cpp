/*
 * Carries an update through on one worker thread: it resolves the package, selects the parts to
 * install, runs their stages in a fixed order and ends in a restart or a failure state. Stages
 * return only true or false; what went wrong is kept in the shared progress state, as the stage
 * and percent last reported. That state is changed through one function, which also computes the
 * overall percent and calls the listener. A listener has to be set before the start to see all
 * reports. The thread's state callback acts on the worker's return code once the worker has
 * stopped.
 */
#include "update_task_i.h"

#include <stdlib.h>

#include <toolbox/update_lib/update_error.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn/core/record.h>
#include <vorn_hal/vorn_hal_cortex.h>
#include <vorn_hal/vorn_hal_power.h>
#include <vorn_hal/vorn_hal_version.h>

namespace {

constexpr uint32_t kWorkerStackSize = 5120;
// Stages above this one, Completed and Error, leave the overall percent where the last weighted
// stage put it.
constexpr uint8_t kLastWeightedStage = UpdateExecutorTaskStageResourcesFileUnpack;

// Rows are looked up by stage number, so they must keep the enum's order. The Misc group is 0 and
// matches no group mask, so the weights in its rows are never summed.
struct UpdateTaskStageGroupMap {
    UpdateExecutorTaskStageGroup group;
    uint8_t weight;
};

// The weights are the stages' relative durations; a stage counts only when its group is
// selected.
constexpr UpdateTaskStageGroupMap kStageProgress[UpdateExecutorTaskStageMAX] = {
    {UpdateExecutorTaskStageGroupMisc, 0},        // Progress
    {UpdateExecutorTaskStageGroupPrepare, 0},     // ReadManifest
    {UpdateExecutorTaskStageGroupFirmware, 13},   // ValidateDFUImage
    {UpdateExecutorTaskStageGroupFirmware, 8},    // FlashWrite
    {UpdateExecutorTaskStageGroupFirmware, 7},    // FlashValidate
    {UpdateExecutorTaskStageGroup917Radio, 149},  // 917RadioWrite
    {UpdateExecutorTaskStageGroup917Radio, 52},   // 917RadioInstall
    {UpdateExecutorTaskStageGroup917, 54},        // 917Write
    {UpdateExecutorTaskStageGroup917, 19},        // 917Install
    {UpdateExecutorTaskStageGroupResources, 21},  // ResourcesFileCleanup
    {UpdateExecutorTaskStageGroupResources, 14},  // ResourcesDirCleanup
    {UpdateExecutorTaskStageGroupResources, 73},  // ResourcesFileUnpack
    {UpdateExecutorTaskStageGroupMisc, 1},        // Completed
    {UpdateExecutorTaskStageGroupMisc, 1},        // Error
};

constexpr const char* kStageDescription[UpdateExecutorTaskStageMAX] = {
    "...",
    "Loading update manifest",
    "Checking DFU file",
    "Writing flash",
    "Validating flash",
    "Writing 917 Radio FW",
    "Installing 917 Radio FW",
    "Writing 917 FW",
    "Installing 917 FW",
    "Cleaning up files",
    "Cleaning up folders",
    "Extracting resources",
    "Restarting...",
    "Error",
};

// Sums the weights of selected stages before `stage_end`, which is itself excluded. With only
// firmware selected, FlashValidate (4) as the end gives 13 + 8 = 21, and MAX gives the full 28.
uint32_t points_of_stages(UpdateExecutorTaskStageGroup groups, uint8_t stage_end) {
    uint32_t points = 0;
    for (uint8_t stage = 0; stage < stage_end; stage++) {
        if (kStageProgress[stage].group & groups)
            points += kStageProgress[stage].weight;
    }
    return points;
}

bool has_group(const UpdateExecutorTask* task, UpdateExecutorTaskStageGroup group) {
    return task->state.groups & group;
}

// A part is selected when the session asks for it and the package has a file for it.
bool part_wanted(UpdateManifest* manifest, bool requested, UpdateManifestPath path) {
    return requested && !vorn_string_empty(updater_manifest_get_path(manifest, path));
}

// A part that isn't selected passes as present, so the caller can run the same checks whatever the
// selection.
bool file_present(UpdateExecutorTask* task, UpdateExecutorTaskStageGroup group,
                  UpdateManifestPath path) {
    if (!has_group(task, group))
        return true;
    UpdateManifest* manifest = update_config_get_manifest(task->update_config);
    return storage_file_exists(task->storage,
                               vorn_string_get_cstr(updater_manifest_get_path(manifest, path)));
}

void checkpoint(UpdateExecutorTask* task, uint8_t percent) {
    update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, percent);
}

}  // namespace

// The zeroed allocation leaves the listener null and the progress state at stage 0 until they are
// set. The thread comes last because it takes the task as its context.
UpdateExecutorTask* update_executor_task_alloc(void) {
    auto* task = static_cast<UpdateExecutorTask*>(calloc(1, sizeof(UpdateExecutorTask)));
    task->state.status = vorn_string_alloc();
    task->update_config = update_config_alloc();
    task->storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
    task->file = storage_file_alloc(task->storage);
    task->thread = vorn_thread_alloc_ex("UpdateWorker", kWorkerStackSize,
                                        update_executor_task_worker_general, task);
    vorn_thread_set_state_callback(task->thread, update_task_worker_thread_cb);
    vorn_thread_set_state_context(task->thread, task);
    return task;
}

void update_executor_task_free(UpdateExecutorTask* task) {
    vorn_check(task);
    // The worker uses the file, the config and the status string, so it must have ended before any
    // of them is released. The file goes before the storage record it was allocated from is
    // closed.
    vorn_thread_join(task->thread);
    vorn_thread_free(task->thread);
    storage_file_free(task->file);
    update_config_free(task->update_config);
    vorn_string_free(task->state.status);
    free(task);
    vorn_record_close(RECORD_STORAGE);
}

void update_executor_task_set_progress_callback(UpdateExecutorTask* task,
                                                UpdateExecutorTaskProgressCallback callback,
                                                void* context) {
    vorn_check(task);
    // The two fields are stored without a lock and read by the worker on each report, so set them
    // while the worker isn't running.
    task->progress_callback = callback;
    task->progress_context = context;
}

void update_executor_task_start(UpdateExecutorTask* task) {
    vorn_check(task);
    vorn_check(!update_executor_task_is_running(task));
    vorn_thread_start(task->thread);
}

bool update_executor_task_is_running(UpdateExecutorTask* task) {
    vorn_check(task);
    // Only the Running state counts; a worker in another state reads as not running.
    return vorn_thread_get_state(task->thread) == VornThreadStateRunning;
}

const UpdateExecutorTaskState* update_executor_task_get_state(UpdateExecutorTask* task) {
    vorn_check(task);
    // This is the live state, not a snapshot: the worker goes on changing it while the caller
    // holds the pointer.
    return &task->state;
}

const DfuWalkSummary* update_task_get_flash_written(const UpdateExecutorTask* task) {
    vorn_check(task);
    return &task->flash_written;
}

// Takes two kinds of report: stage Progress updates the percent within the current stage, while
// another value switches to that stage. For example, with firmware and resources selected the
// total is 136 points; FlashWrite at 50 percent gives 13 completed + 4 = 17 points, so 17 * 100 /
// 136 shows 12.
void update_executor_task_set_progress(UpdateExecutorTask* task, UpdateExecutorTaskStage stage,
                                       uint8_t percent) {
    vorn_check(task);
    UpdateExecutorTaskState& state = task->state;
    if (stage == UpdateExecutorTaskStageProgress) {
        state.stage_progress = percent;
    } else {
        VORN_LOG_I(UPDATE_TASK_TAG, "Stage %d, progress %d", stage, percent);
        if (stage >= UpdateExecutorTaskStageError) {
            // Only the first failure is reported: it names the stage that failed.
            if (state.stage >= UpdateExecutorTaskStageError)
                return;
            // The text is built before `stage` is overwritten, since it needs the failing stage
            // and its percent. A config that fails to load during the manifest stage ends in
            // "#[1-25]". The `percent` argument plays no part in an error report.
            vorn_string_printf(state.status, "%s\n#[%d-%d]",
                               update_error_get_message(state.stage, state.stage_progress),
                               state.stage, state.stage_progress);
            state.stage = stage;
        } else {
            vorn_string_set_str(state.status, kStageDescription[stage]);
            state.stage = stage;
            if (stage <= kLastWeightedStage)
                state.completed_stages_points = points_of_stages(state.groups, stage);
            state.stage_progress = percent;
        }
    }

    // The total is 0 until the manifest has been read and the parts selected; the fixed 1 avoids
    // dividing by zero.
    if (state.total_progress_points == 0) {
        state.overall_progress = 1;
    } else if (stage <= kLastWeightedStage) {
        // The weight comes from `state.stage`, not `stage`: in a percent-only report `stage` is 0,
        // whose weight is 0.
        const uint32_t stage_points = uint32_t{percent} * kStageProgress[state.stage].weight / 100;
        const uint32_t overall =
            (state.completed_stages_points + stage_points) * 100 / state.total_progress_points;
        state.overall_progress = static_cast<uint8_t>(overall > 100 ? 100 : overall);
    }

    // The listener runs inside this call, so one that blocks holds up the update. After Completed
    // this delays the restart too, because the worker has not returned yet.
    if (task->progress_callback)
        task->progress_callback(vorn_string_get_cstr(state.status), state.stage,
                                state.overall_progress, task->progress_context);
}

bool update_executor_task_open_file(UpdateExecutorTask* task, const char* path) {
    vorn_check(task);
    // One file object serves the whole task, so whatever it still holds open is closed first.
    update_task_close_file(task);
    VORN_LOG_I(UPDATE_TASK_TAG, "Opening file: %s", path);
    return storage_file_open(task->file, path, FSAM_READ, FSOM_OPEN_EXISTING);
}

void update_task_close_file(UpdateExecutorTask* task) {
    vorn_check(task);
    if (storage_file_is_open(task->file))
        storage_file_close(task->file);
}

void update_task_file_progress(uint8_t percent, void* context) {
    update_executor_task_set_progress(static_cast<UpdateExecutorTask*>(context),
                                      UpdateExecutorTaskStageProgress, percent);
}

UpdateExecutorTaskStageGroup update_task_get_task_groups(UpdateExecutorTask* task) {
    vorn_check(task);
    UpdateManifest* manifest = update_config_get_manifest(task->update_config);
    const UpdaterSessionConfig& session = task->session_config;
    // Prepare is always included; its stage has weight 0, so it adds no points. A session asking
    // for firmware and resources with a package that has no resources file gives 2 | 4 = 6. The
    // manifest must be loaded before this call.
    UpdateExecutorTaskStageGroup groups = UpdateExecutorTaskStageGroupPrepare;
    if (part_wanted(manifest, session.do_update_u5_firmware, UpdateManifestPathDfu))
        groups |= UpdateExecutorTaskStageGroupFirmware;
    if (part_wanted(manifest, session.do_update_917_firmware, UpdateManifestPath917))
        groups |= UpdateExecutorTaskStageGroup917;
    if (part_wanted(manifest, session.do_update_917_radio_stack, UpdateManifestPath917Radio))
        groups |= UpdateExecutorTaskStageGroup917Radio;
    if (part_wanted(manifest, session.do_update_resources, UpdateManifestPathResources))
        groups |= UpdateExecutorTaskStageGroupResources;
    return groups;
}

bool update_executor_task_parse_manifest(UpdateExecutorTask* task) {
    vorn_check(task);
    UpdateExecutorTaskState& state = task->state;
    // Points and groups are cleared before the first report, so nothing from an earlier selection
    // enters its overall percent.
    state.stage_progress = 0;
    state.overall_progress = 0;
    state.completed_stages_points = 0;
    state.total_progress_points = 0;
    state.groups = 0;
    update_executor_task_set_progress(task, UpdateExecutorTaskStageReadManifest, 0);

    // Each checkpoint's percent selects the message shown when the check after it fails.
    checkpoint(task, 5);
    // The target check comes before the package is read, so a mismatch ends the update without
    // touching storage.
    if (!vorn_hal_version_check_target_match())
        return false;

    checkpoint(task, 15);
    VornString* manifest_path = vorn_string_alloc();
    if (!update_config_read_pointer_file(task->storage, manifest_path)) {
        vorn_string_free(manifest_path);
        return false;
    }
    // A session file that cannot be read still leaves every part requested.
    updater_session_config_load(&task->session_config);
    checkpoint(task, 25);
    const UpdateConfigValidation validation =
        update_config_load(task->update_config, vorn_string_get_cstr(manifest_path));
    // The path is needed only for loading, so it is freed before the result is judged and both
    // outcomes release it.
    vorn_string_free(manifest_path);
    if (validation != UpdateConfigValidationOK)
        return false;

    checkpoint(task, 35);
    if (!update_config_get_manifest(task->update_config))
        return false;

    checkpoint(task, 45);
    // Both values must be in place before the first weighted stage: each stage change sums
    // completed points from `groups`, and each report divides by the total.
    state.groups = update_task_get_task_groups(task);
    state.total_progress_points = points_of_stages(state.groups, UpdateExecutorTaskStageMAX);

    checkpoint(task, 55);
    // The selected files are looked for before a stage writes anything, so a package lacking one
    // fails while flash and resources are still unchanged.
    if (!file_present(task, UpdateExecutorTaskStageGroupFirmware, UpdateManifestPathDfu))
        return false;
    checkpoint(task, 65);
    if (!file_present(task, UpdateExecutorTaskStageGroup917, UpdateManifestPath917))
        return false;
    checkpoint(task, 75);
    if (!file_present(task, UpdateExecutorTaskStageGroup917Radio, UpdateManifestPath917Radio))
        return false;
    checkpoint(task, 90);
    if (!file_present(task, UpdateExecutorTaskStageGroupResources, UpdateManifestPathResources))
        return false;
    checkpoint(task, 100);
    return true;
}

namespace {

// Runs the selected parts in order: firmware, radio, 917, resources. The first failure ends the
// run, and the progress state is left at the failing stage for the worker to report.
bool run_stages(UpdateExecutorTask* task) {
    update_executor_task_set_progress(task, UpdateExecutorTaskStageReadManifest, 0);
    if (!update_executor_task_parse_manifest(task))
        return false;
    if (has_group(task, UpdateExecutorTaskStageGroupFirmware)) {
        const bool written = update_task_write_dfu(task);
        // No later stage reads through the task's file: the DFU file (and its file-system
        // object) is let go here instead of being held through the rest of the update.
        update_task_close_file(task);
        if (!written)
            return false;
    }
    if (has_group(task, UpdateExecutorTaskStageGroup917Radio) && !update_task_write_917(task, true))
        return false;
    if (has_group(task, UpdateExecutorTaskStageGroup917) && !update_task_write_917(task, false))
        return false;
    if (has_group(task, UpdateExecutorTaskStageGroupResources) &&
        !update_task_handle_resources(task))
        return false;
    // Reported while the worker is still running, so the listener hears of success before the
    // restart.
    update_executor_task_set_progress(task, UpdateExecutorTaskStageCompleted, 100);
    return true;
}

}  // namespace

int32_t update_executor_task_worker_general(void* context) {
    auto* task = static_cast<UpdateExecutorTask*>(context);
    vorn_check(task);
    const bool ok = run_stages(task);
    // The co-processor may have been left in its bootloader: start it normally either way.
    vorn_hal_power_reset_917(false);
    if (ok)
        return 0;
    // Raised here once for all stages, while the state still names the one that failed. The return
    // codes below decide between restart and failure in the thread callback.
    update_executor_task_set_progress(task, UpdateExecutorTaskStageError, 0);
    return -1;
}

// Called for the worker's state changes, but acts only on Stopped, when the return code is final.
void update_task_worker_thread_cb(VornThread* thread, VornThreadState state, void* context) {
    (void)context;
    if (state != VornThreadStateStopped)
        return;
    if (vorn_thread_get_return_code(thread) != 0) {
        // The failure screen stays until the device is restarted by other means.
        vorn_hal_power_update_failed();
        return;
    }
    // Reached only after success, so a failed update leaves the session file in place. It has to
    // be deleted before the reset, which ends execution here.
    updater_session_config_delete();
    vorn_delay_ms(10);
    vorn_hal_cortex_system_reset();
}
