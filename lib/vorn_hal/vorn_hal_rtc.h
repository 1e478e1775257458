#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Calendar time of the real-time clock. */
typedef struct {
    uint16_t year;   // 2000-2099
    uint8_t month;   // 1-12
    uint8_t day;     // 1-31
    uint8_t hour;    // 0-23
    uint8_t minute;  // 0-59
    uint8_t second;  // 0-59
    uint8_t weekday; // 1 (Monday) - 7 (Sunday)
} DateTime;

void vorn_hal_rtc_init_early(void);
void vorn_hal_rtc_init(void);
void vorn_hal_rtc_get_datetime(DateTime* datetime);
void vorn_hal_rtc_set_datetime(const DateTime* datetime);

/** Seconds since 1970-01-01 00:00:00, the calendar taken as UTC. */
uint32_t vorn_hal_rtc_get_timestamp(void);

#ifdef __cplusplus
}
#endif
