#pragma once
// Kernel stand-in: the FreeRTOS API subset this system uses, with FreeRTOS names and
// semantics. The application supplies FreeRTOSConfig.h; the port supplies portmacro.h.

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"
#include "portmacro.h"
#include "projdefs.h"
#include "portable.h"

#ifndef configASSERT
#define configASSERT(x)
#endif
#ifndef configNUM_THREAD_LOCAL_STORAGE_POINTERS
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 0
#endif
#ifndef configTASK_NOTIFICATION_ARRAY_ENTRIES
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 1
#endif
#ifndef traceTASK_SWITCHED_IN
#define traceTASK_SWITCHED_IN()
#endif
#ifndef portSUPPRESS_TICKS_AND_SLEEP
#define portSUPPRESS_TICKS_AND_SLEEP(x)
#endif
// Kernel operations are atomic against interrupts: a port whose interrupts can arrive at
// any instruction raises its mask here; one that delivers them only between kernel calls
// needs nothing.
#ifndef portKERNEL_LOCK
#define portKERNEL_LOCK() ((UBaseType_t)0)
#define portKERNEL_UNLOCK(x) ((void)(x))
#endif
#ifndef portYIELD_BLOCKING
#define portYIELD_BLOCKING() portYIELD_WITHIN_API()
#endif
#ifndef configEXPECTED_IDLE_TIME_BEFORE_SLEEP
#define configEXPECTED_IDLE_TIME_BEFORE_SLEEP 2
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct xLIST;

typedef TickType_t EventBits_t;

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
    ListItem_t* pxIndex; // round-robin position; NULL stands for the end of the list
} List_t;

/** Task control block; the static buffer is the block itself. */
typedef struct xSTATIC_TCB {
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
} StaticTask_t;

typedef struct xSTATIC_QUEUE {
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
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;

typedef struct xSTATIC_EVENT_GROUP {
    EventBits_t uxEventBits;
    List_t xTasksWaitingForBits;
    uint8_t ucStaticallyAllocated;
} StaticEventGroup_t;

typedef struct xSTATIC_STREAM_BUFFER {
    size_t xTail;
    size_t xHead;
    size_t xLength;
    size_t xTriggerLevelBytes;
    void* xTaskWaitingToReceive;
    void* xTaskWaitingToSend;
    uint8_t* pucBuffer;
    uint8_t ucFlags;
    UBaseType_t uxNotificationIndex;
} StaticStreamBuffer_t;

typedef struct xSTATIC_TIMER {
    const char* pcTimerName;
    ListItem_t xTimerListItem;
    TickType_t xTimerPeriodInTicks;
    void* pvTimerID;
    void (*pxCallbackFunction)(struct xSTATIC_TIMER*);
    uint8_t ucStatus;
} StaticTimer_t;

#ifdef __cplusplus
}
#endif
