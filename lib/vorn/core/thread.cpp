/*
 * Runs callbacks as FreeRTOS tasks and tracks each through Stopped, Starting, Running, Stopping
 * and back to Stopped. A start creates the task on memory held by the thread object; the body
 * stores that object in a thread-local slot, which is how later lookups get from a task to its
 * thread. When the callback returns, the body flushes buffered output and queues the object for
 * the reaper, which deletes the task and reports Stopped. The reaper queue must exist before a
 * thread finishes, and most configuration is accepted only while the thread is stopped.
 */
#include "thread.h"

#include <stdlib.h>
#include <string.h>

#include <FreeRTOS.h>
#include <task.h>
#include <vorn_hal/vorn_hal_memory.h>

#include "check.h"
#include "log.h"
#include "memmgr.h"
#include "memmgr_heap.h"
#include "message_queue.h"
#include "vorn_string.h"

namespace {

constexpr const char* kTag = "VornThread";
constexpr BaseType_t kThreadSlot = 1;   // thread-local slot holding the VornThread
// Index 0 is left alone because FreeRTOS stream buffers block on it by default, and sharing it
// would mix their wakeups with the flags.
constexpr UBaseType_t kFlagsIndex = 1;  // task notification of the thread flags
// In bytes and itself a multiple of 4, so the limit can be used: 262140 passes, while the next
// multiple, 262144, is refused.
constexpr uint32_t kMaxStackSize = 262140;
// Finished threads that can wait for the reaper at once; when it is full, the next one blocks in
// its put until a place is free.
constexpr uint32_t kReaperQueueLength = 8;
constexpr uint32_t kHeapSettleMs = 33;  // lets spawned threads finish releasing memory
constexpr uint32_t kJoinPollTicks = 2;

}  // namespace

struct VornThreadStdout {
    VornThreadStdoutWriteCallback write_callback;
    VornString* buffer;
    void* context;
};

struct VornThreadStdin {
    VornThreadStdinReadCallback read_callback;
    VornString* unread_buffer;
    void* context;
};

// The kernel's control block comes first, so a thread's address equals its task handle. The task
// lives inside this object, which therefore must not be freed before the reaper has deleted the
// task.
struct VornThread {
    StaticTask_t container;
    TaskHandle_t task;  // as the kernel returned it for the container; kept as the id once stopped
    StackType_t* stack_buffer;
    // Volatile because a join polls it while the thread itself and the reaper write it.
    volatile VornThreadState state;
    int32_t ret;
    VornThreadCallback callback;
    void* context;
    VornThreadStateCallback state_callback;
    void* state_context;
    VornThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    // In bytes; the start converts it to the kernel's unit.
    size_t stack_size;
    size_t heap_size;
    VornThreadStdout output;
    VornThreadStdin input;
    VornThreadPriority priority;  // beside the flags: no padding on a 64-bit host
    bool is_service;
    bool heap_trace_enabled;
};

