/*
 * Wraps FreeRTOS time, delays and critical sections so that callers needn't know their context.
 * Each function looks at whether it is in an interrupt, has interrupts masked or runs before the
 * scheduler, and picks the matching kernel call or a busy wait.
 */
#include "kernel.h"

#include <FreeRTOS.h>
#include <task.h>
#include <vorn_hal/vorn_hal_cortex.h>

#include "check.h"

extern "C" {

bool vorn_kernel_is_isr(void) {
    return xPortIsInsideInterrupt() != pdFALSE;
}

bool vorn_kernel_is_irq_or_masked(void) {
    if (vorn_kernel_is_isr())
        return true;
    // Before the scheduler starts, masked interrupts alone don't count.
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED && vorn_hal_cortex_is_irq_masked();
}

bool vorn_kernel_is_running(void) {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

uint32_t vorn_get_tick(void) {
    return vorn_kernel_is_irq_or_masked() ? xTaskGetTickCountFromISR() : xTaskGetTickCount();
}

uint32_t vorn_ms_to_ticks(uint32_t milliseconds) {
    return milliseconds;
}

void vorn_delay_tick(uint32_t ticks) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    // The idle task must never block, since FreeRTOS needs a task that is always ready.
    vorn_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if (ticks == 0)
        taskYIELD();
    else
        vTaskDelay(ticks);
}

void vorn_delay_ms(uint32_t milliseconds) {
    if (!vorn_kernel_is_irq_or_masked() && vorn_kernel_is_running()) {
        // One more tick, so that at least the full time passes whatever the tick phase.
        if (milliseconds > 0 && milliseconds < 0xFFFFFFFEU)
            vorn_delay_tick(milliseconds + 1);
        else
            vorn_delay_tick(milliseconds);
        return;
    }
    for (uint32_t i = 0; i < milliseconds; ++i)
        vorn_delay_us(1000);
}

void vorn_delay_us(uint32_t microseconds) {
    uint32_t cycles_per_us = vorn_hal_cpu_get_cycles_per_us();
    // Keeps the product below 32 bits. At 64 cycles per microsecond the largest accepted delay is
    // 67108862.
    vorn_check(microseconds < 0xFFFFFFFFU / cycles_per_us);
    uint32_t wait = microseconds * cycles_per_us;
    uint32_t start = vorn_hal_cpu_get_cycle_count();
    while (vorn_hal_cpu_get_cycle_count() - start < wait) {
    }
}

__VornCriticalInfo __vorn_critical_enter(void) {
    __VornCriticalInfo info{};
    // An already masked caller takes the saving variant too, so a nested exit restores the mask
    // instead of enabling interrupts.
    info.from_isr = vorn_kernel_is_isr() || vorn_hal_cortex_is_irq_masked();
    info.kernel_running = xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
    if (info.from_isr)
        info.isrm = static_cast<uint32_t>(taskENTER_CRITICAL_FROM_ISR());
    else if (info.kernel_running)
        taskENTER_CRITICAL();
    else
        taskDISABLE_INTERRUPTS();
    return info;
}

void __vorn_critical_exit(__VornCriticalInfo info) {
    if (info.from_isr)
        taskEXIT_CRITICAL_FROM_ISR(info.isrm);
    else if (info.kernel_running)
        taskEXIT_CRITICAL();
    else
        taskENABLE_INTERRUPTS();
}

}  // extern "C"
