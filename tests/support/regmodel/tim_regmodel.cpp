/*
 * Simulates TIM5 as a periodic line timer on the simulated clock. Setting CEN in free-running mode
 * schedules one event per period; each event runs line(), which sets the status flags, triggers
 * the interrupt and the DMA request if enabled, and then schedules the next. next_ holds the
 * pending event, or 0 when there is none.
 */
#include "tim_regmodel.h"

#include <sim/vorn_hal/sim_heap.h>
#include <sim/vorn_hal/sim_interrupt.h>
#include <stm32u5_tim.h>

namespace regmodel {

namespace {
constexpr uint32_t kCR1 = offsetof(TIM_TypeDef, CR1);
constexpr uint32_t kDIER = offsetof(TIM_TypeDef, DIER);
constexpr uint32_t kSR = offsetof(TIM_TypeDef, SR);
constexpr uint32_t kPSC = offsetof(TIM_TypeDef, PSC);
constexpr uint32_t kARR = offsetof(TIM_TypeDef, ARR);
constexpr uint64_t kTimerHz = 160000000;
}  // namespace

ScanTimerRegModel::ScanTimerRegModel(GpdmaRegModel& dma)
    : Block("TIM5", TIM5_BASE_NS, 0x400), dma_(dma) {}

ScanTimerRegModel::~ScanTimerRegModel() {
    // The pending event refers to this object, so it must not outlive it.
    if (next_)
        sim::clock_cancel(next_);
}

uint64_t ScanTimerRegModel::line_ns() {
    // Both registers hold their value minus one: PSC 0 and ARR 1599 give 1600 cycles, or 10000 ns
    // at 160 MHz.
    uint64_t cycles = uint64_t{raw(kPSC) + 1} * (uint64_t{raw(kARR)} + 1);
    return cycles * 1000000000ull / kTimerHz;
}

void ScanTimerRegModel::write(uint32_t offset, uint32_t value) {
    if (offset == kSR) {
        raw(offset) &= value;  // flags clear on 0
        return;
    }
    // Read before the store so that only a change of CEN acts; rewriting CR1 with CEN still set
    // must not start a second chain of events.
    bool was_running = raw(kCR1) & TIM_CR1_CEN;
    raw(offset) = value;
    if (offset == kCR1 && free_running_) {
        bool running = value & TIM_CR1_CEN;
        if (running && !was_running)
            schedule();
        if (!running && next_) {
            sim::HostAllocScope host;
            sim::clock_cancel(next_);
            next_ = 0;
        }
    }
}

void ScanTimerRegModel::schedule() {
    sim::HostAllocScope host;
    next_ = sim::clock_schedule_in(line_ns(),
                                   sim::interrupt_exception_number(VornHalInterruptIdTim5), [this] {
                                       // Cleared first because this event has already fired and
                                       // must not be cancelled later.
                                       next_ = 0;
                                       line();
                                       // The period is computed again for every line, so new PSC
                                       // or ARR values count from the next one scheduled.
                                       if (raw(kCR1) & TIM_CR1_CEN)
                                           schedule();
                                   });
}

void ScanTimerRegModel::line() {
    if (!(raw(kCR1) & TIM_CR1_CEN))
        return;
    ++lines_;
    raw(kSR) |= TIM_SR_CC1IF | TIM_SR_UIF;
    if (raw(kDIER) & TIM_DIER_CC1IE) {
        sim::HostAllocScope host;
        // The interrupt goes through a zero-delay event, and the handler is looked up when that
        // event runs.
        sim::clock_schedule_in(0, sim::interrupt_exception_number(VornHalInterruptIdTim5), [] {
            if (sim::interrupt_installed(VornHalInterruptIdTim5))
                sim::interrupt_raise(VornHalInterruptIdTim5);
        });
    }
    if (raw(kDIER) & TIM_DIER_UDE)
        dma_.request(GPDMA1_REQUEST_TIM5_UP, 1);
}

}  // namespace regmodel
