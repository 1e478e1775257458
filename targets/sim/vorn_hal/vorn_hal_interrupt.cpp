// Interrupt registry: one handler slot per interrupt, as on the device. Device models
// raise an interrupt through sim::interrupt_raise, which runs the installed handler in
// interrupt context.

#include <array>

#include <FreeRTOS.h>
#include <port_sim.h>
#include <task.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_interrupt.h>
#include <vorn_hal/vorn_hal_interrupt_lines.h>

#include "sim_interrupt.h"

namespace {

constexpr const auto& kIrqNumber = kVornHalInterruptIrqNumber;

// A null handler marks the slot as free.
struct Slot {
    VornHalInterruptISR isr = nullptr;
    void* context = nullptr;
    uint32_t processor_priority = 0;
};

std::array<Slot, VornHalInterruptIdMax> slots;

// The last value is accepted apart from the range, as a special case.
bool valid_priority(VornHalInterruptPriority priority) {
    return (priority >= VornHalInterruptPriorityLowest && priority <= VornHalInterruptPriorityHighest) ||
           priority == VornHalInterruptPriorityKamiSama;
}

} // namespace

namespace sim {

void interrupt_reset() {
    slots = {};
}

bool interrupt_installed(VornHalInterruptId id) {
    return id < VornHalInterruptIdMax && slots[id].isr != nullptr;
}

// The slot is looked up inside the interrupt, so the handler that runs is the one installed at
// that moment; an empty slot fails the check. The id travels through the context pointer because
// the callback captures nothing.
void interrupt_raise(VornHalInterruptId id) {
    vorn_check(id < VornHalInterruptIdMax);
    struct Call {
        VornHalInterruptId id;
    } call{id};
    // Cortex-M numbers external interrupts from exception 16, so IRQ 0 is exception 16.
    vPortSimRunInterrupt(
        16u + kIrqNumber[id],
        [](void* context) {
            Slot& slot = slots[static_cast<Call*>(context)->id];
            vorn_check(slot.isr != nullptr);
            slot.isr(slot.context);
        },
        &call);
}

uint32_t interrupt_exception_number(VornHalInterruptId id) {
    return 16u + kIrqNumber[id];
}

} // namespace sim

extern "C" {

void vorn_hal_interrupt_init(void) {
    VORN_LOG_I("VornHalInterrupt", "Init OK");
}

// A null handler empties the slot, though the priority must be valid even then. Installing needs a
// free slot: to replace a handler, remove the old one first.
void vorn_hal_interrupt_set_isr_ex(VornHalInterruptId id, VornHalInterruptPriority priority,
                                   VornHalInterruptISR isr, void* context) {
    vorn_check(id < VornHalInterruptIdMax);
    vorn_check(valid_priority(priority));
    Slot& slot = slots[id];
    // Handler and context change together, so no interrupt sees one without the other.
    VORN_CRITICAL_ENTER();
    if (isr) {
        vorn_check(slot.isr == nullptr);
        slot.context = context;
        slot.isr = isr;
        // The order is reversed: one step up in priority stores a number lower by one, and lower
        // numbers are more urgent on Cortex-M.
        slot.processor_priority = static_cast<uint32_t>(10 - priority);
    } else {
        slot = Slot{};
    }
    VORN_CRITICAL_EXIT();
}

// Handlers installed before the scheduler starts get the special top value, later ones the normal
// priority.
void vorn_hal_interrupt_set_isr(VornHalInterruptId id, VornHalInterruptISR isr, void* context) {
    VornHalInterruptPriority priority = xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED
                                            ? VornHalInterruptPriorityKamiSama
                                            : VornHalInterruptPriorityNormal;
    vorn_hal_interrupt_set_isr_ex(id, priority, isr, context);
}

// An empty slot reads as 0.
uint32_t vorn_hal_interrupt_get_processor_priority(VornHalInterruptId id) {
    vorn_check(id < VornHalInterruptIdMax);
    return slots[id].processor_priority;
}

} // extern "C"