namespace {

VornMessageQueue* reaper_queue = nullptr;

// Null stays null, so an absent name or appid needs no special case in the setters.
char* copy_text(const char* text) {
    return text ? memmgr_strdup(text) : nullptr;
}

// Gives null for a task that was not started as a VornThread, and for one whose slot the reaper
// has cleared.
VornThread* thread_of(VornThreadId thread_id) {
    return static_cast<VornThread*>(
        pvTaskGetThreadLocalStoragePointer(static_cast<TaskHandle_t>(thread_id), kThreadSlot));
}

// The state is stored before the callback runs, so a callback that reads it back sees the new
// value. The callback runs in whichever task makes the change: the starter for Starting, the
// thread for Running and Stopping, the reaper for Stopped.
void vorn_thread_set_state(VornThread* thread, VornThreadState state) {
    vorn_assert(thread);
    thread->state = state;
    if (thread->state_callback)
        thread->state_callback(thread, state, thread->state_context);
}

// Common setup for heap and pool objects. Stopped is written directly rather than through the
// setter, since no change of state has happened that a callback should hear of.
void init_thread(VornThread* thread) {
    thread->output.buffer = vorn_string_alloc();
    thread->input.unread_buffer = vorn_string_alloc();
    thread->priority = VornThreadPriorityNormal;
    thread->state = VornThreadStateStopped;

    VornThread* parent = nullptr;
    if (!vorn_kernel_is_running()) {
        thread->appid = copy_text("driver");
    } else {
        // The appid is copied from the creating thread, so a whole family of threads carries the
        // same one unless it is set explicitly. The copy lets the parent be freed first.
        parent = vorn_thread_get_current();
        thread->appid = copy_text(parent && parent->appid ? parent->appid : "unknown");
    }

    switch (vorn_hal_memory_get_heap_track_mode()) {
        case VornHalMemoryHeapTrackModeAll:
            thread->heap_trace_enabled = true;
            break;
        // In tree mode a new thread takes over its creator's setting, so tracing one thread also
        // traces those it creates afterwards. Threads made before the scheduler runs have no
        // creator and start untraced.
        case VornHalMemoryHeapTrackModeTree:
            if (vorn_kernel_is_running()) {
                if (parent)
                    thread->heap_trace_enabled = parent->heap_trace_enabled;
            } else {
                thread->heap_trace_enabled = false;
            }
            break;
        default:
            thread->heap_trace_enabled = false;
            break;
    }
}

// Called once, as the thread ends. Without a write callback the text goes to the log; an empty
// buffer causes no call at all.
void flush_output(VornThread* thread) {
    VornString* buffer = thread->output.buffer;
    if (vorn_string_empty(buffer))
        return;
    if (thread->output.write_callback)
        thread->output.write_callback(vorn_string_get_cstr(buffer), vorn_string_size(buffer),
                                      thread->output.context);
    else
        vorn_log_tx(reinterpret_cast<const uint8_t*>(vorn_string_get_cstr(buffer)),
                    vorn_string_size(buffer));
    vorn_string_reset(buffer);
}

// Waits before measuring, because memory still being released by spawned threads would count as a
// leak. A balance other than zero is logged as an error, and tracing is switched off only after
// the value has been read.
void report_heap_balance(VornThread* thread) {
    vorn_delay_ms(kHeapSettleMs);
    thread->heap_size = memmgr_heap_get_thread_memory(thread->task);
    const char* name = thread->name ? thread->name : "Thread";
    vorn_log_print_format(thread->heap_size ? VornLogLevelError : VornLogLevelInfo, kTag,
                          "%s allocation balance: %zu", name, thread->heap_size);
    memmgr_heap_disable_thread_trace(thread->task);
}

// Entry point of every task started here. It must not return, as a FreeRTOS task function has no
// caller to return to.
void vorn_thread_body(void* parameter) {
    auto* thread = static_cast<VornThread*>(parameter);
    vorn_check(thread);
    // The slot has to be empty before it is claimed; from the next line on, the current-thread
    // lookup works inside this task.
    vorn_check(pvTaskGetThreadLocalStoragePointer(nullptr, kThreadSlot) == nullptr);
    vTaskSetThreadLocalStoragePointer(nullptr, kThreadSlot, thread);
    thread->task = xTaskGetCurrentTaskHandle();  // may run before the creator has it

    // Holds because the starter sets Starting before it creates the task.
    vorn_check(thread->state == VornThreadStateStarting);
    vorn_thread_set_state(thread, VornThreadStateRunning);
    if (thread->heap_trace_enabled)
        memmgr_heap_enable_thread_trace(thread->task);

    thread->ret = thread->callback(thread->context);

    // Pool memory is not given back, so a service has no path to the reaper and its return is
    // fatal.
    if (thread->is_service)
        vorn_crash("Service threads MUST NOT return");
    if (thread->heap_trace_enabled)
        report_heap_balance(thread);

    vorn_check(thread->state == VornThreadStateRunning);
    // Output goes out before Stopping is announced, so whoever sees the thread stopped can rely on
    // its text having been delivered.
    flush_output(thread);
    vorn_thread_set_state(thread, VornThreadStateStopping);

    // A task cannot delete itself safely: the reaper does it.
    vorn_check(vorn_message_queue_put(reaper_queue, &thread, VornWaitForever) == VornStatusOk);
    // Parks the task until the reaper deletes it. Going past this line means something resumed a
    // finished task.
    vTaskSuspend(nullptr);
    vorn_crash("You are doing it wrong");
}

// Guard for the setters and for the free. A thread that was never started also counts as stopped.
void check_stopped(const VornThread* thread) {
    vorn_check(thread);
    vorn_check(thread->state == VornThreadStateStopped);
}

}  // namespace

