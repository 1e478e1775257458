// Interrupt registry: one handler slot per interrupt identifier, installed with its
// priority; the vector table's entries of these interrupts call the slot. Also the
// interrupt controller's set-up and the clock-security events.

#include <array>

#include <FreeRTOS.h>
#include <task.h>

#include <stm32u5_core.h>
#include <stm32u5_rcc.h>
#include <stm32u5_rtc.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_cortex.h>
#include <vorn_hal/vorn_hal_interrupt.h>
#include <vorn_hal/vorn_hal_interrupt_lines.h>

#include "m47_gpdma.h"

namespace {

constexpr const char* kTag = "VornHalInterrupt";

// Maps an interrupt identifier to its number in the interrupt controller; the identifiers
// themselves index only the arrays below.
constexpr const auto& kIrqNumber = kVornHalInterruptIrqNumber;

// A null isr marks the slot as free.
struct Slot {
    VornHalInterruptISR isr;
    void* context;
};

// Static storage starts zeroed, so every slot is free before the first installation.
std::array<Slot, VornHalInterruptIdMax> slots;
// Holds the level as the interrupt controller counts it, where a lower number is more urgent, and
// 0 for a free slot.
std::array<uint8_t, VornHalInterruptIdMax> processor_priority;

// Accepts the ordinary range and, as a separate case, the KamiSama level.
bool valid_priority(VornHalInterruptPriority priority) {
    return (priority >= VornHalInterruptPriorityLowest && priority <= VornHalInterruptPriorityHighest) ||
           priority == VornHalInterruptPriorityKamiSama;
}

// Writing 1 enables and writing 0 does nothing, so a plain store leaves the other interrupts
// alone. Interrupt 95 is word 95 / 32 = 2, bit 95 % 32 = 31.
void nvic_enable(uint32_t irq) {
    stm32u5_nvic()->ISER[irq / 32u] = 1u << (irq % 32u);
}

void nvic_disable(uint32_t irq) {
    stm32u5_nvic()->ICER[irq / 32u] = 1u << (irq % 32u);
    // The barriers make the disable take effect before the caller goes on, so the slot can then be
    // emptied without a late interrupt reaching it.
    __DSB();
    __ISB();
}

void nvic_clear_pending(uint32_t irq) {
    stm32u5_nvic()->ICPR[irq / 32u] = 1u << (irq % 32u);
}

// Each word holds four 8-bit priorities, with the level in the top NVIC_PRIO_BITS of its byte;
// interrupt 95 is word 23, shift 24. The word is read and written back, so a change to a neighbour
// in between would be lost; set_isr_ex() calls this inside its critical section.
void nvic_set_priority(uint32_t irq, uint32_t priority) {
    stm32u5_reg_t& word = stm32u5_nvic()->IPR[irq / 4u];
    uint32_t shift = (irq % 4u) * 8u;
    word = (word & ~(0xFFu << shift)) | ((priority << (8u - NVIC_PRIO_BITS)) & 0xFFu) << shift;
}

// An interrupt that fires with no handler installed fails the check, since nothing would clear its
// cause.
inline void dispatch(VornHalInterruptId id) {
    const Slot& slot = slots[id];
    vorn_check(slot.isr != nullptr);
    slot.isr(slot.context);
}

} // namespace

extern "C" {

// The vector table's entries of the registry's interrupts.
#define M47_REGISTRY_HANDLER(name, id) \
    void name##_IRQHandler(void) {     \
        dispatch(id);                  \
    }
// Nothing is acknowledged on this path, unlike for the GPDMA channels below, so the installed
// handler has to clear its peripheral's flags itself.
M47_REGISTRY_HANDLER(SDMMC1, VornHalInterruptIdSdMmc1)
// A channel's flags are acknowledged before its handler runs: the handlers of the channel
// users only act on the event (a set flag with its enable on would raise the line again).
#define M47_GPDMA_HANDLER(n)                                                      \
    void GPDMA1_Channel##n##_IRQHandler(void) {                                   \
        m47::gpdma_acknowledge(n);                                                \
        dispatch(static_cast<VornHalInterruptId>(VornHalInterruptIdGpdma1Ch0 + n)); \
    }
