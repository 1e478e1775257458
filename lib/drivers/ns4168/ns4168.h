#pragma once
// NS4168 audio amplifier: only its enable pin is driven (high: amplifier on).

#include <stdbool.h>

#include <vorn_hal/vorn_hal_gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Ns4168 Ns4168;

/** Takes the enable pin as a push-pull output with the amplifier off. */
Ns4168* ns4168_alloc(const GpioPin* enable_pin);
/** Switches the amplifier off and returns the pin to analog mode. */
void ns4168_free(Ns4168* amplifier);

void ns4168_set_enabled(Ns4168* amplifier, bool enabled);
bool ns4168_is_enabled(const Ns4168* amplifier);

#ifdef __cplusplus
}
#endif