extern "C" {

VornThread* vorn_thread_alloc(void) {
    auto* thread = static_cast<VornThread*>(calloc(1, sizeof(VornThread)));
    init_thread(thread);
    return thread;
}

// Goes through the public setters, so the stack size limits apply here too.
VornThread* vorn_thread_alloc_ex(const char* name, uint32_t stack_size, VornThreadCallback callback,
                                 void* context) {
    VornThread* thread = vorn_thread_alloc();
    vorn_thread_set_name(thread, name);
    vorn_thread_set_stack_size(thread, stack_size);
    vorn_thread_set_callback(thread, callback);
    vorn_thread_set_context(thread, context);
    return thread;
}

// Stores the stack directly, because the stack setter refuses services and would free and
// reallocate on the heap.
VornThread* vorn_thread_alloc_service(const char* name, uint32_t stack_size,
                                      VornThreadCallback callback, void* context) {
    auto* thread = static_cast<VornThread*>(memmgr_alloc_from_pool(sizeof(VornThread)));
    init_thread(thread);
    vorn_thread_set_name(thread, name);
    thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    thread->stack_size = stack_size;
    thread->callback = callback;
    thread->context = context;
    thread->is_service = true;
    return thread;
}

// Being stopped guarantees that the task is gone, so the stack and the control block are no longer
// in use.
void vorn_thread_free(VornThread* thread) {
    check_stopped(thread);
    vorn_check(!thread->is_service);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    vorn_string_free(thread->output.buffer);
    vorn_string_free(thread->input.unread_buffer);
    free(thread);
}

void vorn_thread_set_name(VornThread* thread, const char* name) {
    check_stopped(thread);
    free(thread->name);
    thread->name = copy_text(name);
}

void vorn_thread_set_appid(VornThread* thread, const char* appid) {
    check_stopped(thread);
    free(thread->appid);
    thread->appid = copy_text(appid);
}

// The old stack is released before the new one is requested, so the two never occupy the heap
// together. The size must be a multiple of 4: 1022 leaves a remainder of 2 and crashes.
void vorn_thread_set_stack_size(VornThread* thread, size_t stack_size) {
    check_stopped(thread);
    vorn_check(!thread->is_service);
    vorn_check(stack_size > 0 && stack_size <= kMaxStackSize && stack_size % 4 == 0);
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(malloc(stack_size));
    thread->stack_size = stack_size;
}

void vorn_thread_set_callback(VornThread* thread, VornThreadCallback callback) {
    check_stopped(thread);
    thread->callback = callback;
}

void vorn_thread_set_context(VornThread* thread, void* context) {
    check_stopped(thread);
    thread->context = context;
}

void vorn_thread_set_priority(VornThread* thread, VornThreadPriority priority) {
    check_stopped(thread);
    vorn_check(static_cast<uint32_t>(priority) < configMAX_PRIORITIES);
    thread->priority = priority;
}

// Changes the running task only. The stored priority stays as it was and applies again at the next
// start.
void vorn_thread_set_current_priority(VornThreadPriority priority) {
    vorn_check(static_cast<uint32_t>(priority) < configMAX_PRIORITIES);
    vTaskPrioritySet(nullptr, priority);
}

void vorn_thread_set_state_callback(VornThread* thread, VornThreadStateCallback callback) {
    check_stopped(thread);
    thread->state_callback = callback;
}

void vorn_thread_set_state_context(VornThread* thread, void* context) {
    check_stopped(thread);
    thread->state_context = context;
}

// Unlike the other setters, this one also accepts a running thread, provided that it configures
// itself.
void vorn_thread_set_signal_callback(VornThread* thread, VornThreadSignalCallback callback,
                                     void* context) {
    vorn_check(thread);
    vorn_check(thread->state == VornThreadStateStopped || thread == vorn_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

VornThreadSignalCallback vorn_thread_get_signal_callback(const VornThread* thread) {
    vorn_check(thread);
    return thread->signal_callback;
}

void* vorn_thread_get_signal_context(const VornThread* thread) {
    vorn_check(thread);
    return thread->signal_context;
}

// The handler runs in the caller's context, not in the target thread, so it must cope with being
// called from another task.
bool vorn_thread_signal(const VornThread* thread, uint32_t signal, void* arg) {
    vorn_check(thread);
    if (!thread->signal_callback)
        return false;
    return thread->signal_callback(signal, arg, thread->signal_context);
}

VornThreadState vorn_thread_get_state(const VornThread* thread) {
    vorn_check(thread);
    return thread->state;
}

const char* vorn_thread_get_name(VornThreadId thread_id) {
    VornThread* thread = thread_id ? thread_of(thread_id) : nullptr;
    return thread ? thread->name : nullptr;
}

// Accepts a new thread or one that has finished, so the same object can be run again.
void vorn_thread_start(VornThread* thread) {
    vorn_check(thread);
    vorn_check(thread->callback);
    vorn_check(thread->state == VornThreadStateStopped);
    vorn_check(thread->stack_size > 0);
    // Must precede the creation: a thread of higher priority runs at once and checks for Starting
    // before this function continues.
    vorn_thread_set_state(thread, VornThreadStateStarting);
    // The kernel counts the stack in StackType_t elements, not bytes: with four-byte elements,
    // 2048 bytes become 512.
    TaskHandle_t task =
        xTaskCreateStatic(vorn_thread_body, thread->name ? thread->name : "",
                          thread->stack_size / sizeof(StackType_t), thread, thread->priority,
                          thread->stack_buffer, &thread->container);
    vorn_check(task);
    // The body may have stored this already; both writes hold the same handle.
    thread->task = task;
}

// Polls until the reaper has reported Stopped, with no time limit, and so returns only true. A
// thread joining itself would wait forever, and so would a join on a service. The object is read
// on each pass, so its state callback must not free it meanwhile.
bool vorn_thread_join(VornThread* thread) {
    vorn_check(thread);
    vorn_check(!thread->is_service);
    vorn_check(thread != vorn_thread_get_current());
    while (thread->state != VornThreadStateStopped)
        vorn_delay_tick(kJoinPollTicks);
    return true;
}

VornThreadId vorn_thread_get_id(VornThread* thread) {
    vorn_check(thread);
    return thread->task;
}

// The value is final only once the thread has stopped, hence the check.
int32_t vorn_thread_get_return_code(const VornThread* thread) {
    check_stopped(thread);
    return thread->ret;
}

size_t vorn_thread_get_heap_size(const VornThread* thread) {
    vorn_check(thread);
    return thread->heap_size;
}

VornThreadId vorn_thread_get_current_id(void) {
    return xTaskGetCurrentTaskHandle();
}

// Before the scheduler starts there is no calling task whose slot could be read, so the answer is
// null.
VornThread* vorn_thread_get_current(void) {
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED)
        return nullptr;
    return static_cast<VornThread*>(pvTaskGetThreadLocalStoragePointer(nullptr, kThreadSlot));
}

// The interrupt test comes first, because the current task in an interrupt is merely the one
// interrupted. The returned text belongs to the thread and lasts until its appid is replaced or
// the thread is freed.
const char* vorn_thread_get_appid(VornThreadId thread_id) {
    if (vorn_kernel_is_isr() || !thread_id)
        return "system";
    VornThread* thread = thread_of(thread_id);
    if (!thread)
        return "system";
    return thread->appid ? thread->appid : "unknown";
}

void vorn_thread_yield(void) {
    vorn_check(!vorn_kernel_is_isr());
    taskYIELD();
}

// Text already buffered goes to the new callback as well, since nothing is written out before the
// thread ends.
void vorn_thread_set_stdout_callback(VornThreadStdoutWriteCallback callback, void* context) {
    VornThread* thread = vorn_thread_get_current();
    vorn_check(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

size_t vorn_thread_stdout_write(const char* data, size_t size) {
    VornThread* thread = vorn_thread_get_current();
    vorn_check(thread);
    for (size_t i = 0; i < size; ++i)
        vorn_string_push_back(thread->output.buffer, data[i]);
    return size;
}

// Adds bits to those already set. The value comes from a second call that changes nothing, so a
// waiter of higher priority may have consumed the new bits before it is read.
uint32_t vorn_thread_flags_set(VornThreadId thread_id, uint32_t flags) {
    if (!thread_id || (flags & VornFlagError))
        return VornFlagErrorParameter;
    auto task = static_cast<TaskHandle_t>(thread_id);
    uint32_t result = VornFlagErrorUnknown;
    if (vorn_kernel_is_isr()) {
        BaseType_t woken = pdFALSE;
        (void)xTaskNotifyIndexedFromISR(task, kFlagsIndex, flags, eSetBits, &woken);
        if (xTaskNotifyAndQueryIndexedFromISR(task, kFlagsIndex, 0, eNoAction, &result, nullptr) !=
            pdPASS)
            result = VornFlagErrorUnknown;
        portYIELD_FROM_ISR(woken);
    } else {
        (void)xTaskNotifyIndexed(task, kFlagsIndex, flags, eSetBits);
        if (xTaskNotifyAndQueryIndexed(task, kFlagsIndex, 0, eNoAction, &result) != pdPASS)
            result = VornFlagErrorUnknown;
    }
    return result;
}

uint32_t vorn_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if (vorn_kernel_is_isr())
        return VornFlagErrorISR;
    if (flags & VornFlagError)
        return VornFlagErrorParameter;
    // Only the requested bits are cleared on wakeup; other bits stay for a later wait.
    uint32_t clear = (options & VornFlagNoClear) ? 0 : flags;
    uint32_t result = 0;
    uint32_t start = xTaskGetTickCount();
    uint32_t remaining = timeout;
    for (;;) {
        uint32_t value = 0;
        if (xTaskNotifyWaitIndexed(kFlagsIndex, 0, clear, &value, remaining) != pdPASS)
            return timeout == 0 ? VornFlagErrorResource : VornFlagErrorTimeout;
        // Bits gathered on earlier passes must be kept here, as the kernel has already cleared
        // them. Waiting for all of 0x3, a first pass with 0x1 and a second with 0x2 give 0x3.
        result = (result & flags) | value;
        bool done = (options & VornFlagWaitAll) ? (result & flags) == flags : (result & flags) != 0;
        if (done)
            return result;
        if (timeout == 0)
            return VornFlagErrorResource;
        if (timeout != VornWaitForever) {
            // Each pass waits only for what is left: with a timeout of 1000 and 10 ticks gone, 990
            // remain. Unsigned subtraction keeps this right when the tick counter wraps.
            uint32_t elapsed = xTaskGetTickCount() - start;
            remaining = elapsed < timeout ? timeout - elapsed : 0;
        }
    }
}

void vorn_thread_init(void) {
    reaper_queue = vorn_message_queue_alloc(kReaperQueueLength, sizeof(VornThread*));
}

// Runs in a task of its own choosing by the caller and finishes one thread per pass.
void vorn_thread_scrub(void) {
    for (;;) {
        VornThread* thread = nullptr;
        vorn_check(vorn_message_queue_get(reaper_queue, &thread, VornWaitForever) == VornStatusOk);
        // The control block is part of the thread object, so its slot can still be read and
        // cleared after the deletion.
        vTaskDelete(thread->task);
        vorn_check(thread_of(thread->task) == thread);
        vTaskSetThreadLocalStoragePointer(thread->task, kThreadSlot, nullptr);
        // Has to be the last step: the callback may free the thread, and nothing touches it
        // afterwards.
        vorn_thread_set_state(thread, VornThreadStateStopped);
    }
}

// The kernel's own tasks take their memory from the permanent pool.
void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer,
                                   StackType_t** ppxIdleTaskStackBuffer,
                                   uint32_t* pulIdleTaskStackSize) {
    // The pool is asked for bytes, but the kernel is told the depth in elements: 512 bytes are 128
    // elements of four bytes.
    constexpr uint32_t kStackBytes = 512;
    *ppxIdleTaskTCBBuffer =
        static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *ppxIdleTaskStackBuffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(kStackBytes));
    *pulIdleTaskStackSize = kStackBytes / sizeof(StackType_t);
}

void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer,
                                    StackType_t** ppxTimerTaskStackBuffer,
                                    uint32_t* pulTimerTaskStackSize) {
    // Same conversion as for the idle task: 1024 bytes are 256 elements of four bytes.
    constexpr uint32_t kStackBytes = 1024;
    *ppxTimerTaskTCBBuffer =
        static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *ppxTimerTaskStackBuffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(kStackBytes));
    *pulTimerTaskStackSize = kStackBytes / sizeof(StackType_t);
}

}  // extern "C"
