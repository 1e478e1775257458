/*
 * Wraps a statically created FreeRTOS semaphore, binary or counting, in one heap object with an
 * event loop link. Acquire and release pick the interrupt or the thread form of the kernel call; a
 * successful acquire notifies Out and a successful release notifies In. The contract lets the
 * event loop read the current level, which it derives from the count and space queries.
 */
#include "semaphore.h"

#include <stdlib.h>

#include <FreeRTOS.h>
#include <semphr.h>

#include "check.h"
#include "event_loop_link.h"

struct VornSemaphore {
    StaticSemaphore_t container;
    SemaphoreHandle_t kernel_handle;  // as the kernel returned it for the container
    VornEventLoopLink event_loop_link;
};

namespace {

SemaphoreHandle_t handle(VornSemaphore* semaphore) {
    return semaphore->kernel_handle;
}

VornEventLoopLink* semaphore_get_link(VornEventLoopObject* object) {
    vorn_assert(object);
    return &static_cast<VornSemaphore*>(object)->event_loop_link;
}

// In is ready while a unit can be acquired, Out while a release would still fit. With a maximum of
// 5 and a count of 2 both hold; at 5 only In does.
bool semaphore_get_level(VornEventLoopObject* object, VornEventLoopEvent event) {
    vorn_assert(object);
    auto* semaphore = static_cast<VornSemaphore*>(object);
    if (event == VornEventLoopEventIn)
        return vorn_semaphore_get_count(semaphore) > 0;
    if (event == VornEventLoopEventOut)
        return vorn_semaphore_get_space(semaphore) > 0;
    vorn_crash(nullptr);
}

}  // namespace

extern "C" {

const VornEventLoopContract vorn_semaphore_contract = {semaphore_get_link, semaphore_get_level};

VornSemaphore* vorn_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    vorn_check(!vorn_kernel_is_isr());
    // A maximum of 0 could not be released even once, and a start above the maximum has no
    // meaning.
    vorn_check(max_count > 0 && initial_count <= max_count);
    auto* semaphore = static_cast<VornSemaphore*>(calloc(1, sizeof(VornSemaphore)));
    SemaphoreHandle_t created;
    if (max_count == 1) {
        created = xSemaphoreCreateBinaryStatic(&semaphore->container);
        vorn_check(created);
        // The kernel creates a binary semaphore empty, so an initial count of 1 takes one give.
        if (initial_count)
            vorn_check(xSemaphoreGive(created) == pdPASS);
    } else {
        created = xSemaphoreCreateCountingStatic(max_count, initial_count, &semaphore->container);
        vorn_check(created);
    }
    semaphore->kernel_handle = created;
    return semaphore;
}

void vorn_semaphore_free(VornSemaphore* semaphore) {
    vorn_check(!vorn_kernel_is_isr());
    vorn_check(semaphore);
    // Event loop items must be detached first, because the link is freed along with the semaphore.
    vorn_check(!semaphore->event_loop_link.item_in && !semaphore->event_loop_link.item_out);
    vSemaphoreDelete(handle(semaphore));
    free(semaphore);
}

VornStatus vorn_semaphore_acquire(VornSemaphore* semaphore, uint32_t timeout) {
    vorn_check(semaphore);
    if (vorn_kernel_is_isr()) {
        // An interrupt cannot wait, so only a timeout of 0 is accepted.
        if (timeout != 0)
            return VornStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xSemaphoreTakeFromISR(handle(semaphore), &woken) != pdPASS)
            return VornStatusErrorResource;
        vorn_event_loop_link_notify(&semaphore->event_loop_link, VornEventLoopEventOut);
        // Lets a thread woken by the call run as soon as the interrupt ends, if its priority calls
        // for it.
        portYIELD_FROM_ISR(woken);
        return VornStatusOk;
    }
    // A failure with timeout 0 means that no unit was available; with a longer timeout, that none
    // came in time.
    if (xSemaphoreTake(handle(semaphore), timeout) != pdPASS)
        return timeout > 0 ? VornStatusErrorTimeout : VornStatusErrorResource;
    vorn_event_loop_link_notify(&semaphore->event_loop_link, VornEventLoopEventOut);
    return VornStatusOk;
}

// Any thread or interrupt may release, not just the one that acquired; unlike a mutex, a semaphore
// has no owner.
VornStatus vorn_semaphore_release(VornSemaphore* semaphore) {
    vorn_check(semaphore);
    if (vorn_kernel_is_isr()) {
        BaseType_t woken = pdFALSE;
        if (xSemaphoreGiveFromISR(handle(semaphore), &woken) != pdPASS)
            return VornStatusErrorResource;
        vorn_event_loop_link_notify(&semaphore->event_loop_link, VornEventLoopEventIn);
        portYIELD_FROM_ISR(woken);
        return VornStatusOk;
    }
    // Fails when the count is already at its maximum, for instance on a second release of a binary
    // semaphore.
    if (xSemaphoreGive(handle(semaphore)) != pdPASS)
        return VornStatusErrorResource;
    vorn_event_loop_link_notify(&semaphore->event_loop_link, VornEventLoopEventIn);
    return VornStatusOk;
}

uint32_t vorn_semaphore_get_count(VornSemaphore* semaphore) {
    vorn_check(semaphore);
    if (!vorn_kernel_is_irq_or_masked())
        return uxSemaphoreGetCount(handle(semaphore));
    UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
    uint32_t count = uxSemaphoreGetCountFromISR(handle(semaphore));
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return count;
}

// The kernel builds semaphores on queues, so free queue slots equal the maximum minus the count: 5
// - 2 = 3.
uint32_t vorn_semaphore_get_space(VornSemaphore* semaphore) {
    vorn_check(semaphore);
    if (!vorn_kernel_is_irq_or_masked())
        return uxQueueSpacesAvailable(handle(semaphore));
    // Only the thread form of this query exists, so interrupts are masked around it and the
    // earlier mask is put back.
    UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
    uint32_t space = uxQueueSpacesAvailable(handle(semaphore));
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return space;
}

}  // extern "C"
