// Kernel semantics on the simulated processor: one task runs at a time by priority, time
// is virtual, and interrupts run on the thread that holds the processor.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include <FreeRTOS.h>
#include <event_groups.h>
#include <port_sim.h>
#include <queue.h>
#include <semphr.h>
#include <stream_buffer.h>
#include <task.h>
#include <timers.h>

#include <test_board.h>

namespace {

// Code written against these headers must build unchanged on the real kernel: a handle is
// a pointer to a type of its own, which no static buffer converts to, so the only way to a
// handle is the create function's return value.
template <typename Handle, typename Buffer>
constexpr bool handle_is_opaque() {
    // All three conditions are needed: the handle is a pointer, the address of the static buffer
    // does not convert to it, and it does not point to the buffer type itself. A void* handle, for
    // example, would fail the second condition because any object pointer converts to it.
    return std::is_pointer_v<Handle> && !std::is_convertible_v<Buffer*, Handle> &&
           !std::is_same_v<std::remove_pointer_t<Handle>, Buffer>;
}
static_assert(handle_is_opaque<TaskHandle_t, StaticTask_t>());
static_assert(handle_is_opaque<QueueHandle_t, StaticQueue_t>());
static_assert(handle_is_opaque<SemaphoreHandle_t, StaticSemaphore_t>());
static_assert(handle_is_opaque<EventGroupHandle_t, StaticEventGroup_t>());
static_assert(handle_is_opaque<StreamBufferHandle_t, StaticStreamBuffer_t>());
static_assert(handle_is_opaque<TimerHandle_t, StaticTimer_t>());

// Tasks keep using this memory after spawn returns, so the tests declare their slots static. The
// array length must match the depth that spawn passes to the kernel.
struct StaticTaskSlot {
    StaticTask_t tcb;
    StackType_t stack[512];
};

// Task functions here are lambdas without captures, so they reach the running test's event list
// through this global. SetUp points it at the fixture's vector before the test body runs.
std::vector<std::string>* trace;

// The trace is host data: interrupts may write it, and they must not use the system heap.
void note(const char* what) {
    sim::HostAllocScope host;
    trace->push_back(std::string(what) + "@" + std::to_string(xTaskGetTickCount()));
}

// Each entry is the text, an @ and the current tick, so a comparison checks order and time
// together: a note of "woke" at tick 7 becomes "woke@7".
void note(const std::string& what) {
    sim::HostAllocScope host;
    trace->push_back(what + "@" + std::to_string(xTaskGetTickCount()));
}

// A new task with a higher priority than the caller runs before this returns, while one of equal
// or lower priority waits until the caller yields or blocks. Several traces below depend on that.
TaskHandle_t spawn(StaticTaskSlot& slot, const char* name, UBaseType_t priority, TaskFunction_t fn,
                   void* arg = nullptr) {
    return xTaskCreateStatic(fn, name, 512, arg, priority, slot.stack, &slot.tcb);
}

// A task function must not return. The loop suspends the task again should anything resume it.
[[noreturn]] void park() {
    for (;;) vTaskSuspend(nullptr);
}

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override { trace = &events; }
    std::vector<std::string> events;
};

TEST_F(KernelTest, HigherPriorityTaskRunsAtOnceAndEqualPrioritiesTakeTurns) {
    static StaticTaskSlot high, a, b;
    vorn_sim_harness_run([] {
        spawn(high, "high", 20, [](void*) {
            note("high");
            park();
        });
        note("after-high");
        auto equal = [](void* arg) {
            const char* name = static_cast<const char*>(arg);
            for (int i = 0; i < 2; ++i) {
                note(name);
                taskYIELD();
            }
            park();
        };
        spawn(a, "a", 16, equal, const_cast<char*>("a"));
        spawn(b, "b", 16, equal, const_cast<char*>("b"));
        // The test body shares priority 16 with a and b, so each yield gives both a turn before it
        // continues. Two rounds produce the four entries, and the third lets both tasks leave
        // their loops and park.
        for (int i = 0; i < 3; ++i) taskYIELD();
        note("test");
    });
    std::vector<std::string> expected = {"high@0", "after-high@0", "a@0", "b@0", "a@0", "b@0", "test@0"};
    EXPECT_EQ(events, expected);
}

