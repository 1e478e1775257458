/*
 * Wraps a kernel software timer together with a callback and its context. Allocation creates the
 * timer dormant, starting gives it a real period and sets it running, and stopping halts it. The
 * kernel timer's ID is the VornTimer itself, which lets the one shared timer_callback find the
 * right callback when a timer expires.
 */
#include "timer.h"

#include <stdlib.h>

#include <FreeRTOS.h>
#include <timers.h>

#include "check.h"

struct VornTimer {
    StaticTimer_t container;
    TimerHandle_t kernel_handle;  // as the kernel returned it for the container
    VornTimerCallback cb_func;
    void* cb_context;
};

namespace {

TimerHandle_t handle(VornTimer* timer) {
    return timer->kernel_handle;
}

void timer_callback(TimerHandle_t kernel_timer) {
    auto* timer = static_cast<VornTimer*>(pvTimerGetTimerID(kernel_timer));
    vorn_assert(timer);
    timer->cb_func(timer->cb_context);
}

}  // namespace

extern "C" {

VornTimer* vorn_timer_alloc(VornTimerCallback callback, VornTimerType type, void* context) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    vorn_check(callback);
    // The kernel timer lives inside this block, so the block must outlast it.
    auto* timer = static_cast<VornTimer*>(calloc(1, sizeof(VornTimer)));
    timer->cb_func = callback;
    timer->cb_context = context;
    // Dormant with a placeholder period until the first start.
    TimerHandle_t created =
        xTimerCreateStatic(nullptr, VornWaitForever, type != VornTimerTypeOnce ? pdTRUE : pdFALSE,
                           timer, timer_callback, &timer->container);
    vorn_check(created);
    timer->kernel_handle = created;
    return timer;
}

VornStatus vorn_timer_start(VornTimer* timer, uint32_t ticks) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    vorn_check(timer);
    // VornWaitForever is the placeholder period of a timer not yet started, so it is refused here.
    vorn_check(ticks != VornWaitForever);
    // Changing the period also (re)starts the timer from now.
    if (xTimerChangePeriod(handle(timer), ticks, portMAX_DELAY) != pdPASS)
        return VornStatusErrorResource;
    return VornStatusOk;
}

VornStatus vorn_timer_stop(VornTimer* timer) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    vorn_check(timer);
    // A pass means the stop command was queued; the timer task carries it out.
    vorn_check(xTimerStop(handle(timer), portMAX_DELAY) == pdPASS);
    return VornStatusOk;
}

}  // extern "C"
