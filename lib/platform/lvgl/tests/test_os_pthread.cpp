// The toolkit's OS layer for tests, on POSIX threads.
#include <pthread.h>

#include <cstdlib>
#include <string>

#include "lvgl.h"

namespace {

// An event that resets itself. The flag remembers a signal sent before anyone waits; several
// signals before one wait count as one.
struct sync_t {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t c = PTHREAD_COND_INITIALIZER;
    bool signaled = false;
};

// Carries the callback through the single pointer argument of pthread_create. lv_thread_init
// allocates it and thread_main frees it.
struct thread_start {
    void (*cb)(void*);
    void* user_data;
};

void* thread_main(void* arg) {
    auto* s = static_cast<thread_start*>(arg);
    // Both fields are copied out first, because the block is deleted before the callback runs.
    void (*cb)(void*) = s->cb;
    void* ud = s->user_data;
    delete s;
    cb(ud);
    return nullptr;
}

std::string thread_names;

}  // namespace

namespace lvgl_test {
std::string started_threads() {
    return thread_names;
}
}  // namespace lvgl_test

extern "C" {

lv_result_t lv_thread_init(lv_thread_t* thread, const char* const name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack, void* user_data) {
    // Logged before the thread is created, as name/priority/stack; so priority 3 and stack 4096
    // end in "/3/4096;". Both values are only recorded: the thread runs with default attributes.
    thread_names +=
        std::string(name) + "/" + std::to_string(int(prio)) + "/" + std::to_string(stack) + ";";
    auto* t = new pthread_t;
    if (pthread_create(t, nullptr, thread_main, new thread_start{callback, user_data}) != 0)
        return LV_RESULT_INVALID;
    // Nobody joins the thread, so detaching lets the system reclaim it when the callback returns.
    pthread_detach(*t);
    thread->handle = t;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t*) {
    // Any call ends the whole test process.
    abort();
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    auto* m = new pthread_mutex_t;
    pthread_mutex_init(m, nullptr);
    mutex->handle = m;
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    return pthread_mutex_lock(static_cast<pthread_mutex_t*>(mutex->handle)) == 0
               ? LV_RESULT_OK
               : LV_RESULT_INVALID;
}
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    return pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex->handle)) == 0
               ? LV_RESULT_OK
               : LV_RESULT_INVALID;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    sync->handle = new sync_t;
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    auto* s = static_cast<sync_t*>(sync->handle);
    pthread_mutex_lock(&s->m);
    // The loop is needed because a condition wait can wake without a signal. The wait releases the
    // mutex, which lets the signalling thread set the flag.
    while (!s->signaled)
        pthread_cond_wait(&s->c, &s->m);
    // Cleared under the lock, so each signal lets one wait through.
    s->signaled = false;
    pthread_mutex_unlock(&s->m);
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    auto* s = static_cast<sync_t*>(sync->handle);
    pthread_mutex_lock(&s->m);
    // Set under the mutex, so the change cannot slip in between a waiter's check and its sleep.
    s->signaled = true;
    pthread_cond_signal(&s->c);
    pthread_mutex_unlock(&s->m);
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_delete(lv_thread_sync_t*) {
    return LV_RESULT_OK;
}

}  // extern "C"
