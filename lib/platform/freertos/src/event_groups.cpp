// Event groups. Setting and clearing from an interrupt is deferred to the timer task,
// so wait lists are only ever walked by a task.

#include "event_groups.h"

#include "kernel_i.h"

using namespace kernel;

namespace {

// Tasks wait here for combinations of flag bits, and the list item that links a waiter into the
// group doubles as its message slot. The waiter stores its wanted bits plus control flags in
// xItemValue and blocks. The setter reads that request, replaces it with the resulting bits and
// kUnblockedByBits, and readies the task, which then reads the answer from its own item. The top
// byte is reserved for these flags, leaving callers 24 usable bits.
constexpr EventBits_t kClearOnExit = 0x01000000UL;
constexpr EventBits_t kUnblockedByBits = 0x02000000UL;
constexpr EventBits_t kWaitForAll = 0x04000000UL;
constexpr EventBits_t kControlBits = 0xff000000UL;

// With wanted 0x05 and current 0x04, the "any" test passes and the "all" test fails.
bool satisfied(EventBits_t current, EventBits_t wanted, bool all) {
    return all ? (current & wanted) == wanted : (current & wanted) != 0;
}

void set_bits_callback(void* group, uint32_t bits) {
    xEventGroupSetBits(static_cast<EventGroupHandle_t>(group), bits);
}

void clear_bits_callback(void* group, uint32_t bits) {
    xEventGroupClearBits(static_cast<EventGroupHandle_t>(group), bits);
}

} // namespace

extern "C" {

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer) {
    KernelLock lock;
    configASSERT(pxEventGroupBuffer);
    EventGroupDef_t* group = object_in<EventGroupDef_t>(pxEventGroupBuffer);
    group->uxEventBits = 0;
    list_init(&group->xTasksWaitingForBits);
    group->ucStaticallyAllocated = 1;
    return group;
}

// A waiter released here finds kUnblockedByBits and no event bits, so its wait returns 0 without
// reading the group again. The buffer itself is not freed.
void vEventGroupDelete(EventGroupHandle_t xEventGroup) {
    KernelLock lock;
    configASSERT(xEventGroup);
    // Waiters are released with the bits as they are.
    while (TCB* tcb = list_head_owner<TCB>(&xEventGroup->xTasksWaitingForBits)) {
        tcb->xEventListItem.xItemValue = kUnblockedByBits;
        unblock_by_event(tcb);
    }
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToWaitFor,
                                const BaseType_t xClearOnExit, const BaseType_t xWaitForAllBits,
                                TickType_t xTicksToWait) {
    KernelLock lock;
    configASSERT(xEventGroup && !in_isr());
    configASSERT((uxBitsToWaitFor & kControlBits) == 0 && uxBitsToWaitFor != 0);
    EventBits_t current = xEventGroup->uxEventBits;
    if (satisfied(current, uxBitsToWaitFor, xWaitForAllBits)) {
        // The caller gets the value from before the clear: with bits 0x07 and a clearing wait for
        // 0x03, it returns 0x07 and leaves 0x04 in the group.
        if (xClearOnExit) xEventGroup->uxEventBits &= ~uxBitsToWaitFor;
        return current;
    }
    // A zero timeout makes this a poll. The returned bits then do not satisfy the wait, so callers
    // must test the result.
    if (xTicksToWait == 0) return current;
    TCB* tcb = pxCurrentTCB;
    // The request must be in the item before the task is listed, because the setter learns the
    // wait condition only from there.
    tcb->xEventListItem.xItemValue = uxBitsToWaitFor | (xClearOnExit ? kClearOnExit : 0) |
                                     (xWaitForAllBits ? kWaitForAll : 0);
    // Priority order is not needed: the setter examines each waiter, not just the head.
    block_current(&xEventGroup->xTasksWaitingForBits, xTicksToWait, false);
    EventBits_t value = tcb->xEventListItem.xItemValue;
    if (!(value & kUnblockedByBits)) {
        // Timed out: the bits may have been set meanwhile without waking us.
        value = xEventGroup->uxEventBits;
        if (satisfied(value, uxBitsToWaitFor, xWaitForAllBits) && xClearOnExit)
            xEventGroup->uxEventBits &= ~uxBitsToWaitFor;
    }
    return value & ~kControlBits;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    KernelLock lock;
    configASSERT(xEventGroup && (uxBitsToClear & kControlBits) == 0);
    EventBits_t before = xEventGroup->uxEventBits;
    // Clearing cannot satisfy a wait, so no waiter is examined.
    xEventGroup->uxEventBits &= ~uxBitsToClear;
    return before;
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet) {
    KernelLock lock;
    configASSERT(xEventGroup && (uxBitsToSet & kControlBits) == 0);
    // Keeps woken tasks from running until the whole list has been judged and the bits cleared.
    vTaskSuspendAll();
    xEventGroup->uxEventBits |= uxBitsToSet;
    EventBits_t to_clear = 0;
    ListItem_t* item = xEventGroup->xTasksWaitingForBits.pxHead;
    while (item) {
        // Read before the wake, since removal from the list nulls the item's links.
        ListItem_t* next = item->pxNext;
        EventBits_t control = item->xItemValue;
        EventBits_t wanted = control & ~kControlBits;
        if (satisfied(xEventGroup->uxEventBits, wanted, control & kWaitForAll)) {
            // Clears are collected and applied after the walk, so waiters are judged against the
            // same bits. If two tasks want 0x01 and the first clears on exit, both still wake.
            if (control & kClearOnExit) to_clear |= wanted;
            item->xItemValue = xEventGroup->uxEventBits | kUnblockedByBits;
            unblock_by_event(static_cast<TCB*>(item->pvOwner));
        }
        item = next;
    }
    xEventGroup->uxEventBits &= ~to_clear;
    // Taken after the clears, so it may lack bits just set, and before the resume, when a woken
    // task could change the group.
    EventBits_t result = xEventGroup->uxEventBits;
    xTaskResumeAll();
    return result;
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup) {
    KernelLock lock;
    return xEventGroup->uxEventBits;
}

BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    KernelLock lock;
    // The result tells whether the request was queued, not that the bits have changed.
    return xTimerPendFunctionCallFromISR(set_bits_callback, xEventGroup, uxBitsToSet,
                                         pxHigherPriorityTaskWoken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    KernelLock lock;
    return xTimerPendFunctionCallFromISR(clear_bits_callback, xEventGroup, uxBitsToClear, nullptr);
}

} // extern "C"
