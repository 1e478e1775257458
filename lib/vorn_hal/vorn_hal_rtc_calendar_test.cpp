#include <gtest/gtest.h>

#include "vorn_hal_rtc_calendar.h"

namespace {

DateTime at(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s, uint8_t wd) {
    return {y, mo, d, h, mi, s, wd};
}

bool same(const DateTime& a, const DateTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.weekday == b.weekday;
}

TEST(RtcCalendar, TimestampsAcrossLeapYearsAndCenturies) {
    struct Case {
        DateTime t;
        uint32_t seconds;
    };
    const Case cases[] = {
        {at(2026, 1, 1, 0, 0, 0, 4), 1767225600u},
        {at(2000, 2, 29, 12, 0, 0, 2), 951825600u},  // 2000 is a leap year (divisible by 400)
        {at(2000, 3, 1, 0, 0, 0, 3), 951868800u},
        {at(2024, 12, 31, 23, 59, 59, 2), 1735689599u},
        {at(2099, 12, 31, 23, 59, 59, 4), 4102444799u}, // the last second the clock can hold
    };
    for (const Case& c : cases) EXPECT_EQ(vorn_hal_rtc_to_timestamp(c.t), c.seconds) << c.t.year << "-" << int(c.t.month);
}

TEST(RtcCalendar, EncodedWordsDecodeToTheSameTime) {
    const DateTime t = at(2037, 11, 28, 23, 7, 59, 6);
    VornHalRtcReading r = vorn_hal_rtc_decode(vorn_hal_rtc_encode_time(t), vorn_hal_rtc_encode_date(t), 255, 255);
    EXPECT_TRUE(same(r.datetime, t));
    EXPECT_EQ(r.milliseconds, 0);
    // BCD as the reference manual lays it out: 23:07:59 and year 37, Saturday, 11/28.
    EXPECT_EQ(vorn_hal_rtc_encode_time(t), 0x230759u);
    EXPECT_EQ(vorn_hal_rtc_encode_date(t), 0x37u << 16 | 6u << 13 | 0x11u << 8 | 0x28u);
}

TEST(RtcCalendar, SubSecondsAndAShiftInProgress) {
    const DateTime t = at(2026, 3, 1, 0, 0, 0, 7);
    uint32_t tr = vorn_hal_rtc_encode_time(t), dr = vorn_hal_rtc_encode_date(t);
    EXPECT_EQ(vorn_hal_rtc_decode(tr, dr, 128, 255).milliseconds, 496);
    EXPECT_EQ(vorn_hal_rtc_decode(tr, dr, 0, 255).milliseconds, 996);
    // A count above the prescaler: one second earlier, which here is the end of February.
    VornHalRtcReading r = vorn_hal_rtc_decode(tr, dr, 256 + 64, 255);
    EXPECT_TRUE(same(r.datetime, at(2026, 2, 28, 23, 59, 59, 6)));
    EXPECT_EQ(r.milliseconds, (255 - 64) * 1000 / 256);
}

} // namespace
