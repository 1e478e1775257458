// Tasks, scheduling, ticks and task notifications.

#include <string.h>

#include "kernel_i.h"
#include "port_api.h"
#include "timers.h"

// The task that owns the CPU, or before the start the best candidate so far. Volatile because a
// context switch changes it behind the running code.
tskTaskControlBlock* volatile pxCurrentTCB = nullptr;

namespace kernel {
namespace {

// State of one notification slot. kWaiting means its task is blocked on the slot and must be made
// ready by notify; kReceived means a notification has arrived and not yet been consumed, even if
// its value is zero.
enum NotifyState : uint8_t { kNotWaiting = 0, kWaiting = 1, kReceived = 2 };

// One list per priority. The running task stays in its list, so a count above 1 means that others
// of equal priority want the CPU.
List_t ready_lists[configMAX_PRIORITIES];
List_t delayed_list;        // ordered by wake tick
List_t pending_ready_list;  // made ready while the scheduler was suspended
List_t suspended_list;      // suspended, or blocked without timeout
// Kept in 64 bits so that wake ticks can be compared and sorted without handling wrap-around; the
// API hands out a TickType_t cut from it.
uint64_t tick_count64 = 0;
// Copy of the first wake tick in delayed_list, or UINT64_MAX when that is empty. It spares the
// tick handler a list access, but must be refreshed after each change to the list.
uint64_t next_unblock = UINT64_MAX;
// Upper bound, not an exact value: add_to_ready raises it, and vTaskSwitchContext lowers it when
// it finds empty lists.
UBaseType_t top_ready_priority = 0;
BaseType_t scheduler_running = pdFALSE;
UBaseType_t scheduler_suspended_depth = 0;
// Remembers a switch that was due but could not be made yet. vTaskSwitchContext clears it once it
// really picks a task.
BaseType_t yield_pending = pdFALSE;
// Ticks that arrived while the scheduler was suspended, replayed one by one in xTaskResumeAll.
TickType_t pended_ticks = 0;
UBaseType_t number_of_tasks = 0;
UBaseType_t task_number = 0;
TCB* idle_task = nullptr;
bool lists_ready = false;

// Runs once per scheduler lifetime. Tasks may be created before the scheduler starts, so whichever
// call comes first sets up the lists and later calls must not empty them.
void init_lists() {
    if (lists_ready) return;
    for (auto& list : ready_lists) list_init(&list);
    list_init(&delayed_list);
    list_init(&pending_ready_list);
    list_init(&suspended_list);
    lists_ready = true;
}

void update_next_unblock() {
    next_unblock = delayed_list.pxHead ? delayed_list.pxHead->ullSortKey : UINT64_MAX;
}

// The state item must be out of every other list before this call. Joining at the end puts the
// task behind its equals.
void add_to_ready(TCB* tcb) {
    tcb->ucState = kStateReady;
    if (tcb->uxPriority > top_ready_priority) top_ready_priority = tcb->uxPriority;
    list_insert_end(&ready_lists[tcb->uxPriority], &tcb->xStateListItem);
}

// Moves a task whose priority changed to the ready list of its new priority.
void set_priority(TCB* tcb, UBaseType_t priority) {
    // Must be asked before uxPriority changes, as the old priority selects the list to look in.
    bool ready = list_contains(&ready_lists[tcb->uxPriority], &tcb->xStateListItem);
    if (ready) list_remove(&tcb->xStateListItem);
    tcb->uxPriority = priority;
    // In pending_ready_list the event item only queues the task, so its order does not matter; the
    // new priority is used when xTaskResumeAll moves it.
    List_t* list = tcb->xEventListItem.pxContainer;
    if (list && list != &pending_ready_list) {
        // Keep the priority order of the event list the task waits in.
        if (tcb->xEventListItem.ullSortKey < configMAX_PRIORITIES + 1) {
            list_remove(&tcb->xEventListItem);
            tcb->xEventListItem.ullSortKey = event_key(tcb);
            list_insert_sorted(list, &tcb->xEventListItem);
        }
    }
    if (ready) add_to_ready(tcb);
}

void remove_from_state_lists(TCB* tcb) {
    list_remove(&tcb->xStateListItem);
    list_remove(&tcb->xEventListItem);
    update_next_unblock();
}

// Ends a block or suspension. The event item must already be free, because while the scheduler is
// suspended it is what links the task into pending_ready_list, leaving the ready lists untouched
// until xTaskResumeAll.
void make_ready_from_blocked(TCB* tcb) {
    list_remove(&tcb->xStateListItem);
    update_next_unblock();
    if (scheduler_suspended_depth) {
        tcb->ucState = kStateReady;
        list_insert_end(&pending_ready_list, &tcb->xEventListItem);
    } else {
        add_to_ready(tcb);
    }
}

bool higher_than_current(const TCB* tcb) {
    return pxCurrentTCB && tcb->uxPriority > pxCurrentTCB->uxPriority;
}

#ifdef portIDLE_SLEEP_MIN_TICKS
constexpr TickType_t kIdleSleepMinTicks = portIDLE_SLEEP_MIN_TICKS;
#else
constexpr TickType_t kIdleSleepMinTicks = configEXPECTED_IDLE_TIME_BEFORE_SLEEP;
#endif

[[noreturn]] void idle_task_body(void*) {
    for (;;) {
        // Give other idle-priority tasks their turn.
        if (ready_lists[tskIDLE_PRIORITY].uxNumberOfItems > 1) taskYIELD();
        // With the scheduler suspended, the idle estimate cannot be spoiled by a task switch
        // before the sleep. Ticks and wake-ups that arrive meanwhile are held back until
        // xTaskResumeAll.
        vTaskSuspendAll();
        TickType_t expected = xTaskGetExpectedIdleTime();
        if (expected >= kIdleSleepMinTicks)
            portSUPPRESS_TICKS_AND_SLEEP(expected);
        xTaskResumeAll();
    }
}

} // namespace

uint64_t now64() {
    KernelLock lock; // a 64-bit read is two loads
    return tick_count64;
}

bool in_isr() {
    return xPortIsInsideInterrupt() != pdFALSE;
}

bool scheduler_suspended() {
    return scheduler_suspended_depth != 0;
}

// Blocks the running task and returns true only if an event woke it; timeout, abort and suspension
// all give false. The task can wait in two lists at once: its state item for the time and its
// event item for the event. Whoever wakes it must take it out of both.
bool block_current(List_t* event_list, TickType_t ticks, bool priority_ordered) {
    configASSERT(scheduler_running && !scheduler_suspended_depth && !in_isr());
    TCB* tcb = pxCurrentTCB;
    list_remove(&tcb->xStateListItem);
    if (event_list) {
        // Waiters without priority order get a key far above any priority key. set_priority relies
        // on that gap to leave their first-come order alone.
        tcb->xEventListItem.ullSortKey = priority_ordered ? event_key(tcb) : UINT64_MAX / 2;
        if (priority_ordered)
            list_insert_sorted(event_list, &tcb->xEventListItem);
        else
            list_insert_end(event_list, &tcb->xEventListItem);
    }
    // Assume failure before switching away. unblock_by_event and notify set the result to true,
    // while a timeout leaves it as it is.
    tcb->ucWaitResult = pdFALSE;
    tcb->ucDelayAborted = pdFALSE;
    tcb->ucState = kStateBlocked;
    // An endless wait gets no wake tick. It shares the list with suspended tasks, and ucState
    // tells the two apart.
    if (ticks == portMAX_DELAY) {
        list_insert_end(&suspended_list, &tcb->xStateListItem);
    } else {
        tcb->ullWakeTick = tick_count64 + ticks;
        tcb->xStateListItem.ullSortKey = tcb->ullWakeTick;
        list_insert_sorted(&delayed_list, &tcb->xStateListItem);
        update_next_unblock();
    }
    // Other tasks run here. The line after it executes once this task has been made ready and
    // chosen again.
    portYIELD_BLOCKING();
    return tcb->ucWaitResult != pdFALSE;
}

// Wakes a waiter successfully and returns whether it outranks the running task. It does not switch
// itself; callers act on the result, and yield_pending keeps the request for the next tick or
// xTaskResumeAll.
bool unblock_by_event(TCB* tcb) {
    list_remove(&tcb->xEventListItem);
    tcb->ucWaitResult = pdTRUE;
    make_ready_from_blocked(tcb);
    if (higher_than_current(tcb)) {
        yield_pending = pdTRUE;
        return true;
    }
    return false;
}

// Wakes the waiter at the head, which is the highest-priority one in a priority-ordered list. An
// empty list gives false.
bool unblock_first(List_t* event_list) {
    TCB* tcb = list_head_owner<TCB>(event_list);
    return tcb ? unblock_by_event(tcb) : false;
}

void preempt_if_needed() {
    if (!scheduler_running || scheduler_suspended_depth) return;
    // Looks only above the current priority, so an equal task does not preempt. With 5 priorities
    // and a current task at 2, p takes the values 4 and 3.
    for (UBaseType_t p = configMAX_PRIORITIES; p-- > pxCurrentTCB->uxPriority + 1;) {
        if (ready_lists[p].uxNumberOfItems) {
            portYIELD_WITHIN_API();
            return;
        }
    }
}

// Finishes a wake-up in either context: an interrupt gets the flag set for its exit code, a task
// switches at once. The flag is never cleared here, so the results of several calls add up.
void yield_for(bool higher_woken, BaseType_t* higher_priority_task_woken) {
    if (in_isr()) {
        if (higher_woken && higher_priority_task_woken) *higher_priority_task_woken = pdTRUE;
    } else if (higher_woken) {
        preempt_if_needed();
    }
}

// Lends the running task's priority to the mutex holder, so that tasks in between cannot keep the
// holder from releasing it. The base priority is untouched and serves as the way back.
void priority_inherit(TCB* holder) {
    if (holder && holder->uxPriority < pxCurrentTCB->uxPriority) set_priority(holder, pxCurrentTCB->uxPriority);
}

bool priority_disinherit(TCB* holder) {
    if (!holder) return false;
    configASSERT(holder->uxMutexesHeld > 0);
    holder->uxMutexesHeld--;
    // Which mutex caused the boost is not recorded, so the raised priority is kept until the last
    // one is released. Returns true only if the priority really dropped.
    if (holder->uxPriority != holder->uxBasePriority && holder->uxMutexesHeld == 0) {
        set_priority(holder, holder->uxBasePriority);
        return true;
    }
    return false;
}

// A waiter gave up, so the holder may need less of a boost. With base 2, current 6 and a remaining
// waiter at 4 it drops to 4; with no waiter above 2 it returns to 2. If it holds other mutexes the
// boost may come from them, and nothing changes.
void priority_disinherit_after_timeout(TCB* holder, UBaseType_t highest_waiting_priority) {
    if (!holder || holder->uxMutexesHeld != 1) return;
    UBaseType_t target = highest_waiting_priority > holder->uxBasePriority ? highest_waiting_priority
                                                                           : holder->uxBasePriority;
    if (target != holder->uxPriority) set_priority(holder, target);
}

} // namespace kernel

