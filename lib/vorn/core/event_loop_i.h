/*
 * Defines the state shared by the event loop and its timers, and the list type both build on. List
 * links sit inside the elements, so queueing allocates nothing and can be done in an interrupt or
 * a critical section. The waiting list and the custom event bits are also reached by producers and
 * are guarded by critical sections, while the tree and the pending queue allocate and belong to
 * the owner thread.
 */
#pragma once
// Internals shared by the event loop and its timers.

#include <list>
#include <map>

#include <FreeRTOS.h>

#include "event_loop.h"
#include "thread.h"

namespace vorn {

template <typename T>
struct ListLink {
    T* next = nullptr;
    T* prev = nullptr;
};

/** Doubly linked list whose links live in the elements. */
template <typename T, ListLink<T> T::*Link>
struct IntrusiveList {
    T* head = nullptr;
    T* tail = nullptr;

    bool empty() const { return head == nullptr; }
    // Constant time: an element with a predecessor is linked, and one without is linked only if it
    // is the head. This depends on remove() resetting the links, and it does not tell apart two
    // lists that use the same link member.
    bool contains(const T* item) const { return (item->*Link).prev != nullptr || head == item; }
    static T* next(const T* item) { return (item->*Link).next; }
    static T* prev(const T* item) { return (item->*Link).prev; }

    /** Inserts after `position`, or at the front when `position` is null. */
    void insert_after(T* position, T* item) {
        ListLink<T>& link = item->*Link;
        link.prev = position;
        // For push_back on an empty list position is the null tail, so next becomes the null head
        // and the item ends up as both head and tail.
        link.next = position ? (position->*Link).next : head;
        if (link.next)
            (link.next->*Link).prev = item;
        else
            tail = item;
        if (position)
            (position->*Link).next = item;
        else
            head = item;
    }

    void push_back(T* item) { insert_after(tail, item); }

    // The item must be in this list. One with null links that is not in it would set head and tail
    // to null and drop all the elements.
    void remove(T* item) {
        ListLink<T>& link = item->*Link;
        // The analyzer does not follow the unlink through the member pointer: it takes an item
        // freed after pop_front() for the new head.
        // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDelete)
        if (link.prev)
            (link.prev->*Link).next = link.next;
        else
            head = link.next;
        if (link.next)
            (link.next->*Link).prev = link.prev;
        else
            tail = link.prev;
        link.next = nullptr;
        link.prev = nullptr;
    }

    T* pop_front() {
        T* item = head;
        if (item)
            remove(item);
        return item;
    }
};

}  // namespace vorn

struct VornEventLoopItem {
    VornEventLoop* owner;  // null: free the item once its callback returns
    // Holds the direction bit together with the edge and once flags, so it is masked before it is
    // compared or passed on as a direction.
    VornEventLoopEvent event;
    VornEventLoopObject* object;
    const VornEventLoopContract* contract;
    VornEventLoopEventCallback callback;
    void* callback_context;
    vorn::ListLink<VornEventLoopItem> waiting;
};

struct VornEventLoopTimer {
    VornEventLoop* owner;
    VornEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    // Two separate links let one timer be in timer_list and timer_queue at the same time.
    vorn::ListLink<VornEventLoopTimer> list_link;
    vorn::ListLink<VornEventLoopTimer> queue_link;
    VornEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

struct VornEventLoopPendingQueueItem {
    VornEventLoopPendingCallback callback;
    void* context;
};

struct VornEventLoopTick {
    uint32_t interval;
    uint32_t prev_time;
    VornEventLoopTickCallback callback;
    void* callback_context;
};

struct VornEventLoopCustom {
    uint32_t events;
    VornEventLoopCustomCallback callback;
    void* context;
};

using VornEventLoopTree = std::map<VornEventLoopObject*, VornEventLoopItem*>;
using WaitingList = vorn::IntrusiveList<VornEventLoopItem, &VornEventLoopItem::waiting>;
using TimerList = vorn::IntrusiveList<VornEventLoopTimer, &VornEventLoopTimer::list_link>;
using TimerQueue = vorn::IntrusiveList<VornEventLoopTimer, &VornEventLoopTimer::queue_link>;
using PendingQueue = std::list<VornEventLoopPendingQueueItem>;

struct VornEventLoop {
    VornThreadId thread_id;
    volatile VornEventLoopState state;
    // Set only around a callback. Unsubscribing this item clears its owner instead of deleting it,
    // because process_waiting_item still uses it afterwards.
    VornEventLoopItem* volatile current_item;
    VornEventLoopTree tree;
    WaitingList waiting_list;
    TimerList timer_list;
    TimerQueue timer_queue;
    PendingQueue pending_queue;
    VornEventLoopTick tick;
    VornEventLoopCustom custom;
};

/** Task notification index of the loop flags (0: stream buffers, 1: thread flags). */
constexpr UBaseType_t kEventLoopNotifyIndex = 2;

void vorn_event_loop_flag_set(VornEventLoop* loop, uint32_t flags);
void vorn_event_loop_check_owner(const VornEventLoop* loop);

// Timers and tick (event_loop_timer.cpp).
uint32_t vorn_event_loop_get_wait_time(VornEventLoop* loop);
void vorn_event_loop_process_timer_queue(VornEventLoop* loop);
bool vorn_event_loop_process_expired_timer(VornEventLoop* loop);
void vorn_event_loop_tick_start(VornEventLoop* loop);
void vorn_event_loop_process_tick(VornEventLoop* loop);
