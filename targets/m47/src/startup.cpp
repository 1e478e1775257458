// Reset code and vector table of the SRAM image.

#include <stdint.h>
#include <string.h>

#include <stm32u5_core.h>
#include <stm32u5_rcc.h>
#include <vorn/core/check.h>

#include "m47_irq_list.h"

extern "C" {

// Linker script symbols.
extern uint32_t __startup_stack_top;
extern uint32_t __data_start, __data_end, __data_load;
extern uint32_t __bss_start, __bss_end;
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);
extern const uint32_t __vector_table;

int main(void);
void Reset_Handler(void);

// Handle of this image for the C++ run-time (no shared objects here); the start files that
// would define it are not linked.
void* __dso_handle = nullptr;

// An exception or interrupt nobody installed a handler for; the crash report names it.
__attribute__((used)) void m47_default_handler(void) {
    vorn_crash(VORN_CRASH_MESSAGE_CHECK);
}

// Exceptions and interrupts without a handler of their own end in the default handler,
// which reports them through the crash routine with their name.
#define M47_WEAK_HANDLER(name) void name(void) __attribute__((weak, alias("m47_default_handler")));
M47_WEAK_HANDLER(NMI_Handler)
M47_WEAK_HANDLER(HardFault_Handler)
M47_WEAK_HANDLER(MemManage_Handler)
M47_WEAK_HANDLER(BusFault_Handler)
M47_WEAK_HANDLER(UsageFault_Handler)
M47_WEAK_HANDLER(SecureFault_Handler)
M47_WEAK_HANDLER(DebugMon_Handler)
M47_WEAK_HANDLER(SysTick_Handler)
#define M47_WEAK_IRQ_HANDLER(name) M47_WEAK_HANDLER(name##_IRQHandler)
M47_IRQ_LIST(M47_WEAK_IRQ_HANDLER)

// The kernel port's handlers: starting the first task and switching contexts.
void vPortSVCHandler(void);
void xPortPendSVHandler(void);

} // extern "C"

namespace {

using Vector = void (*)(void);

constexpr size_t kVectorCount = EXCEPTION_IRQ0 + NVIC_IRQ_COUNT;

#define M47_IRQ_VECTOR(name) name##_IRQHandler,

// The vector table must be aligned to its size rounded up to a power of two (512 bytes
// for 143 entries); the linker script places it first, at the start of SRAM.
__attribute__((section(".isr_vector"), used)) const Vector vector_table[kVectorCount] = {
    reinterpret_cast<Vector>(&__startup_stack_top),
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    SecureFault_Handler,
    nullptr,
    nullptr,
    nullptr,
    vPortSVCHandler,
    DebugMon_Handler,
    nullptr,
    xPortPendSVHandler,
    SysTick_Handler,
    M47_IRQ_LIST(M47_IRQ_VECTOR)};
static_assert(sizeof(vector_table) == 143 * 4);

// Back to the 4 MHz multi-speed oscillator the system starts on, whatever ran before.
void clocks_to_reset_state() {
    RCC_TypeDef* rcc = stm32u5_rcc();
    rcc->CR |= RCC_CR_MSISON;
    while (!(rcc->CR & RCC_CR_MSISRDY)) {
    }
    rcc->CFGR1 = (rcc->CFGR1 & ~RCC_CFGR1_SW) | (RCC_SYSCLK_MSIS << RCC_CFGR1_SW_Pos);
    while ((rcc->CFGR1 & RCC_CFGR1_SWS) != (RCC_SYSCLK_MSIS << RCC_CFGR1_SWS_Pos)) {
    }
    rcc->CFGR2 = 0;
    rcc->CFGR3 = 0;
    rcc->CR &= ~(RCC_CR_PLL1ON | RCC_CR_PLL2ON | RCC_CR_PLL3ON);
    rcc->CIER = 0;
}

} // namespace

extern "C" {

// Runs on the start-up stack at the top of SRAM; everything it touches is static.
__attribute__((used, noreturn)) void m47_start(void) {
    stm32u5_scb()->CPACR |= SCB_CPACR_CP10_CP11_FULL;
    __asm volatile("dsb\n isb" ::: "memory");
    clocks_to_reset_state();
    stm32u5_scb()->VTOR = reinterpret_cast<uintptr_t>(&__vector_table);
    __asm volatile("dsb\n isb" ::: "memory");

    // The initial data are kept behind the data, so a restart of the image gets them fresh.
    size_t data_size = static_cast<size_t>(&__data_end - &__data_start) * sizeof(uint32_t);
    memcpy(&__data_start, &__data_load, data_size);
    memset(&__bss_start, 0, static_cast<size_t>(&__bss_end - &__bss_start) * sizeof(uint32_t));
    for (auto* init = __init_array_start; init != __init_array_end; ++init) (*init)();

    main();
    for (;;) {
    }
}

// The first instructions run without a usable stack when SRAM2, SRAM3 and SRAM5 (where the
// start-up stack lies) still have their clocks off: switch them on, then take the stack.
__attribute__((naked, noreturn, section(".text.Reset_Handler"))) void Reset_Handler(void) {
    __asm volatile(
        "cpsid i\n"
        "ldr r0, =%[ahb2enr1]\n"
        "ldr r1, [r0]\n"
        "orr r1, r1, %[sram23]\n"
        "str r1, [r0]\n"
        "ldr r0, =%[ahb2enr2]\n"
        "ldr r1, [r0]\n"
        "orr r1, r1, %[sram5]\n"
        "str r1, [r0]\n"
        "ldr r0, =%[ahb1enr]\n"
        "ldr r1, [r0]\n"
        "orr r1, r1, %[sram1]\n"
        "str r1, [r0]\n"
        "dsb\n"
        "ldr r0, =__startup_stack_top\n"
        "msr msp, r0\n"
        "mov r0, #0\n"
        "msr msplim, r0\n"
        "cpsie i\n"
        "b m47_start\n"
        :
        : [ahb2enr1] "i"(RCC_BASE_NS + 0x8C), [ahb2enr2] "i"(RCC_BASE_NS + 0x90),
          [ahb1enr] "i"(RCC_BASE_NS + 0x88), [sram23] "i"(RCC_AHB2ENR1_SRAM2EN | RCC_AHB2ENR1_SRAM3EN),
          [sram5] "i"(RCC_AHB2ENR2_SRAM5EN), [sram1] "i"(RCC_AHB1ENR_SRAM1EN));
}

} // extern "C"
