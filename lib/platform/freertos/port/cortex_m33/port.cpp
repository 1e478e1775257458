// Cortex-M33 port: PendSV switches contexts, SysTick drives the tick, SVC starts the
// first task. Tasks run privileged on the process stack; interrupts and the kernel's own
// handlers run on the main stack.
//
// Saved context of a task that is not running, from its stack pointer upwards:
//   r4-r11, EXC_RETURN, [s16-s31 when the task had a floating-point context],
//   then the frame the processor stacked: r0-r3, r12, lr, pc, xPSR [, s0-s15, FPSCR].
// EXC_RETURN bit 4 clear means the extended frame; the processor stacks s0-s15 lazily,
// only when the handler itself touches the FPU (the vstmdb below does).

#include <stddef.h>
#include <string.h>

#include "FreeRTOS.h"
#include "port_api.h"
#include "task.h"

extern "C" tskTaskControlBlock* volatile pxCurrentTCB;
extern "C" uint32_t ulPortGetTickClockHz(void);

namespace {

// System control block and SysTick registers (Armv8-M architecture reference).
volatile uint32_t& reg(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}
constexpr uint32_t kIcsr = 0xE000ED04;
constexpr uint32_t kShpr2 = 0xE000ED1C;  // SVCall priority in bits 31:24
constexpr uint32_t kShpr3 = 0xE000ED20;  // PendSV 23:16, SysTick 31:24
constexpr uint32_t kCpacr = 0xE000ED88;
constexpr uint32_t kFpccr = 0xE000EF34;
constexpr uint32_t kSystCsr = 0xE000E010;
constexpr uint32_t kSystRvr = 0xE000E014;
constexpr uint32_t kSystCvr = 0xE000E018;
constexpr uint32_t kNvicIpr = 0xE000E400;  // one byte per external interrupt
constexpr uint32_t kAircr = 0xE000ED0C;
constexpr uint32_t kVtor = 0xE000ED08;

constexpr uint32_t kIcsrPendSvSet = 1u << 28;
constexpr uint32_t kIcsrVectActive = 0x1FF;
constexpr uint32_t kSystEnable = 1u << 0;
constexpr uint32_t kSystTickInt = 1u << 1;
constexpr uint32_t kSystClkSource = 1u << 2;  // processor clock
constexpr uint32_t kSystCountFlag = 1u << 16;
constexpr uint32_t kSystMaxReload = 0x00FFFFFF;
constexpr uint32_t kFpccrAspen = 1u << 31;
constexpr uint32_t kFpccrLspen = 1u << 30;
constexpr uint32_t kInitialXpsr = 0x01000000;  // Thumb state
constexpr uint32_t kFirstExternalException = 16;

constexpr uint32_t kStackFill = 0xA5A5A5A5u;

// Critical nesting before the first task runs (start-up code may use critical sections).
UBaseType_t critical_nesting_no_task = 0xAAAAAAAA;
bool scheduler_started = false;
uint32_t cycles_per_tick = 0;
uint32_t max_suppressed_ticks = 0;
uint8_t max_syscall_priority = configMAX_SYSCALL_INTERRUPT_PRIORITY;
uint32_t priority_group_mask = 0xFF;  // pre-emption bits of the priority field

UBaseType_t& critical_nesting() {
    return (scheduler_started && pxCurrentTCB) ? pxCurrentTCB->uxCriticalNesting
                                               : critical_nesting_no_task;
}

uint32_t active_exception() {
    return reg(kIcsr) & kIcsrVectActive;
}

// EXC_RETURN for a task's first run: thread mode, process stack, standard frame, callee
// registers not stacked by hardware, in the security state this image runs in. TT reports
// the Secure attribute of an address only to Secure code, so a Non-secure image sees 0.
uint32_t initial_exc_return() {
    uint32_t probe = reinterpret_cast<uint32_t>(&critical_nesting_no_task);
    uint32_t tt;
    __asm volatile("tt %0, %1" : "=r"(tt) : "r"(probe));
    bool secure = (tt >> 22) & 1u;
    return secure ? 0xFFFFFFFDu : 0xFFFFFFBCu;
}

[[noreturn]] void task_exit_error() {
    // A task function returned instead of deleting itself.
    configASSERT(false);
    for (;;) {
    }
}

void setup_timer_interrupt() {
    cycles_per_tick = ulPortGetTickClockHz() / configTICK_RATE_HZ;
    max_suppressed_ticks = kSystMaxReload / cycles_per_tick;
    reg(kSystCsr) = 0;
    reg(kSystCvr) = 0;
    reg(kSystRvr) = cycles_per_tick - 1;
    reg(kSystCsr) = kSystClkSource | kSystTickInt | kSystEnable;
}

}  // namespace

