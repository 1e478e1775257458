/*
 * Runs callbacks in one owning thread, driven by flag bits in that thread's task notification.
 * Producers store their work inside a critical section, an item in waiting_list or bits in
 * custom.events, and then set the matching flag; vorn_event_loop_run takes the flags, serves each
 * kind of work and then gives timers and the tick a turn. A subscription is recorded twice: in the
 * tree for the owner thread and in the object's link slot for producers. Freeing needs a stopped
 * loop without subscriptions, timers or waiting items.
 */
#include <new>

#include <FreeRTOS.h>
#include <task.h>

#include "check.h"
#include "event_loop_i.h"
#include "kernel.h"
#include "log.h"

namespace {

constexpr const char* kTag = "VornEventLoop";

bool loop_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    vorn_assert(context);
    if (signal != VornSignalExit)
        return false;
    vorn_event_loop_stop(static_cast<VornEventLoop*>(context));
    return true;
}

// Inside a critical section: queues the item and returns the thread to wake.
VornThreadId item_enqueue(VornEventLoopItem* item) {
    vorn_assert(item);
    VornEventLoop* loop = item->owner;
    vorn_assert(loop);
    // An item is in the list at most once, so several notifications before the loop reaches it
    // lead to a single run.
    if (!loop->waiting_list.contains(item))
        loop->waiting_list.push_back(item);
    return loop->thread_id;
}

