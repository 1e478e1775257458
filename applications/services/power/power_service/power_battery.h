#pragma once
// The battery's state (Normal, Low, Critical) from the shown charge, and the smoothing that
// keeps the shown charge steady.

#include <stdbool.h>
#include <stdint.h>

#include <power/power_client/power_client.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState_t;
typedef uint8_t PowerBatteryState;

/** "Normal", "Low", "Critical", or "Unknown". */
const char* power_battery_state_name(PowerBatteryState state);

/** The state that follows `state` at `charge` percent. */
PowerBatteryState power_battery_state_next(PowerBatteryState state, uint8_t charge,
                                           bool is_charging);

PowerEventType power_battery_state_start_event(PowerBatteryState state);
PowerEventType power_battery_state_stop_event(PowerBatteryState state);

/** Next shown charge from the last one (negative: none yet) and a new estimate: it rises
 *  only while the battery takes current and falls only while it gives. */
float power_charge_smooth(float last, uint8_t estimate, int32_t current_ma);

#ifdef __cplusplus
}
#endif
