// Software timers and deferred function calls, run by the timer task.

#include "timers.h"

#include <string.h>

#include "kernel_i.h"
#include "queue.h"

using namespace kernel;

namespace {

// Timer operations and deferred calls become Command records in one queue, which a single timer
// task carries out, so callbacks run in that task and not in the caller's context. The task fires
// whatever is due, sleeps on the queue until the earliest expiry, then applies the commands that
// arrived. Linking and unlinking in the sorted list happens in that task alone. The queue and list
// are set up on first use, so timers can be created and commanded before the task exists.
constexpr uint8_t kStatusActive = 0x01;
constexpr uint8_t kStatusAutoReload = 0x04;
constexpr BaseType_t kCommandPendCall = -1;

// One queue entry for either kind of request; the half that does not apply is null or zero. The
// meaning of value depends on id: the issue tick for start and reset, the new period for a period
// change.
struct Command {
    BaseType_t id;
    TickType_t value;
    TimerHandle_t timer;
    PendedFunction_t function;
    void* parameter1;
    uint32_t parameter2;
};

StaticQueue_t command_queue_buffer;
uint8_t command_storage[configTIMER_QUEUE_LENGTH * sizeof(Command)];
// Null also means that the queue and the list are not yet set up.
QueueHandle_t command_queue = nullptr;
List_t active_timers; // ordered by expiry tick
TaskHandle_t timer_task = nullptr;

// Works for dormant and active timers alike. The item is unlinked before its key changes, because
// altering the key of a linked item would break the list's order.
void schedule(TimerHandle_t timer, uint64_t expiry) {
    list_remove(&timer->xTimerListItem);
    timer->xTimerListItem.ullSortKey = expiry;
    list_insert_sorted(&active_timers, &timer->xTimerListItem);
    timer->ucStatus |= kStatusActive;
}

void unschedule(TimerHandle_t timer) {
    list_remove(&timer->xTimerListItem);
    timer->ucStatus &= ~kStatusActive;
}

// Expiry for a start issued at `issued` (a 32-bit tick of the past or now).
uint64_t expiry_from(TickType_t issued, TickType_t period) {
    uint64_t now = now64();
    // Widens a 32-bit tick across a wrap. With now = 0x100000005 and issued = 0xFFFFFFF0, the
    // 32-bit difference is 0x15, giving 0xFFFFFFF0 and not a tick in the future. The command must
    // be less than 2^32 ticks old.
    uint64_t issued64 = now - static_cast<TickType_t>(static_cast<TickType_t>(now) - issued);
    return issued64 + period;
}

void process_command(const Command& command) {
    if (command.id == kCommandPendCall) {
        command.function(command.parameter1, command.parameter2);
        return;
    }
    TimerHandle_t timer = command.timer;
    switch (command.id) {
        case tmrCOMMAND_START:
        case tmrCOMMAND_RESET:
            // Counting from the issue tick keeps queue delay out of the period: issued at 1000
            // with period 50 but handled at 1060, the expiry is 1050 and the timer is due at once.
            schedule(timer, expiry_from(command.value, timer->xTimerPeriodInTicks));
            break;
        case tmrCOMMAND_STOP:
            unschedule(timer);
            break;
        case tmrCOMMAND_CHANGE_PERIOD:
            configASSERT(command.value > 0);
            timer->xTimerPeriodInTicks = command.value;
            // The new period runs from now, and a dormant timer becomes active too.
            schedule(timer, now64() + command.value);
            break;
        case tmrCOMMAND_DELETE:
            // Only unlinks: the storage belongs to whoever passed it to xTimerCreateStatic.
            unschedule(timer);
            break;
        default:
            configASSERT(false);
    }
}

void process_expired() {
    // The head and the clock are read afresh on each pass, since callbacks take time and a
    // reloaded timer may be first again.
    while (active_timers.pxHead && active_timers.pxHead->ullSortKey <= now64()) {
        auto* timer = static_cast<TimerHandle_t>(active_timers.pxHead->pvOwner);
        uint64_t expiry = active_timers.pxHead->ullSortKey;
        if (timer->ucStatus & kStatusAutoReload) {
            // Adding to the old expiry avoids drift and replays missed periods: expiry 100, period
            // 10, now 125 fires for 100, 110 and 120, then waits for 130.
            schedule(timer, expiry + timer->xTimerPeriodInTicks);
        } else {
            // Done before the callback, which therefore sees a one-shot timer as inactive.
            unschedule(timer);
        }
        timer->pxCallbackFunction(timer);
    }
}

[[noreturn]] void timer_task_body(void*) {
    for (;;) {
        process_expired();
        TickType_t wait = portMAX_DELAY;
        if (active_timers.pxHead) {
            uint64_t now = now64();
            uint64_t expiry = active_timers.pxHead->ullSortKey;
            wait = expiry <= now ? 0 : static_cast<TickType_t>(expiry - now);
        }
        Command command;
        if (xQueueReceive(command_queue, &command, wait) == pdPASS) {
            // The backlog is drained before expiries are checked again, so a stop already queued
            // beats a timer that fell due meanwhile.
            process_command(command);
            while (xQueueReceive(command_queue, &command, 0) == pdPASS) process_command(command);
        }
    }
}

BaseType_t post(const Command& command, BaseType_t* woken, TickType_t ticks) {
    kernel::timers_init();
    if (in_isr()) return xQueueGenericSendFromISR(command_queue, &command, woken, queueSEND_TO_BACK);
    // Blocking is impossible until the scheduler runs, so a full queue fails at once.
    if (xTaskGetSchedulerState() != taskSCHEDULER_RUNNING) ticks = 0;
    return xQueueGenericSend(command_queue, &command, ticks, queueSEND_TO_BACK);
}

} // namespace

