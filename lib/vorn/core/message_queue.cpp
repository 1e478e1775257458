/*
 * Wraps a statically created FreeRTOS queue so that threads, interrupts and the event loop can
 * share it. Control block, event loop link and message storage live in one heap allocation. Put
 * and get choose the interrupt or the thread form of the kernel call, and after a success they
 * notify the link: In after a put, Out after a get. The event loop reads the current state back
 * through the contract, which rests on the count and space queries.
 */
#include "message_queue.h"

#include <stdlib.h>

#include <FreeRTOS.h>
#include <queue.h>
#include <task.h>

#include "check.h"
#include "event_loop_link.h"

struct VornMessageQueue {
    StaticQueue_t container;
    QueueHandle_t kernel_handle;  // as the kernel returned it for the container
    // Zeroed by calloc, so both item pointers start out null; the free function insists that they
    // are null again.
    VornEventLoopLink event_loop_link;
    // The message storage follows in the same allocation.
};

namespace {

QueueHandle_t handle(VornMessageQueue* queue) {
    return queue->kernel_handle;
}

VornEventLoopLink* queue_get_link(VornEventLoopObject* object) {
    vorn_assert(object);
    return &static_cast<VornMessageQueue*>(object)->event_loop_link;
}

// In is ready while at least one message waits, Out while at least one slot is free. A partly
// filled queue is ready for both; any other event crashes.
bool queue_get_level(VornEventLoopObject* object, VornEventLoopEvent event) {
    vorn_assert(object);
    auto* queue = static_cast<VornMessageQueue*>(object);
    if (event == VornEventLoopEventIn)
        return vorn_message_queue_get_count(queue) > 0;
    if (event == VornEventLoopEventOut)
        return vorn_message_queue_get_space(queue) > 0;
    vorn_crash(nullptr);
}

// Tells a wait that ran out from a call that would not wait: a put on a full queue gives
// ErrorTimeout with timeout 50 and ErrorResource with timeout 0.
VornStatus failure(uint32_t timeout) {
    return timeout > 0 ? VornStatusErrorTimeout : VornStatusErrorResource;
}

}  // namespace

extern "C" {

const VornEventLoopContract vorn_message_queue_contract = {queue_get_link, queue_get_level};

VornMessageQueue* vorn_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    vorn_check(msg_count > 0 && msg_size > 0);
    // Ten messages of 12 bytes need 120 bytes on top of the structure.
    size_t storage = static_cast<size_t>(msg_count) * msg_size;
    auto* queue = static_cast<VornMessageQueue*>(calloc(1, sizeof(VornMessageQueue) + storage));
    // queue + 1 is the first byte past the structure, where the message storage begins. The kernel
    // keeps using this memory, so it must live as long as the queue.
    auto* buffer = reinterpret_cast<uint8_t*>(queue + 1);
    queue->kernel_handle = xQueueCreateStatic(msg_count, msg_size, buffer, &queue->container);
    vorn_check(queue->kernel_handle);
    return queue;
}

void vorn_message_queue_free(VornMessageQueue* queue) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    vorn_check(queue);
    // An event loop item still attached would be left pointing into freed memory, so it has to be
    // detached first.
    vorn_check(!queue->event_loop_link.item_in && !queue->event_loop_link.item_out);
    // The kernel must let go of the queue before the memory holding its control block is released.
    vQueueDelete(handle(queue));
    free(queue);
}

VornStatus vorn_message_queue_put(VornMessageQueue* queue, const void* msg, uint32_t timeout) {
    vorn_check(queue);
    if (vorn_kernel_is_irq_or_masked()) {
        // Blocking is impossible in this context, so a nonzero timeout is refused instead of being
        // cut to 0.
        if (!msg || timeout != 0)
            return VornStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xQueueSendToBackFromISR(handle(queue), msg, &woken) != pdTRUE)
            return VornStatusErrorResource;
        vorn_event_loop_link_notify(&queue->event_loop_link, VornEventLoopEventIn);
        // Requests a context switch if the send woke a thread of higher priority; it comes last,
        // after the event loop has been notified.
        portYIELD_FROM_ISR(woken);
        return VornStatusOk;
    }
    if (!msg)
        return VornStatusErrorParameter;
    if (xQueueSendToBack(handle(queue), msg, timeout) != pdPASS)
        return failure(timeout);
    vorn_event_loop_link_notify(&queue->event_loop_link, VornEventLoopEventIn);
    return VornStatusOk;
}

VornStatus vorn_message_queue_get(VornMessageQueue* queue, void* msg, uint32_t timeout) {
    vorn_check(queue);
    if (vorn_kernel_is_irq_or_masked()) {
        if (!msg || timeout != 0)
            return VornStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xQueueReceiveFromISR(handle(queue), msg, &woken) != pdPASS)
            return VornStatusErrorResource;
        // Taking a message frees a slot, which is what a waiter for Out is interested in.
        vorn_event_loop_link_notify(&queue->event_loop_link, VornEventLoopEventOut);
        portYIELD_FROM_ISR(woken);
        return VornStatusOk;
    }
    if (!msg)
        return VornStatusErrorParameter;
    if (xQueueReceive(handle(queue), msg, timeout) != pdPASS)
        return failure(timeout);
    vorn_event_loop_link_notify(&queue->event_loop_link, VornEventLoopEventOut);
    return VornStatusOk;
}

uint32_t vorn_message_queue_get_count(VornMessageQueue* queue) {
    vorn_check(queue);
    return vorn_kernel_is_irq_or_masked() ? uxQueueMessagesWaitingFromISR(handle(queue))
                                          : uxQueueMessagesWaiting(handle(queue));
}

uint32_t vorn_message_queue_get_space(VornMessageQueue* queue) {
    vorn_check(queue);
    if (!vorn_kernel_is_irq_or_masked())
        return uxQueueSpacesAvailable(handle(queue));
    // The kernel has no FromISR form of this query, so interrupts are masked around it and the
    // earlier mask is restored.
    UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
    uint32_t space = uxQueueSpacesAvailable(handle(queue));
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return space;
}

}  // extern "C"
