// Start-up of the emulated board: vector table, reset, fault entry. The image is loaded
// into SSRAM by the emulator, so only .bss needs clearing.

#include <stdint.h>
#include <string.h>

#include <vorn/core/check.h>

extern "C" {

extern uint32_t __bss_start[], __bss_end[], __stack_top[];
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);

int main(void);

void vPortSVCHandler(void);
void xPortPendSVHandler(void);
void qemu_systick_handler(void);
void qemu_irq_dispatch(void);
void qemu_hard_fault_handler(void);
void qemu_mem_manage_handler(void);
void qemu_bus_fault_handler(void);
void qemu_usage_fault_handler(void);
void qemu_secure_fault_handler(void);

// Registers r4-r11 of the faulting context, kept for the crash report.
uint32_t qemu_fault_registers[8];

// Fault entry: r0 = the stacked frame, r1 = EXC_RETURN, r2 = the fault.
void qemu_fault(uint32_t* frame, uint32_t exc_return, uint32_t fault);

void qemu_reset_handler(void) __attribute__((noreturn));

void qemu_reset_handler(void) {
    // Floating-point access first: hard-float code may touch the FPU anywhere.
    *reinterpret_cast<volatile uint32_t*>(0xE000ED88) |= 0xFu << 20;
    __asm volatile("dsb\nisb" ::: "memory");
    for (uint32_t* p = __bss_start; p < __bss_end; ++p)
        *p = 0;
    for (auto* f = __init_array_start; f < __init_array_end; ++f)
        (*f)();
    main();
    vorn_crash("Kernel is Dead");
}

[[noreturn]] void qemu_unexpected_exception(void) {
    vorn_crash("Unexpected exception");
}

void qemu_nmi_handler(void) {
    vorn_crash("NMI");
}

void qemu_debug_monitor_handler(void) {}

#define QEMU_FAULT_ENTRY(name, kind)          \
    __attribute__((naked)) void name(void) {  \
        __asm volatile(                       \
            "tst lr, #4\n"                    \
            "ite eq\n"                        \
            "mrseq r0, msp\n"                 \
            "mrsne r0, psp\n"                 \
            "ldr r1, =qemu_fault_registers\n" \
            "stmia r1, {r4-r11}\n"            \
            "mov r1, lr\n"                    \
            "mov r2, #" #kind                 \
            "\n"                              \
            "b qemu_fault\n"                  \
            ".ltorg\n");                      \
    }

QEMU_FAULT_ENTRY(qemu_hard_fault_handler, 0)
QEMU_FAULT_ENTRY(qemu_mem_manage_handler, 1)
QEMU_FAULT_ENTRY(qemu_bus_fault_handler, 2)
QEMU_FAULT_ENTRY(qemu_usage_fault_handler, 3)
QEMU_FAULT_ENTRY(qemu_secure_fault_handler, 5)

using Vector = void (*)(void);

// 16 processor exceptions and the board's external interrupts.
constexpr int kExternalInterrupts = 96;

__attribute__((section(".vectors"), used)) const Vector qemu_vectors[16 + kExternalInterrupts] = {
    reinterpret_cast<Vector>(__stack_top),
    qemu_reset_handler,
    qemu_nmi_handler,
    qemu_hard_fault_handler,
    qemu_mem_manage_handler,
    qemu_bus_fault_handler,
    qemu_usage_fault_handler,
    qemu_secure_fault_handler,
    qemu_unexpected_exception,
    qemu_unexpected_exception,
    qemu_unexpected_exception,
    vPortSVCHandler,
    qemu_debug_monitor_handler,
    qemu_unexpected_exception,
    xPortPendSVHandler,
    qemu_systick_handler,
#define QEMU_IRQ4 qemu_irq_dispatch, qemu_irq_dispatch, qemu_irq_dispatch, qemu_irq_dispatch
#define QEMU_IRQ16 QEMU_IRQ4, QEMU_IRQ4, QEMU_IRQ4, QEMU_IRQ4
    QEMU_IRQ16,
    QEMU_IRQ16,
    QEMU_IRQ16,
    QEMU_IRQ16,
    QEMU_IRQ16,
    QEMU_IRQ16,
};

}  // extern "C"