using namespace kernel;

extern "C" {

// Builds the task in memory supplied by the caller, which must outlive the task. Before the
// scheduler starts this only registers the task; afterwards a higher-priority newcomer runs before
// the call returns.
TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName,
                               const configSTACK_DEPTH_TYPE uxStackDepth, void* pvParameters,
                               UBaseType_t uxPriority, StackType_t* puxStackBuffer,
                               StaticTask_t* pxTaskBuffer) {
    KernelLock lock;
    configASSERT(pxTaskCode && puxStackBuffer && pxTaskBuffer && uxPriority < configMAX_PRIORITIES);
    init_lists();
    TCB* tcb = object_in<TCB>(pxTaskBuffer);
    // Zeroing also terminates the name copied below, as strncpy writes at most
    // configMAX_TASK_NAME_LEN - 1 characters, and it puts all notification slots in kNotWaiting.
    memset(tcb, 0, sizeof(*tcb));
    list_item_init(&tcb->xStateListItem, tcb);
    list_item_init(&tcb->xEventListItem, tcb);
    tcb->uxPriority = tcb->uxBasePriority = uxPriority;
    tcb->pxStack = puxStackBuffer;
    tcb->ulStackDepth = uxStackDepth;
    if (pcName) strncpy(tcb->pcTaskName, pcName, configMAX_TASK_NAME_LEN - 1);
    tcb->pxTaskCode = pxTaskCode;
    tcb->pvParameters = pvParameters;
    tcb->uxTaskNumber = ++task_number;
    // Fill the stack so the high-water mark can be measured.
    memset(puxStackBuffer, 0xA5, uxStackDepth * sizeof(StackType_t));
    // The port sees the task with its stack already filled and before it is ready, so it cannot be
    // scheduled half prepared.
    vPortTaskCreated(tcb);
    number_of_tasks++;
    // Among equal priorities the task created last becomes the candidate before the start.
    if (!pxCurrentTCB || (!scheduler_running && tcb->uxPriority >= pxCurrentTCB->uxPriority)) pxCurrentTCB = tcb;
    add_to_ready(tcb);
    if (scheduler_running && !in_isr()) preempt_if_needed();
    return tcb;
}

