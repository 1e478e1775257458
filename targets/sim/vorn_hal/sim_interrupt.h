#pragma once
#include <cstdint>

#include <vorn_hal/vorn_hal_interrupt.h>

namespace sim {

void interrupt_reset();
bool interrupt_installed(VornHalInterruptId id);
/** Runs the handler installed for `id` in interrupt context (the caller holds the processor). */
void interrupt_raise(VornHalInterruptId id);
uint32_t interrupt_exception_number(VornHalInterruptId id);

} // namespace sim
