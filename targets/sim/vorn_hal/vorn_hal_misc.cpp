// Clocks, bus gating, random numbers and flash bounds of the simulated board.

#include <cstdlib>

#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn/core/mutex.h>
#include <vorn_hal/vorn_hal_bus.h>
#include <vorn_hal/vorn_hal_clock.h>
#include <vorn_hal/vorn_hal_random.h>

namespace {

bool bus_enabled[VornHalBusMAX];
uint32_t core_clock_hz = 4000000; // reset clock until the clock tree is set up
VornMutex* random_mutex = nullptr;
uint64_t random_state = 0x5EED5EED5EED5EEDull; // fixed seed: reproducible runs

// The state must not be zero, or it would stay zero for good; the seed guarantees that. There is
// no lock here, so callers running beside other threads must hold the mutex.
uint32_t random_next() {
    // xorshift64*, standing in for the hardware generator.
    random_state ^= random_state >> 12;
    random_state ^= random_state << 25;
    random_state ^= random_state >> 27;
    // The upper half of the 64-bit product is returned.
    return static_cast<uint32_t>((random_state * 0x2545F4914F6CDD1Dull) >> 32);
}

} // namespace

extern "C" {

void vorn_hal_bus_enable(VornHalBus bus) {
    vorn_check(bus < VornHalBusMAX);
    VORN_CRITICAL_ENTER();
    bus_enabled[bus] = true;
    VORN_CRITICAL_EXIT();
}

// Only the id is checked; the enabled state stays as it was.
void vorn_hal_bus_reset(VornHalBus bus) {
    vorn_check(bus < VornHalBusMAX);
}

void vorn_hal_bus_disable(VornHalBus bus) {
    vorn_check(bus < VornHalBusMAX);
    VORN_CRITICAL_ENTER();
    bus_enabled[bus] = false;
    VORN_CRITICAL_EXIT();
}

// Until this runs, the system clock reads 4 MHz, and 160 MHz afterwards.
void vorn_hal_clock_init(void) {
    core_clock_hz = 160000000;
    VORN_LOG_I("VornHalClock", "Init OK");
}

uint32_t vorn_hal_clock_get_freq(VornHalClock clock) {
    switch (clock) {
        case VornHalClockSys:
            return core_clock_hz;
        case VornHalClockHse:
            return 16000000;
        case VornHalClockLse:
            return 32768;
        case VornHalClockHsi48:
            return 48000000;
        case VornHalClockPll1P:
        case VornHalClockPll1Q:
            return 160000000;
    }
    // Reached only by a value outside the cases above.
    return 0;
}

// Seeding again restarts the same sequence. Its first value goes to srand, so the first
// vorn_hal_random_get returns the second one.
void vorn_hal_random_init(void) {
    random_state = 0x5EED5EED5EED5EEDull;
    random_mutex = vorn_mutex_alloc(VornMutexTypeNormal);
    srand(random_next());
}

// Needs vorn_hal_random_init first, which creates the mutex. The lock keeps two threads from
// advancing the state at once and drawing the same number.
uint32_t vorn_hal_random_get(void) {
    vorn_check(vorn_mutex_acquire(random_mutex, VornWaitForever) == VornStatusOk);
    uint32_t value = random_next();
    vorn_check(vorn_mutex_release(random_mutex) == VornStatusOk);
    return value;
}

} // extern "C"
