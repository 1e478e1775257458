// The co-processor and resource stages are not part of this build yet: a package that asks
// for them fails in the stage's first step instead of reporting a success it did not earn.

#include <vorn/core/log.h>

#include "update_task_i.h"

namespace {

bool fail_unavailable(UpdateExecutorTask* task, UpdateExecutorTaskStage stage) {
    update_executor_task_set_progress(task, stage, 0);
    VORN_LOG_E(UPDATE_TASK_TAG, "Stage %d is not available in this build", stage);
    return false;
}

}  // namespace

bool update_task_write_917(UpdateExecutorTask* task, bool stack_image) {
    return fail_unavailable(
        task, stack_image ? UpdateExecutorTaskStage917RadioWrite : UpdateExecutorTaskStage917Write);
}

bool update_task_handle_resources(UpdateExecutorTask* task) {
    return fail_unavailable(task, UpdateExecutorTaskStageResourcesFileCleanup);
}
