// Processor core: cycle counter, caches, reset, jumping to another image, and the register
// access the crash routine needs.

#include <stm32u5_core.h>
#include <stm32u5_flash_acr.h>
#include <stm32u5_pwr.h>
#include <stm32u5_rcc.h>
#include <stm32u5_system.h>
#include <vorn/core/check.h>
#include <vorn_hal/vorn_hal_cortex.h>

#include "m47_board.h"

extern "C" const uint32_t __vector_table;

namespace {

uintptr_t jump_address(VornHalCortexJumpType type) {
    switch (type) {
        case VornHalCortexJumpDFU:
            return SYSTEM_BOOTLOADER_BASE;
        case VornHalCortexJumpSRAM:
            return reinterpret_cast<uintptr_t>(&__vector_table);
        case VornHalCortexJumpFlash:
            return FLASH_MEMORY_BASE;
    }
    vorn_check(false);
    return 0;
}

} // namespace

namespace m47 {

void cortex_init_early() {
    stm32u5_dcb()->DEMCR |= DCB_DEMCR_TRCENA;
    stm32u5_dwt()->CYCCNT = 0;
    stm32u5_dwt()->CTRL |= DWT_CTRL_CYCCNTENA;
    stm32u5_flash()->ACR |= FLASH_ACR_PRFTEN;
    ICACHE_TypeDef* icache = stm32u5_icache();
    if (!(icache->CR & ICACHE_CR_EN)) {
        icache->CR &= ~ICACHE_CR_WAYSEL; // direct mapped
        icache->CR |= ICACHE_CR_EN;
    }
}

} // namespace m47

extern "C" {

uint32_t vorn_hal_cpu_get_cycle_count(void) {
    return stm32u5_dwt()->CYCCNT;
}

uint32_t vorn_hal_cpu_get_cycles_per_us(void) {
    return m47::core_clock_hz() / 1000000u;
}

void vorn_hal_cortex_system_reset(void) {
    __asm volatile("dsb" ::: "memory");
    stm32u5_scb()->AIRCR = SCB_AIRCR_VECTKEY | (stm32u5_scb()->AIRCR & (7u << 8)) | SCB_AIRCR_SYSRESETREQ;
    __asm volatile("dsb" ::: "memory");
    for (;;) {
    }
}

void vorn_hal_cortex_jump(VornHalCortexJumpType jump_type) {
    uintptr_t target = jump_address(jump_type);
    __asm volatile("cpsid i" ::: "memory");
    stm32u5_systick()->CTRL = 0;
    stm32u5_scb()->ICSR = SCB_ICSR_PENDSTCLR;
    NVIC_Type* nvic = stm32u5_nvic();
    for (uint32_t bank = 0; bank < NVIC_IRQ_BANKS; ++bank) {
        nvic->ICER[bank] = 0xFFFFFFFFu;
        nvic->ICPR[bank] = 0xFFFFFFFFu;
    }
    // The CC pull-downs come back while the next image starts.
    stm32u5_pwr()->UCPDR &= ~PWR_UCPDR_UCPD_DBDIS;
    ICACHE_TypeDef* icache = stm32u5_icache();
    icache->CR |= ICACHE_CR_CACHEINV;
    while (icache->SR & ICACHE_SR_BUSYF) {
    }
    icache->CR &= ~ICACHE_CR_EN;

    // The next image starts as from reset: no memory protection of ours (its guard regions
    // would fault the other image's own accesses), on the main stack, privileged.
    stm32u5_mpu()->CTRL = 0;

    const volatile uint32_t* vectors = reinterpret_cast<const volatile uint32_t*>(target);
    uint32_t stack = vectors[0], entry = vectors[1];
    stm32u5_scb()->VTOR = static_cast<uint32_t>(target);
    __asm volatile(
        "dsb\n"
        "isb\n"
        "msr msp, %0\n"
        "msr control, %2\n"
        "isb\n"
        "cpsie i\n"
        "bx %1\n" ::"r"(stack),
        "r"(entry), "r"(0u)
        : "memory");
    vorn_crash("Jump failed");
}

uint32_t vorn_hal_cortex_get_active_exception(void) {
    uint32_t ipsr;
    __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    return ipsr & SCB_ICSR_VECTACTIVE;
}

bool vorn_hal_cortex_is_irq_masked(void) {
    uint32_t primask, basepri;
    __asm volatile("mrs %0, primask" : "=r"(primask));
    __asm volatile("mrs %0, basepri" : "=r"(basepri));
    return (primask & 1u) != 0 || basepri != 0;
}

void vorn_hal_cortex_irq_disable(void) {
    __asm volatile("cpsid i" ::: "memory");
}

// r0..r11 as they are on entry (the caller's arguments and callee-saved registers), and lr.
__attribute__((naked)) void vorn_hal_cortex_save_registers(uint32_t[VORN_HAL_CORTEX_SAVED_REGISTERS]) {
    __asm volatile(
        "str r0, [r0, #0]\n"
        "str r1, [r0, #4]\n"
        "str r2, [r0, #8]\n"
        "str r3, [r0, #12]\n"
        "str r4, [r0, #16]\n"
        "str r5, [r0, #20]\n"
        "str r6, [r0, #24]\n"
        "str r7, [r0, #28]\n"
        "str r8, [r0, #32]\n"
        "str r9, [r0, #36]\n"
        "str r10, [r0, #40]\n"
        "str r11, [r0, #44]\n"
        "str lr, [r0, #48]\n"
        "bx lr\n");
}

// Loads r0..r11; r0 last, as it holds the table. Only used right before halting.
__attribute__((naked)) void vorn_hal_cortex_restore_registers(const uint32_t[VORN_HAL_CORTEX_SAVED_REGISTERS]) {
    __asm volatile(
        "ldr r1, [r0, #4]\n"
        "ldr r2, [r0, #8]\n"
        "ldr r3, [r0, #12]\n"
        "ldr r4, [r0, #16]\n"
        "ldr r5, [r0, #20]\n"
        "ldr r6, [r0, #24]\n"
        "ldr r7, [r0, #28]\n"
        "ldr r8, [r0, #32]\n"
        "ldr r9, [r0, #36]\n"
        "ldr r10, [r0, #40]\n"
        "ldr r11, [r0, #44]\n"
        "ldr r0, [r0, #0]\n"
        "bx lr\n");
}

bool vorn_hal_cortex_is_debugger_attached(void) {
    return (stm32u5_dcb()->DHCSR & DCB_DHCSR_C_DEBUGEN) != 0;
}

void vorn_hal_cortex_breakpoint(void) {
    __asm volatile("bkpt #0");
}

void vorn_hal_cortex_wait_for_interrupt(void) {
    __asm volatile("dsb\n wfi\n isb" ::: "memory");
}

} // extern "C"
