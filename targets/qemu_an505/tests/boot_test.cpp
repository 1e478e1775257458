// The system's own start-up on the emulated processor: vorn_main brings up the runtime
// core and the board, "Init" runs the start-up (this board has no services) and becomes
// the reaper. A kernel task below every thread runs once all of them wait, reports the
// stack each one has used, and ends the run.

#include <FreeRTOS.h>
#include <task.h>
#include <timers.h>
#include <vorn/vorn.h>

#include "kernel_objects.h"  // the declared stack depth of a task
#include "qemu_board.h"
#include "qemu_test.h"

namespace {

StaticTask_t report_tcb;
StackType_t report_stack[512];

void report_stack_use(TaskHandle_t task) {
    if (!task)
        return;
    uint32_t declared = task->ulStackDepth * sizeof(StackType_t);
    uint32_t used = declared - uxTaskGetStackHighWaterMark(task) * sizeof(StackType_t);
    qemu_test::note("stack %s: %lu of %lu bytes used", pcTaskGetName(task),
                    static_cast<unsigned long>(used), static_cast<unsigned long>(declared));
}

void report(void*) {
    qemu_test::note("boot: every thread waits");
    report_stack_use(static_cast<TaskHandle_t>(qemu_init_thread));
    report_stack_use(xTimerGetTimerDaemonTaskHandle());
    report_stack_use(xTaskGetIdleTaskHandle());
    qemu_exit(0);
}

}  // namespace

int main() {
    // Priority 1: above the idle task, below the timer task and every thread.
    xTaskCreateStatic(report, "Report", 512, nullptr, 1, report_stack, &report_tcb);
    vorn_main();
}
