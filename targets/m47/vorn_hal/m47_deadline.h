#pragma once
// Microsecond deadlines on the processor's cycle counter, for the drivers' polled waits.
// The elapsed time is accumulated, so a counter wrap (26 s at 160 MHz) does not end a wait
// early or late.

#include <stdint.h>

#include <vorn_hal/vorn_hal_cortex.h>

namespace m47 {

class Deadline {
public:
    explicit Deadline(uint64_t timeout_us)
        : last_(vorn_hal_cpu_get_cycle_count()),
          cycles_per_us_(vorn_hal_cpu_get_cycles_per_us()),
          remaining_(timeout_us * cycles_per_us_) {}

    static Deadline ms(uint64_t timeout_ms) { return Deadline(timeout_ms * 1000u); }

    bool expired() {
        uint32_t now = vorn_hal_cpu_get_cycle_count();
        uint32_t step = now - last_;
        last_ = now;
        if (step >= remaining_) {
            remaining_ = 0;
            return true;
        }
        remaining_ -= step;
        return false;
    }

private:
    uint32_t last_;
    uint32_t cycles_per_us_;
    uint64_t remaining_;
};

/** Polls `done` until it answers true; false once `timeout_us` passed first. */
template <typename Done>
bool wait_until(uint64_t timeout_us, Done done) {
    Deadline deadline(timeout_us);
    while (!done()) {
        if (deadline.expired())
            return done();
    }
    return true;
}

}  // namespace m47
