#pragma once
// State of charge from the battery's voltage and current, by calibration curves: for each
// current bucket, the voltage at evenly spaced charge levels.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const uint8_t* curves;    // current_points rows of percent_points + 4 bytes
    uint16_t percent_points;  // levels per curve, at least 4
    uint16_t current_points;  // buckets
    uint16_t current_range;   // mA of the outermost buckets
    uint16_t tolerance;       // percent, only logged
    bool is_in_flash;         // the built-in calibration (curves not owned)
} PowerBatCalibration;

#define POWER_BAT_CAL_HEADER_SIZE 16

/** The built-in calibration. */
const PowerBatCalibration* power_get_crude_calibration(void);

/** Parses a calibration file's contents; `path` names it in the log. Null when refused. */
PowerBatCalibration* power_parse_bat_calibration(const uint8_t* data, size_t size,
                                                 const char* path);

/** Reads and parses a calibration file from the card. Null when refused (logged). */
PowerBatCalibration* power_load_bat_calibration(const char* path);

/** Frees a loaded calibration; the built-in one is left alone. */
void power_bat_calibration_free(PowerBatCalibration* cal);

/** Estimate in percent; `current_ma` is positive while charging. */
uint8_t power_get_battery_charge(const PowerBatCalibration* cal, uint16_t voltage_mv,
                                 int16_t current_ma);

#ifdef __cplusplus
}
#endif
