/*
 * Keeps a heap object that pairs the amplifier's enable pin with the state last written to it.
 * Switching updates the pin and the stored state together, and queries answer from the stored
 * state without reading the pin. Freeing switches off first, while the pin is still an output,
 * then gives up the pin and the memory.
 */
#include "ns4168.h"

#include <stdlib.h>

#include <vorn/core/check.h>

struct Ns4168 {
    // Borrowed, so it must outlive the object.
    const GpioPin* enable_pin;
    bool enabled;
};

extern "C" {

Ns4168* ns4168_alloc(const GpioPin* enable_pin) {
    vorn_check(enable_pin);
    auto* amplifier = static_cast<Ns4168*>(malloc(sizeof(Ns4168)));
    amplifier->enable_pin = enable_pin;
    // The latch is low before the pin becomes an output, so the amplifier never glitches on.
    vorn_hal_gpio_write(enable_pin, false);
    vorn_hal_gpio_init_simple(enable_pin, GpioModeOutputPushPull);
    amplifier->enabled = false;
    return amplifier;
}

void ns4168_free(Ns4168* amplifier) {
    vorn_check(amplifier);
    ns4168_set_enabled(amplifier, false);
    vorn_hal_gpio_init_simple(amplifier->enable_pin, GpioModeAnalog);
    free(amplifier);
}

void ns4168_set_enabled(Ns4168* amplifier, bool enabled) {
    vorn_check(amplifier);
    vorn_hal_gpio_write(amplifier->enable_pin, enabled);
    amplifier->enabled = enabled;
}

bool ns4168_is_enabled(const Ns4168* amplifier) {
    vorn_check(amplifier);
    return amplifier->enabled;
}

} // extern "C"
