/*
 * Wraps a statically allocated FreeRTOS event group and passes its bit changes on to the event
 * loop link stored beside it. Set and clear choose the interrupt or the thread form of the kernel
 * call by context, while alloc, free and wait crash in an interrupt. A result word holds either
 * bits or an error code, so arguments may not use the top byte, and errors are filtered out before
 * a notification. Set notifies In; clear and a successful wait notify Out.
 */
#include "event_flag.h"

#include <stdlib.h>

#include <FreeRTOS.h>
#include <event_groups.h>
#include <task.h>

#include "check.h"
#include "event_loop_link.h"

struct VornEventFlag {
    StaticEventGroup_t container;
    EventGroupHandle_t kernel_handle;  // as the kernel returned it for the container
    VornEventLoopLink event_loop_link;
};

namespace {

constexpr uint32_t kInvalidBits = 0xFF000000U;  // kept by the kernel for its own use

EventGroupHandle_t handle(VornEventFlag* flag) {
    return flag->kernel_handle;
}

}  // namespace

extern "C" {

VornEventFlag* vorn_event_flag_alloc(void) {
    vorn_check(!vorn_kernel_is_isr());
    auto* flag = static_cast<VornEventFlag*>(calloc(1, sizeof(VornEventFlag)));
    flag->kernel_handle = xEventGroupCreateStatic(&flag->container);
    vorn_check(flag->kernel_handle);
    return flag;
}

void vorn_event_flag_free(VornEventFlag* flag) {
    vorn_check(!vorn_kernel_is_isr());
    vorn_check(flag);
    // A loop still subscribed here would keep using the link after it is freed, so it has to
    // unsubscribe first.
    vorn_check(!flag->event_loop_link.item_in && !flag->event_loop_link.item_out);
    vEventGroupDelete(handle(flag));
    free(flag);
}

uint32_t vorn_event_flag_set(VornEventFlag* flag, uint32_t flags) {
    vorn_check(flag);
    vorn_check(!(flags & kInvalidBits));
    uint32_t result;
    if (vorn_kernel_is_isr()) {
        BaseType_t woken = pdFALSE;
        vorn::CriticalSection critical;
        // In an interrupt the kernel leaves the change to its timer task, so the resulting bits
        // are not known yet and the requested flags are returned in their place.
        result = xEventGroupSetBitsFromISR(handle(flag), flags, &woken) == pdPASS
                     ? flags
                     : static_cast<uint32_t>(VornFlagErrorResource);
        portYIELD_FROM_ISR(woken);
    } else {
        result = xEventGroupSetBits(handle(flag), flags);
    }
    // The bits can already be gone from the result when a waiter that clears on exit took them;
    // then there is nothing to announce.
    if (!(result & VornFlagError) && (result & flags))
        vorn_event_loop_link_notify(&flag->event_loop_link, VornEventLoopEventIn);
    return result;
}

uint32_t vorn_event_flag_clear(VornEventFlag* flag, uint32_t flags) {
    vorn_check(flag);
    vorn_check(!(flags & kInvalidBits));
    uint32_t result;
    if (vorn_kernel_is_isr()) {
        vorn::CriticalSection critical;
        result = xEventGroupGetBitsFromISR(handle(flag));
        if (xEventGroupClearBitsFromISR(handle(flag), flags) != pdPASS)
            result = VornFlagErrorResource;
        // The clear runs in the timer task; switch at once so it takes effect in order.
        portYIELD_FROM_ISR(pdTRUE);
    } else {
        result = xEventGroupClearBits(handle(flag), flags);
    }
    if (!(result & VornFlagError) && (result & flags))
        vorn_event_loop_link_notify(&flag->event_loop_link, VornEventLoopEventOut);
    return result;
}

uint32_t vorn_event_flag_wait(VornEventFlag* flag, uint32_t flags, uint32_t options,
                              uint32_t timeout) {
    vorn_check(!vorn_kernel_is_isr());
    vorn_check(flag);
    vorn_check(!(flags & kInvalidBits));
    bool wait_all = options & VornFlagWaitAll;
    bool clear = !(options & VornFlagNoClear);
    uint32_t bits = xEventGroupWaitBits(handle(flag), flags, clear ? pdTRUE : pdFALSE,
                                        wait_all ? pdTRUE : pdFALSE, timeout);
    // The kernel returns the current bits on a timeout too, so the condition is tested again. With
    // flags 0x3 and bits 0x1, waiting for any is met and waiting for all is not.
    bool met = wait_all ? (bits & flags) == flags : (bits & flags) != 0;
    if (!met)
        return timeout > 0 ? VornFlagErrorTimeout : VornFlagErrorResource;
    vorn_event_loop_link_notify(&flag->event_loop_link, VornEventLoopEventOut);
    return bits;
}

}  // extern "C"
