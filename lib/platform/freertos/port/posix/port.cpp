// Host port: one host thread per task, and exactly one of them runs at a time. A context
// switch hands the processor slot to the next thread and waits until it comes back.
//
// The slot passes through one word per thread (port_turn.h): most slots come back within
// microseconds (a storage request and its answer), so a hand-over costs no futex call when
// the peer answers quickly, instead of a mutex and condition variable round trip.
// Which thread runs is decided by the kernel as before: only the mechanism differs.

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <new>

#include "FreeRTOS.h"
#include "port_api.h"
#include "port_sim.h"
#include "port_turn.h"
#include "task.h"

extern "C" tskTaskControlBlock* volatile pxCurrentTCB;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kHostStackSize = 4 * 1024 * 1024;
#else
constexpr size_t kHostStackSize = 1024 * 1024;
#endif
constexpr size_t kPage = 4096;
constexpr size_t kWatermarkWindow = 256 * 1024; // measured part of the host stack
constexpr uint32_t kStackPattern = 0xA5A5A5A5u;


struct PortThread {
    pthread_t thread;
    std::atomic<uint32_t> grant;
    tskTaskControlBlock* tcb;
    bool started;
    bool deleted;
    uint8_t* stack;
    uintptr_t entry_sp;
    // Kept here: the task's own record may be gone once it is deleted.
    char name[configMAX_TASK_NAME_LEN];
    size_t declared_bytes;
};

// Every task created in this process, for the stack report at the end of a run.
constexpr size_t kMaxReportedTasks = 64;
PortThread* created_threads[kMaxReportedTasks];
size_t created_count = 0;

// Host stack the task's code has touched below its entry frame.
size_t stack_used(const PortThread* thread) {
    if (!thread->entry_sp) return 0;
    auto* p = reinterpret_cast<const uint32_t*>(thread->entry_sp - kWatermarkWindow);
    auto* end = reinterpret_cast<const uint32_t*>(thread->entry_sp);
    while (p < end && *p == kStackPattern) ++p;
    return thread->entry_sp - reinterpret_cast<uintptr_t>(p);
}

std::atomic<uint32_t> main_grant{port_turn::kHere}; // the start-up thread's grant word
thread_local PortThread* self_thread = nullptr;
thread_local bool main_on_cpu = false;
// The host library's own work for the port (a new host thread's records) is no allocation
// of the simulated processor's: it stays out of the system heap.
thread_local bool in_host_library = false;

uint32_t isr_nesting = 0;
uint32_t active_exception = 0;
bool irq_disabled = true;
UBaseType_t isr_mask_depth = 0;
UBaseType_t critical_nesting_no_task = 0;
bool switch_pending = false;
bool scheduler_started = false;

PortThread* thread_of(tskTaskControlBlock* tcb) {
    return static_cast<PortThread*>(tcb->pvPortThread);
}

UBaseType_t& critical_nesting() {
    return (scheduler_started && pxCurrentTCB) ? pxCurrentTCB->uxCriticalNesting : critical_nesting_no_task;
}

bool masked() {
    return irq_disabled || isr_mask_depth > 0 || critical_nesting() > 0;
}

std::atomic<uint32_t>& grant_of(PortThread* thread) {
    return thread ? thread->grant : main_grant;
}

void* thread_entry(void* arg);

// Gives the processor to `next` and waits until the calling thread gets it back.
void hand_over(PortThread* next) {
    PortThread* self = self_thread;
    if (next == self) return;
    // Given up before it is passed on: the slot may come back before this thread waits.
    grant_of(self).store(port_turn::kElsewhere, std::memory_order_relaxed);
    if (next != nullptr && !next->started) {
        next->started = true;
        in_host_library = true;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, next->stack, kHostStackSize);
        pthread_create(&next->thread, &attr, thread_entry, next);
        pthread_attr_destroy(&attr);
        in_host_library = false;
    }
    port_turn::give(grant_of(next));
    port_turn::wait(grant_of(self));
}

