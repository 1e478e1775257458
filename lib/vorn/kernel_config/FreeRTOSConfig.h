#pragma once
// Kernel configuration of this system (both boards).

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
void __vorn_crash_implementation(const char* message) __attribute__((noreturn));
void vorn_hal_mpu_set_stack_protection(uint32_t* stack);
void vPortSuppressTicksAndSleep(uint32_t xExpectedIdleTime);
bool vorn_hal_power_sleep_available(void);
#ifdef __cplusplus
}
#endif

#define configUSE_PREEMPTION 1
#define configUSE_TIME_SLICING 1
#define configUSE_TICKLESS_IDLE 2
#define configCPU_CLOCK_HZ 160000000UL
#define configTICK_RATE_HZ 1000
#define configMAX_PRIORITIES 32
#define configMINIMAL_STACK_SIZE 128
#define configMAX_TASK_NAME_LEN 24
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 2
#define configSUPPORT_STATIC_ALLOCATION 1
#define configSUPPORT_DYNAMIC_ALLOCATION 0
#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 1
#define configUSE_TIMERS 1
#define configTIMER_TASK_PRIORITY 2
#define configTIMER_QUEUE_LENGTH 32
#define configTIMER_TASK_STACK_DEPTH 256
#define configIDLE_TASK_NAME "(-_-)"
#define configTIMER_SERVICE_TASK_NAME "TimersSrv"
#define configEXPECTED_IDLE_TIME_BEFORE_SLEEP 1
#define configMAX_SYSCALL_INTERRUPT_PRIORITY (5 << 4)
#define configKERNEL_INTERRUPT_PRIORITY (15 << 4)

#define configASSERT(x)                                       \
    do {                                                      \
        if (!(x)) __vorn_crash_implementation("FreeRTOS Assert"); \
    } while (0)

// Stack guard of the incoming task.
#define traceTASK_SWITCHED_IN() vorn_hal_mpu_set_stack_protection((uint32_t*)pxCurrentTCB->pxStack)

#define portSUPPRESS_TICKS_AND_SLEEP(xExpectedIdleTime) vPortSuppressTicksAndSleep(xExpectedIdleTime)

// Idle sleeps only when the board allows it now.
#define configPRE_SLEEP_PROCESSING(xExpectedIdleTime)     \
    do {                                                  \
        if (!vorn_hal_power_sleep_available())            \
            (xExpectedIdleTime) = 0;                      \
    } while (0)
