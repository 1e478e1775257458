#pragma once
// Threads: a kernel task with its stack, name, appid, state machine and callbacks.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornThreadStateStopped = 0,
    VornThreadStateStopping = 1,
    VornThreadStateStarting = 2,
    VornThreadStateRunning = 3,
} VornThreadState;

typedef enum {
    VornThreadPriorityIdle = 0,
    VornThreadPriorityInit = 4,
    VornThreadPriorityLowest = 14,
    VornThreadPriorityLow = 15,
    VornThreadPriorityNormal = 16,
    VornThreadPriorityHigh = 17,
    VornThreadPriorityHighest = 18,
    VornThreadPriorityIsr = 31,
} VornThreadPriority;

/** Signals delivered to a thread's signal callback. */
typedef enum {
    VornSignalExit = 0,
    VornSignalAboutToExit = 1,
    VornSignalCustom = 100,
} VornSignal;

typedef struct VornThread VornThread;
/** The kernel task handle; for a `VornThread` the same pointer. */
typedef void* VornThreadId;

typedef int32_t (*VornThreadCallback)(void* context);
typedef void (*VornThreadStateCallback)(VornThread* thread, VornThreadState state, void* context);
/** Returns true when the signal was handled. */
typedef bool (*VornThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*VornThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*VornThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout,
                                              void* context);

VornThread* vorn_thread_alloc(void);
VornThread* vorn_thread_alloc_ex(const char* name, uint32_t stack_size, VornThreadCallback callback,
                                 void* context);
/** Object and stack from the permanent pool; the thread may never return or be freed. */
VornThread* vorn_thread_alloc_service(const char* name, uint32_t stack_size,
                                      VornThreadCallback callback, void* context);
void vorn_thread_free(VornThread* thread);

void vorn_thread_set_name(VornThread* thread, const char* name);
void vorn_thread_set_appid(VornThread* thread, const char* appid);
void vorn_thread_set_stack_size(VornThread* thread, size_t stack_size);
void vorn_thread_set_callback(VornThread* thread, VornThreadCallback callback);
void vorn_thread_set_context(VornThread* thread, void* context);
void vorn_thread_set_priority(VornThread* thread, VornThreadPriority priority);
void vorn_thread_set_current_priority(VornThreadPriority priority);
void vorn_thread_set_state_callback(VornThread* thread, VornThreadStateCallback callback);
void vorn_thread_set_state_context(VornThread* thread, void* context);
void vorn_thread_set_signal_callback(VornThread* thread, VornThreadSignalCallback callback,
                                     void* context);
VornThreadSignalCallback vorn_thread_get_signal_callback(const VornThread* thread);
void* vorn_thread_get_signal_context(const VornThread* thread);
/** Delivers a signal to the thread's handler; false when it has none or did not handle it. */
bool vorn_thread_signal(const VornThread* thread, uint32_t signal, void* arg);

VornThreadState vorn_thread_get_state(const VornThread* thread);
const char* vorn_thread_get_name(VornThreadId thread_id);
void vorn_thread_start(VornThread* thread);
bool vorn_thread_join(VornThread* thread);
VornThreadId vorn_thread_get_id(VornThread* thread);
int32_t vorn_thread_get_return_code(const VornThread* thread);
/** Heap balance measured when the thread ended (with heap accounting on). */
size_t vorn_thread_get_heap_size(const VornThread* thread);

VornThreadId vorn_thread_get_current_id(void);
VornThread* vorn_thread_get_current(void);
const char* vorn_thread_get_appid(VornThreadId thread_id);
void vorn_thread_yield(void);

/** Buffered standard output of the calling thread; flushed when the thread ends. */
void vorn_thread_set_stdout_callback(VornThreadStdoutWriteCallback callback, void* context);
size_t vorn_thread_stdout_write(const char* data, size_t size);

/** Sets flag bits; returns the flags after the change or a `VornFlagError...` code. */
uint32_t vorn_thread_flags_set(VornThreadId thread_id, uint32_t flags);
/** Waits for flag bits of the calling thread; returns the flags or a `VornFlagError...` code. */
uint32_t vorn_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

/** Creates the reaper queue; before the scheduler starts. */
void vorn_thread_init(void);
/** The reaper: deletes the tasks of finished threads. Never returns. */
void vorn_thread_scrub(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