// Null means the calling task. The task is unlinked from the lists before the port is told, so the
// scheduler cannot pick it again.
void vTaskDelete(TaskHandle_t xTaskToDelete) {
    KernelLock lock;
    TCB* tcb = xTaskToDelete ? xTaskToDelete : pxCurrentTCB;
    configASSERT(tcb && tcb->ucState != kStateDeleted);
    remove_from_state_lists(tcb);
    tcb->ucState = kStateDeleted;
    number_of_tasks--;
    if (tcb == pxCurrentTCB && scheduler_running) {
        // A task that deletes itself needs an immediate switch, which a suspended scheduler would
        // refuse.
        configASSERT(!scheduler_suspended_depth);
        vPortTaskDeleted(tcb); // switches away for good
    } else {
        vPortTaskDeleted(tcb);
    }
}

void vTaskDelay(TickType_t xTicksToDelay) {
    KernelLock lock;
    // No delay still gives tasks of equal priority a turn.
    if (xTicksToDelay == 0) {
        taskYIELD();
        return;
    }
    block_current(nullptr, xTicksToDelay);
}

// Keeps a fixed period by counting from the previous wake time instead of from now. With previous
// 100, increment 10 and now 103 it blocks for 7 ticks; at 115 it returns pdFALSE without blocking.
// Either way the stored time becomes 110, so lateness does not shift later periods.
BaseType_t xTaskDelayUntil(TickType_t* pxPreviousWakeTime, TickType_t xTimeIncrement) {
    KernelLock lock;
    TickType_t now = xTaskGetTickCount();
    TickType_t wake = *pxPreviousWakeTime + xTimeIncrement;
    // Unsigned subtraction gives the right distance even if the tick count has wrapped since the
    // last wake.
    TickType_t elapsed = now - *pxPreviousWakeTime;
    *pxPreviousWakeTime = wake;
    if (elapsed >= xTimeIncrement) {
        taskYIELD();
        return pdFALSE;
    }
    block_current(nullptr, wake - now);
    return pdTRUE;
}

