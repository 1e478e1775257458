// Stream buffers: one writer and one reader, woken through task notifications.

#include "stream_buffer.h"

#include <string.h>

#include "kernel_i.h"

using namespace kernel;

namespace {

// Unread bytes run from xTail up to xHead, both offsets below xLength, and equal offsets mean
// empty. Adding xLength first keeps the unsigned subtraction from going below zero: with length 8,
// head 2 and tail 6 the sum is 4, taken as it is; with head 6 and tail 2 it is 12, reduced to 4.
size_t bytes_available(const StreamBufferDef_t* sb) {
    size_t count = sb->xLength + sb->xHead - sb->xTail;
    return count >= sb->xLength ? count - sb->xLength : count;
}

size_t space_available(const StreamBufferDef_t* sb) {
    // One byte stays free so that full and empty differ.
    return sb->xLength - bytes_available(sb) - 1;
}

// Stores as much as fits and returns that count, so a short write is a normal result that callers
// must pass on. Existing unread bytes are not overwritten.
size_t write_bytes(StreamBufferDef_t* sb, const uint8_t* data, size_t count) {
    count = count < space_available(sb) ? count : space_available(sb);
    // The copy is split where the ring wraps. With length 8, head 6 and count 4, two bytes go to
    // offsets 6 and 7, two to offsets 0 and 1, and the head becomes 10 % 8 = 2. Without a wrap the
    // second copy has length zero.
    size_t first = sb->xLength - sb->xHead < count ? sb->xLength - sb->xHead : count;
    memcpy(sb->pucBuffer + sb->xHead, data, first);
    memcpy(sb->pucBuffer, data + first, count - first);
    sb->xHead = (sb->xHead + count) % sb->xLength;
    return count;
}

// Mirror of write_bytes on the tail side: takes at most what is stored and returns zero when the
// ring is empty. Reading 6 bytes from tail 5 in a ring of 8 copies 3, then 3 more from the start,
// and leaves the tail at 3.
size_t read_bytes(StreamBufferDef_t* sb, uint8_t* data, size_t count) {
    size_t available = bytes_available(sb);
    count = count < available ? count : available;
    size_t first = sb->xLength - sb->xTail < count ? sb->xLength - sb->xTail : count;
    memcpy(data, sb->pucBuffer + sb->xTail, first);
    memcpy(data + first, sb->pucBuffer, count - first);
    sb->xTail = (sb->xTail + count) % sb->xLength;
    return count;
}

// Wakes the reader when the trigger level is reached; returns whether it outranks us.
bool send_completed(StreamBufferDef_t* sb, BaseType_t* woken) {
    // The level is compared with everything stored, not with the last write. At level 4, a write
    // that leaves 3 bytes wakes nobody, and one more byte then does.
    if (!sb->xTaskWaitingToReceive || bytes_available(sb) < sb->xTriggerLevelBytes) return false;
    auto* reader = static_cast<TaskHandle_t>(sb->xTaskWaitingToReceive);
    // Forget the reader before notifying it, so a further send does not notify it again for the
    // same wait.
    sb->xTaskWaitingToReceive = nullptr;
    BaseType_t higher = pdFALSE;
    // The FromISR form only reports that a switch is due and does not switch here, which lets task
    // and interrupt senders share this helper. eNoAction leaves the notification value alone but
    // still marks it received.
    xTaskGenericNotifyFromISR(reader, sb->uxNotificationIndex, 0, eNoAction, nullptr, &higher);
    if (woken && higher) *woken = pdTRUE;
    return higher;
}

// Counterpart of send_completed for a waiting writer. There is no threshold: a read of one byte or
// more wakes it, and the writer checks for itself whether the space is enough.
bool receive_completed(StreamBufferDef_t* sb, BaseType_t* woken) {
    if (!sb->xTaskWaitingToSend) return false;
    auto* writer = static_cast<TaskHandle_t>(sb->xTaskWaitingToSend);
    sb->xTaskWaitingToSend = nullptr;
    BaseType_t higher = pdFALSE;
    xTaskGenericNotifyFromISR(writer, sb->uxNotificationIndex, 0, eNoAction, nullptr, &higher);
    if (woken && higher) *woken = pdTRUE;
    return higher;
}

} // namespace