M47_GPDMA_HANDLER(0)
M47_GPDMA_HANDLER(1)
M47_GPDMA_HANDLER(2)
M47_GPDMA_HANDLER(3)
M47_GPDMA_HANDLER(4)
M47_GPDMA_HANDLER(5)
M47_GPDMA_HANDLER(6)
M47_GPDMA_HANDLER(7)
M47_GPDMA_HANDLER(8)
M47_GPDMA_HANDLER(9)
M47_GPDMA_HANDLER(10)
M47_GPDMA_HANDLER(11)
M47_GPDMA_HANDLER(12)
M47_GPDMA_HANDLER(13)
M47_GPDMA_HANDLER(14)
M47_GPDMA_HANDLER(15)
M47_REGISTRY_HANDLER(LPDMA1_Channel0, VornHalInterruptIdLpdma1Ch0)
M47_REGISTRY_HANDLER(LPDMA1_Channel1, VornHalInterruptIdLpdma1Ch1)
M47_REGISTRY_HANDLER(LPDMA1_Channel2, VornHalInterruptIdLpdma1Ch2)
M47_REGISTRY_HANDLER(LPDMA1_Channel3, VornHalInterruptIdLpdma1Ch3)
M47_REGISTRY_HANDLER(DMA2D, VornHalInterruptIdDma2D)
M47_REGISTRY_HANDLER(LPUART1, VornHalInterruptIdLpuart1)
M47_REGISTRY_HANDLER(USART1, VornHalInterruptIdUsart1)
M47_REGISTRY_HANDLER(USART2, VornHalInterruptIdUsart2)
M47_REGISTRY_HANDLER(USART3, VornHalInterruptIdUsart3)
M47_REGISTRY_HANDLER(USART6, VornHalInterruptIdUsart6)
M47_REGISTRY_HANDLER(UART4, VornHalInterruptIdUart4)
M47_REGISTRY_HANDLER(UART5, VornHalInterruptIdUart5)
M47_REGISTRY_HANDLER(UCPD1, VornHalInterruptIdUcpd1)
M47_REGISTRY_HANDLER(RCC, VornHalInterruptIdRcc)
M47_REGISTRY_HANDLER(LPTIM1, VornHalInterruptIdLptim1)
M47_REGISTRY_HANDLER(LPTIM2, VornHalInterruptIdLptim2)
M47_REGISTRY_HANDLER(LPTIM3, VornHalInterruptIdLptim3)
M47_REGISTRY_HANDLER(LPTIM4, VornHalInterruptIdLptim4)
M47_REGISTRY_HANDLER(OTG_HS, VornHalInterruptIdUsbOtgHs)
M47_REGISTRY_HANDLER(TIM2, VornHalInterruptIdTim2)
M47_REGISTRY_HANDLER(OCTOSPI1, VornHalInterruptIdOctospi1)
M47_REGISTRY_HANDLER(TIM5, VornHalInterruptIdTim5)

void vorn_hal_interrupt_set_isr_ex(VornHalInterruptId id, VornHalInterruptPriority priority,
                                   VornHalInterruptISR isr, void* context) {
    // Checked first because the identifier indexes the number table and both arrays.
    vorn_check(id < VornHalInterruptIdMax);
    vorn_check(valid_priority(priority));
    uint32_t irq = kIrqNumber[id];
    Slot& slot = slots[id];
    VORN_CRITICAL_ENTER();
    if (isr) {
        // A taken slot is not replaced: the owner has to free it with a null isr before another
        // handler can be installed.
        vorn_check(slot.isr == nullptr);
        // The slot is filled and the barrier passed before the interrupt is enabled, so the first
        // dispatch finds both the handler and its context.
        slot.context = context;
        slot.isr = isr;
        __DMB();
        // A request left from before the installation is dropped; otherwise the handler would run
        // as soon as the line is enabled.
        nvic_clear_pending(irq);
        // Turns the scale round: a larger priority means more urgent here but a smaller number in
        // hardware, so 0 would give 10 and 1 would give 9.
        processor_priority[id] = static_cast<uint8_t>(10 - priority);
        nvic_set_priority(irq, processor_priority[id]);
        nvic_enable(irq);
    } else {
        // The interrupt goes off and its pending request is dropped before the slot is emptied,
        // since dispatch() fails its check on an empty slot.
        nvic_disable(irq);
        nvic_clear_pending(irq);
        slot = Slot{};
        processor_priority[id] = 0;
        __DMB();
    }
    VORN_CRITICAL_EXIT();
}

