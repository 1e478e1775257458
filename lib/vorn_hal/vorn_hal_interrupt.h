/*
 * Gives interrupts compact identifiers under which a driver installs a handler and its context
 * pointer. The identifiers are not IRQ lines: kVornHalInterruptIrqNumber translates them by
 * position, so a new entry here needs one at the same place there. A missing entry still compiles,
 * but shifts the lines after it and leaves the last at 0.
 */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornHalInterruptIdSdMmc1 = 0,
    /* The sixteen GPDMA channels have to stay consecutive and in order, because the DMA
       bookkeeping adds the channel number to this value. */
    VornHalInterruptIdGpdma1Ch0,
    VornHalInterruptIdGpdma1Ch1,
    VornHalInterruptIdGpdma1Ch2,
    VornHalInterruptIdGpdma1Ch3,
    VornHalInterruptIdGpdma1Ch4,
    VornHalInterruptIdGpdma1Ch5,
    VornHalInterruptIdGpdma1Ch6,
    VornHalInterruptIdGpdma1Ch7,
    VornHalInterruptIdGpdma1Ch8,
    VornHalInterruptIdGpdma1Ch9,
    VornHalInterruptIdGpdma1Ch10,
    VornHalInterruptIdGpdma1Ch11,
    VornHalInterruptIdGpdma1Ch12,
    VornHalInterruptIdGpdma1Ch13,
    VornHalInterruptIdGpdma1Ch14,
    VornHalInterruptIdGpdma1Ch15,
    VornHalInterruptIdLpdma1Ch0,
    VornHalInterruptIdLpdma1Ch1,
    VornHalInterruptIdLpdma1Ch2,
    VornHalInterruptIdLpdma1Ch3,
    VornHalInterruptIdDma2D,
    VornHalInterruptIdLpuart1,
    VornHalInterruptIdUsart1,
    VornHalInterruptIdUsart2,
    VornHalInterruptIdUsart3,
    VornHalInterruptIdUsart6,
    VornHalInterruptIdUart4,
    VornHalInterruptIdUart5,
    VornHalInterruptIdUcpd1,
    VornHalInterruptIdRcc,
    VornHalInterruptIdLptim1,
    VornHalInterruptIdLptim2,
    VornHalInterruptIdLptim3,
    VornHalInterruptIdLptim4,
    VornHalInterruptIdUsbOtgHs,
    VornHalInterruptIdTim2,
    VornHalInterruptIdOctospi1,
    VornHalInterruptIdTim5,
    /* The number of identifiers, 39, and so the length of the line table. */
    VornHalInterruptIdMax,
} VornHalInterruptId;

/* Relative levels, turned into a processor priority as 10 - level: Lowest gives 13, Normal 10 and
   Highest 7. On Cortex-M the smaller number preempts the larger. */
typedef enum {
    VornHalInterruptPriorityLowest = -3,
    VornHalInterruptPriorityLower = -2,
    VornHalInterruptPriorityLow = -1,
    VornHalInterruptPriorityNormal = 0,
    VornHalInterruptPriorityHigh = 1,
    VornHalInterruptPriorityHigher = 2,
    VornHalInterruptPriorityHighest = 3,
    /* Gives 10 - 6 = 4, three steps more urgent than Highest. */
    VornHalInterruptPriorityKamiSama = 6,
} VornHalInterruptPriority;

/* Called in interrupt context, so it must not block; `context` has to stay valid until the handler
   is removed. */
typedef void (*VornHalInterruptISR)(void* context);

/** Installs (isr non-null) or removes (isr null) the handler of an interrupt. */
void vorn_hal_interrupt_set_isr(VornHalInterruptId id, VornHalInterruptISR isr, void* context);
void vorn_hal_interrupt_set_isr_ex(VornHalInterruptId id, VornHalInterruptPriority priority,
                                   VornHalInterruptISR isr, void* context);

/** Processor priority the interrupt runs at (10 - priority); for tests and diagnostics. */
uint32_t vorn_hal_interrupt_get_processor_priority(VornHalInterruptId id);

/** Name of a processor exception or interrupt of the vector table, or NULL. */
const char* vorn_hal_interrupt_get_name(uint8_t exception_number);

void vorn_hal_interrupt_init(void);

#ifdef __cplusplus
}
#endif
