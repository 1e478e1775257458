// Queues, semaphores and mutexes (a semaphore is a queue of zero-sized items).

#include <string.h>

#include "kernel_i.h"
#include "queue.h"
#include "semphr.h"

using namespace kernel;

namespace {

// Passes items between tasks and interrupts through a ring in caller-provided storage; semaphores
// and mutexes use the same object with a count but no bytes. The oldest item is at uxReadIndex and
// the write position is derived from it and uxMessagesWaiting, so no write index is kept. Task
// calls try the operation, wake a waiter it may have helped, or block and retry until a deadline.
// For a mutex a count of 1 means free, and taking or giving it also moves ownership and priority.
// Interrupt variants do not block and report a needed switch through a flag.
bool is_mutex(const QueueDefinition* q) {
    return q->ucQueueType == queueQUEUE_TYPE_MUTEX || q->ucQueueType == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

void queue_init(QueueDefinition* q, UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                uint8_t type) {
    memset(q, 0, sizeof(*q));
    list_init(&q->xTasksWaitingToSend);
    list_init(&q->xTasksWaitingToReceive);
    q->pucStorage = storage;
    q->uxLength = length;
    q->uxItemSize = item_size;
    q->ucQueueType = type;
    q->ucStorageIsStatic = 1;
}

// Accepts an index past the end and wraps it. With length 4, read index 3 and 2 items waiting, the
// next write is at index 5, which is slot 1. The length must not be zero.
uint8_t* slot(QueueDefinition* q, UBaseType_t index) {
    return q->pucStorage + (index % q->uxLength) * q->uxItemSize;
}

// Puts an item; for a mutex this is the give. Returns true when a higher-priority task
// must run because of a priority change.
bool copy_in(QueueDefinition* q, const void* item, BaseType_t position) {
    bool higher = false;
    if (is_mutex(q)) {
        // Must come before the holder is cleared, as the holder is the task whose inherited
        // priority is dropped.
        higher = priority_disinherit(static_cast<TCB*>(q->pxMutexHolder));
        q->pxMutexHolder = nullptr;
    } else if (q->uxItemSize) {
        if (position == queueSEND_TO_FRONT) {
            // Adding the length first keeps the unsigned subtraction from wrapping below zero: in
            // a ring of 4, index 0 steps back to 3.
            q->uxReadIndex = (q->uxReadIndex + q->uxLength - 1) % q->uxLength;
            memcpy(slot(q, q->uxReadIndex), item, q->uxItemSize);
        } else if (position == queueOVERWRITE && q->uxMessagesWaiting == q->uxLength) {
            // Replaces the newest item of a full queue and returns before the increment, so the
            // count cannot exceed the length.
            memcpy(slot(q, q->uxReadIndex + q->uxMessagesWaiting - 1), item, q->uxItemSize);
            return false;
        } else {
            memcpy(slot(q, q->uxReadIndex + q->uxMessagesWaiting), item, q->uxItemSize);
        }
    }
    q->uxMessagesWaiting++;
    return higher;
}

void copy_out(QueueDefinition* q, void* buffer, bool peek) {
    if (q->uxItemSize && buffer) memcpy(buffer, slot(q, q->uxReadIndex), q->uxItemSize);
    // A peek leaves the count, the read position and any mutex ownership as they were.
    if (peek) return;
    q->uxReadIndex = (q->uxReadIndex + 1) % q->uxLength;
    q->uxMessagesWaiting--;
    if (is_mutex(q)) {
        // Taking a mutex drops its count from 1 to 0 and records the current task as the one
        // allowed to give it back.
        q->pxMutexHolder = pxCurrentTCB;
        pxCurrentTCB->uxMutexesHeld++;
    }
}

// Relies on the list being priority ordered, so its head is the highest waiter. An empty list
// yields the idle priority, which asks for no boost.
UBaseType_t highest_waiting_priority(const List_t* waiters) {
    const TCB* tcb = list_head_owner<TCB>(waiters);
    return tcb ? tcb->uxPriority : tskIDLE_PRIORITY;
}

BaseType_t receive(QueueDefinition* q, void* buffer, TickType_t ticks, bool peek) {
    configASSERT(q && !in_isr());
    configASSERT(!(buffer == nullptr && q->uxItemSize != 0));
    // Fixed once, so retries do not lengthen the wait: a task waiting 100 ticks and woken in vain
    // after 40 blocks for at most 60 more.
    Deadline deadline = Deadline::in(ticks);
    bool inherited = false;
    for (;;) {
        if (q->uxMessagesWaiting > 0) {
            copy_out(q, buffer, peek);
            // A peeked item is still there, so the next receiver is woken to use it; a real
            // receive frees a place, so a sender is woken instead.
            bool higher = peek ? unblock_first(&q->xTasksWaitingToReceive)
                               : unblock_first(&q->xTasksWaitingToSend);
            if (higher) preempt_if_needed();
            return pdPASS;
        }
        TickType_t remaining = deadline.remaining();
        if (remaining == 0) break;
        if (is_mutex(q)) {
            // Raises the holder before this task sleeps, so tasks of middle priority cannot keep
            // the holder from running and giving the mutex back. It is repeated on each pass
            // because the holder may have changed.
            priority_inherit(static_cast<TCB*>(q->pxMutexHolder));
            inherited = true;
        }
        // The result is ignored because waking is no promise: another task may have taken the item
        // first, so the loop checks the count again.
        block_current(&q->xTasksWaitingToReceive, remaining);
    }
    // This task has given up, so the holder may keep only the boost that the remaining waiters
    // justify.
    if (inherited && q->pxMutexHolder)
        priority_disinherit_after_timeout(static_cast<TCB*>(q->pxMutexHolder),
                                          highest_waiting_priority(&q->xTasksWaitingToReceive));
    return errQUEUE_EMPTY;
}

} // namespace

extern "C" {

QueueHandle_t xQueueGenericCreateStatic(UBaseType_t uxQueueLength, UBaseType_t uxItemSize,
                                        uint8_t* pucQueueStorage, StaticQueue_t* pxStaticQueue,
                                        uint8_t ucQueueType) {
    KernelLock lock;
    configASSERT(pxStaticQueue && uxQueueLength > 0);
    // Storage is required exactly when items have a size; semaphores and mutexes pass null with
    // size 0.
    configASSERT((uxItemSize == 0) == (pucQueueStorage == nullptr));
    QueueDefinition* q = object_in<QueueDefinition>(pxStaticQueue);
    queue_init(q, uxQueueLength, uxItemSize, pucQueueStorage, ucQueueType);
    return q;
}

QueueHandle_t xQueueCreateMutexStatic(uint8_t ucQueueType, StaticQueue_t* pxStaticQueue) {
    KernelLock lock;
    QueueHandle_t q = xQueueGenericCreateStatic(1, 0, nullptr, pxStaticQueue, ucQueueType);
    q->uxMessagesWaiting = 1; // a new mutex is available
    return q;
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t uxMaxCount, UBaseType_t uxInitialCount,
                                                  StaticQueue_t* pxStaticQueue) {
    KernelLock lock;
    configASSERT(uxMaxCount > 0 && uxInitialCount <= uxMaxCount);
    QueueHandle_t q = xQueueGenericCreateStatic(uxMaxCount, 0, nullptr, pxStaticQueue,
                                                queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    // The message count is the semaphore's value, and a give at uxMaxCount finds the queue full.
    q->uxMessagesWaiting = uxInitialCount;
    return q;
}

BaseType_t xQueueGenericSend(QueueHandle_t xQueue, const void* pvItemToQueue, TickType_t xTicksToWait,
                             BaseType_t xCopyPosition) {
    KernelLock lock;
    QueueDefinition* q = xQueue;
    configASSERT(q && !in_isr());
    configASSERT(!(pvItemToQueue == nullptr && q->uxItemSize != 0));
    // Overwriting skips the check for a full queue, which is accepted only where there is a single
    // item to replace.
    configASSERT(!(xCopyPosition == queueOVERWRITE && q->uxLength != 1));
    // Only the holder gives a mutex back.
    if (is_mutex(q) && q->pxMutexHolder != pxCurrentTCB) return errQUEUE_FULL;
    Deadline deadline = Deadline::in(xTicksToWait);
    for (;;) {
        if (q->uxMessagesWaiting < q->uxLength || xCopyPosition == queueOVERWRITE) {
            bool higher = copy_in(q, pvItemToQueue, xCopyPosition);
            // Kept as a separate step so that a receiver is woken even when the priority change
            // has already set the flag. The item is stored by now, so the receiver will find it.
            if (unblock_first(&q->xTasksWaitingToReceive)) higher = true;
            if (higher) preempt_if_needed();
            return pdPASS;
        }
        TickType_t remaining = deadline.remaining();
        if (remaining == 0) return errQUEUE_FULL;
        block_current(&q->xTasksWaitingToSend, remaining);
    }
}

BaseType_t xQueueGenericSendFromISR(QueueHandle_t xQueue, const void* pvItemToQueue,
                                    BaseType_t* pxHigherPriorityTaskWoken, BaseType_t xCopyPosition) {
    KernelLock lock;
    QueueDefinition* q = xQueue;
    // Giving a mutex involves an owning task and its priority, and an interrupt has neither.
    configASSERT(q && !is_mutex(q));
    if (q->uxMessagesWaiting >= q->uxLength && xCopyPosition != queueOVERWRITE) return errQUEUE_FULL;
    copy_in(q, pvItemToQueue, xCopyPosition);
    // The wake comes first in the condition, so it happens even when the caller passes no flag.
    // The flag is only ever set here, so the caller must initialise it to pdFALSE.
    if (unblock_first(&q->xTasksWaitingToReceive) && pxHigherPriorityTaskWoken)
        *pxHigherPriorityTaskWoken = pdTRUE;
    return pdPASS;
}

BaseType_t xQueueGiveFromISR(QueueHandle_t xQueue, BaseType_t* pxHigherPriorityTaskWoken) {
    KernelLock lock;
    // No item is supplied, so this suits only queues with zero-sized items.
    return xQueueGenericSendFromISR(xQueue, nullptr, pxHigherPriorityTaskWoken, queueSEND_TO_BACK);
}

BaseType_t xQueueReceive(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    KernelLock lock;
    return receive(xQueue, pvBuffer, xTicksToWait, false);
}

BaseType_t xQueuePeek(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    KernelLock lock;
    return receive(xQueue, pvBuffer, xTicksToWait, true);
}

BaseType_t xQueueSemaphoreTake(QueueHandle_t xQueue, TickType_t xTicksToWait) {
    KernelLock lock;
    // The null buffer makes receive() assert on a queue whose items have a size.
    return receive(xQueue, nullptr, xTicksToWait, false);
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t xQueue, void* pvBuffer, BaseType_t* pxHigherPriorityTaskWoken) {
    KernelLock lock;
    QueueDefinition* q = xQueue;
    configASSERT(q && !is_mutex(q));
    if (q->uxMessagesWaiting == 0) return pdFAIL;
    copy_out(q, pvBuffer, false);
    if (unblock_first(&q->xTasksWaitingToSend) && pxHigherPriorityTaskWoken)
        *pxHigherPriorityTaskWoken = pdTRUE;
    return pdPASS;
}

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t xMutex, TickType_t xTicksToWait) {
    KernelLock lock;
    configASSERT(xMutex && xMutex->ucQueueType == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    // The owner takes the mutex again by counting alone; going through receive() would make it
    // wait for itself.
    if (xMutex->pxMutexHolder == pxCurrentTCB) {
        xMutex->uxRecursiveCallCount++;
        return pdPASS;
    }
    BaseType_t result = receive(xMutex, nullptr, xTicksToWait, false);
    // Counted only on success, so a timeout leaves the nesting of the current holder untouched.
    if (result == pdPASS) xMutex->uxRecursiveCallCount++;
    return result;
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t xMutex) {
    KernelLock lock;
    configASSERT(xMutex && xMutex->ucQueueType == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    if (xMutex->pxMutexHolder != pxCurrentTCB) return pdFAIL;
    // Only the outermost give releases: after three takes the count goes 3, 2, 1, 0 and the mutex
    // is sent back at 0. The count of a held mutex is 0, so this send finds room and needs no
    // timeout.
    if (--xMutex->uxRecursiveCallCount == 0) xQueueGenericSend(xMutex, nullptr, 0, queueSEND_TO_BACK);
    return pdPASS;
}

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t xSemaphore) {
    KernelLock lock;
    // Null means either that the mutex is free or that the object is not a mutex.
    return is_mutex(xSemaphore) ? static_cast<TaskHandle_t>(xSemaphore->pxMutexHolder) : nullptr;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t xSemaphore) {
    KernelLock lock;
    return xQueueGetMutexHolder(xSemaphore);
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t xQueue) {
    KernelLock lock;
    configASSERT(xQueue);
    return xQueue->uxMessagesWaiting;
}

UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t xQueue) {
    KernelLock lock;
    return uxQueueMessagesWaiting(xQueue);
}

UBaseType_t uxQueueSpacesAvailable(QueueHandle_t xQueue) {
    KernelLock lock;
    configASSERT(xQueue);
    return xQueue->uxLength - xQueue->uxMessagesWaiting;
}

BaseType_t xQueueGenericReset(QueueHandle_t xQueue, BaseType_t xNewQueue) {
    KernelLock lock;
    configASSERT(xQueue);
    // Items are dropped by resetting the counters; their bytes stay in storage. Waiting receivers
    // stay blocked as there is still nothing to read, while one waiting sender can be woken to use
    // the space.
    xQueue->uxMessagesWaiting = 0;
    xQueue->uxReadIndex = 0;
    if (!xNewQueue && unblock_first(&xQueue->xTasksWaitingToSend)) preempt_if_needed();
    return pdPASS;
}

// Requires that no task is waiting on either list. The memory belongs to the caller, so nothing is
// freed.
void vQueueDelete(QueueHandle_t xQueue) {
    KernelLock lock;
    configASSERT(xQueue && !xQueue->xTasksWaitingToSend.uxNumberOfItems &&
                 !xQueue->xTasksWaitingToReceive.uxNumberOfItems);
}

#if configUSE_TRACE_FACILITY
uint8_t ucQueueGetQueueType(QueueHandle_t xQueue) {
    KernelLock lock;
    return xQueue->ucQueueType;
}
#endif

} // extern "C"
