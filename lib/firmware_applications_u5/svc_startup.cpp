// Service launcher: each service thread starts at once and runs until it first blocks
// (the launching "Init" thread has a lower priority), so the table order is start order.

#include <vorn/core/check.h>
#include <vorn/core/log.h>
#include <vorn/core/thread.h>

#include "applications.h"

namespace {

constexpr const char* kTag = "SvcStartup";

// Adapts a hook without arguments to the thread signature. `context` points into the hook table
// itself, not to a copy.
int32_t hook_thread_body(void* context) {
    static_cast<const VastrelInternalOnStartHook*>(context)->callback();
    return 0;
}

// Nobody joins the hook threads, so each one is freed here once it has stopped. Service threads
// get no such callback.
void hook_thread_state(VornThread* thread, VornThreadState state, void*) {
    vorn_assert(thread);
    if (state == VornThreadStateStopped) vorn_thread_free(thread);
}

} // namespace

extern "C" void vastrel_init_services(void) {
    VORN_LOG_I(kTag, "Starting %d services", static_cast<int>(VASTREL_SERVICES_COUNT));
    for (size_t i = 0; i < VASTREL_SERVICES_COUNT; ++i) {
        const VastrelInternalApplication& service = VASTREL_SERVICES[i];
        VORN_LOG_D(kTag, "Starting service %s", service.name);
        // The handle is not kept after the start, so nothing here waits for a service or stops it.
        VornThread* thread = vorn_thread_alloc_service(service.name, service.stack_size, service.app, nullptr);
        vorn_thread_set_appid(thread, service.appid);
        vorn_thread_start(thread);
    }

    VORN_LOG_I(kTag, "Running %d startup hooks", static_cast<int>(VASTREL_ON_SYSTEM_START_COUNT));
    for (size_t i = 0; i < VASTREL_ON_SYSTEM_START_COUNT; ++i) {
        const VastrelInternalOnStartHook& hook = VASTREL_ON_SYSTEM_START[i];
        VornThread* thread = vorn_thread_alloc_ex("Hook thread", hook.stack_size, hook_thread_body,
                                                  const_cast<VastrelInternalOnStartHook*>(&hook));
        // Set before the start: a short hook could otherwise finish before the callback is in
        // place, and its thread would not be freed.
        vorn_thread_set_state_callback(thread, hook_thread_state);
        vorn_thread_start(thread);
    }
}
