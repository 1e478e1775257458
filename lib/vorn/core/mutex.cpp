/*
 * Wraps a statically created FreeRTOS mutex, normal or recursive, in one heap object with an event
 * loop link. The type stored at creation picks the matching kernel call for each acquire and
 * release. A successful acquire notifies Out and a successful release notifies In. Interrupts
 * cannot take or give the mutex, but they may ask for its owner.
 */
#include "mutex.h"

#include <stdlib.h>

#include <FreeRTOS.h>
#include <semphr.h>

#include "check.h"
#include "event_loop_link.h"

struct VornMutex {
    StaticSemaphore_t container;
    SemaphoreHandle_t kernel_handle;  // as the kernel returned it for the container
    VornMutexType type;
    VornEventLoopLink event_loop_link;
};

namespace {

SemaphoreHandle_t handle(VornMutex* mutex) {
    return mutex->kernel_handle;
}

// The kernel requires the recursive take and give calls for a recursive mutex, so both paths must
// ask here.
bool is_recursive(VornMutex* mutex) {
    return mutex->type == VornMutexTypeRecursive;
}

}  // namespace

extern "C" {

VornMutex* vorn_mutex_alloc(VornMutexType type) {
    vorn_check(!vorn_kernel_is_isr());
    auto* mutex = static_cast<VornMutex*>(calloc(1, sizeof(VornMutex)));
    SemaphoreHandle_t created = nullptr;
    if (type == VornMutexTypeNormal)
        created = xSemaphoreCreateMutexStatic(&mutex->container);
    else if (type == VornMutexTypeRecursive)
        created = xSemaphoreCreateRecursiveMutexStatic(&mutex->container);
    else
        vorn_crash(nullptr);
    vorn_check(created);
    mutex->kernel_handle = created;
    mutex->type = type;
    return mutex;
}

void vorn_mutex_free(VornMutex* mutex) {
    vorn_check(!vorn_kernel_is_isr());
    vorn_check(mutex);
    // Crashes while an event loop item is attached, since the link dies with the mutex.
    vorn_check(!mutex->event_loop_link.item_in && !mutex->event_loop_link.item_out);
    vSemaphoreDelete(handle(mutex));
    free(mutex);
}

VornStatus vorn_mutex_acquire(VornMutex* mutex, uint32_t timeout) {
    vorn_check(mutex);
    if (vorn_kernel_is_isr())
        return VornStatusErrorISR;
    // The holder may take a recursive mutex again and must release it as often; taking a normal
    // one again blocks until the timeout.
    BaseType_t taken = is_recursive(mutex) ? xSemaphoreTakeRecursive(handle(mutex), timeout)
                                           : xSemaphoreTake(handle(mutex), timeout);
    if (taken != pdPASS)
        return timeout > 0 ? VornStatusErrorTimeout : VornStatusErrorResource;
    vorn_event_loop_link_notify(&mutex->event_loop_link, VornEventLoopEventOut);
    return VornStatusOk;
}

VornStatus vorn_mutex_release(VornMutex* mutex) {
    vorn_check(mutex);
    if (vorn_kernel_is_isr())
        return VornStatusErrorISR;
    BaseType_t given = is_recursive(mutex) ? xSemaphoreGiveRecursive(handle(mutex))
                                           : xSemaphoreGive(handle(mutex));
    // A recursive mutex refuses a give from a thread that does not hold it, and that ends here.
    if (given != pdPASS)
        return VornStatusErrorResource;
    vorn_event_loop_link_notify(&mutex->event_loop_link, VornEventLoopEventIn);
    return VornStatusOk;
}

VornThreadId vorn_mutex_get_owner(VornMutex* mutex) {
    vorn_check(mutex);
    return vorn_kernel_is_isr() ? xSemaphoreGetMutexHolderFromISR(handle(mutex))
                                : xSemaphoreGetMutexHolder(handle(mutex));
}

}  // extern "C"
