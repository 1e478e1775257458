/*
 * Brings the system from its entry point to a running scheduler. vorn_main prepares the core and
 * the early hardware, queues the "Init" thread and starts the scheduler; that thread then finishes
 * the set-up and stays on as the thread reaper.
 */
#include "vorn.h"

#include <firmware_applications_u5/applications.h>
#include <FreeRTOS.h>
#include <task.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn/core/record.h>
#include <vorn/core/thread.h>
#include <vorn_hal/vorn_hal.h>

#include "vastrel.h"

namespace {

int32_t init_task(void*) {
    vorn_hal_init();
    vastrel_init();
    // The priority is raised only after start-up, just before the thread turns into the reaper for
    // good.
    vorn_thread_set_current_priority(VornThreadPriorityHighest);
    vorn_background();
}

} // namespace

extern "C" {

void vorn_init(void) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    vorn_check(!vorn_kernel_is_running());
    vorn_thread_init();
    vorn_log_init();
    vorn_record_init();
}

void vorn_run(void) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    vorn_check(!vorn_kernel_is_running());
    vTaskStartScheduler();
    // Reached only if the scheduler fails to start or ends.
    vorn_crash("Kernel is Dead");
}

void vorn_background(void) {
    vorn_thread_scrub();
}

void vorn_main(void) {
    vorn_init();
    vorn_hal_init_early();
    VornThread* init = vorn_thread_alloc_ex("Init", 4096, init_task, nullptr);
    vorn_thread_set_priority(init, VornThreadPriorityInit);
    // The thread first runs once vorn_run starts the scheduler.
    vorn_thread_start(init);
    vorn_run();
}

// The standard library's abort ends in the crash routine.
void abort(void) {
    vorn_crash("AbortHandler");
}

} // extern "C"