// Ends a block early, with or without a timeout. The wait result stays false and ucDelayAborted is
// set, which tells this apart from an ordinary timeout. Tasks that are not blocked give pdFAIL.
BaseType_t xTaskAbortDelay(TaskHandle_t xTask) {
    KernelLock lock;
    if (xTask->ucState != kStateBlocked) return pdFAIL;
    xTask->ucDelayAborted = pdTRUE;
    list_remove(&xTask->xEventListItem);
    make_ready_from_blocked(xTask);
    preempt_if_needed();
    return pdPASS;
}

// Returns the effective priority, which includes a boost inherited through a mutex.
UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask) {
    KernelLock lock;
    return (xTask ? xTask : pxCurrentTCB)->uxPriority;
}

UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t xTask) {
    KernelLock lock;
    return uxTaskPriorityGet(xTask);
}

// Changes the base priority, and the effective one only where no inherited boost must be kept. If
// base is 2 and the boost is 5, setting 3 changes just the base, while 6 changes both.
void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority) {
    KernelLock lock;
    configASSERT(uxNewPriority < configMAX_PRIORITIES);
    TCB* tcb = xTask ? xTask : pxCurrentTCB;
    bool inherited = tcb->uxPriority != tcb->uxBasePriority;
    // An inherited priority stays until the mutex is given back, unless the new one is higher.
    if (!inherited || uxNewPriority > tcb->uxPriority) set_priority(tcb, uxNewPriority);
    tcb->uxBasePriority = uxNewPriority;
    if (scheduler_running) {
        if (tcb == pxCurrentTCB)
            taskYIELD(); // a lowered priority may let another task run
        else
            preempt_if_needed();
    }
}

// Takes the task out of whatever it was waiting for. An interrupted wait is not resumed later:
// after vTaskResume it returns as failed.
void vTaskSuspend(TaskHandle_t xTaskToSuspend) {
    KernelLock lock;
    TCB* tcb = xTaskToSuspend ? xTaskToSuspend : pxCurrentTCB;
    remove_from_state_lists(tcb);
    tcb->ucState = kStateSuspended;
    // A notification must not wake a suspended task. With the waiting mark gone it is only
    // recorded, and the task finds it after being resumed.
    for (auto& state : tcb->ucNotifyState)
        if (state == kWaiting) state = kNotWaiting;
    list_insert_end(&suspended_list, &tcb->xStateListItem);
    if (tcb == pxCurrentTCB && scheduler_running) {
        configASSERT(!scheduler_suspended_depth);
        portYIELD_WITHIN_API();
    }
}