TEST_F(KernelTest, DelaysAdvanceVirtualTimeExactly) {
    static StaticTaskSlot slot;
    vorn_sim_harness_run([] {
        spawn(slot, "sleeper", 17, [](void*) {
            vTaskDelay(7);
            note("woke");
            park();
        });
        // The sleeper has the higher priority, so it has already started its delay at tick 0 and
        // wakes at 7, inside this wait.
        vTaskDelay(10);
        note("test");
        TickType_t last = xTaskGetTickCount();
        // The wake time is counted from last, not from the moment of the call: 10 + 5 gives tick
        // 15. pdTRUE says that the task really was delayed.
        EXPECT_EQ(xTaskDelayUntil(&last, 5), pdTRUE);
        note("until");
    });
    std::vector<std::string> expected = {"woke@7", "test@10", "until@15"};
    EXPECT_EQ(events, expected);
}

TEST_F(KernelTest, QueueBlocksWithTimeoutAndWakesTheWaiter) {
    static StaticTaskSlot slot;
    static StaticQueue_t queue_buffer;
    static uint8_t storage[2 * sizeof(int)];
    static QueueHandle_t queue;
    vorn_sim_harness_run([] {
        queue = xQueueCreateStatic(2, sizeof(int), storage, &queue_buffer);
        int value = 0;
        EXPECT_EQ(xQueueReceive(queue, &value, 0), errQUEUE_EMPTY);
        // Nobody sends yet, so this wait runs its full 25 ticks. The producer is created at tick
        // 25 and its delay of 3 puts the item in the queue at 28.
        EXPECT_EQ(xQueueReceive(queue, &value, 25), errQUEUE_EMPTY);
        note("timeout");
        spawn(slot, "producer", 15, [](void*) {
            vTaskDelay(3);
            int v = 42;
            xQueueSend(queue, &v, portMAX_DELAY);
            note("sent");
            park();
        });
        EXPECT_EQ(xQueueReceive(queue, &value, portMAX_DELAY), pdPASS);
        note("received " + std::to_string(value));
        int v = 1;
        EXPECT_EQ(xQueueSend(queue, &v, 0), pdPASS);
        EXPECT_EQ(xQueueSend(queue, &v, 0), pdPASS);
        // The queue holds two items, so the third send waits from tick 28 to 38 and fails. That
        // wait is also what lets the lower-priority producer get the processor back and note
        // "sent" at 28.
        EXPECT_EQ(xQueueSend(queue, &v, 10), errQUEUE_FULL);
        note("full");
    });
    // The higher-priority receiver runs as soon as the item is there.
    std::vector<std::string> expected = {"timeout@25", "received 42@28", "sent@28", "full@38"};
    EXPECT_EQ(events, expected);
}

TEST_F(KernelTest, MutexHolderInheritsWaiterPriority) {
    static StaticTaskSlot low, high;
    static StaticSemaphore_t mutex_buffer;
    static SemaphoreHandle_t mutex;
    static TaskHandle_t low_task;
    vorn_sim_harness_run([] {
        mutex = xSemaphoreCreateMutexStatic(&mutex_buffer);
        low_task = spawn(low, "low", 10, [](void*) {
            xSemaphoreTake(mutex, portMAX_DELAY);
            vTaskDelay(5);
            note("low-priority " + std::to_string(uxTaskPriorityGet(nullptr)));
            xSemaphoreGive(mutex);
            note("low-after " + std::to_string(uxTaskPriorityGet(nullptr)));
            park();
        });
        // Low has priority 10 and cannot run until the test body blocks. It takes the mutex at
        // tick 0 and sleeps until 5, so it still holds the mutex when high starts at tick 1.
        vTaskDelay(1); // let low take the mutex
        spawn(high, "high", 20, [](void*) {
            xSemaphoreTake(mutex, portMAX_DELAY);
            note("high-got");
            EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), xTaskGetCurrentTaskHandle());
            xSemaphoreGive(mutex);
            park();
        });
        // High ran as soon as it was spawned and blocked on the mutex, which lifted low from 10 to
        // 20 although low itself is asleep.
        EXPECT_EQ(uxTaskPriorityGet(low_task), 20u);
        // Not the holder: the give is refused.
        EXPECT_EQ(xSemaphoreGive(mutex), pdFAIL);
        vTaskDelay(10);
    });
    // On the give at tick 5 low drops back to 10 and high takes over before low can note anything
    // more. That is why "high-got" stands between low's two entries.
    std::vector<std::string> expected = {"low-priority 20@5", "high-got@5", "low-after 10@5"};
    EXPECT_EQ(events, expected);
}

