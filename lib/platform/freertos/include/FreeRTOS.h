/*
 * Settles the kernel's build configuration and declares the memory that the static create
 * functions turn into kernel objects. The application's and port's headers are read first, so
 * their values win and the fallbacks fill only the gaps; the checks then reject a short idle
 * threshold or any tick width but 32 bits. Some buffer sizes follow these settings, so all sources
 * sharing a buffer must be built with the same configuration.
 */
#pragma once
// Kernel stand-in: the FreeRTOS API subset this system uses, with FreeRTOS names and
// semantics. The application supplies FreeRTOSConfig.h; the port supplies portmacro.h.

#include <stddef.h>
#include <stdint.h>

#define TICK_TYPE_WIDTH_16_BITS 0
#define TICK_TYPE_WIDTH_32_BITS 1
#define TICK_TYPE_WIDTH_64_BITS 2

#include "FreeRTOSConfig.h"
#include "portmacro.h"
#include "projdefs.h"
#include "portable.h"

#ifndef configASSERT
// Without an application definition a check vanishes and its argument is not evaluated, so it must
// have no side effect the code relies on.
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
#ifndef configEXPECTED_IDLE_TIME_BEFORE_SLEEP
// For 2 expected ticks the Cortex-M33 port adds one full period to the running count; for 1 it
// would add none.
#define configEXPECTED_IDLE_TIME_BEFORE_SLEEP 2
#endif
#if configEXPECTED_IDLE_TIME_BEFORE_SLEEP < 2
#error configEXPECTED_IDLE_TIME_BEFORE_SLEEP must not be less than 2
#endif
#ifndef configTICK_TYPE_WIDTH_IN_BITS
#error configTICK_TYPE_WIDTH_IN_BITS must be defined
#endif
#if configTICK_TYPE_WIDTH_IN_BITS != TICK_TYPE_WIDTH_32_BITS
#error the ports keep 32-bit ticks
#endif
#ifndef configSTACK_DEPTH_TYPE
#define configSTACK_DEPTH_TYPE StackType_t
#endif
#ifndef configUSE_TRACE_FACILITY
#define configUSE_TRACE_FACILITY 0
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Static buffers: storage of the size and alignment of the kernel's objects, whose layout
 * stays private. A buffer becomes an object only through its create function, whose
 * return value is the handle. */
typedef struct xSTATIC_LIST_ITEM {
    TickType_t xDummy1;
    // This member forces 8-byte alignment on Arm: 4 bytes of tick, 4 of padding, 8 here and 16 of
    // pointers make 32.
    uint64_t ullDummy2;
    void* pvDummy3[4];
} StaticListItem_t;

typedef struct xSTATIC_LIST {
    UBaseType_t uxDummy1;
    void* pvDummy2[3];
} StaticList_t;

typedef struct xSTATIC_TCB {
    StaticListItem_t xDummy1[2];
    UBaseType_t uxDummy2[3];
    void* pxDummy3;
    uint32_t ulDummy4;
    char ucDummy5[configMAX_TASK_NAME_LEN];
    // The extra element keeps the array length above zero when no thread-local pointers are
    // configured.
    void* pvDummy6[configNUM_THREAD_LOCAL_STORAGE_POINTERS + 1];
    uint32_t ulDummy7[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t ucDummy8[configTASK_NOTIFICATION_ARRAY_ENTRIES + 3];
    UBaseType_t uxDummy9;
    void* pxDummy10[2];
    uint64_t ullDummy11;
    void* pxDummy12[3];
} StaticTask_t;

typedef struct xSTATIC_QUEUE {
    StaticList_t xDummy1[2];
    void* pvDummy2;
    UBaseType_t uxDummy3[4];
    uint8_t ucDummy4;
    void* pvDummy5;
    UBaseType_t uxDummy6;
    uint8_t ucDummy7;
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;

typedef struct xSTATIC_EVENT_GROUP {
    TickType_t xDummy1;
    StaticList_t xDummy2;
    uint8_t ucDummy3;
} StaticEventGroup_t;

typedef struct xSTATIC_STREAM_BUFFER {
    size_t uxDummy1[4];
    void* pvDummy2[3];
    uint8_t ucDummy3;
    UBaseType_t uxDummy4;
} StaticStreamBuffer_t;

typedef struct xSTATIC_TIMER {
    void* pvDummy1;
    StaticListItem_t xDummy2;
    TickType_t xDummy3;
    void* pvDummy4[2];
    uint8_t ucDummy5;
} StaticTimer_t;

#ifdef __cplusplus
}
#endif