void vorn_hal_interrupt_set_isr(VornHalInterruptId id, VornHalInterruptISR isr, void* context) {
    // A handler installed before the scheduler starts gets the KamiSama level, a later one the
    // normal level. Callers that need a fixed level use the _ex form.
    VornHalInterruptPriority priority = xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED
                                            ? VornHalInterruptPriorityKamiSama
                                            : VornHalInterruptPriorityNormal;
    vorn_hal_interrupt_set_isr_ex(id, priority, isr, context);
}

uint32_t vorn_hal_interrupt_get_processor_priority(VornHalInterruptId id) {
    vorn_check(id < VornHalInterruptIdMax);
    // This is the hardware level, not the value passed in; 0 is also what a free slot gives.
    return processor_priority[id];
}

void vorn_hal_interrupt_init(void) {
    // TAMP has its own handler below and no registry slot, so it is set up directly, at the most
    // urgent level.
    nvic_set_priority(TAMP_IRQn, 0);
    nvic_clear_pending(TAMP_IRQn);
    nvic_enable(TAMP_IRQn);
    // PendSV gets level 15 so that a context switch waits for other interrupts. The value is
    // shifted here, whereas nvic_set_priority() shifts by itself.
    stm32u5_set_system_priority(EXCEPTION_PENDSV, 15u << (8u - NVIC_PRIO_BITS));
    constexpr uint32_t kFpuIrq = 95;
    nvic_set_priority(kFpuIrq, 15);
    nvic_enable(kFpuIrq);
    // Without these enables the three faults would all arrive as a hard fault.
    stm32u5_scb()->SHCSR |= SCB_SHCSR_MEMFAULTENA | SCB_SHCSR_BUSFAULTENA | SCB_SHCSR_USGFAULTENA;
    VORN_LOG_I(kTag, "Init OK");
}

// A failed 16 MHz crystal (its security system raises the non-maskable interrupt).
void NMI_Handler(void) {
    RCC_TypeDef* rcc = stm32u5_rcc();
    if (rcc->CIFR & RCC_CIFR_HSECSSF) {
        // The flag is acknowledged before the reset is requested.
        rcc->CICR = RCC_CICR_HSECSSC;
        VORN_LOG_E(kTag, "HSE CSS fired: resetting system");
        vorn_hal_cortex_system_reset();
    }
    // A non-maskable interrupt from any other cause ends as a crash.
    vorn_crash(VORN_CRASH_MESSAGE_CHECK);
}

// The 32.768 kHz crystal's security event.
void TAMP_IRQHandler(void) {
    RCC_TypeDef* rcc = stm32u5_rcc();
    TAMP_TypeDef* tamp = stm32u5_tamp();
    // Writes back exactly the flags that were read, so one raised in between stays pending. It
    // comes before the early return, because an uncleared flag would raise the interrupt again.
    tamp->SCR = static_cast<uint32_t>(tamp->SR);
    if (!(rcc->BDCR & RCC_BDCR_LSECSSD)) return;
    // A failure was detected: if the crystal is no longer ready the system resets, otherwise it
    // carries on with the detector restarted.
    if (!(rcc->BDCR & RCC_BDCR_LSERDY)) {
        VORN_LOG_E(kTag, "LSE CSS fired: resetting system");
        vorn_hal_cortex_system_reset();
    }
    VORN_LOG_E(kTag, "LSE CSS fired: but LSE is alive");
    // Switched off and then on again, so that the detector starts over.
    rcc->BDCR &= ~RCC_BDCR_LSECSSON;
    rcc->BDCR |= RCC_BDCR_LSECSSON;
}

// This vector shares the TAMP routine, so the security event is treated alike whichever of the two
// entries it arrives by.
void LSECSSD_IRQHandler(void) {
    TAMP_IRQHandler();
}

} // extern "C"
