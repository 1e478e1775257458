// Calendar arithmetic of the real-time clock.

#include "vorn_hal_rtc_calendar.h"

namespace {

// The units digit is the four bits at shift and the tens digit sits right above it, masked to
// tens_bits because the bits beyond can belong to another field. For 0x230759 with shift 16 and
// two tens bits, units are 3 and tens are 2, giving 23.
constexpr uint8_t bcd(uint32_t word, unsigned shift, unsigned tens_bits) {
    uint32_t units = (word >> shift) & 0xFu;
    uint32_t tens = (word >> (shift + 4)) & ((1u << tens_bits) - 1u);
    return static_cast<uint8_t>(tens * 10u + units);
}

constexpr uint32_t to_bcd(uint32_t value) {
    return (value / 10u) << 4 | (value % 10u);
}

constexpr bool leap(uint32_t year) {
    return (year % 4u == 0 && year % 100u != 0) || year % 400u == 0;
}

// Counts for a common year; the caller adds the leap day for months after February.
constexpr uint16_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// One second earlier, across minutes, hours and days (the clock's calendar is 2000-2099).
void step_back_one_second(DateTime& t) {
    if (t.second > 0) {
        --t.second;
        return;
    }
    t.second = 59;
    if (t.minute > 0) {
        --t.minute;
        return;
    }
    t.minute = 59;
    if (t.hour > 0) {
        --t.hour;
        return;
    }
    t.hour = 23;
    // Monday (1) wraps to Sunday (7).
    t.weekday = t.weekday > 1 ? static_cast<uint8_t>(t.weekday - 1) : 7;
    if (t.day > 1) {
        --t.day;
        return;
    }
    if (t.month > 1) {
        --t.month;
    } else {
        t.month = 12;
        if (t.year > 2000) --t.year;
    }
    static constexpr uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Looked up only after month and year have moved, so the leap test sees the new date: 1 March
    // 2024 becomes 29 February.
    t.day = static_cast<uint8_t>(kMonthDays[t.month - 1] + (t.month == 2 && leap(t.year) ? 1 : 0));
}

} // namespace

VornHalRtcReading vorn_hal_rtc_decode(uint32_t tr, uint32_t dr, uint32_t ssr, uint32_t prediv_s) {
    VornHalRtcReading r{};
    r.datetime.second = bcd(tr, 0, 3);
    r.datetime.minute = bcd(tr, 8, 3);
    r.datetime.hour = bcd(tr, 16, 2);
    r.datetime.day = bcd(dr, 0, 2);
    r.datetime.month = bcd(dr, 8, 1);
    r.datetime.weekday = static_cast<uint8_t>((dr >> 13) & 0x7u);
    r.datetime.year = static_cast<uint16_t>(2000u + bcd(dr, 16, 4));
    if (ssr > prediv_s) {
        step_back_one_second(r.datetime);
        // Brings the count back into range, or the unsigned subtraction below would wrap: 320 with
        // prescaler 255 becomes 64, so 191 * 1000 / 256 = 746 ms.
        ssr %= prediv_s + 1u;
    }
    // The count runs down, so the elapsed part is prescaler minus count.
    r.milliseconds = static_cast<uint16_t>((prediv_s - ssr) * 1000u / (prediv_s + 1u));
    return r;
}

uint32_t vorn_hal_rtc_encode_time(const DateTime& t) {
    return to_bcd(t.hour) << 16 | to_bcd(t.minute) << 8 | to_bcd(t.second);
}

uint32_t vorn_hal_rtc_encode_date(const DateTime& t) {
    uint32_t year = t.year >= 2000 ? t.year - 2000u : 0u;
    return to_bcd(year % 100u) << 16 | uint32_t{t.weekday & 0x7u} << 13 | to_bcd(t.month) << 8 | to_bcd(t.day);
}

uint32_t vorn_hal_rtc_to_timestamp(const DateTime& t) {
    uint32_t days = 0;
    for (uint32_t year = 1970; year < t.year; ++year) days += leap(year) ? 366u : 365u;
    // An out-of-range month counts as January, keeping the table index valid.
    uint32_t month = t.month >= 1 && t.month <= 12 ? t.month : 1u;
    days += kDaysBeforeMonth[month - 1] + (month > 2 && leap(t.year) ? 1u : 0u);
    days += t.day >= 1 ? t.day - 1u : 0u;
    return ((days * 24u + t.hour) * 60u + t.minute) * 60u + t.second;
}