void vTaskResume(TaskHandle_t xTaskToResume) {
    KernelLock lock;
    TCB* tcb = xTaskToResume;
    // The state check matters because suspended_list also holds tasks in an endless block, which
    // must not be released here.
    if (!tcb || tcb == pxCurrentTCB || tcb->ucState != kStateSuspended) return;
    list_remove(&tcb->xStateListItem);
    add_to_ready(tcb);
    preempt_if_needed();
}

// Unlike vTaskResume it respects a suspended scheduler by going through pending_ready_list, and it
// leaves the switch to the interrupt, which learns from the result whether one is needed.
BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume) {
    KernelLock lock;
    TCB* tcb = xTaskToResume;
    if (!tcb || tcb->ucState != kStateSuspended) return pdFALSE;
    make_ready_from_blocked(tcb);
    return higher_than_current(tcb) ? pdTRUE : pdFALSE;
}

eTaskState eTaskGetState(TaskHandle_t xTask) {
    KernelLock lock;
    // Tested first because the running task's own ucState still says ready.
    if (xTask == pxCurrentTCB) return eRunning;
    switch (xTask->ucState) {
        case kStateReady:
            return eReady;
        case kStateBlocked:
            return eBlocked;
        case kStateSuspended:
            return eSuspended;
        case kStateDeleted:
            return eDeleted;
        default:
            return eInvalid;
    }
}

// Creates the idle and timer tasks, picks the first task and hands over to the port. Interrupts go
// off before the tick state is reset, so no tick can arrive until the port starts the first task.
void vTaskStartScheduler(void) {
    init_lists();
    StaticTask_t* idle_tcb;
    StackType_t* idle_stack;
    configSTACK_DEPTH_TYPE idle_depth;
    vApplicationGetIdleTaskMemory(&idle_tcb, &idle_stack, &idle_depth);
    // The idle task does not block, so some ready list is occupied whenever a task is to be
    // chosen.
    idle_task = xTaskCreateStatic(idle_task_body, configIDLE_TASK_NAME,
                                  idle_depth, nullptr, tskIDLE_PRIORITY, idle_stack, idle_tcb);
    xTimerCreateTimerTask();
    portDISABLE_INTERRUPTS();
    next_unblock = UINT64_MAX;
    tick_count64 = 0;
    scheduler_running = pdTRUE;
    // Start with the highest-priority task created.
    vTaskSwitchContext();
    traceTASK_SWITCHED_IN();
    xPortStartScheduler();
    // Back here only after vTaskEndScheduler: forget every task.
    scheduler_running = pdFALSE;
    lists_ready = false;
    init_lists();
    pxCurrentTCB = nullptr;
    top_ready_priority = 0;
    scheduler_suspended_depth = 0;
    yield_pending = pdFALSE;
    pended_ticks = 0;
    number_of_tasks = 0;
    idle_task = nullptr;
    timers_reset();
}

void vTaskEndScheduler(void) {
    portDISABLE_INTERRUPTS();
    vPortEndScheduler();
}

// Calls nest, and each needs its own xTaskResumeAll. Interrupts may still wake tasks and count
// ticks, but the effects are parked; the running task must not block meanwhile.
void vTaskSuspendAll(void) {
    KernelLock lock;
    scheduler_suspended_depth++;
}

BaseType_t xTaskResumeAll(void) {
    KernelLock lock;
    configASSERT(scheduler_suspended_depth);
    BaseType_t already_yielded = pdFALSE;
    // Only the outermost call does the work below. The depth must be zero by then, or
    // xTaskIncrementTick would just count the replayed ticks as pending again.
    if (--scheduler_suspended_depth) return pdFALSE;
    // Tasks woken by interrupts enter the ready lists first, so the replayed ticks and the switch
    // below take them into account.
    while (TCB* tcb = list_head_owner<TCB>(&pending_ready_list)) {
        list_remove(&tcb->xEventListItem);
        add_to_ready(tcb);
        if (higher_than_current(tcb)) yield_pending = pdTRUE;
    }
    while (pended_ticks) {
        pended_ticks--;
        if (xTaskIncrementTick()) yield_pending = pdTRUE;
    }
    if (yield_pending && scheduler_running) {
        already_yielded = pdTRUE;
        portYIELD_WITHIN_API();
    }
    // Tells the caller whether a switch was already requested here, so it need not yield once
    // more.
    return already_yielded;
}

