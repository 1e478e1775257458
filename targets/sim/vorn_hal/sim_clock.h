#pragma once
// The simulated clock of the board: one timeline in nanoseconds that the kernel tick
// follows, with an event queue ordered by time. In virtual time the clock moves only
// when every task is blocked (it jumps to the next event) or code busy-waits; in paced
// time the same clock is held back to the wall clock.

#include <cstdint>
#include <functional>

namespace sim {

constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kNsPerUs = 1000;

enum class Speed { Virtual, Paced };

using EventId = uint64_t;

/** Resets the clock to 0 and drops every event (start of a run). */
void clock_reset(Speed speed);
Speed clock_speed();

/** Simulated time since the run started. */
uint64_t clock_now_ns();

/** Runs `handler` in interrupt context (exception `exception_number`) at `at_ns`. */
EventId clock_schedule_at(uint64_t at_ns, uint32_t exception_number, std::function<void()> handler);
EventId clock_schedule_in(uint64_t delay_ns, uint32_t exception_number, std::function<void()> handler);
void clock_cancel(EventId id);

/** From a host thread outside the simulation: run `handler` in interrupt context as soon
 *  as possible. Forces paced time while such a source is attached. */
void clock_post_from_host(uint32_t exception_number, std::function<void()> handler);
void clock_attach_host_source();

/** Simulated time limit: reaching it ends the run with `on_limit`. */
void clock_set_limit(uint64_t limit_ns, std::function<void()> on_limit);

/** Called when nothing can ever happen again (no events, no timeouts, no host source). */
void clock_set_on_idle_forever(std::function<void()> on_idle_forever);

/** Busy-wait: code on the processor spends `ns`; due interrupts are taken if unmasked. */
void clock_spend(uint64_t ns);

} // namespace sim