extern "C" {

StreamBufferHandle_t xStreamBufferGenericCreateStatic(
    size_t xBufferSizeBytes, size_t xTriggerLevelBytes, BaseType_t xIsMessageBuffer,
    uint8_t* const pucStreamBufferStorageArea, StaticStreamBuffer_t* const pxStaticStreamBuffer,
    StreamBufferCallbackFunction_t pxSendCompletedCallback,
    StreamBufferCallbackFunction_t pxReceiveCompletedCallback) {
    KernelLock lock;
    configASSERT(pucStreamBufferStorageArea && pxStaticStreamBuffer && !xIsMessageBuffer);
    // Completion callbacks of their own are not kept (a build without them).
    configASSERT(!pxSendCompletedCallback && !pxReceiveCompletedCallback);
    configASSERT(xBufferSizeBytes > 0 && xTriggerLevelBytes <= xBufferSizeBytes);
    StreamBufferDef_t* sb = object_in<StreamBufferDef_t>(pxStaticStreamBuffer);
    memset(sb, 0, sizeof(*sb));
    // The caller's area holds xBufferSizeBytes + 1 bytes.
    sb->xLength = xBufferSizeBytes;
    // Level zero is raised to 1, since a reader waits for at least one byte.
    sb->xTriggerLevelBytes = xTriggerLevelBytes ? xTriggerLevelBytes : 1;
    sb->pucBuffer = pucStreamBufferStorageArea;
    sb->uxNotificationIndex = tskDEFAULT_INDEX_TO_NOTIFY;
    return sb;
}

// Waits until the whole message fits or the time runs out, then writes what fits. The result can
// therefore be less than asked, or zero. Task context only.
size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                         TickType_t xTicksToWait) {
    KernelLock lock;
    StreamBufferDef_t* sb = xStreamBuffer;
    configASSERT(sb && pvTxData && !in_isr());
    Deadline deadline = Deadline::in(xTicksToWait);
    // Each wake may have freed only part of the space, so the condition is tested again and the
    // next wait gets just the time left on the deadline.
    while (space_available(sb) < xDataLengthBytes) {
        TickType_t remaining = deadline.remaining();
        if (remaining == 0) break;
        // There is one slot for a waiting writer; a second one would overwrite the first handle
        // and leave that task without its wake-up.
        configASSERT(sb->xTaskWaitingToSend == nullptr);
        // A notification left over from earlier would make the wait below return at once. Clear it
        // before publishing the handle.
        xTaskGenericNotifyStateClear(nullptr, sb->uxNotificationIndex);
        sb->xTaskWaitingToSend = xTaskGetCurrentTaskHandle();
        xTaskGenericNotifyWait(sb->uxNotificationIndex, 0, 0, nullptr, remaining);
        // After a timeout no reader has cleared the slot, so it is cleared here; otherwise a later
        // read would notify a task that no longer waits.
        sb->xTaskWaitingToSend = nullptr;
    }
    size_t sent = write_bytes(sb, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes);
    if (sent && send_completed(sb, nullptr)) preempt_if_needed();
    return sent;
}

// Never waits: it stores what fits and returns the count. A woken reader of higher priority is
// reported through the flag, leaving the switch to the caller.
size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                                size_t xDataLengthBytes, BaseType_t* const pxHigherPriorityTaskWoken) {
    KernelLock lock;
    StreamBufferDef_t* sb = xStreamBuffer;
    configASSERT(sb && pvTxData);
    size_t sent = write_bytes(sb, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes);
    if (sent) send_completed(sb, pxHigherPriorityTaskWoken);
    return sent;
}

// Waits only when the buffer is empty, and only once. Bytes already present are returned
// immediately, even below the trigger level, and after a timeout it also takes whatever has
// arrived, possibly nothing.
size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                            TickType_t xTicksToWait) {
    KernelLock lock;
    StreamBufferDef_t* sb = xStreamBuffer;
    configASSERT(sb && pvRxData && !in_isr());
    if (bytes_available(sb) == 0 && xTicksToWait > 0) {
        configASSERT(sb->xTaskWaitingToReceive == nullptr);
        xTaskGenericNotifyStateClear(nullptr, sb->uxNotificationIndex);
        sb->xTaskWaitingToReceive = xTaskGetCurrentTaskHandle();
        xTaskGenericNotifyWait(sb->uxNotificationIndex, 0, 0, nullptr, xTicksToWait);
        sb->xTaskWaitingToReceive = nullptr;
    }
    size_t received = read_bytes(sb, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes);
    if (received && receive_completed(sb, nullptr)) preempt_if_needed();
    return received;
}

// Takes what is stored without waiting. The writer is notified only if bytes were removed, because
// an empty read frees no space.
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                                   size_t xBufferLengthBytes, BaseType_t* const pxHigherPriorityTaskWoken) {
    KernelLock lock;
    StreamBufferDef_t* sb = xStreamBuffer;
    configASSERT(sb && pvRxData);
    size_t received = read_bytes(sb, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes);
    if (received) receive_completed(sb, pxHigherPriorityTaskWoken);
    return received;
}

// Frees nothing, since the storage and the control block were supplied by the creator. No task may
// still be waiting, as its handle is kept inside this object.
void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer) {
    KernelLock lock;
    configASSERT(xStreamBuffer && !xStreamBuffer->xTaskWaitingToReceive && !xStreamBuffer->xTaskWaitingToSend);
}

BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer) {
    KernelLock lock;
    return space_available(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer) {
    KernelLock lock;
    return bytes_available(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

// Refused while a task waits on either side. Otherwise both offsets return to zero, which drops
// unread bytes but keeps the trigger level.
BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer) {
    KernelLock lock;
    StreamBufferDef_t* sb = xStreamBuffer;
    if (sb->xTaskWaitingToReceive || sb->xTaskWaitingToSend) return pdFAIL;
    sb->xHead = sb->xTail = 0;
    return pdPASS;
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer) {
    KernelLock lock;
    configASSERT(xStreamBuffer);
    return space_available(xStreamBuffer);
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer) {
    KernelLock lock;
    configASSERT(xStreamBuffer);
    return bytes_available(xStreamBuffer);
}

BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel) {
    KernelLock lock;
    StreamBufferDef_t* sb = xStreamBuffer;
    if (xTriggerLevel == 0) xTriggerLevel = 1;
    // At most xLength - 1 bytes can be stored, so a higher level could not be reached. The old
    // level stays in force on failure.
    if (xTriggerLevel > sb->xLength - 1) return pdFALSE;
    sb->xTriggerLevelBytes = xTriggerLevel;
    return pdTRUE;
}

} // extern "C"