BaseType_t xTaskGetSchedulerState(void) {
    KernelLock lock;
    if (!scheduler_running) return taskSCHEDULER_NOT_STARTED;
    return scheduler_suspended_depth ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
}

// Accounts for ticks slept through. With tick 100, next wake 110 and a jump of 10, the count goes
// to 109 and one tick is left pending; its replay in xTaskResumeAll reaches 110 and wakes the
// task. Jumping beyond the next wake is not allowed.
void vTaskStepTick(TickType_t xTicksToJump) {
    KernelLock lock;
    if (tick_count64 + xTicksToJump == next_unblock) {
        // The last tick must unblock the task: leave it to the tick handler.
        configASSERT(xTicksToJump > 0);
        xTicksToJump--;
        pended_ticks++;
    }
    configASSERT(tick_count64 + xTicksToJump <= next_unblock);
    tick_count64 += xTicksToJump;
}

BaseType_t xTaskCatchUpTicks(TickType_t xTicksToCatchUp) {
    KernelLock lock;
    // Suspending first turns the missed ticks into pended ones, so each is replayed in full and
    // wakes the tasks due at it.
    vTaskSuspendAll();
    pended_ticks += xTicksToCatchUp;
    return xTaskResumeAll();
}

// Advances time by one tick and returns whether the caller should switch tasks. While the
// scheduler is suspended the tick is only counted.
BaseType_t xTaskIncrementTick(void) {
    if (scheduler_suspended_depth) {
        pended_ticks++;
        return pdFALSE;
    }
    BaseType_t switch_required = pdFALSE;
    tick_count64++;
    // Several tasks may share a wake tick, so continue until the first remaining one lies in the
    // future. The refresh of next_unblock inside the loop is what ends it.
    while (tick_count64 >= next_unblock) {
        TCB* tcb = list_head_owner<TCB>(&delayed_list);
        list_remove(&tcb->xStateListItem);
        list_remove(&tcb->xEventListItem); // timed out
        update_next_unblock();
        add_to_ready(tcb);
        if (higher_than_current(tcb)) switch_required = pdTRUE;
    }
    // Time slicing: an equal-priority task is ready, so the current one gives way at this tick.
    if (configUSE_TIME_SLICING && pxCurrentTCB && ready_lists[pxCurrentTCB->uxPriority].uxNumberOfItems > 1)
        switch_required = pdTRUE;
    if (yield_pending) switch_required = pdTRUE;
    return switch_required;
}

// Chooses the next task. While the scheduler is suspended the current task stays and the request
// is noted for xTaskResumeAll.
void vTaskSwitchContext(void) {
    if (scheduler_suspended_depth) {
        yield_pending = pdTRUE;
        return;
    }
    yield_pending = pdFALSE;
    // Lists may have emptied since the bound was raised, so walk down to the first one in use.
    // Reaching the bottom with nothing ready trips the assertion.
    while (!ready_lists[top_ready_priority].uxNumberOfItems) {
        configASSERT(top_ready_priority > 0);
        top_ready_priority--;
    }
    TCB* previous = pxCurrentTCB;
    // Taking the next owner rather than the head gives tasks of equal priority the CPU in turn.
    pxCurrentTCB = list_next_owner<TCB>(&ready_lists[top_ready_priority]);
    if (pxCurrentTCB != previous) {
        traceTASK_SWITCHED_IN();
    }
}

// Number of ticks the idle task could sleep, or zero if anything else wants to run or still has to
// be processed. portMAX_DELAY means that no task has a wake time.
TickType_t xTaskGetExpectedIdleTime(void) {
    KernelLock lock;
    if (pxCurrentTCB->uxPriority > tskIDLE_PRIORITY) return 0;
    if (ready_lists[tskIDLE_PRIORITY].uxNumberOfItems > 1) return 0;
    if (pending_ready_list.uxNumberOfItems || pended_ticks) return 0;
    if (next_unblock == UINT64_MAX) return portMAX_DELAY;
    uint64_t left = next_unblock - tick_count64;
    // A very long but finite wait is cut to one less than portMAX_DELAY, so it is not mistaken for
    // having no wake time.
    return left >= portMAX_DELAY ? portMAX_DELAY - 1 : static_cast<TickType_t>(left);
}

TickType_t xTaskGetTickCount(void) {
    KernelLock lock;
    return static_cast<TickType_t>(tick_count64);
}

