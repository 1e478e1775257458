/*
 * Declares the task side of the kernel: creating and scheduling tasks, reading the tick, and
 * sending notifications straight to a task. Notification macros fill in default arguments and
 * funnel into a few generic functions, with separate FromISR forms for interrupt handlers. The
 * critical-section macros map onto the port, which masks interrupts through BASEPRI. Towards the
 * end are the functions through which the port drives the kernel, from its tick and PendSV
 * handlers and its tickless sleep.
 */
#pragma once
#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

// Left incomplete here, so code with only this header can pass handles around but cannot reach the
// fields.
struct tskTaskControlBlock;
typedef struct tskTaskControlBlock* TaskHandle_t;

typedef enum {
    eRunning = 0,
    eReady,
    eBlocked,
    eSuspended,
    eDeleted,
    eInvalid
} eTaskState;

// Selects how ulValue is combined with the target's notification value. With eSetBits, 0x4 sent
// onto 0x1 leaves 0x5; eIncrement ignores ulValue; eSetValueWithoutOverwrite fails if a
// notification is still pending.
typedef enum {
    eNoAction = 0,
    eSetBits,
    eIncrement,
    eSetValueWithOverwrite,
    eSetValueWithoutOverwrite
} eNotifyAction;

// The overflow count goes with the tick because the 32-bit tick count wraps; the tick alone could
// not show whether a full wrap has passed.
typedef struct xTIME_OUT {
    BaseType_t xOverflowCount;
    TickType_t xTimeOnEntering;
} TimeOut_t;

#define tskIDLE_PRIORITY ((UBaseType_t)0U)
#define tskDEFAULT_INDEX_TO_NOTIFY (0)

// Suspended is the zero value, so compare the state by name: a plain truth test would also accept
// a scheduler that has not started.
#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

#define taskYIELD() portYIELD()
// Pairs nest through a per-task counter, and the port unmasks interrupts only when it returns to
// 0: two enters and one exit leave them masked. Once the scheduler has started, the port asserts
// that this is not used in a handler.
#define taskENTER_CRITICAL() portENTER_CRITICAL()
#define taskEXIT_CRITICAL() portEXIT_CRITICAL()
// Yields the previous mask, which must be handed to the matching exit so that an outer masked
// region stays masked.
#define taskENTER_CRITICAL_FROM_ISR() portSET_INTERRUPT_MASK_FROM_ISR()
#define taskEXIT_CRITICAL_FROM_ISR(x) portCLEAR_INTERRUPT_MASK_FROM_ISR(x)
#define taskDISABLE_INTERRUPTS() portDISABLE_INTERRUPTS()
// Sets the mask to 0 whatever the nesting count, so using it inside a critical section ends the
// protection early.
#define taskENABLE_INTERRUPTS() portENABLE_INTERRUPTS()

// Stack depth counts StackType_t words, not bytes: 256 is 1024 bytes on this port. Both buffers
// must outlive the task. The task function must not return, since the port points its return
// address at a routine that fails an assertion.
TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName,
                               const configSTACK_DEPTH_TYPE uxStackDepth, void* pvParameters,
                               UBaseType_t uxPriority, StackType_t* puxStackBuffer,
                               StaticTask_t* pxTaskBuffer);
void vTaskDelete(TaskHandle_t xTaskToDelete);
void vTaskDelay(TickType_t xTicksToDelay);
// Advances the caller's wake time by the increment, so the period does not drift with the work
// done. With a last wake at 100 and an increment of 10, the next is 110 even if the work ended at
// 104. Set the variable to the current tick before the first call.
BaseType_t xTaskDelayUntil(TickType_t* pxPreviousWakeTime, TickType_t xTimeIncrement);
BaseType_t xTaskAbortDelay(TaskHandle_t xTask);
UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask);
UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t xTask);
void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority);
void vTaskSuspend(TaskHandle_t xTaskToSuspend);
void vTaskResume(TaskHandle_t xTaskToResume);
BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume);
eTaskState eTaskGetState(TaskHandle_t xTask);

void vTaskStartScheduler(void);
void vTaskEndScheduler(void);
// Stops task switches while interrupts stay enabled. Calls nest, each needs its own
// xTaskResumeAll, and the caller must not block in between.
void vTaskSuspendAll(void);
BaseType_t xTaskResumeAll(void);
BaseType_t xTaskGetSchedulerState(void);
// The port's tickless sleep calls this with interrupts held off, to account for whole ticks slept
// through. After a full sleep of 10 ticks it passes 9, as the pending tick interrupt counts the
// last one.
void vTaskStepTick(TickType_t xTicksToJump);
BaseType_t xTaskCatchUpTicks(TickType_t xTicksToCatchUp);

TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);
UBaseType_t uxTaskGetNumberOfTasks(void);
char* pcTaskGetName(TaskHandle_t xTaskToQuery);
TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);
// Reports the least stack space that has been left free, in words; a value near 0 means the task
// came close to overflowing.
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask);

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue);
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex);

BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                              uint32_t ulValue, eNotifyAction eAction,
                              uint32_t* pulPreviousNotificationValue);
BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                     uint32_t ulValue, eNotifyAction eAction,
                                     uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken);
// The entry mask is applied only if no notification is already pending; the exit mask is applied
// after the value is copied out. A value of 0x5 with exit mask 0x1 is reported as 0x5 and left as
// 0x4.
BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait);
// Drops the pending state but keeps the value; ulTaskGenericNotifyValueClear instead clears bits
// of the value and returns what it was before.
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear);
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear,
                                       uint32_t ulBitsToClear);
