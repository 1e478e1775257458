#pragma once
// The updater's application: the service that runs the update task and shows its progress
// through four scenes (install, failure, success, reboot).

#include <stdint.h>

#include "worker/update_task.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UpdateExecutor UpdateExecutor;

/** The service thread's body. */
int32_t update_executor_srv(void* arg);

/** Builds the executor, enters the install scene and starts the update task. */
UpdateExecutor* update_executor_alloc(void);
void update_executor_free(UpdateExecutor* executor);

/** The task's listener, called on its worker thread; `context` is the executor. */
void update_executor_task_on_progress(const char* status, UpdateExecutorTaskStage stage,
                                      uint8_t percent, void* context);

#ifdef __cplusplus
}
#endif
