/*
 * Turns a raw charge estimate into a steady shown percentage, and that percentage into one of
 * three battery states. Nothing is stored here: the caller passes the last shown charge and the
 * current state back in each time. The expected order is to smooth the estimate, round it, ask for
 * the next state and, if it differs, publish the stop event of the old state and the start event
 * of the new one.
 */
#include "power_battery.h"

namespace {

constexpr uint8_t kCriticalAtMost = 1;
constexpr uint8_t kLowAtMost = 11;
constexpr uint8_t kNormalAbove = 18;
constexpr uint8_t kCriticalLeftAtLeast = 9;
constexpr float kChargeKeep = 0.95f;

}  // namespace

extern "C" {

const char* power_battery_state_name(PowerBatteryState state) {
    switch (state) {
        case PowerBatteryStateNormal:
            return "Normal";
        case PowerBatteryStateLow:
            return "Low";
        case PowerBatteryStateCritical:
            return "Critical";
        default:
            return "Unknown";
    }
}

PowerBatteryState power_battery_state_next(PowerBatteryState state, uint8_t charge,
                                           bool is_charging) {
    // Charging wins over the thresholds, even at 0 percent.
    if (is_charging)
        return PowerBatteryStateNormal;
    // The way back up needs a wider margin than the way down, so the state does not flicker.
    switch (state) {
        case PowerBatteryStateNormal:
            if (charge <= kCriticalAtMost)
                return PowerBatteryStateCritical;
            if (charge <= kLowAtMost)
                return PowerBatteryStateLow;
            break;
        case PowerBatteryStateLow:
            if (charge > kNormalAbove)
                return PowerBatteryStateNormal;
            if (charge <= kCriticalAtMost)
                return PowerBatteryStateCritical;
            break;
        case PowerBatteryStateCritical:
            if (charge > kNormalAbove)
                return PowerBatteryStateNormal;
            // From 2 to 8 percent Critical stays, although Low would also stay at those values.
            if (charge >= kCriticalLeftAtLeast)
                return PowerBatteryStateLow;
            break;
        default:
            break;
    }
    return state;
}

PowerEventType power_battery_state_start_event(PowerBatteryState state) {
    // Works only while PowerEventType keeps start and stop events alternating in the order of the
    // states: the start of Low lies two after the start of Normal.
    return static_cast<PowerEventType>(PowerEventBatteryNormalStart + 2 * state);
}

PowerEventType power_battery_state_stop_event(PowerBatteryState state) {
    return static_cast<PowerEventType>(PowerEventBatteryNormalStop + 2 * state);
}

float power_charge_smooth(float last, uint8_t estimate, int32_t current_ma) {
    if (last < 0)
        return estimate;
    // Charging from 20 with an estimate of 40 gives 0.95 * 20 + 0.05 * 40 = 21.
    bool moves = current_ma > 0 ? estimate > last : estimate < last;
    return moves ? kChargeKeep * last + (1 - kChargeKeep) * estimate : last;
}

}  // extern "C"
