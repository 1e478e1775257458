#pragma once
// Shared internals of the kernel: one simulated or real processor, so every kernel
// function runs to completion unless it blocks; interrupt handlers only run at points
// where the kernel's data is consistent.

#include "FreeRTOS.h"
#include "kernel_objects.h"
#include "list.h"
#include "task.h"

// Kernel operations are atomic against interrupts: a port whose interrupts can arrive at
// any instruction raises its mask here; one that delivers them only between kernel calls
// needs nothing.
#ifndef portKERNEL_LOCK
#define portKERNEL_LOCK() ((UBaseType_t)0)
#define portKERNEL_UNLOCK(x) ((void)(x))
#endif
#ifndef portYIELD_BLOCKING
#define portYIELD_BLOCKING() portYIELD_WITHIN_API()
#endif

extern "C" tskTaskControlBlock* volatile pxCurrentTCB;

namespace kernel {

using TCB = tskTaskControlBlock;

enum TaskState : uint8_t {
    kStateReady = 0,
    kStateBlocked,
    kStateSuspended,
    kStateDeleted,
};

/** Holds interrupts that may call the kernel off for the lifetime of the object (nests).
 *  Every kernel operation runs under one, so a tick or an interrupt-safe call never meets
 *  a list half changed. */
class KernelLock {
public:
    KernelLock() : saved_(portKERNEL_LOCK()) {}
    ~KernelLock() { portKERNEL_UNLOCK(saved_); }
    KernelLock(const KernelLock&) = delete;
    KernelLock& operator=(const KernelLock&) = delete;

private:
    UBaseType_t saved_;
};

/** Ticks since the scheduler started, never wrapping. */
uint64_t now64();

/** Absolute deadline for a wait of `ticks`; portMAX_DELAY waits for ever. */
struct Deadline {
    uint64_t at;
    bool forever;

    static Deadline in(TickType_t ticks) {
        return Deadline{now64() + ticks, ticks == portMAX_DELAY};
    }
    /** Ticks left, 0 when expired. */
    TickType_t remaining() const {
        if (forever) return portMAX_DELAY;
        uint64_t now = now64();
        return now >= at ? 0 : static_cast<TickType_t>(at - now);
    }
};

/** Key that orders event lists by priority, highest first. */
inline uint64_t event_key(const TCB* tcb) {
    return configMAX_PRIORITIES - tcb->uxPriority;
}

/** Blocks the current task (optionally on an event list, ordered by priority) for
 *  `ticks` and switches away. Returns true when woken by an event, false on timeout. */
bool block_current(List_t* event_list, TickType_t ticks, bool priority_ordered = true);

/** Makes a blocked task ready because its event happened. Returns true when it has a
 *  higher priority than the current task. */
bool unblock_by_event(TCB* tcb);

/** Unblocks the highest waiter of an event list, if any. */
bool unblock_first(List_t* event_list);

/** Switches to a higher-priority ready task, if one is ready (task context). */
void preempt_if_needed();

/** A task woke a higher one: switch now, or ask for it at interrupt exit. */
void yield_for(bool higher_woken, BaseType_t* higher_priority_task_woken);

bool in_isr();
bool scheduler_suspended();

void priority_inherit(TCB* holder);
bool priority_disinherit(TCB* holder);
void priority_disinherit_after_timeout(TCB* holder, UBaseType_t highest_waiting_priority);

/** Timer queue must exist before the scheduler starts (commands may be queued early). */
void timers_init();
/** Forgets every timer once the scheduler has ended. */
void timers_reset();

} // namespace kernel
