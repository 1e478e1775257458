#pragma once
// Calendar arithmetic of the real-time clock, shared by the boards: the hardware's BCD
// time and date words, sub-second counts and seconds since 1970.

#include <stdint.h>

#include "vorn_hal_rtc.h"

struct VornHalRtcReading {
    DateTime datetime;
    uint16_t milliseconds;
};

/** Decodes the time (TR), date (DR) and sub-second (SSR) words read together, with the
 *  synchronous prescaler `prediv_s`. A sub-second count above the prescaler (a shift in
 *  progress) means the time is one second earlier. */
VornHalRtcReading vorn_hal_rtc_decode(uint32_t tr, uint32_t dr, uint32_t ssr, uint32_t prediv_s);

/** BCD time and date words of a calendar time (24-hour format). */
uint32_t vorn_hal_rtc_encode_time(const DateTime& datetime);
uint32_t vorn_hal_rtc_encode_date(const DateTime& datetime);

/** Seconds since 1970-01-01 00:00:00, the calendar taken as UTC. */
uint32_t vorn_hal_rtc_to_timestamp(const DateTime& datetime);