void switch_now() {
    tskTaskControlBlock* previous = pxCurrentTCB;
    vTaskSwitchContext();
    if (pxCurrentTCB != previous) hand_over(thread_of(pxCurrentTCB));
}

void run_pending_switch() {
    if (switch_pending && isr_nesting == 0 && !masked()) {
        switch_pending = false;
        switch_now();
    }
}

void* thread_entry(void* arg) {
    auto* self = static_cast<PortThread*>(arg);
    self_thread = self;
    // Signals belong to the start-up thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    port_turn::wait(grant_of(self));

    uint8_t marker;
    self->entry_sp = reinterpret_cast<uintptr_t>(&marker) & ~uintptr_t{15};
    auto* low = reinterpret_cast<uint32_t*>(self->entry_sp - kWatermarkWindow);
    auto* high = reinterpret_cast<uint32_t*>(self->entry_sp - 1024);
    for (uint32_t* p = low; p < high; ++p) *p = kStackPattern;

    irq_disabled = false;
    tskTaskControlBlock* tcb = self->tcb;
    tcb->pxTaskCode(tcb->pvParameters);
    // A task function must never return.
    configASSERT(false);
    return nullptr;
}

} // namespace

// The hand-over's spin counts vary with the host's load, not with the input: under a fuzzer's
// coverage they would make new "features" of noise and cost a hook call per turn.
#if defined(__clang__)
#define PORT_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define PORT_NO_COVERAGE
#endif

namespace port_turn {
namespace {

constexpr long kSpinNs = 30000; // how long a thread that gave the slot away spins

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

PORT_NO_COVERAGE void wait(std::atomic<uint32_t>& word) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (unsigned i = 1;; ++i) {
        if (word.load(std::memory_order_acquire) == kHere) return;
        cpu_relax();
        if (i % 4 == 0) {
            // On a host with more runnable threads than cores (a loaded machine, a process
            // held to one core), the peer may be waiting for this one's core: measured
            // there, yielding at every few turns hands over faster than longer spins do.
            sched_yield();
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) > kSpinNs)
                break;
        }
    }
    for (;;) {
        uint32_t seen = kElsewhere;
        if (word.compare_exchange_strong(seen, kSleeping, std::memory_order_acquire) ||
            seen == kSleeping) {
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, kSleeping,
                    nullptr, nullptr, 0);
        } else if (seen == kHere) {
            return;
        }
    }
}

PORT_NO_COVERAGE void give(std::atomic<uint32_t>& word) {
    if (word.exchange(kHere, std::memory_order_release) == kSleeping)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
                nullptr, 0);
}

} // namespace port_turn

