// Rules broken on the emulated processor end in the crash report, never in a hang: each
// case crashes on purpose and runs alone (the harness names it on the command line).

#include <FreeRTOS.h>
#include <semphr.h>
#include <task.h>
#include <vorn/core/check.h>
#include <vorn/core/thread.h>
#include <vorn_hal/vorn_hal.h>

#include "kernel_objects.h"  // where the running task's stack begins
#include "qemu_board.h"
#include "qemu_test.h"

namespace {

// r4-r11 hold known values when a load from address 0x1C faults.
void null_pointer_read_reports_the_faulting_registers() {
    // Each pattern repeats its register's number in hex, so a register reported in the wrong place
    // stands out. The fault entry in the start-up code stores r4-r11 before any C code can reuse
    // them.
    __asm volatile(
        "ldr r4, =0x44444444\n"
        "ldr r5, =0x55555555\n"
        "ldr r6, =0x66666666\n"
        "ldr r7, =0x77777777\n"
        "ldr r8, =0x88888888\n"
        "ldr r9, =0x99999999\n"
        "ldr r10, =0xaaaaaaaa\n"
        "ldr r11, =0xbbbbbbbb\n"
        "mov r1, #0x1c\n"
        "ldr r0, [r1]\n"
        ".ltorg\n" ::
            : "r0", "r1", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "memory");
    // Reached only if the expected crash did not happen, like the closing notes of the other
    // cases.
    qemu_test::note("the null-pointer read did not fault");
}

// The volatile array forces at least 16 bytes of stack per level, and adding frame[1] after the
// call keeps the compiler from turning the recursion into a loop.
uint32_t recurse(uint32_t depth) {
    volatile uint32_t frame[4] = {depth, depth, depth, depth};
    return depth == 0 ? frame[0] : recurse(depth - 1) + frame[1];
}

int32_t overflowing_thread(void*) {
    // The guard the switch-in hook put on this thread's stack: the fault must land in it.
    uint32_t bottom = reinterpret_cast<uint32_t>(xTaskGetCurrentTaskHandle()->pxStack);
    // Rounds up to the 32-byte alignment of a protection region: 0x20001008 becomes 0x20001020,
    // and an aligned address is unchanged.
    uint32_t guard = (bottom + 31) & ~31u;
    qemu_test::note("guard 0x%08lx-0x%08lx", static_cast<unsigned long>(guard),
                    static_cast<unsigned long>(guard + 31));
    // At 16 bytes or more per level, 100000 levels need over 1.6 MB, far beyond the 1024-byte
    // stack.
    return static_cast<int32_t>(recurse(100000));
}

void stack_overflow_hits_the_guard() {
    VornThread* thread = vorn_thread_alloc_ex("Overflow", 1024, overflowing_thread, nullptr);
    // High priority makes the thread run as soon as it starts, so the note below is reached only
    // if it did not crash.
    vorn_thread_set_priority(thread, VornThreadPriorityHigh);
    vorn_thread_start(thread);
    qemu_test::note("the overflowing thread ended");
}

// Shared by both interrupt cases. Each creates it anew in the same static buffer, and it starts
// empty.
SemaphoreHandle_t semaphore;
StaticSemaphore_t semaphore_buffer;

void giving_isr(void*) {
    BaseType_t woken = pdFALSE;
    xSemaphoreGiveFromISR(semaphore, &woken);
}

void blocking_isr(void*) {
    // The semaphore is empty and the timeout is not zero, so the call would have to block, which a
    // handler cannot do.
    xSemaphoreTake(semaphore, 10);
}

void kernel_call_from_an_interrupt_above_the_kernel() {
    semaphore = xSemaphoreCreateBinaryStatic(&semaphore_buffer);
    // Above configMAX_SYSCALL_INTERRUPT_PRIORITY: BASEPRI cannot hold it off.
    vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdTim2, VornHalInterruptPriorityKamiSama,
                                  giving_isr, nullptr);
    qemu_interrupt_trigger(VornHalInterruptIdTim2);
    qemu_test::note("the interrupt's kernel call was accepted");
}

void blocking_call_from_an_interrupt() {
    semaphore = xSemaphoreCreateBinaryStatic(&semaphore_buffer);
    // This priority may call the kernel's interrupt-safe functions, so the blocking call is the
    // one rule broken here.
    vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdTim2, VornHalInterruptPriorityNormal,
                                  blocking_isr, nullptr);
    qemu_interrupt_trigger(VornHalInterruptIdTim2);
    qemu_test::note("the interrupt blocked and came back");
}

void blocking_inside_a_critical_section() {
    taskENTER_CRITICAL();
    // A delay has to switch to another task, but the critical section masks the interrupt that
    // performs the switch.
    vTaskDelay(1);
    taskEXIT_CRITICAL();
    qemu_test::note("the task blocked with interrupts masked");
}

void supervisor_call_after_start() {
    // The kernel's port uses the supervisor call to start the first task; here the scheduler is
    // already running.
    __asm volatile("svc 0" ::: "memory");
    qemu_test::note("the supervisor call came back");
}

void check_failure_in_a_thread() {
    // Volatile keeps the compiler from resolving the condition in advance, so the check is
    // evaluated at run time.
    volatile bool ok = false;
    vorn_check(ok);
}

constexpr qemu_test::Case kCases[] = {
    {"null_pointer_read_reports_the_faulting_registers",
     null_pointer_read_reports_the_faulting_registers},
    {"stack_overflow_hits_the_guard", stack_overflow_hits_the_guard},
    {"kernel_call_from_an_interrupt_above_the_kernel",
     kernel_call_from_an_interrupt_above_the_kernel},
    {"blocking_call_from_an_interrupt", blocking_call_from_an_interrupt},
    {"blocking_inside_a_critical_section", blocking_inside_a_critical_section},
    {"check_failure_in_a_thread", check_failure_in_a_thread},
    {"supervisor_call_after_start", supervisor_call_after_start},
};

}  // namespace

int main() {
    // Since a case does not return after its crash, one run can cover only one of them.
    qemu_test::run(kCases, sizeof(kCases) / sizeof(kCases[0]));
}
