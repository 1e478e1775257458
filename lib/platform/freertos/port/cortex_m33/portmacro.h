#pragma once
// Cortex-M33 port (one security state, FPU with lazy stacking, MPU stack guard moved by
// the switch-in hook). Interrupts are masked through BASEPRI up to
// configMAX_SYSCALL_INTERRUPT_PRIORITY; the kernel runs every operation with that mask
// raised, so the tick, PendSV and interrupt-safe calls never see a half-done change.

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
#define portPOINTER_SIZE_TYPE uint32_t

#define portTASK_PORT_FIELDS \
    volatile StackType_t* pxTopOfStack; \
    UBaseType_t uxCriticalNesting;

#define portNVIC_INT_CTRL_REG (*((volatile uint32_t*)0xe000ed04))
#define portNVIC_PENDSVSET_BIT (1UL << 28UL)

static inline uint32_t ulPortRaiseBASEPRI(void) {
    uint32_t ulOriginalBASEPRI, ulNewBASEPRI;
    __asm volatile(
        "mrs %0, basepri\n"
        "mov %1, %2\n"
        "msr basepri, %1\n"
        "dsb\n"
        "isb\n"
        : "=r"(ulOriginalBASEPRI), "=r"(ulNewBASEPRI)
        : "i"(configMAX_SYSCALL_INTERRUPT_PRIORITY)
        : "memory");
    return ulOriginalBASEPRI;
}

static inline void vPortSetBASEPRI(uint32_t ulNewMaskValue) {
    __asm volatile("msr basepri, %0" ::"r"(ulNewMaskValue) : "memory");
}

static inline BaseType_t xPortIsInsideInterrupt(void) {
    uint32_t ulCurrentInterrupt;
    __asm volatile("mrs %0, ipsr" : "=r"(ulCurrentInterrupt)::"memory");
    return ulCurrentInterrupt == 0 ? 0 : 1;
}

void vPortEnterCritical(void);
void vPortExitCritical(void);
/** Fails a kernel check when an interrupt above configMAX_SYSCALL_INTERRUPT_PRIORITY
 *  (numerically below it) calls the kernel. */
void vPortValidateInterruptPriority(void);
/** Switches away now, even inside a kernel operation; the calling task is on its wait
 *  lists already. Returns when the task runs again. */
void vPortYieldBlocking(void);
void vPortSuppressTicksAndSleep(TickType_t xExpectedIdleTime);

static inline uint32_t ulPortKernelLock(void) {
    if (xPortIsInsideInterrupt()) vPortValidateInterruptPriority();
    return ulPortRaiseBASEPRI();
}

#define portDISABLE_INTERRUPTS() ulPortRaiseBASEPRI()
#define portENABLE_INTERRUPTS() vPortSetBASEPRI(0)
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)
#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()
#define portYIELD()                                     \
    do {                                                \
        portNVIC_INT_CTRL_REG = portNVIC_PENDSVSET_BIT; \
        __asm volatile("dsb" ::: "memory");             \
        __asm volatile("isb");                          \
    } while (0)
#define portYIELD_WITHIN_API() portYIELD()
#define portEND_SWITCHING_ISR(xSwitchRequired) \
    do {                                       \
        if (xSwitchRequired) portYIELD();      \
    } while (0)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)
#define portNOP()
#define portKERNEL_LOCK() ulPortKernelLock()
#define portKERNEL_UNLOCK(x) vPortSetBASEPRI(x)
#define portYIELD_BLOCKING() vPortYieldBlocking()
#define portASSERT_IF_INTERRUPT_PRIORITY_INVALID() vPortValidateInterruptPriority()

#define portTASK_FUNCTION_PROTO(vFunction, pvParameters) void vFunction(void* pvParameters)
#define portTASK_FUNCTION(vFunction, pvParameters) void vFunction(void* pvParameters)

#ifdef __cplusplus
}
#endif
