// The toolkit's OS layer over the runtime core: threads, mutexes and one-waiter thread sync.
#include <lvgl.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn/core/mutex.h>
#include <vorn/core/thread.h>

namespace {

// Bit 0 of the waiting thread's own flags. Another use of that bit on the same thread would end
// lv_thread_sync_wait without a signal.
constexpr uint32_t kSyncFlag = 1U << 0;

// Packs the toolkit's void callback and its argument into the one context pointer that a kernel
// thread body receives.
struct ThreadStart {
    void (*callback)(void*);
    void* user_data;
};

int32_t thread_body(void* context) {
    auto* start = static_cast<ThreadStart*>(context);
    start->callback(start->user_data);
    return 0;
}

constexpr VornThreadPriority priority_of(lv_thread_prio_t prio) {
    switch (prio) {
        case LV_THREAD_PRIO_LOWEST:
            return VornThreadPriorityLowest;
        case LV_THREAD_PRIO_LOW:
            return VornThreadPriorityLow;
        case LV_THREAD_PRIO_MID:
            return VornThreadPriorityNormal;
        case LV_THREAD_PRIO_HIGH:
            return VornThreadPriorityHigh;
        case LV_THREAD_PRIO_HIGHEST:
            return VornThreadPriorityHighest;
    }
    return VornThreadPriorityNormal;
}

lv_result_t result_of(VornStatus status) {
    return status == VornStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

}  // namespace

extern "C" {

lv_result_t lv_thread_init(lv_thread_t* thread, const char* const name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data) {
    vorn_check(thread && name && callback);
    // The toolkit's threads never end, so their start record lives as long as they do.
    auto* start = new ThreadStart{callback, user_data};
    VornThread* t =
        vorn_thread_alloc_ex(name, uint32_t(stack_size), thread_body, static_cast<void*>(start));
    // Priority and handle are both in place before the start, since a new thread that outranks the
    // caller may run before vorn_thread_start returns.
    vorn_thread_set_priority(t, priority_of(prio));
    thread->handle = t;
    vorn_thread_start(t);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t*) {
    vorn_crash("VornOsal: Cannot delete threads");
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    vorn_check(mutex);
    mutex->handle = vorn_mutex_alloc(VornMutexTypeNormal);
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    return result_of(vorn_mutex_acquire(static_cast<VornMutex*>(mutex->handle), VornWaitForever));
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    return result_of(vorn_mutex_release(static_cast<VornMutex*>(mutex->handle)));
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    vorn_check(sync);
    sync->handle = nullptr;
    sync->waiting_thread = nullptr;
    sync->signal_pending = false;
    return LV_RESULT_OK;
}

// Takes a pending signal and returns at once, or registers the caller and sleeps. The check and
// the registration share one critical section, so a signal cannot fall between them and be lost.
// The sync holds a single thread id, so one thread at a time may wait.
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    {
        vorn::CriticalSection critical;
        if (sync->signal_pending) {
            sync->signal_pending = false;
            return LV_RESULT_OK;
        }
        sync->waiting_thread = vorn_thread_get_current_id();
    }
    // The sleep has to be outside the critical section. A signal that arrives between the two has
    // already set the flag on this thread, and the wait relies on finding it there.
    uint32_t flags = vorn_thread_flags_wait(kSyncFlag, VornFlagWaitAny, VornWaitForever);
    return (flags & VornFlagError) ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    VornThreadId waiter;
    {
        vorn::CriticalSection critical;
        waiter = sync->waiting_thread;
        // Clearing the id uses up the registration: a further signal before the next wait becomes
        // signal_pending, and several of those merge into one.
        sync->waiting_thread = nullptr;
        if (!waiter)
            sync->signal_pending = true;
    }
    if (waiter)
        vorn_thread_flags_set(waiter, kSyncFlag);
    return LV_RESULT_OK;
}

// Init allocates nothing, so there is nothing to release.
lv_result_t lv_thread_sync_delete(lv_thread_sync_t*) {
    return LV_RESULT_OK;
}

}  // extern "C"