TickType_t xTaskGetTickCountFromISR(void) {
    KernelLock lock;
    return static_cast<TickType_t>(tick_count64);
}

UBaseType_t uxTaskGetNumberOfTasks(void) {
    KernelLock lock;
    return number_of_tasks;
}

char* pcTaskGetName(TaskHandle_t xTaskToQuery) {
    KernelLock lock;
    return (xTaskToQuery ? xTaskToQuery : pxCurrentTCB)->pcTaskName;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    KernelLock lock;
    return pxCurrentTCB;
}

TaskHandle_t xTaskGetIdleTaskHandle(void) {
    KernelLock lock;
    return idle_task;
}

// Relies on the pattern written into the stack at creation.
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask) {
    KernelLock lock;
    return uxPortStackHighWaterMark(xTask ? xTask : pxCurrentTCB);
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue) {
    KernelLock lock;
    if (xIndex < 0 || xIndex >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) return;
    (xTaskToSet ? xTaskToSet : pxCurrentTCB)->pvThreadLocalStoragePointers[xIndex] = pvValue;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex) {
    KernelLock lock;
    if (xIndex < 0 || xIndex >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) return nullptr;
    TCB* tcb = xTaskToQuery ? xTaskToQuery : pxCurrentTCB;
    // Before the first task exists there is no current task either, and the result is then null.
    return tcb ? tcb->pvThreadLocalStoragePointers[xIndex] : nullptr;
}

// Common core of the notify calls: updates value and state, then wakes the task if it was waiting
// on this slot. It does not switch; the caller decides by higher_woken whether to preempt or to
// tell its interrupt.
static BaseType_t notify(TCB* tcb, UBaseType_t index, uint32_t value, eNotifyAction action,
                         uint32_t* previous, bool* higher_woken) {
    KernelLock lock;
    configASSERT(tcb && index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    if (previous) *previous = tcb->ulNotifiedValue[index];
    // Keep the old state before overwriting it: it decides both whether a value may be replaced
    // and whether there is a task to wake.
    uint8_t old_state = tcb->ucNotifyState[index];
    tcb->ucNotifyState[index] = kReceived;
    switch (action) {
        case eSetBits:
            tcb->ulNotifiedValue[index] |= value;
            break;
        case eIncrement:
            tcb->ulNotifiedValue[index]++;
            break;
        case eSetValueWithOverwrite:
            tcb->ulNotifiedValue[index] = value;
            break;
        case eSetValueWithoutOverwrite:
            // An unread value is kept and the call fails. The state is kReceived already, so
            // setting it above changed nothing.
            if (old_state == kReceived) return pdFAIL;
            tcb->ulNotifiedValue[index] = value;
            break;
        case eNoAction:
            break;
    }
    *higher_woken = false;
    if (old_state == kWaiting) {
        // Lets block_current in the woken task report an event instead of a timeout.
        tcb->ucWaitResult = pdTRUE;
        make_ready_from_blocked(tcb);
        if (higher_than_current(tcb)) {
            yield_pending = pdTRUE;
            *higher_woken = true;
        }
    }
    return pdPASS;
}

BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                              eNotifyAction eAction, uint32_t* pulPreviousNotificationValue) {
    KernelLock lock;
    bool higher = false;
    BaseType_t result = notify(xTaskToNotify, uxIndexToNotify, ulValue, eAction,
                               pulPreviousNotificationValue, &higher);
    if (higher) preempt_if_needed();
    return result;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                     uint32_t ulValue, eNotifyAction eAction,
                                     uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    KernelLock lock;
    bool higher = false;
    BaseType_t result = notify(xTaskToNotify, uxIndexToNotify, ulValue, eAction,
                               pulPreviousNotificationValue, &higher);
    // Set but never cleared, so one flag can collect the results of several calls in an interrupt.
    if (higher && pxHigherPriorityTaskWoken) *pxHigherPriorityTaskWoken = pdTRUE;
    return result;
}

void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken) {
    KernelLock lock;
    xTaskGenericNotifyFromISR(xTaskToNotify, uxIndexToNotify, 0, eIncrement, nullptr,
                              pxHigherPriorityTaskWoken);
}

