// Costs of the kernel on the emulated Cortex-M33, in cycles of the board's core clock
// read from its cycle counter, and the stack each kernel and runtime thread has used.
// Measured, not judged: the image prints its figures and exits 0.

#include <FreeRTOS.h>
#include <queue.h>
#include <task.h>
#include <timers.h>
#include <vorn/core/thread.h>
#include <vorn_hal/vorn_hal.h>

#include "kernel_objects.h"  // the declared stack depth of a task
#include "qemu_board.h"
#include "qemu_test.h"

namespace {

// Measures a yield between equal-priority tasks and a round trip through two queues, then reports
// peak stack use. Both timed cases read the cycle counter around kRounds iterations and print the
// integer average, so anything else that runs in that span, such as a tick interrupt, is included.
// They borrow the same static stack and control block for their helper task, so each deletes its
// helper before it ends.
constexpr uint32_t kRounds = 2000;
constexpr uint32_t kStackWords = 512;

StaticTask_t peer_tcb;
StackType_t peer_stack[kStackWords];
volatile bool stop_peer = false;

// Runs at the measuring task's priority, so each yield hands the processor straight back. A task
// function must not return, hence the suspend, which parks it until it is deleted.
void yielding_peer(void*) {
    while (!stop_peer)
        taskYIELD();
    vTaskSuspend(nullptr);
}

void task_switch() {
    stop_peer = false;
    TaskHandle_t peer = xTaskCreateStatic(yielding_peer, "peer", kStackWords, nullptr,
                                          uxTaskPriorityGet(nullptr), peer_stack, &peer_tcb);
    // Lets the peer start and reach its loop first, so its first entry stays out of the
    // measurement.
    taskYIELD();
    uint32_t start = vorn_hal_cpu_get_cycle_count();
    for (uint32_t i = 0; i < kRounds; ++i)
        taskYIELD();  // two switches: to the peer and back
    uint32_t cycles = vorn_hal_cpu_get_cycle_count() - start;
    stop_peer = true;
    // Gives the peer a turn to see the flag and suspend itself before it is deleted.
    taskYIELD();
    vTaskDelete(peer);
    qemu_test::note("bench task_switch: %lu cycles per yield to the peer and back (%lu rounds)",
                    static_cast<unsigned long>(cycles / kRounds),
                    static_cast<unsigned long>(kRounds));
}

// One slot per queue is enough: a single value is in flight, going out on ping and coming back on
// pong.
StaticQueue_t ping_buffer, pong_buffer;
uint8_t ping_storage[sizeof(int)], pong_storage[sizeof(int)];
QueueHandle_t ping, pong;

void echo(void*) {
    int v;
    for (;;) {
        xQueueReceive(ping, &v, portMAX_DELAY);
        xQueueSend(pong, &v, portMAX_DELAY);
    }
}

void queue_round_trip() {
    ping = xQueueCreateStatic(1, sizeof(int), ping_storage, &ping_buffer);
    pong = xQueueCreateStatic(1, sizeof(int), pong_storage, &pong_buffer);
    TaskHandle_t peer = xTaskCreateStatic(echo, "echo", kStackWords, nullptr,
                                          uxTaskPriorityGet(nullptr), peer_stack, &peer_tcb);
    int v = 0;
    uint32_t start = vorn_hal_cpu_get_cycle_count();
    for (uint32_t i = 0; i < kRounds; ++i) {
        xQueueSend(ping, &v, portMAX_DELAY);
        // Blocking here lets the equal-priority echo task run, take the value from ping and
        // answer.
        xQueueReceive(pong, &v, portMAX_DELAY);
    }
    uint32_t cycles = vorn_hal_cpu_get_cycle_count() - start;
    // The echo loop has no exit. Deleting the task from outside also takes it off any queue it is
    // waiting on, which frees the shared stack and control block for reuse.
    vTaskDelete(peer);
    qemu_test::note("bench queue_round_trip: %lu cycles per send, echo and receive (%lu rounds)",
                    static_cast<unsigned long>(cycles / kRounds),
                    static_cast<unsigned long>(kRounds));
}

void print_watermark(TaskHandle_t task) {
    if (!task)
        return;
    uint32_t declared_bytes = task->ulStackDepth * sizeof(StackType_t);
    // The high-water mark is the smallest free space so far, in 4-byte words. With 512 words
    // declared and 300 never touched, 2048 - 1200 gives 848 bytes used.
    uint32_t free_bytes = uxTaskGetStackHighWaterMark(task) * 4;
    qemu_test::note("bench stack %s: %lu of %lu bytes used", pcTaskGetName(task),
                    static_cast<unsigned long>(declared_bytes - free_bytes),
                    static_cast<unsigned long>(declared_bytes));
}

void thread_stacks() {
    print_watermark(xTaskGetIdleTaskHandle());
    print_watermark(xTimerGetTimerDaemonTaskHandle());
    // The figure for the calling task covers all it has run so far, including any earlier cases.
    print_watermark(xTaskGetCurrentTaskHandle());
}

constexpr qemu_test::Case kCases[] = {
    {"task_switch", task_switch},
    {"queue_round_trip", queue_round_trip},
    {"thread_stacks", thread_stacks},
};

}  // namespace

int main() {
    qemu_test::run(kCases, sizeof(kCases) / sizeof(kCases[0]));
}
