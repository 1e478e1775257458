#pragma once
// Internals of the update task shared by its stages.

#include <storage/storage.h>
#include <system/updater/session/updater_session.h>
#include <toolbox/update_lib/dfu_file.h>
#include <toolbox/update_lib/update_config.h>
#include <vorn/core/thread.h>

#include "update_task.h"
#include "update_task_stages.h"

#define UPDATE_TASK_TAG "UpdExecWorker"

struct UpdateExecutorTask {
    UpdateExecutorTaskState state;
    UpdateConfig* update_config;
    UpdaterSessionConfig session_config;
    VornThread* thread;
    Storage* storage;
    File* file;
    UpdateExecutorTaskProgressCallback progress_callback;
    void* progress_context;
    DfuWalkSummary flash_written;  // what the firmware stage's write pass programmed
};

#ifdef __cplusplus
extern "C" {
#endif

bool update_executor_task_open_file(UpdateExecutorTask* task, const char* path);
void update_task_close_file(UpdateExecutorTask* task);
/** Progress adaptor for the DFU walk and the CRC pass; `context` is the task. */
void update_task_file_progress(uint8_t percent, void* context);

UpdateExecutorTaskStageGroup update_task_get_task_groups(UpdateExecutorTask* task);

bool update_task_flash_program_page(uint8_t i_page, const uint8_t* update_block,
                                    uint16_t update_block_len);
bool update_task_compare_flash(uint8_t i_page, const uint8_t* update_block,
                               uint16_t update_block_len);

int32_t update_executor_task_worker_general(void* context);
void update_task_worker_thread_cb(VornThread* thread, VornThreadState state, void* context);

#ifdef __cplusplus
}
#endif
