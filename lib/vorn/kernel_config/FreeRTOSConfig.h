#pragma once
// Kernel configuration of this system (both boards). Each setting says what it costs, so a
// change can be weighed; everything here is read by the kernel at build time only.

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

// --- Scheduling ---
// Preemptive: a task made ready at a higher priority runs at once. Costs a context switch
// per such wake-up; cooperative scheduling would leave the display and serial paths late.
#define configUSE_PREEMPTION 1
// Equal priorities share the processor on every tick: a switch per tick while two tasks
// of one priority are ready, nothing otherwise.
#define configUSE_TIME_SLICING 1
// Generic priority selection (no count-leading-zeros table): a walk of at most
// configMAX_PRIORITIES lists per switch, portable to every port.
#define configUSE_PORT_OPTIMISED_TASK_SELECTION 0
// 32 priorities: one ready list (a few words) per priority in kernel RAM.
#define configMAX_PRIORITIES 32
// Idle never yields to application tasks of priority 0; none exists.
#define configIDLE_SHOULD_YIELD 1

// --- Time ---
#define configCPU_CLOCK_HZ 160000000UL
// 1 kHz tick: 1 ms resolution for every timeout; one interrupt per millisecond when not
// sleeping.
#define configTICK_RATE_HZ 1000
// 32-bit ticks: atomic reads on the Cortex-M33; wraps after 49.7 days of uptime, far past
// any update run.
#define configTICK_TYPE_WIDTH_IN_BITS TICK_TYPE_WIDTH_32_BITS
// Tickless idle with the board's own sleep (portSUPPRESS_TICKS_AND_SLEEP below): saves
// the tick interrupts while everything waits; costs the sleep entry and exit time.
#define configUSE_TICKLESS_IDLE 2
// Sleep only when at least 2 ticks are idle (the least the kernel allows): a shorter
// sleep would cost more in entry and exit than it saves.
#define configEXPECTED_IDLE_TIME_BEFORE_SLEEP 2

// --- Tasks ---
// Smallest stack, in words, of the kernel's tasks; the system sizes its own threads.
#define configMINIMAL_STACK_SIZE 128
// Type of stack depths in the task API: 32 bits so a stack of more than 64 Ki words can
// be given; no RAM cost (depths are not stored in the smaller type anyway).
#define configSTACK_DEPTH_TYPE uint32_t
// Names of up to 23 characters, stored in every task control block (24 bytes each).
#define configMAX_TASK_NAME_LEN 24
// Three notification slots per task (the event loop, thread flags and stream buffers use
// one each): 5 bytes of task control block per slot.
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
#define configUSE_TASK_NOTIFICATIONS 1
// Two thread-local pointers per task (the runtime core's thread record and one spare):
// a pointer each in every task control block.
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 2
// Every object lives in memory its owner provides; the kernel has no heap of its own.
#define configSUPPORT_STATIC_ALLOCATION 1
#define configSUPPORT_DYNAMIC_ALLOCATION 0
// Queue types and object numbers kept for debuggers and the kernel's tests, and the
// interrupt-safe event-group calls as functions: a byte and a word per queue and task.
#define configUSE_TRACE_FACILITY 1
#define configUSE_STATS_FORMATTING_FUNCTIONS 0
#define configGENERATE_RUN_TIME_STATS 0

// --- Synchronisation ---
// Mutexes with priority inheritance: a holder count per task and a holder pointer per
// mutex.
#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 1
#define configUSE_QUEUE_SETS 0
// Stream buffers wake their reader through a task notification, no completion callback of
// their own: no callback pointers per stream buffer.
#define configUSE_SB_COMPLETED_CALLBACK 0
#define configQUEUE_REGISTRY_SIZE 0

// --- Software timers ---
// Timer task "TimersSrv" at priority 2: it also runs the interrupt-deferred event-group
// set and clear, so it must stay above the workers that wait on them.
#define configUSE_TIMERS 1
#define configTIMER_TASK_PRIORITY 2
// 32 pending commands: 32 command records of the timer queue in kernel RAM.
#define configTIMER_QUEUE_LENGTH 32
#define configTIMER_TASK_STACK_DEPTH 256
#define configIDLE_TASK_NAME "(-_-)"
#define configTIMER_SERVICE_TASK_NAME "TimersSrv"

// --- Hooks ---
// No idle, tick or daemon start-up hooks: nothing runs in them, so no call per idle loop
// or per tick.
#define configUSE_IDLE_HOOK 0
#define configUSE_TICK_HOOK 0
#define configUSE_DAEMON_TASK_STARTUP_HOOK 0
// The system heap never returns null (it ends in the crash handler), so no failure hook.
#define configUSE_MALLOC_FAILED_HOOK 0
// Stack overflows are caught by the MPU guard moved at every switch (below), not by a
// check of the stack on each switch, which would cost time on every switch.
#define configCHECK_FOR_STACK_OVERFLOW 0

// --- Interrupts (Cortex-M33, 4 priority bits) ---
// Interrupts at priorities 5..15 may call FromISR functions and are masked by critical
// sections; 0..4 are never delayed by the kernel and must not call it.
#define configMAX_SYSCALL_INTERRUPT_PRIORITY (5 << 4)
#define configKERNEL_INTERRUPT_PRIORITY (15 << 4)

// --- Optional functions the system calls (each costs its code only when linked) ---
#define INCLUDE_vTaskDelete 1
#define INCLUDE_vTaskDelay 1
// Also what makes a wait of portMAX_DELAY wait for ever instead of for 49.7 days.
#define INCLUDE_vTaskSuspend 1
#define INCLUDE_uxTaskPriorityGet 1
#define INCLUDE_vTaskPrioritySet 1
#define INCLUDE_xTaskGetSchedulerState 1
#define INCLUDE_xTaskGetCurrentTaskHandle 1
#define INCLUDE_xTaskGetIdleTaskHandle 1
#define INCLUDE_uxTaskGetStackHighWaterMark 1
#define INCLUDE_xSemaphoreGetMutexHolder 1
#define INCLUDE_xTimerGetTimerDaemonTaskHandle 1
// Interrupt-safe event-group set and clear are run by the timer task through a pended call.
#define INCLUDE_xTimerPendFunctionCall 1
#define INCLUDE_xEventGroupSetBitFromISR 1

// Misuse of the kernel is a crash with its report, as for the system's own checks.
#define configASSERT(x)                                     \
    do {                                                    \
        if (!(x))                                           \
            __vorn_crash_implementation("FreeRTOS Assert"); \
    } while (0)

// Stack guard of the incoming task: one MPU region rewrite per switch.
#define traceTASK_SWITCHED_IN() vorn_hal_mpu_set_stack_protection((uint32_t*)pxCurrentTCB->pxStack)

#define portSUPPRESS_TICKS_AND_SLEEP(xExpectedIdleTime) vPortSuppressTicksAndSleep(xExpectedIdleTime)

// Idle sleeps only when the board allows it now.
#define configPRE_SLEEP_PROCESSING(xExpectedIdleTime) \
    do {                                              \
        if (!vorn_hal_power_sleep_available())        \
            (xExpectedIdleTime) = 0;                  \
    } while (0)