TEST_F(KernelTest, RecursiveMutexCountsTakes) {
    static StaticSemaphore_t buffer;
    vorn_sim_harness_run([] {
        SemaphoreHandle_t m = xSemaphoreCreateRecursiveMutexStatic(&buffer);
        EXPECT_EQ(ucQueueGetQueueType(m), queueQUEUE_TYPE_RECURSIVE_MUTEX);
        EXPECT_EQ(xSemaphoreTakeRecursive(m, 0), pdPASS);
        EXPECT_EQ(xSemaphoreTakeRecursive(m, 0), pdPASS);
        // Two takes need two gives: after this one the caller is still the holder, the next one
        // frees the mutex, and a third is refused because nobody holds it.
        EXPECT_EQ(xSemaphoreGiveRecursive(m), pdPASS);
        EXPECT_EQ(xSemaphoreGetMutexHolder(m), xTaskGetCurrentTaskHandle());
        EXPECT_EQ(xSemaphoreGiveRecursive(m), pdPASS);
        EXPECT_EQ(xSemaphoreGetMutexHolder(m), nullptr);
        EXPECT_EQ(xSemaphoreGiveRecursive(m), pdFAIL);
    });
}

TEST_F(KernelTest, EventGroupWaitAllAndDeferredSetFromInterrupt) {
    static StaticEventGroup_t buffer;
    static EventGroupHandle_t group;
    static StaticTaskSlot slot;
    vorn_sim_harness_run([] {
        group = xEventGroupCreateStatic(&buffer);
        spawn(slot, "setter", 15, [](void*) {
            xEventGroupSetBits(group, 0x1);
            note("set1");
            vTaskDelay(4);
            vorn_sim_harness_run_isr([] {
                BaseType_t woken = pdFALSE;
                EXPECT_EQ(xEventGroupSetBitsFromISR(group, 0x2, &woken), pdPASS);
                // Deferred: nothing is set until the timer task runs.
                EXPECT_EQ(xEventGroupGetBitsFromISR(group), 0x1u);
                // Requests the switch on leaving the interrupt, so a task woken by the queued
                // request need not wait for the next tick.
                portYIELD_FROM_ISR(woken);
            });
            park();
        });
        // Waits for both bits and clears them on success. Bit 0x1 alone, set at tick 0, does not
        // end the wait; 0x2 arrives at tick 4. The result is 3, the value before clearing, which
        // is why the group reads 0 afterwards.
        EventBits_t bits = xEventGroupWaitBits(group, 0x3, pdTRUE, pdTRUE, 100);
        note("bits " + std::to_string(bits));
        EXPECT_EQ(xEventGroupGetBits(group), 0u);
        // On a timeout the call returns the bits as they stand, here 0, so the caller must test
        // the result for the bit it wanted. The wait runs from tick 4 to 14.
        EXPECT_EQ(xEventGroupWaitBits(group, 0x4, pdFALSE, pdFALSE, 10), 0u);
        note("timeout");
    });
    std::vector<std::string> expected = {"set1@0", "bits 3@4", "timeout@14"};
    EXPECT_EQ(events, expected);
}

