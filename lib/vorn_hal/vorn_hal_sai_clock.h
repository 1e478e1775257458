#pragma once
// Master-clock divider of the audio interface for 44.1 kHz frames of 256 clocks.

#include <stdint.h>

struct VornHalSaiDivider {
    uint32_t mckdiv;
    uint32_t real_freq;          // Hz
    int32_t error_hundredths;    // deviation from 44.1 kHz in 1/100 %
};

/** The divider is clock / 11.2896 MHz, taken up when its first decimal is 9. */
VornHalSaiDivider vorn_hal_sai_divider(uint32_t sai_clock_hz);