// eSetBits ORs into the pending notification value, so flags from separate calls add up until the
// loop takes them.
void thread_flag_set(VornThreadId thread_id, uint32_t flags) {
    auto task = static_cast<TaskHandle_t>(thread_id);
    if (vorn_kernel_is_isr()) {
        BaseType_t woken = pdFALSE;
        (void)xTaskNotifyIndexedFromISR(task, kEventLoopNotifyIndex, flags, eSetBits, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        (void)xTaskNotifyIndexed(task, kEventLoopNotifyIndex, flags, eSetBits);
    }
}

void item_notify(VornEventLoopItem* item) {
    VornThreadId thread_id;
    {
        vorn::CriticalSection critical;
        thread_id = item_enqueue(item);
    }
    // Set after the item is queued, so the loop woken by this flag finds it in the list.
    thread_flag_set(thread_id, VornEventLoopFlagEvent);
}

// Accepts exactly one direction. Neither bit, or both together (value 3), ends in a crash, so a
// subscription serves either In or Out.
VornEventLoopItem*& link_slot(VornEventLoopLink* link, VornEventLoopEvent event) {
    switch (event & VornEventLoopEventMask) {
        case VornEventLoopEventIn:
            return link->item_in;
        case VornEventLoopEventOut:
            return link->item_out;
        default:
            vorn_crash(nullptr);
    }
}

void object_subscribe(VornEventLoop* loop, VornEventLoopObject* object,
                      const VornEventLoopContract* contract, VornEventLoopEvent event,
                      VornEventLoopEventCallback callback, void* context) {
    vorn_check(loop);
    vorn_event_loop_check_owner(loop);
    vorn_check(object);
    vorn_check(callback);
    vorn_assert(contract);
    // The tree is keyed by the object alone, so one loop cannot hold an In and an Out subscription
    // for the same object.
    vorn_check(loop->tree.find(object) == loop->tree.end());

    // The map belongs to the owner thread alone; only the link is shared with producers.
    auto* item = new VornEventLoopItem{loop, event, object, contract, callback, context, {}};
    loop->tree[object] = item;

    bool ready;
    {
        vorn::CriticalSection critical;
        VornEventLoopItem*& slot = link_slot(contract->get_link(object), event);
        vorn_check(slot == nullptr);
        slot = item;
        // Filling the slot and reading the level share one critical section: an earlier change
        // shows in the level, a later one finds the slot filled, and none falls between. Edge
        // subscriptions ignore the present state and wait for the next change.
        ready = !(event & VornEventLoopEventFlagEdge) &&
                contract->get_level(
                    object, static_cast<VornEventLoopEvent>(event & VornEventLoopEventMask));
    }
    if (ready)
        item_notify(item);
}

// Serves one item per call. If more are waiting it sets the event flag again, so stop, timer and
// other flags are looked at between two items.
void process_waiting_item(VornEventLoop* loop) {
    VornEventLoopItem* item;
    {
        vorn::CriticalSection critical;
        item = loop->waiting_list.pop_front();
    }
    if (!item)
        return;

    loop->current_item = item;
    // Unsubscribing before the call lets the callback subscribe the same object again. The item
    // survives because current_item already points to it, so only its owner is cleared.
    if (item->event & VornEventLoopEventFlagOnce)
        vorn_event_loop_unsubscribe(loop, item->object);

    auto direction = static_cast<VornEventLoopEvent>(item->event & VornEventLoopEventMask);
    VornEventLoopProcessStatus status = VornEventLoopProcessStatusComplete;
    if (item->event & VornEventLoopEventFlagEdge) {
        // Edge items run without looking at the level. Level items are checked again because the
        // state may have changed since they were queued. With three messages in a queue, an In
        // callback that takes one per run leaves the level true after the first and second run, so
        // the item is queued twice more.
        item->callback(item->object, item->callback_context);
    } else if (item->contract->get_level(item->object, direction)) {
        item->callback(item->object, item->callback_context);
        if (item->contract->get_level(item->object, direction))
            status = VornEventLoopProcessStatusIncomplete;
    }
    loop->current_item = nullptr;
    // This overrides a level that is still true: an unsubscribed item has already left the tree,
    // the slot and the waiting list, so it is deleted and not queued again.
    if (!item->owner)
        status = VornEventLoopProcessStatusFreeLater;

    switch (status) {
        case VornEventLoopProcessStatusComplete:
            break;
        case VornEventLoopProcessStatusIncomplete:
            item_notify(item);
            break;
        case VornEventLoopProcessStatusFreeLater:
            delete item;
            break;
        default:
            vorn_crash(nullptr);
    }

    bool more;
    {
        vorn::CriticalSection critical;
        more = !loop->waiting_list.empty();
    }
    if (more)
        vorn_event_loop_flag_set(loop, VornEventLoopFlagEvent);
}

void process_pending(VornEventLoop* loop) {
    while (!loop->pending_queue.empty()) {
        // Copied and removed before the call, so the callback may pend further entries. Those run
        // in this same loop, which ends only when the queue is empty.
        VornEventLoopPendingQueueItem pending = loop->pending_queue.front();
        loop->pending_queue.pop_front();
        pending.callback(pending.context);
    }
}

void process_custom(VornEventLoop* loop) {
    // Without a callback the bits stay latched, and installing one later raises the flag for them.
    if (!loop->custom.callback)
        return;
    uint32_t events;
    {
        vorn::CriticalSection critical;
        // Read and cleared in one step, so a bit set by a producer is not lost in between. Bits
        // 0x1 and 0x4 set before this point arrive in one call as 0x5.
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    loop->custom.callback(events, loop->custom.context);
}

}  // namespace

void vorn_event_loop_flag_set(VornEventLoop* loop, uint32_t flags) {
    thread_flag_set(loop->thread_id, flags);
}

void vorn_event_loop_check_owner(const VornEventLoop* loop) {
    vorn_check(loop->thread_id == vorn_thread_get_current_id());
}

extern "C" {

VornEventLoop* vorn_event_loop_alloc(void) {
    VornThread* thread = vorn_thread_get_current();
    vorn_check(thread);
    auto* loop = new VornEventLoop{};
    loop->thread_id = vorn_thread_get_id(thread);
    // Drops flags left at this notification index from earlier use, so the new loop does not start
    // with stale ones.
    auto task = static_cast<TaskHandle_t>(loop->thread_id);
    (void)xTaskNotifyStateClearIndexed(task, kEventLoopNotifyIndex);
    (void)ulTaskNotifyValueClearIndexed(task, kEventLoopNotifyIndex, 0xFFFFFFFFU);
    // A signal callback that is already installed stays in place; loop_signal_callback then does
    // not receive the exit signal.
    if (!vorn_thread_get_signal_callback(thread))
        vorn_thread_set_signal_callback(thread, loop_signal_callback, loop);
    return loop;
}

void vorn_event_loop_free(VornEventLoop* loop) {
    vorn_check(loop);
    vorn_event_loop_check_owner(loop);
    vorn_check(loop->state == VornEventLoopStateStopped);

    VornThread* thread = vorn_thread_get_current();
    // Both callback and context are compared, so a callback set by other code, or for another
    // loop, is left alone.
    if (vorn_thread_get_signal_callback(thread) == loop_signal_callback &&
        vorn_thread_get_signal_context(thread) == loop)
        vorn_thread_set_signal_callback(thread, nullptr, nullptr);

    vorn_event_loop_process_timer_queue(loop);
    vorn_check(loop->timer_list.empty());
    vorn_check(loop->waiting_list.empty());
    // Objects still subscribed would keep pointing at freed items.
    vorn_check(loop->tree.empty());

    uint32_t flags = 0;
    // The zero timeout takes what is still set without blocking. Leftover flags are only logged,
    // unlike leftover items or timers, which crash.
    if (xTaskNotifyWaitIndexed(kEventLoopNotifyIndex, 0, 0xFFFFFFFFU, &flags, 0) == pdTRUE && flags)
        VORN_LOG_D(kTag, "Some events were not processed: 0x%lx",
                   static_cast<unsigned long>(flags));
    delete loop;
}

void vorn_event_loop_run(VornEventLoop* loop) {
    vorn_check(loop);
    vorn_event_loop_check_owner(loop);
    vorn_event_loop_tick_start(loop);
    loop->state = VornEventLoopStateRunning;

    for (;;) {
        uint32_t flags = 0;
        // Takes and clears all the flags at once. One raised while the work below runs stays
        // pending and ends the next wait immediately. The wait time lets timers and the tick run
        // when no flag arrives.
        if (xTaskNotifyWaitIndexed(kEventLoopNotifyIndex, 0, VornEventLoopFlagAll, &flags,
                                   vorn_event_loop_get_wait_time(loop)) == pdTRUE) {
            // Stop is tested first, so other flags taken in the same wait are not served by this
            // run.
            if (flags & VornEventLoopFlagStop) {
                loop->state = VornEventLoopStateStopped;
                return;
            }
            if (flags & VornEventLoopFlagEvent)
                process_waiting_item(loop);
            if (flags & VornEventLoopFlagTimer)
                vorn_event_loop_process_timer_queue(loop);
            if (flags & VornEventLoopFlagPending)
                process_pending(loop);
            if (flags & VornEventLoopFlagCustom)
                process_custom(loop);
        }
        // The tick gets its turn only in a pass where the timer call returned false.
        if (!vorn_event_loop_process_expired_timer(loop))
            vorn_event_loop_process_tick(loop);
    }
}

// Only posts the flag; a callback that is running finishes first, and the loop leaves when it next
// takes its flags.
void vorn_event_loop_stop(VornEventLoop* loop) {
    vorn_check(loop);
    vorn_event_loop_flag_set(loop, VornEventLoopFlagStop);
}

void vorn_event_loop_subscribe_message_queue(VornEventLoop* loop, VornMessageQueue* queue,
                                             VornEventLoopEvent event,
                                             VornEventLoopEventCallback callback, void* context) {
    object_subscribe(loop, queue, &vorn_message_queue_contract, event, callback, context);
}

void vorn_event_loop_subscribe_semaphore(VornEventLoop* loop, VornSemaphore* semaphore,
                                         VornEventLoopEvent event,
                                         VornEventLoopEventCallback callback, void* context) {
    object_subscribe(loop, semaphore, &vorn_semaphore_contract, event, callback, context);
}

void vorn_event_loop_subscribe_stream_buffer(VornEventLoop* loop, VornStreamBuffer* stream_buffer,
                                             VornEventLoopEvent event,
                                             VornEventLoopEventCallback callback, void* context) {
    object_subscribe(loop, stream_buffer, &vorn_stream_buffer_contract, event, callback, context);
}

void vorn_event_loop_unsubscribe(VornEventLoop* loop, VornEventLoopObject* object) {
    vorn_check(loop);
    vorn_event_loop_check_owner(loop);
    auto found = loop->tree.find(object);
    vorn_check(found != loop->tree.end());
    VornEventLoopItem* item = found->second;
    loop->tree.erase(found);
    vorn_check(item->owner == loop);
    {
        vorn::CriticalSection critical;
        // Once this section ends, a producer can reach the item neither through the slot nor
        // through the waiting list, so it can be deleted outside the section.
        VornEventLoopItem*& slot = link_slot(item->contract->get_link(object), item->event);
        if (slot != item)
            vorn_crash(nullptr);
        slot = nullptr;
        if (loop->waiting_list.contains(item))
            loop->waiting_list.remove(item);
    }
    if (loop->current_item == item)
        item->owner = nullptr;  // freed once its callback has returned
    else
        delete item;
}

void vorn_event_loop_pend_callback(VornEventLoop* loop, VornEventLoopPendingCallback callback,
                                   void* context) {
    vorn_check(loop);
    vorn_event_loop_check_owner(loop);
    vorn_check(callback);
    // The list is changed without a critical section, which holds only because the owner check
    // keeps other threads out.
    loop->pending_queue.push_back({callback, context});
    vorn_event_loop_flag_set(loop, VornEventLoopFlagPending);
}

void vorn_event_loop_set_custom_event_callback(VornEventLoop* loop,
                                               VornEventLoopCustomCallback callback,
                                               void* context) {
    vorn_check(loop);
    vorn_event_loop_check_owner(loop);
    vorn_check(callback);
    bool latched;
    {
        vorn::CriticalSection critical;
        loop->custom.callback = callback;
        loop->custom.context = context;
        latched = loop->custom.events != 0;
    }
    if (latched)
        vorn_event_loop_flag_set(loop, VornEventLoopFlagCustom);
}

void vorn_event_loop_set_custom_event(VornEventLoop* loop, uint32_t events) {
    vorn_check(loop);
    {
        vorn::CriticalSection critical;
        // If the loop takes these bits before the flag below is set, that flag brings one more
        // callback with events equal to 0.
        loop->custom.events |= events;
    }
    vorn_event_loop_flag_set(loop, VornEventLoopFlagCustom);
}

void vorn_event_loop_link_notify(VornEventLoopLink* link, VornEventLoopEvent event) {
    vorn_assert(link);
    if (!(event & VornEventLoopEventMask))
        vorn_crash(nullptr);
    VornThreadId thread_id = nullptr;
    {
        // The item may only be touched while the owner cannot unsubscribe it.
        vorn::CriticalSection critical;
        VornEventLoopItem* item = link->item_in;
        if (!item || !(event & VornEventLoopEventIn))
            item = (event & VornEventLoopEventOut) ? link->item_out : nullptr;
        // The thread id is copied out because the owner may free the item as soon as the section
        // ends. It stays null when no item is subscribed for the direction, and the notification
        // is dropped.
        if (item)
            thread_id = item_enqueue(item);
    }
    if (thread_id)
        thread_flag_set(thread_id, VornEventLoopFlagEvent);
}

}  // extern "C"
