/*
 * Checks the battery functions by themselves, with no service or board behind them. Tables of
 * cases feed one input at a time and compare the result, so no case depends on the one before it.
 * They cover both sides of the state limits, the mapping from states to events and names, and the
 * direction in which the shown charge may move.
 */
#include <gtest/gtest.h>

#include "power_battery.h"

namespace {

constexpr PowerBatteryState N = PowerBatteryStateNormal;
constexpr PowerBatteryState L = PowerBatteryStateLow;
constexpr PowerBatteryState C = PowerBatteryStateCritical;

TEST(PowerBattery, StateThresholdsKeepTheirMargins) {
    struct Case {
        PowerBatteryState from;
        uint8_t charge;
        bool charging;
        PowerBatteryState to;
    };
    // Neighbouring values pin each limit: Low stays at 18 and ends at 19, Critical stays at 8 and
    // ends at 9. The last three rows show charging overriding the charge.
    const Case cases[] = {
        {N, 12, false, N}, {N, 11, false, L}, {N, 2, false, L}, {N, 1, false, C}, {L, 18, false, L},
        {L, 19, false, N}, {L, 2, false, L},  {L, 1, false, C}, {C, 8, false, C}, {C, 9, false, L},
        {C, 18, false, L}, {C, 19, false, N}, {L, 5, true, N},  {C, 0, true, N},  {N, 0, true, N},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(power_battery_state_next(c.from, c.charge, c.charging), c.to)
            << power_battery_state_name(c.from) << " at " << int(c.charge)
            << (c.charging ? " charging" : "");
    }
}

TEST(PowerBattery, EventsAndNamesFollowTheState) {
    EXPECT_EQ(power_battery_state_start_event(L), PowerEventBatteryLowStart);
    EXPECT_EQ(power_battery_state_stop_event(N), PowerEventBatteryNormalStop);
    EXPECT_EQ(power_battery_state_stop_event(C), PowerEventBatteryCriticalStop);
    EXPECT_STREQ(power_battery_state_name(C), "Critical");
    // The state is a plain uint8_t, so a value past Critical can be passed.
    EXPECT_STREQ(power_battery_state_name(3), "Unknown");
}

TEST(PowerBattery, ShownChargeMovesOneWayWithTheCurrent) {
    struct Case {
        float last;
        uint8_t estimate;
        int32_t current_ma;
        float expected;
    };
    const Case cases[] = {
        {-1, 42, -300, 42},  // the first estimate is taken as it is
        {50, 70, -300, 50},  // discharging: a higher estimate does not raise it
        {50, 30, -300, 49},  // 0.95 * 50 + 0.05 * 30
        {50, 30, 0, 49},     // no current counts as discharging
        {50, 30, 500, 50},   // charging: a lower estimate does not lower it
        {50, 70, 500, 51},
    };
    for (const Case& c : cases) {
        // Compares with a small tolerance, because 0.95f has no exact binary form.
        EXPECT_FLOAT_EQ(power_charge_smooth(c.last, c.estimate, c.current_ma), c.expected)
            << c.last << " -> " << int(c.estimate) << " at " << c.current_ma << " mA";
    }
}

}  // namespace
