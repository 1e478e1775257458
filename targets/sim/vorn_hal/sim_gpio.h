#pragma once
// Simulated GPIO unit: its state is per run.

namespace sim {

/** Forgets every pin configuration and interrupt slot (start of a run, after the pins). */
void gpio_reset();

}  // namespace sim
