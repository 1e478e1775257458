#pragma once
// The update task's stages one at a time, for a caller that runs a single stage on its own
// thread instead of the worker (the packaging tool's check, the stage tests).

#include <stdbool.h>
#include <stdint.h>

#include <toolbox/update_lib/dfu_file.h>

#include "update_task.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Stage 0 changes only the stage percent; any other stage is entered. */
void update_executor_task_set_progress(UpdateExecutorTask* task, UpdateExecutorTaskStage stage,
                                       uint8_t percent);
/** Reads the pointer, manifest and session files and selects the stage groups. */
bool update_executor_task_parse_manifest(UpdateExecutorTask* task);

bool update_task_write_dfu(UpdateExecutorTask* task);
bool update_task_write_917(UpdateExecutorTask* task, bool stack_image);
bool update_task_handle_resources(UpdateExecutorTask* task);

/** What the firmware stage's write pass programmed. */
const DfuWalkSummary* update_task_get_flash_written(const UpdateExecutorTask* task);

#ifdef __cplusplus
}
#endif