extern "C" {

// The tick runs from the processor clock; a board with another clock says so.
__attribute__((weak)) uint32_t ulPortGetTickClockHz(void) {
    return configCPU_CLOCK_HZ;
}

void vPortTaskCreated(tskTaskControlBlock* tcb) {
    uintptr_t top = reinterpret_cast<uintptr_t>(tcb->pxStack + tcb->ulStackDepth) & ~uintptr_t{7};
    auto* sp = reinterpret_cast<StackType_t*>(top);
    *--sp = kInitialXpsr;
    *--sp = reinterpret_cast<uint32_t>(tcb->pxTaskCode) & ~1u;
    *--sp = reinterpret_cast<uint32_t>(&task_exit_error);
    *--sp = 0;                                              // r12
    *--sp = 0;                                              // r3
    *--sp = 0;                                              // r2
    *--sp = 0;                                              // r1
    *--sp = reinterpret_cast<uint32_t>(tcb->pvParameters);  // r0
    *--sp = initial_exc_return();
    for (int r = 11; r >= 4; --r)
        *--sp = 0;  // r11 .. r4
    tcb->pxTopOfStack = sp;
    tcb->uxCriticalNesting = 0;
}

void vPortTaskDeleted(tskTaskControlBlock* tcb) {
    if (tcb == pxCurrentTCB && scheduler_started) {
        // Never scheduled again: the switch does not come back.
        tcb->uxCriticalNesting = 0;
        vPortYieldBlocking();
        configASSERT(false);
    }
}

UBaseType_t uxPortStackHighWaterMark(tskTaskControlBlock* tcb) {
    const StackType_t* p = tcb->pxStack;
    const StackType_t* end = tcb->pxStack + tcb->ulStackDepth;
    while (p < end && *p == kStackFill)
        ++p;
    return static_cast<UBaseType_t>(p - tcb->pxStack);
}

void vPortValidateInterruptPriority(void) {
    uint32_t exception = active_exception();
    // Processor exceptions: the kernel's own run at the lowest priority, and a fault handler
    // only reaches the kernel from the crash routine.
    if (exception < kFirstExternalException)
        return;
    // The crash routine masks everything before it reads kernel state to report it.
    uint32_t primask;
    __asm volatile("mrs %0, primask" : "=r"(primask));
    if (primask & 1u)
        return;
    uint8_t priority =
        reinterpret_cast<volatile uint8_t*>(kNvicIpr)[exception - kFirstExternalException];
    // A numerically lower priority pre-empts the kernel's critical sections: it must not
    // call the kernel, since BASEPRI cannot hold it off.
    // Only the group (pre-emption) part of a priority counts against BASEPRI.
    configASSERT((priority & priority_group_mask) >= (max_syscall_priority & priority_group_mask));
}

void vPortEnterCritical(void) {
    configASSERT(!scheduler_started || active_exception() == 0);
    ulPortRaiseBASEPRI();
    critical_nesting()++;
}

void vPortExitCritical(void) {
    UBaseType_t& nesting = critical_nesting();
    configASSERT(nesting > 0);
    if (--nesting == 0)
        vPortSetBASEPRI(0);
}

void vPortYieldBlocking(void) {
    configASSERT(active_exception() == 0);
    // Blocking inside a critical section would run other tasks with interrupts masked.
    configASSERT(pxCurrentTCB->uxCriticalNesting == 0);
    uint32_t saved;
    __asm volatile("mrs %0, basepri" : "=r"(saved));
    reg(kIcsr) = kIcsrPendSvSet;
    __asm volatile(
        "dsb\n"
        "msr basepri, %0\n"
        "dsb\n"
        "isb\n" ::"r"(0)
        : "memory");
    // PendSV has run and this task is back.
    vPortSetBASEPRI(saved);
    __asm volatile("isb" ::: "memory");
}

BaseType_t xPortStartScheduler(void) {
    // Interrupts that may call the kernel must sit at or below the syscall priority; find
    // how many priority bits the interrupt controller implements.
    volatile uint8_t* first_ipr = reinterpret_cast<volatile uint8_t*>(kNvicIpr);
    uint8_t original = *first_ipr;
    *first_ipr = 0xFF;
    uint8_t implemented = *first_ipr;
    *first_ipr = original;
    max_syscall_priority = configMAX_SYSCALL_INTERRUPT_PRIORITY & implemented;
    uint32_t prigroup = (reg(kAircr) >> 8) & 7;
    // PRIGROUP n: bits n:0 are subpriority, the bits above them pre-emption priority.
    priority_group_mask = implemented & ~((1u << (prigroup + 1)) - 1);
    configASSERT((max_syscall_priority & priority_group_mask) != 0);

    // PendSV and SysTick at the lowest priority; SVC above everything the kernel masks.
    reg(kShpr3) = (reg(kShpr3) & 0x0000FFFF) | (0xFFu << 16) | (0xFFu << 24);
    reg(kShpr2) = reg(kShpr2) & 0x00FFFFFF;

    // Full access to the FPU, lazy preservation of its registers on exception entry.
    reg(kCpacr) |= 0xFu << 20;
    reg(kFpccr) |= kFpccrAspen | kFpccrLspen;
    __asm volatile("dsb\nisb" ::: "memory");

    setup_timer_interrupt();
    scheduler_started = true;
    pxCurrentTCB->uxCriticalNesting = 0;

    // The start-up code's frames are never returned to: the main stack starts over from
    // the top given in the vector table, for interrupts and faults alone.
    __asm volatile(
        "ldr r0, [%0]\n"
        "ldr r0, [r0]\n"
        "msr msp, r0\n"
        "cpsie i\n"
        "cpsie f\n"
        "dsb\n"
        "isb\n"
        "svc 0\n" ::"r"(kVtor)
        : "r0", "memory");
    // Not reached: tasks never hand the processor back to the start-up code.
    return pdFALSE;
}

void vPortEndScheduler(void) {
    // The processor cannot go back to the start-up context.
    configASSERT(false);
}

// SVC 0 starts the first task; the start-up code executes it once. Any later SVC finds the
// flag set and ends in a failed check instead of reloading a task's saved context.
uint32_t port_first_task_started = 0;

[[noreturn]] void port_unexpected_svc(void) {
    configASSERT(false);
    for (;;) {
    }
}

__attribute__((naked)) void vPortSVCHandler(void) {
    __asm volatile(
        "ldr r0, =port_first_task_started\n"
        "ldr r1, [r0]\n"
        "cbz r1, 1f\n"
        "b port_unexpected_svc\n"
        "1:\n"
        "mov r1, #1\n"
        "str r1, [r0]\n"
        "ldr r2, =pxCurrentTCB\n"
        "ldr r1, [r2]\n"
        "ldr r0, [r1, %[top]]\n"
        "ldmia r0!, {r4-r11, lr}\n"
        "msr psp, r0\n"
        "isb\n"
        "mov r0, #0\n"
        "msr basepri, r0\n"
        "bx lr\n"
        ".ltorg\n" ::[top] "i"(offsetof(tskTaskControlBlock, pxTopOfStack)));
}

__attribute__((naked)) void xPortPendSVHandler(void) {
    __asm volatile(
        "mrs r0, psp\n"
        "isb\n"
        "ldr r3, =pxCurrentTCB\n"
        "ldr r2, [r3]\n"
        "tst lr, #0x10\n"
        "it eq\n"
        "vstmdbeq r0!, {s16-s31}\n"
        "stmdb r0!, {r4-r11, lr}\n"
        "str r0, [r2, %[top]]\n"
        "mov r0, %[mask]\n"
        "msr basepri, r0\n"
        "dsb\n"
        "isb\n"
        "bl vTaskSwitchContext\n"
        "mov r0, #0\n"
        "msr basepri, r0\n"
        "ldr r3, =pxCurrentTCB\n"
        "ldr r1, [r3]\n"
        "ldr r0, [r1, %[top]]\n"
        "ldmia r0!, {r4-r11, lr}\n"
        "tst lr, #0x10\n"
        "it eq\n"
        "vldmiaeq r0!, {s16-s31}\n"
        "msr psp, r0\n"
        "isb\n"
        "bx lr\n"
        ".ltorg\n" ::[top] "i"(offsetof(tskTaskControlBlock, pxTopOfStack)),
        [mask] "i"(configMAX_SYSCALL_INTERRUPT_PRIORITY));
}

void xPortSysTickHandler(void) {
    uint32_t mask = ulPortRaiseBASEPRI();
    if (xTaskIncrementTick() != pdFALSE)
        reg(kIcsr) = kIcsrPendSvSet;
    vPortSetBASEPRI(mask);
}

// Tickless idle: the SysTick is reloaded for the whole expected idle time, the processor
// sleeps until the next interrupt, and the kernel is told how many whole ticks passed.
// configPRE_SLEEP_PROCESSING may set the time to 0 to stay awake (ticks keep running).
__attribute__((weak)) void vPortSuppressTicksAndSleep(TickType_t xExpectedIdleTime) {
    if (!scheduler_started || cycles_per_tick == 0)
        return;
    TickType_t modifiable = xExpectedIdleTime;
#ifdef configPRE_SLEEP_PROCESSING
    // A board that cannot sleep now keeps the tick running as it is.
    configPRE_SLEEP_PROCESSING(modifiable);
    if (modifiable == 0)
        return;
#endif
    // Suppressing a single tick gains nothing (and its reload could be zero).
    if (xExpectedIdleTime < 2)
        return;
    if (xExpectedIdleTime > max_suppressed_ticks)
        xExpectedIdleTime = max_suppressed_ticks;
    // Stop the tick counter while the new reload is worked out; an interrupt taken now
    // would cost ticks, so all are held off (they still wake the WFI below).
    __asm volatile("cpsid i\ndsb\nisb" ::: "memory");
    reg(kSystCsr) = kSystClkSource | kSystTickInt;
    uint32_t current = reg(kSystCvr);
    uint32_t reload = current + cycles_per_tick * (xExpectedIdleTime - 1);
    if (xTaskGetExpectedIdleTime() == 0) {
        // Something became ready meanwhile: let the tick run on from where it stopped.
        reg(kSystCsr) = kSystClkSource | kSystTickInt | kSystEnable;
        __asm volatile("cpsie i" ::: "memory");
        return;
    }
    reg(kSystRvr) = reload;
    reg(kSystCvr) = 0;
    reg(kSystCsr) = kSystClkSource | kSystTickInt | kSystEnable;
    __asm volatile("dsb\nwfi\nisb" ::: "memory");
#ifdef configPOST_SLEEP_PROCESSING
    configPOST_SLEEP_PROCESSING(modifiable);
#endif
    // Let the waking interrupt run (its handler may make a task ready), then count.
    __asm volatile("cpsie i\ndsb\nisb\ncpsid i\ndsb\nisb" ::: "memory");
    reg(kSystCsr) = kSystClkSource | kSystTickInt;
    uint32_t completed;
    if (reg(kSystCsr) & kSystCountFlag) {
        // The whole period ran out: the tick interrupt counts the last tick.
        completed = xExpectedIdleTime - 1;
        reg(kSystRvr) = cycles_per_tick - 1;
    } else {
        // Woken early by another interrupt: count the whole ticks that passed.
        uint32_t elapsed = reload - reg(kSystCvr);
        completed = elapsed / cycles_per_tick;
        uint32_t into_tick = elapsed % cycles_per_tick;
        reg(kSystRvr) = cycles_per_tick - into_tick - 1;
    }
    reg(kSystCvr) = 0;
    reg(kSystCsr) = kSystClkSource | kSystTickInt | kSystEnable;
    vTaskStepTick(completed);
    reg(kSystRvr) = cycles_per_tick - 1;
    __asm volatile("cpsie i" ::: "memory");
}

}  // extern "C"