TEST_F(KernelTest, StreamBufferWakesReaderAtTriggerLevel) {
    static StaticStreamBuffer_t buffer;
    static uint8_t storage[17];
    static StreamBufferHandle_t sb;
    // A static stream buffer of N bytes of storage holds N - 1.
    static StaticTaskSlot slot;
    vorn_sim_harness_run([] {
        sb = xStreamBufferCreateStatic(sizeof(storage), 4, storage, &buffer);
        spawn(slot, "writer", 15, [](void*) {
            for (int i = 0; i < 4; ++i) {
                vTaskDelay(1);
                uint8_t byte = static_cast<uint8_t>(i);
                xStreamBufferSend(sb, &byte, 1, 0);
            }
            uint8_t block[16] = {};
            note("sent " + std::to_string(xStreamBufferSend(sb, block, sizeof(block), 0)));
            park();
        });
        uint8_t out[8];
        // The writer adds one byte at each of ticks 1 to 4. The fourth reaches the trigger level,
        // and the call returns those 4 bytes without waiting to fill all 8 of out.
        size_t n = xStreamBufferReceive(sb, out, sizeof(out), portMAX_DELAY);
        note("got " + std::to_string(n));
        // The writer has the lower priority, so the reader must block before the 16-byte block can
        // be sent into the buffer it has just emptied.
        vTaskDelay(1);
        EXPECT_EQ(xStreamBufferBytesAvailable(sb), 16u);
        EXPECT_EQ(xStreamBufferSpacesAvailable(sb), 0u);
    });
    // Bytes below the trigger level do not wake the reader; exactly 16 fit.
    std::vector<std::string> expected = {"got 4@4", "sent 16@4"};
    EXPECT_EQ(events, expected);
}

TEST_F(KernelTest, TimersFireOnScheduleInTheTimerTask) {
    static StaticTimer_t periodic_buffer, once_buffer;
    vorn_sim_harness_run([] {
        auto cb = [](TimerHandle_t t) {
            note(std::string(pcTimerGetName(t)) + " in " + pcTaskGetName(nullptr));
        };
        TimerHandle_t periodic = xTimerCreateStatic("p", 10, pdTRUE, nullptr, cb, &periodic_buffer);
        TimerHandle_t once = xTimerCreateStatic("o", 15, pdFALSE, nullptr, cb, &once_buffer);
        xTimerStart(periodic, 0);
        xTimerStart(once, 0);
        // Up to tick 35 the periodic timer fires at 10, 20 and 30, and the one-shot at 15, after
        // which it is no longer active.
        vTaskDelay(35);
        EXPECT_EQ(xTimerIsTimerActive(once), pdFALSE);
        EXPECT_EQ(xTimerIsTimerActive(periodic), pdTRUE);
        xTimerStop(periodic, 0);
        // Covers ticks 40 and 50, when the periodic timer would have fired had the stop not
        // worked. The pended call is therefore queued at tick 55.
        vTaskDelay(20);
        xTimerPendFunctionCall([](void*, uint32_t v) { note("pended " + std::to_string(v)); }, nullptr, 9, 0);
        vTaskDelay(1);
    });
    std::vector<std::string> expected = {"p in TimersSrv@10", "o in TimersSrv@15", "p in TimersSrv@20",
                                         "p in TimersSrv@30", "pended 9@55"};
    EXPECT_EQ(events, expected);
}

