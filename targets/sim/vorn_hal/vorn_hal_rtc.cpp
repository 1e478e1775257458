// Real-time clock: the calendar runs on the simulated clock. It starts at the host's
// time in paced runs and at a fixed time in virtual runs, so those are reproducible.

#include <ctime>

#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_cortex.h>
#include <vorn_hal/vorn_hal_rtc.h>

#include "sim_clock.h"
#include "sim_heap.h"

namespace {

constexpr int64_t kVirtualEpoch = 1767225600; // 2026-01-01 00:00:00
int64_t calendar_base = kVirtualEpoch;         // calendar seconds at simulated time 0

int64_t calendar_now() {
    return calendar_base + static_cast<int64_t>(sim::clock_now_ns() / 1000000000ull);
}

} // namespace

extern "C" {

void vorn_hal_rtc_init_early(void) {
    calendar_base = sim::clock_speed() == sim::Speed::Paced ? static_cast<int64_t>(time(nullptr)) : kVirtualEpoch;
}

void vorn_hal_rtc_init(void) {
    VORN_LOG_I("VornHalRtc", "Init OK");
}

void vorn_hal_rtc_get_datetime(DateTime* datetime) {
    vorn_check(vorn_hal_cortex_get_active_exception() == 0);
    vorn_check(datetime);
    time_t t = static_cast<time_t>(calendar_now());
    struct tm tm;
    {
        // The C library keeps its time-zone records for good: host memory, not the system's.
        sim::HostAllocScope host;
        gmtime_r(&t, &tm);
    }
    datetime->year = static_cast<uint16_t>(tm.tm_year + 1900);
    datetime->month = static_cast<uint8_t>(tm.tm_mon + 1);
    datetime->day = static_cast<uint8_t>(tm.tm_mday);
    datetime->hour = static_cast<uint8_t>(tm.tm_hour);
    datetime->minute = static_cast<uint8_t>(tm.tm_min);
    datetime->second = static_cast<uint8_t>(tm.tm_sec);
    datetime->weekday = static_cast<uint8_t>(tm.tm_wday == 0 ? 7 : tm.tm_wday);
}

void vorn_hal_rtc_set_datetime(const DateTime* datetime) {
    vorn_check(datetime);
    struct tm tm = {};
    tm.tm_year = datetime->year - 1900;
    tm.tm_mon = datetime->month - 1;
    tm.tm_mday = datetime->day;
    tm.tm_hour = datetime->hour;
    tm.tm_min = datetime->minute;
    tm.tm_sec = datetime->second;
    calendar_base = static_cast<int64_t>(timegm(&tm)) - static_cast<int64_t>(sim::clock_now_ns() / 1000000000ull);
}

uint32_t vorn_hal_rtc_get_timestamp(void) {
    return static_cast<uint32_t>(calendar_now());
}

} // extern "C"