// Waits for a notification on one slot of the calling task. If one has already arrived it returns
// at once and skips the clear on entry. A timeout gives pdFALSE, yet the current value is still
// reported.
BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait) {
    KernelLock lock;
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    TCB* tcb = pxCurrentTCB;
    if (tcb->ucNotifyState[uxIndexToWaitOn] != kReceived) {
        tcb->ulNotifiedValue[uxIndexToWaitOn] &= ~ulBitsToClearOnEntry;
        tcb->ucNotifyState[uxIndexToWaitOn] = kWaiting;
        // With zero ticks the slot is marked as waiting only for a moment; the code below puts it
        // back without blocking.
        if (xTicksToWait > 0) block_current(nullptr, xTicksToWait);
    }
    // Read before the exit clear, so the caller sees the bits that are about to be removed.
    if (pulNotificationValue) *pulNotificationValue = tcb->ulNotifiedValue[uxIndexToWaitOn];
    BaseType_t result = pdFALSE;
    // The slot state decides success rather than the result of the block, which covers early
    // arrivals and real waits alike.
    if (tcb->ucNotifyState[uxIndexToWaitOn] == kReceived) {
        tcb->ulNotifiedValue[uxIndexToWaitOn] &= ~ulBitsToClearOnExit;
        result = pdTRUE;
    }
    tcb->ucNotifyState[uxIndexToWaitOn] = kNotWaiting;
    return result;
}

// Uses the value as a counter, like a light semaphore. It tests the value and not the state, so a
// notification that left the value at zero does not count. With value 3 it returns 3 and leaves 2,
// or 0 if clearing on exit is asked for; a timeout returns 0.
uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit,
                                 TickType_t xTicksToWait) {
    KernelLock lock;
    TCB* tcb = pxCurrentTCB;
    if (tcb->ulNotifiedValue[uxIndexToWaitOn] == 0) {
        tcb->ucNotifyState[uxIndexToWaitOn] = kWaiting;
        if (xTicksToWait > 0) block_current(nullptr, xTicksToWait);
    }
    uint32_t value = tcb->ulNotifiedValue[uxIndexToWaitOn];
    if (value) tcb->ulNotifiedValue[uxIndexToWaitOn] = xClearCountOnExit ? 0 : value - 1;
    tcb->ucNotifyState[uxIndexToWaitOn] = kNotWaiting;
    return value;
}

// Drops a pending notification but keeps its value. A waiting slot is left alone, since clearing
// that mark would stop notify from waking the task.
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear) {
    KernelLock lock;
    TCB* tcb = xTask ? xTask : pxCurrentTCB;
    if (tcb->ucNotifyState[uxIndexToClear] != kReceived) return pdFAIL;
    tcb->ucNotifyState[uxIndexToClear] = kNotWaiting;
    return pdPASS;
}

// Returns the value from before the bits were cleared and leaves the slot's state as it was.
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear) {
    KernelLock lock;
    TCB* tcb = xTask ? xTask : pxCurrentTCB;
    uint32_t value = tcb->ulNotifiedValue[uxIndexToClear];
    tcb->ulNotifiedValue[uxIndexToClear] &= ~ulBitsToClear;
    return value;
}

// Splits the 64-bit tick count over the two fields: the upper half goes to the overflow count, the
// lower to the entry time. xTaskCheckForTimeOut joins them again.
void vTaskSetTimeOutState(TimeOut_t* pxTimeOut) {
    KernelLock lock;
    pxTimeOut->xOverflowCount = static_cast<BaseType_t>(tick_count64 >> 32);
    pxTimeOut->xTimeOnEntering = static_cast<TickType_t>(tick_count64);
}

// Meant for repeated waits: each call deducts the time used and restarts the measurement. From 50
// ticks, a check after 20 leaves 30; a check 30 ticks later sets 0 and returns pdTRUE.
// portMAX_DELAY never expires and is not reduced.
BaseType_t xTaskCheckForTimeOut(TimeOut_t* pxTimeOut, TickType_t* pxTicksToWait) {
    KernelLock lock;
    if (*pxTicksToWait == portMAX_DELAY) return pdFALSE;
    uint64_t entered = (static_cast<uint64_t>(pxTimeOut->xOverflowCount) << 32) | pxTimeOut->xTimeOnEntering;
    uint64_t elapsed = tick_count64 - entered;
    if (elapsed >= *pxTicksToWait) {
        *pxTicksToWait = 0;
        return pdTRUE;
    }
    *pxTicksToWait -= static_cast<TickType_t>(elapsed);
    // The elapsed ticks are already deducted, so the start must move to now or the next check
    // would count them twice.
    vTaskSetTimeOutState(pxTimeOut);
    return pdFALSE;
}

} // extern "C"