TEST_F(KernelTest, NotificationIndicesAreIndependent) {
    static StaticTaskSlot slot;
    static TaskHandle_t waiter;
    vorn_sim_harness_run([] {
        waiter = xTaskGetCurrentTaskHandle();
        spawn(slot, "notifier", 15, [](void*) {
            xTaskNotifyIndexed(waiter, 2, 0x10, eSetBits);
            vTaskDelay(2);
            xTaskNotifyIndexed(waiter, 1, 0x5, eSetBits);
            park();
        });
        uint32_t value = 0;
        // The bits sent to index 2 at tick 0 must not end this wait on index 1, which lasts until
        // tick 2. The value reported is the one before the exit mask is applied, so it is 5 while
        // 4 stays stored.
        EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0x1, &value, portMAX_DELAY), pdTRUE);
        EXPECT_EQ(value, 0x5u);
        // No new notification is pending, so the call fails at once, yet it still writes the
        // stored value to the output.
        EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, &value, 0), pdFALSE);
        EXPECT_EQ(value, 0x4u); // bit 0 cleared on exit
        // This notification has been pending since tick 0 and was left untouched by the waits on
        // index 1, so a zero timeout is enough.
        EXPECT_EQ(xTaskNotifyWaitIndexed(2, 0, 0xFFFFFFFF, &value, 0), pdTRUE);
        EXPECT_EQ(value, 0x10u);
        note("done");
    });
    std::vector<std::string> expected = {"done@2"};
    EXPECT_EQ(events, expected);
}

TEST_F(KernelTest, SuspendResumeDeleteAndStates) {
    static StaticTaskSlot slot;
    static TaskHandle_t task;
    vorn_sim_harness_run([] {
        task = spawn(slot, "worker", 10, [](void*) {
            for (;;) {
                note("tick");
                vTaskDelay(5);
            }
        });
        vTaskDelay(1);
        EXPECT_EQ(eTaskGetState(task), eBlocked);
        vTaskSuspend(task);
        EXPECT_EQ(eTaskGetState(task), eSuspended);
        // The worker's delay would have ended at tick 5. A suspended task does not wake by time,
        // so the trace must stay silent until the resume at tick 21.
        vTaskDelay(20);
        vTaskResume(task);
        // Resumed but not yet running, because its priority 10 is below that of the test body. It
        // notes its second tick when the next delay gives up the processor.
        EXPECT_EQ(eTaskGetState(task), eReady);
        vTaskDelay(1);
        vTaskDelete(task);
        EXPECT_EQ(eTaskGetState(task), eDeleted);
        // The worker would tick again at 26. Waiting from 22 to 42 shows that deletion stopped it.
        vTaskDelay(20);
    });
    std::vector<std::string> expected = {"tick@0", "tick@21"};
    EXPECT_EQ(events, expected);
}

TEST_F(KernelTest, InterruptWakesHigherTaskAtInterruptExit) {
    static StaticTaskSlot slot;
    static StaticSemaphore_t buffer;
    static SemaphoreHandle_t sem;
    vorn_sim_harness_run([] {
        sem = xSemaphoreCreateBinaryStatic(&buffer);
        // A binary semaphore starts empty, so the handler runs on creation, blocks in its first
        // take and leaves no entry until the interrupt gives.
        spawn(slot, "handler", 20, [](void*) {
            for (;;) {
                xSemaphoreTake(sem, portMAX_DELAY);
                note("handled");
            }
        });
        EXPECT_EQ(xPortIsInsideInterrupt(), pdFALSE);
        vorn_sim_harness_run_isr([] {
            EXPECT_EQ(xPortIsInsideInterrupt(), pdTRUE);
            EXPECT_EQ(ulPortSimActiveException(), 27u);
            BaseType_t woken = pdFALSE;
            xSemaphoreGiveFromISR(sem, &woken);
            note("isr");
            // The give sets woken because the handler outranks the interrupted task. The switch
            // happens when the interrupt ends, so "isr" comes before "handled", and "back" follows
            // once the handler blocks again.
            portYIELD_FROM_ISR(woken);
        });
        note("back");
        // A switch asked for inside a critical section waits for its end.
        taskENTER_CRITICAL();
        xSemaphoreGive(sem);
        note("in-critical");
        taskEXIT_CRITICAL();
        note("after-critical");
    });
    // Nothing here delays, so every entry carries tick 0 and the order alone is under test.
    std::vector<std::string> expected = {"isr@0",         "handled@0", "back@0",
                                         "in-critical@0", "handled@0", "after-critical@0"};
    EXPECT_EQ(events, expected);
}

} // namespace
