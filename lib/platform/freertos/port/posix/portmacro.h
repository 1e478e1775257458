#pragma once
// Host port: every task is a host thread, and exactly one of them holds the simulated
// processor at a time. Interrupts are functions the board runs in interrupt context on
// the thread that holds the processor.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t StackType_t;
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;

#define portMAX_DELAY ((TickType_t)0xffffffffUL)
#define portTICK_TYPE_IS_ATOMIC 1
#define portSTACK_GROWTH (-1)
#define portTICK_PERIOD_MS ((TickType_t)1000 / configTICK_RATE_HZ)
#define portBYTE_ALIGNMENT 8
#define portPOINTER_SIZE_TYPE uintptr_t

// The host has no free-running tick: simulated time passes only in the idle task's sleep,
// so the idle task sleeps through even a single idle tick.
#define portIDLE_SLEEP_MIN_TICKS 1

// Per-task port state: the host thread record and the critical nesting of the task.
#define portTASK_PORT_FIELDS \
    void* pvPortThread;      \
    UBaseType_t uxCriticalNesting;

void vPortEnterCritical(void);
void vPortExitCritical(void);
UBaseType_t xPortSetInterruptMask(void);
void vPortClearInterruptMask(UBaseType_t uxSavedMask);
void vPortDisableInterrupts(void);
void vPortEnableInterrupts(void);
void vPortYield(void);
void vPortYieldFromISR(BaseType_t xSwitchRequired);
BaseType_t xPortIsInsideInterrupt(void);

#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()
#define portSET_INTERRUPT_MASK_FROM_ISR() xPortSetInterruptMask()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortClearInterruptMask(x)
#define portDISABLE_INTERRUPTS() vPortDisableInterrupts()
#define portENABLE_INTERRUPTS() vPortEnableInterrupts()
#define portYIELD() vPortYield()
#define portYIELD_WITHIN_API() vPortYield()
#define portYIELD_FROM_ISR(x) vPortYieldFromISR(x)
#define portEND_SWITCHING_ISR(x) vPortYieldFromISR(x)
#define portNOP()

#define portTASK_FUNCTION_PROTO(vFunction, pvParameters) void vFunction(void* pvParameters)
#define portTASK_FUNCTION(vFunction, pvParameters) void vFunction(void* pvParameters)

#ifdef __cplusplus
}
#endif