// Returns the count before it is changed. From 3, a true xClearCountOnExit leaves 0, like a binary
// semaphore, and pdFALSE leaves 2, like a counting one.
uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit,
                                 TickType_t xTicksToWait);
// The woken flag is only ever raised, so the handler sets it to pdFALSE first and passes it to
// portYIELD_FROM_ISR at the end.
void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken);

#define xTaskNotify(xTaskToNotify, ulValue, eAction) \
    xTaskGenericNotify((xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY), (ulValue), (eAction), NULL)
#define xTaskNotifyIndexed(xTaskToNotify, uxIndexToNotify, ulValue, eAction) \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction), NULL)
#define xTaskNotifyAndQueryIndexed(xTaskToNotify, uxIndexToNotify, ulValue, eAction, pulPreviousNotifyValue) \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction), (pulPreviousNotifyValue))
#define xTaskNotifyFromISR(xTaskToNotify, ulValue, eAction, pxHigherPriorityTaskWoken) \
    xTaskGenericNotifyFromISR((xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY), (ulValue), (eAction), NULL, (pxHigherPriorityTaskWoken))
#define xTaskNotifyIndexedFromISR(xTaskToNotify, uxIndexToNotify, ulValue, eAction, pxHigherPriorityTaskWoken) \
    xTaskGenericNotifyFromISR((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction), NULL, (pxHigherPriorityTaskWoken))
#define xTaskNotifyAndQueryIndexedFromISR(xTaskToNotify, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue, pxHigherPriorityTaskWoken) \
    xTaskGenericNotifyFromISR((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction), (pulPreviousNotificationValue), (pxHigherPriorityTaskWoken))
#define xTaskNotifyWait(ulBitsToClearOnEntry, ulBitsToClearOnExit, pulNotificationValue, xTicksToWait) \
    xTaskGenericNotifyWait(tskDEFAULT_INDEX_TO_NOTIFY, (ulBitsToClearOnEntry), (ulBitsToClearOnExit), (pulNotificationValue), (xTicksToWait))
#define xTaskNotifyWaitIndexed(uxIndexToWaitOn, ulBitsToClearOnEntry, ulBitsToClearOnExit, pulNotificationValue, xTicksToWait) \
    xTaskGenericNotifyWait((uxIndexToWaitOn), (ulBitsToClearOnEntry), (ulBitsToClearOnExit), (pulNotificationValue), (xTicksToWait))
#define xTaskNotifyGive(xTaskToNotify) \
    xTaskGenericNotify((xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY), (0), eIncrement, NULL)
#define xTaskNotifyGiveIndexed(xTaskToNotify, uxIndexToNotify) \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), (0), eIncrement, NULL)
#define vTaskNotifyGiveFromISR(xTaskToNotify, pxHigherPriorityTaskWoken) \
    vTaskGenericNotifyGiveFromISR((xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY), (pxHigherPriorityTaskWoken))
#define vTaskNotifyGiveIndexedFromISR(xTaskToNotify, uxIndexToNotify, pxHigherPriorityTaskWoken) \
    vTaskGenericNotifyGiveFromISR((xTaskToNotify), (uxIndexToNotify), (pxHigherPriorityTaskWoken))
#define ulTaskNotifyTake(xClearCountOnExit, xTicksToWait) \
    ulTaskGenericNotifyTake((tskDEFAULT_INDEX_TO_NOTIFY), (xClearCountOnExit), (xTicksToWait))
#define ulTaskNotifyTakeIndexed(uxIndexToWaitOn, xClearCountOnExit, xTicksToWait) \
    ulTaskGenericNotifyTake((uxIndexToWaitOn), (xClearCountOnExit), (xTicksToWait))
#define xTaskNotifyStateClear(xTask) xTaskGenericNotifyStateClear((xTask), (tskDEFAULT_INDEX_TO_NOTIFY))
#define xTaskNotifyStateClearIndexed(xTask, uxIndexToClear) xTaskGenericNotifyStateClear((xTask), (uxIndexToClear))
#define ulTaskNotifyValueClear(xTask, ulBitsToClear) ulTaskGenericNotifyValueClear((xTask), (tskDEFAULT_INDEX_TO_NOTIFY), (ulBitsToClear))
#define ulTaskNotifyValueClearIndexed(xTask, uxIndexToClear, ulBitsToClear) ulTaskGenericNotifyValueClear((xTask), (uxIndexToClear), (ulBitsToClear))

void vTaskSetTimeOutState(TimeOut_t* pxTimeOut);
// Reduces the remaining wait, so a loop that wakes without its condition met does not start its
// timeout over. A wait of 10 ticks checked after 4 becomes 6 and returns pdFALSE.
BaseType_t xTaskCheckForTimeOut(TimeOut_t* pxTimeOut, TickType_t* pxTicksToWait);

// Port and tick interface.
BaseType_t xTaskIncrementTick(void);
// PendSV calls this with BASEPRI raised, after saving the old task's registers and before
// reloading from pxCurrentTCB, so the choice of the next task takes effect through that pointer.
void vTaskSwitchContext(void);
// The port asks again with interrupts off just before sleeping; 0 makes it abandon the sleep and
// restart the tick.
TickType_t xTaskGetExpectedIdleTime(void);

// Application-supplied memory of the kernel's own tasks.
void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer,
                                   StackType_t** ppxIdleTaskStackBuffer,
                                   configSTACK_DEPTH_TYPE* puxIdleTaskStackSize);
// The memory handed back must be static, because the timer task keeps using it after this returns;
// the size is in words.
void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer,
                                    StackType_t** ppxTimerTaskStackBuffer,
                                    configSTACK_DEPTH_TYPE* puxTimerTaskStackSize);

#ifdef __cplusplus
}
#endif
