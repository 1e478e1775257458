#pragma once
// Layout of the kernel's objects. Callers see only handles (pointers to these incomplete
// types) and the static buffers of FreeRTOS.h, which are checked here to match in size
// and alignment so a buffer can hold its object.

#include "FreeRTOS.h"
#include "event_groups.h"
#include "queue.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

struct xLIST;

/** Intrusive list link; lists are ordered by xItemValue where ordering matters. */
typedef struct xLIST_ITEM {
    TickType_t xItemValue;
    uint64_t ullSortKey;
    struct xLIST_ITEM* pxNext;
    struct xLIST_ITEM* pxPrevious;
    void* pvOwner;
    struct xLIST* pxContainer;
} ListItem_t;

typedef struct xLIST {
    UBaseType_t uxNumberOfItems;
    ListItem_t* pxHead;
    ListItem_t* pxTail;
    ListItem_t* pxIndex;  // round-robin position; NULL stands for the end of the list
} List_t;

struct tskTaskControlBlock {
    ListItem_t xStateListItem;
    ListItem_t xEventListItem;
    UBaseType_t uxPriority;
    UBaseType_t uxBasePriority;
    UBaseType_t uxMutexesHeld;
    StackType_t* pxStack;
    uint32_t ulStackDepth;
    char pcTaskName[configMAX_TASK_NAME_LEN];
    void* pvThreadLocalStoragePointers[configNUM_THREAD_LOCAL_STORAGE_POINTERS + 1];
    uint32_t ulNotifiedValue[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t ucNotifyState[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t ucState;
    uint8_t ucWaitResult;
    uint8_t ucDelayAborted;
    UBaseType_t uxTaskNumber;
    TaskFunction_t pxTaskCode;
    void* pvParameters;
    uint64_t ullWakeTick;
    struct xEVENT_WAIT* pxEventWait;
    portTASK_PORT_FIELDS
};

struct QueueDefinition {
    List_t xTasksWaitingToSend;
    List_t xTasksWaitingToReceive;
    uint8_t* pucStorage;
    UBaseType_t uxLength;
    UBaseType_t uxItemSize;
    UBaseType_t uxMessagesWaiting;
    UBaseType_t uxReadIndex;
    uint8_t ucQueueType;
    void* pxMutexHolder;
    UBaseType_t uxRecursiveCallCount;
    uint8_t ucStorageIsStatic;
};

struct EventGroupDef_t {
    EventBits_t uxEventBits;
    List_t xTasksWaitingForBits;
    uint8_t ucStaticallyAllocated;
};

struct StreamBufferDef_t {
    size_t xTail;
    size_t xHead;
    size_t xLength;
    size_t xTriggerLevelBytes;
    void* xTaskWaitingToReceive;
    void* xTaskWaitingToSend;
    uint8_t* pucBuffer;
    uint8_t ucFlags;
    UBaseType_t uxNotificationIndex;
};

struct tmrTimerControl {
    const char* pcTimerName;
    ListItem_t xTimerListItem;
    TickType_t xTimerPeriodInTicks;
    void* pvTimerID;
    TimerCallbackFunction_t pxCallbackFunction;
    uint8_t ucStatus;
};

namespace kernel {

template <typename Object, typename Buffer>
constexpr bool fits_buffer() {
    return sizeof(Object) == sizeof(Buffer) && alignof(Object) == alignof(Buffer);
}
static_assert(fits_buffer<ListItem_t, StaticListItem_t>());
static_assert(fits_buffer<List_t, StaticList_t>());
static_assert(fits_buffer<tskTaskControlBlock, StaticTask_t>());
static_assert(fits_buffer<QueueDefinition, StaticQueue_t>());
static_assert(fits_buffer<EventGroupDef_t, StaticEventGroup_t>());
static_assert(fits_buffer<StreamBufferDef_t, StaticStreamBuffer_t>());
static_assert(fits_buffer<tmrTimerControl, StaticTimer_t>());

/** The object a static buffer holds; only create functions make this step. */
template <typename Object, typename Buffer>
Object* object_in(Buffer* buffer) {
    static_assert(fits_buffer<Object, Buffer>());
    return reinterpret_cast<Object*>(buffer);
}

}  // namespace kernel
