#pragma once
// The update task: one update from the package description to the restart, on a worker thread
// of its own, with one progress state reported to one listener.

#include <stdbool.h>
#include <stdint.h>

#include <vorn/core/vorn_string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UpdateExecutorTaskStageProgress = 0,
    UpdateExecutorTaskStageReadManifest = 1,
    UpdateExecutorTaskStageValidateDFUImage = 2,
    UpdateExecutorTaskStageFlashWrite = 3,
    UpdateExecutorTaskStageFlashValidate = 4,
    UpdateExecutorTaskStage917RadioWrite = 5,
    UpdateExecutorTaskStage917RadioInstall = 6,
    UpdateExecutorTaskStage917Write = 7,
    UpdateExecutorTaskStage917Install = 8,
    UpdateExecutorTaskStageResourcesFileCleanup = 9,
    UpdateExecutorTaskStageResourcesDirCleanup = 10,
    UpdateExecutorTaskStageResourcesFileUnpack = 11,
    UpdateExecutorTaskStageCompleted = 12,
    UpdateExecutorTaskStageError = 13,
    UpdateExecutorTaskStageMAX = 14,
} UpdateExecutorTaskStage_t;
typedef uint8_t UpdateExecutorTaskStage;

typedef enum {
    UpdateExecutorTaskStageGroupMisc = 0,
    UpdateExecutorTaskStageGroupPrepare = 2,
    UpdateExecutorTaskStageGroupFirmware = 4,
    UpdateExecutorTaskStageGroup917Radio = 8,
    UpdateExecutorTaskStageGroup917 = 16,
    UpdateExecutorTaskStageGroupResources = 32,
} UpdateExecutorTaskStageGroup_t;
typedef uint8_t UpdateExecutorTaskStageGroup;

typedef struct {
    UpdateExecutorTaskStage stage;
    uint8_t overall_progress;
    uint8_t stage_progress;
    VornString* status;
    UpdateExecutorTaskStageGroup groups;
    uint32_t total_progress_points;
    uint32_t completed_stages_points;
} UpdateExecutorTaskState;

typedef struct UpdateExecutorTask UpdateExecutorTask;

/** Called on the worker thread for every progress change; `status` stays valid until the
 *  next one. */
typedef void (*UpdateExecutorTaskProgressCallback)(const char* status,
                                                   UpdateExecutorTaskStage stage,
                                                   uint8_t overall_progress, void* context);

/** Creates the task and its worker thread "UpdateWorker" (not started). */
UpdateExecutorTask* update_executor_task_alloc(void);
/** Joins the worker, then releases everything the task owns. */
void update_executor_task_free(UpdateExecutorTask* task);
void update_executor_task_set_progress_callback(UpdateExecutorTask* task,
                                                UpdateExecutorTaskProgressCallback callback,
                                                void* context);
void update_executor_task_start(UpdateExecutorTask* task);
bool update_executor_task_is_running(UpdateExecutorTask* task);
const UpdateExecutorTaskState* update_executor_task_get_state(UpdateExecutorTask* task);

#ifdef __cplusplus
}
#endif