extern "C" {

void vPortTaskCreated(tskTaskControlBlock* tcb) {
    // Thread record, guard page and host stack in one mapping that is never given back:
    // a deleted task's thread stays parked on its own record.
    size_t size = kPage + kPage + kHostStackSize;
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    configASSERT(block != MAP_FAILED);
    auto* thread = static_cast<PortThread*>(block);
    memset(static_cast<void*>(thread), 0, sizeof(*thread));
    new (&thread->grant) std::atomic<uint32_t>(port_turn::kElsewhere);
    thread->tcb = tcb;
    thread->stack = static_cast<uint8_t*>(block) + 2 * kPage;
    memcpy(thread->name, tcb->pcTaskName, sizeof(thread->name));
    thread->name[sizeof(thread->name) - 1] = 0;
    thread->declared_bytes = tcb->ulStackDepth * sizeof(StackType_t);
    if (created_count < kMaxReportedTasks) created_threads[created_count++] = thread;
    mprotect(static_cast<uint8_t*>(block) + kPage, kPage, PROT_NONE);
    tcb->pvPortThread = thread;
    tcb->uxCriticalNesting = 0;
}

void vPortTaskDeleted(tskTaskControlBlock* tcb) {
    PortThread* thread = thread_of(tcb);
    thread->deleted = true;
    tcb->pvPortThread = nullptr;
    if (thread == self_thread) {
        // Never scheduled again: the switch below does not come back.
        tskTaskControlBlock* previous = tcb;
        vTaskSwitchContext();
        configASSERT(pxCurrentTCB != previous);
        hand_over(thread_of(pxCurrentTCB));
    }
}

BaseType_t xPortStartScheduler(void) {
    scheduler_started = true;
    main_on_cpu = false;
    hand_over(thread_of(pxCurrentTCB));
    // Back after vTaskEndScheduler.
    scheduler_started = false;
    irq_disabled = true;
    isr_nesting = 0;
    active_exception = 0;
    isr_mask_depth = 0;
    critical_nesting_no_task = 0;
    switch_pending = false;
    return pdFALSE;
}

void vPortEndScheduler(void) {
    configASSERT(self_thread != nullptr);
    isr_nesting = 0;
    hand_over(nullptr); // the calling task never runs again
}

UBaseType_t uxPortStackHighWaterMark(tskTaskControlBlock* tcb) {
    PortThread* thread = thread_of(tcb);
    if (!thread || !thread->entry_sp) return tcb->ulStackDepth;
    size_t used = stack_used(thread);
    size_t declared = tcb->ulStackDepth * sizeof(StackType_t);
    return used >= declared ? 0 : (declared - used) / sizeof(StackType_t);
}

void vPortEnterCritical(void) {
    critical_nesting()++;
}

void vPortExitCritical(void) {
    configASSERT(critical_nesting() > 0);
    if (--critical_nesting() == 0) run_pending_switch();
}

UBaseType_t xPortSetInterruptMask(void) {
    return isr_mask_depth++;
}

void vPortClearInterruptMask(UBaseType_t uxSavedMask) {
    isr_mask_depth = uxSavedMask;
    if (isr_mask_depth == 0) run_pending_switch();
}

void vPortDisableInterrupts(void) {
    irq_disabled = true;
}

void vPortEnableInterrupts(void) {
    irq_disabled = false;
    run_pending_switch();
}

void vPortYield(void) {
    if (!scheduler_started) return;
    if (isr_nesting > 0 || masked()) {
        switch_pending = true; // taken as soon as interrupts are unmasked, as PendSV would be
        return;
    }
    switch_now();
}

void vPortYieldFromISR(BaseType_t xSwitchRequired) {
    if (xSwitchRequired) switch_pending = true;
}

BaseType_t xPortIsInsideInterrupt(void) {
    return isr_nesting > 0 ? pdTRUE : pdFALSE;
}

void vPortSimRunInterrupt(uint32_t exception_number, void (*handler)(void* context), void* context) {
    uint32_t interrupted = active_exception;
    isr_nesting++;
    active_exception = exception_number;
    handler(context);
    active_exception = interrupted;
    isr_nesting--;
    if (isr_nesting == 0 && switch_pending && scheduler_started) {
        switch_pending = false;
        switch_now();
    }
}

BaseType_t xPortSimInterruptsMasked(void) {
    return masked() ? pdTRUE : pdFALSE;
}

uint32_t ulPortSimActiveException(void) {
    return active_exception;
}

BaseType_t xPortSimOnCpu(void) {
    return (self_thread != nullptr || main_on_cpu) && !in_host_library ? pdTRUE : pdFALSE;
}

void vPortSimSetMainThreadOnCpu(BaseType_t on_cpu) {
    main_on_cpu = on_cpu != pdFALSE;
}

void vPortSimForEachTaskStack(PortSimStackVisitor visit, void* context) {
    for (size_t i = 0; i < created_count; ++i) {
        const PortThread* thread = created_threads[i];
        if (thread->entry_sp) visit(thread->name, stack_used(thread), thread->declared_bytes, context);
    }
}

} // extern "C"