namespace kernel {

void timers_init() {
    if (command_queue) return;
    command_queue = xQueueGenericCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(Command), command_storage,
                                              &command_queue_buffer, queueQUEUE_TYPE_BASE);
    list_init(&active_timers);
}

// Forgets the handles only; the next timers_init rebuilds the queue in the same storage and
// empties the list.
void timers_reset() {
    command_queue = nullptr;
    timer_task = nullptr;
}

} // namespace kernel

extern "C" {

BaseType_t xTimerCreateTimerTask(void) {
    KernelLock lock;
    kernel::timers_init();
    StaticTask_t* tcb;
    StackType_t* stack;
    configSTACK_DEPTH_TYPE depth;
    vApplicationGetTimerTaskMemory(&tcb, &stack, &depth);
    timer_task = xTaskCreateStatic(timer_task_body, configTIMER_SERVICE_TASK_NAME, depth, nullptr,
                                   configTIMER_TASK_PRIORITY, stack, tcb);
    return timer_task ? pdPASS : pdFAIL;
}

TimerHandle_t xTimerCreateStatic(const char* const pcTimerName, const TickType_t xTimerPeriodInTicks,
                                 const BaseType_t xAutoReload, void* const pvTimerID,
                                 TimerCallbackFunction_t pxCallbackFunction, StaticTimer_t* pxTimerBuffer) {
    KernelLock lock;
    configASSERT(pxTimerBuffer && xTimerPeriodInTicks > 0 && pxCallbackFunction);
    kernel::timers_init();
    tmrTimerControl* timer = object_in<tmrTimerControl>(pxTimerBuffer);
    memset(timer, 0, sizeof(*timer));
    timer->pcTimerName = pcTimerName;
    timer->xTimerPeriodInTicks = xTimerPeriodInTicks;
    timer->pvTimerID = pvTimerID;
    timer->pxCallbackFunction = pxCallbackFunction;
    timer->ucStatus = xAutoReload ? kStatusAutoReload : 0;
    // Records the timer as the item's owner, which is how process_expired gets from list item to
    // timer.
    list_item_init(&timer->xTimerListItem, timer);
    return timer;
}

// Success means the command was queued, not that it has been carried out.
BaseType_t xTimerGenericCommand(TimerHandle_t xTimer, const BaseType_t xCommandID, const TickType_t xOptionalValue,
                                BaseType_t* const pxHigherPriorityTaskWoken, const TickType_t xTicksToWait) {
    KernelLock lock;
    configASSERT(xTimer);
    Command command{xCommandID, xOptionalValue, xTimer, nullptr, nullptr, 0};
    return post(command, pxHigherPriorityTaskWoken, xTicksToWait);
}

void* pvTimerGetTimerID(const TimerHandle_t xTimer) {
    KernelLock lock;
    return xTimer->pvTimerID;
}

void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID) {
    KernelLock lock;
    xTimer->pvTimerID = pvNewID;
}

// A start still waiting in the queue reads as inactive.
BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer) {
    KernelLock lock;
    return (xTimer->ucStatus & kStatusActive) ? pdTRUE : pdFALSE;
}

TickType_t xTimerGetPeriod(TimerHandle_t xTimer) {
    KernelLock lock;
    return xTimer->xTimerPeriodInTicks;
}

TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer) {
    KernelLock lock;
    return static_cast<TickType_t>(xTimer->xTimerListItem.ullSortKey);
}

const char* pcTimerGetName(TimerHandle_t xTimer) {
    KernelLock lock;
    return xTimer->pcTimerName;
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    KernelLock lock;
    return timer_task;
}

BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2,
                                  TickType_t xTicksToWait) {
    KernelLock lock;
    Command command{kCommandPendCall, 0, nullptr, xFunctionToPend, pvParameter1, ulParameter2};
    return post(command, nullptr, xTicksToWait);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                         uint32_t ulParameter2, BaseType_t* pxHigherPriorityTaskWoken) {
    KernelLock lock;
    Command command{kCommandPendCall, 0, nullptr, xFunctionToPend, pvParameter1, ulParameter2};
    return post(command, pxHigherPriorityTaskWoken, 0);
}

} // extern "C"
