// Time stamps of the file system from the real-time clock.

#include <ff.h>
#include <vorn_hal/vorn_hal_rtc.h>

extern "C" DWORD get_fattime(void) {
    DateTime now;
    vorn_hal_rtc_get_datetime(&now);
    // The file system counts years from 1980.
    DWORD year = now.year >= 1980 ? now.year - 1980u : 0u;
    return year << 25 | DWORD{now.month} << 21 | DWORD{now.day} << 16 | DWORD{now.hour} << 11 |
           DWORD{now.minute} << 5 | DWORD{now.second} / 2u;
}
