/*
 * Passes bytes from a writer to a reader through a FreeRTOS stream buffer, in thread or interrupt
 * context, while an event loop can watch either side. One allocation holds the control block, the
 * loop link and the storage. A send can notify the loop's input side and a receive its output
 * side, both through the link kept in the object. The loop finds that link and the current
 * readiness through the exported contract.
 */
#include "stream_buffer.h"

#include <stdlib.h>

#include <FreeRTOS.h>
#include <stream_buffer.h>
#include <task.h>

#include "check.h"
#include "event_loop_link.h"

struct VornStreamBuffer {
    StaticStreamBuffer_t container;
    StreamBufferHandle_t kernel_handle;  // as the kernel returned it for the container
    VornEventLoopLink event_loop_link;
    // Kept here as well as in the kernel because a send compares the fill level with it before
    // notifying the loop.
    size_t trigger_level;
    // `size + 1` bytes of storage follow in the same allocation.
};

namespace {

StreamBufferHandle_t handle(VornStreamBuffer* stream_buffer) {
    return stream_buffer->kernel_handle;
}

VornEventLoopLink* stream_buffer_get_link(VornEventLoopObject* object) {
    vorn_assert(object);
    return &static_cast<VornStreamBuffer*>(object)->event_loop_link;
}

bool stream_buffer_get_level(VornEventLoopObject* object, VornEventLoopEvent event) {
    vorn_assert(object);
    auto* stream_buffer = static_cast<VornStreamBuffer*>(object);
    // One byte, or one free space, is enough for readiness; the trigger level plays no part in
    // this answer.
    if (event == VornEventLoopEventIn)
        return xStreamBufferBytesAvailable(handle(stream_buffer)) > 0;
    if (event == VornEventLoopEventOut)
        return xStreamBufferSpacesAvailable(handle(stream_buffer)) > 0;
    vorn_crash(nullptr);
}

}  // namespace

extern "C" {

const VornEventLoopContract vorn_stream_buffer_contract = {stream_buffer_get_link,
                                                           stream_buffer_get_level};

VornStreamBuffer* vorn_stream_buffer_alloc(size_t size, size_t trigger_level) {
    vorn_check(size > 0);
    auto* stream_buffer =
        static_cast<VornStreamBuffer*>(calloc(1, sizeof(VornStreamBuffer) + size + 1));
    stream_buffer->trigger_level = trigger_level;
    auto* storage = reinterpret_cast<uint8_t*>(stream_buffer + 1);
    // FreeRTOS keeps one byte of the storage empty to tell full from empty: a size of 16 passes
    // 17, of which 16 can be filled.
    stream_buffer->kernel_handle =
        xStreamBufferCreateStatic(size + 1, trigger_level, storage, &stream_buffer->container);
    vorn_check(stream_buffer->kernel_handle);
    return stream_buffer;
}

void vorn_stream_buffer_free(VornStreamBuffer* stream_buffer) {
    vorn_check(stream_buffer);
    // Both loop subscriptions must be gone first, since the link they use is freed with the
    // object.
    vorn_check(!stream_buffer->event_loop_link.item_in && !stream_buffer->event_loop_link.item_out);
    vStreamBufferDelete(handle(stream_buffer));
    free(stream_buffer);
}

size_t vorn_stream_buffer_send(VornStreamBuffer* stream_buffer, const void* data, size_t length,
                               uint32_t timeout) {
    vorn_check(stream_buffer);
    size_t sent;
    // An interrupt cannot block, so the timeout is ignored there and fewer bytes than asked may be
    // taken.
    if (vorn_kernel_is_isr()) {
        BaseType_t woken = pdFALSE;
        sent = xStreamBufferSendFromISR(handle(stream_buffer), data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        sent = xStreamBufferSend(handle(stream_buffer), data, length, timeout);
    }
    // The fill level is read after the write. With a trigger level of 4, a send that leaves 3
    // bytes stays silent and one more byte notifies.
    if (sent > 0 &&
        xStreamBufferBytesAvailable(handle(stream_buffer)) >= stream_buffer->trigger_level)
        vorn_event_loop_link_notify(&stream_buffer->event_loop_link, VornEventLoopEventIn);
    return sent;
}

size_t vorn_stream_buffer_receive(VornStreamBuffer* stream_buffer, void* data, size_t length,
                                  uint32_t timeout) {
    vorn_check(stream_buffer);
    size_t received;
    if (vorn_kernel_is_isr()) {
        BaseType_t woken = pdFALSE;
        received = xStreamBufferReceiveFromISR(handle(stream_buffer), data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        received = xStreamBufferReceive(handle(stream_buffer), data, length, timeout);
    }
    // Removing even one byte makes room for a writer, so no threshold applies here.
    if (received > 0)
        vorn_event_loop_link_notify(&stream_buffer->event_loop_link, VornEventLoopEventOut);
    return received;
}

size_t vorn_stream_buffer_bytes_available(VornStreamBuffer* stream_buffer) {
    vorn_check(stream_buffer);
    return xStreamBufferBytesAvailable(handle(stream_buffer));
}

}  // extern "C"
