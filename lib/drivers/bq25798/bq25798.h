/*
 * Separates fetching from decoding: one bus read fills a struct with raw register bytes, and the
 * inline accessors pick fields out of it without further traffic, so fields decoded from the same
 * struct belong to the same read. The enums use the chip's own encodings, which lets values be
 * cast or shifted directly. Call bq25798_init first to confirm the part, then bq25798_set_cfg, and
 * repeat the latter after bq25798_reset. The functions have C linkage, so C and C++ code can both
 * use them.
 */
#pragma once
// TI BQ25798 buck-boost charger on I2C: identification, the system's fixed configuration,
// limits, charge enable, power path, status, faults, interrupt flags and measurements.
// Stateless; the caller holds the bus handle around every sequence of calls.

#include <stdbool.h>
#include <stdint.h>

#include <vorn_hal/vorn_hal_i2c.h>

#ifdef __cplusplus
extern "C" {
#endif

// The 7-bit address 0x6B shifted left by one, leaving room for the read/write bit.
#define BQ25798_ADDRESS 0xD6
// Applies to each transfer, so functions that read, change and write back a register may use it
// twice.
#define BQ25798_TIMEOUT_MS 50

// Encodings of a three-bit field. 5 has no name here, so a switch over the accessor's result needs
// a default case.
typedef enum {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

// Encodings of a four-bit field; 10, 11 and 13 to 15 have no name but can still come out of the
// cast.
typedef enum {
    Bq25798ChargerStatusVbusStatNoInput = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatHvdcp = 4,
    Bq25798ChargerStatusVbusStatUnknown = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
    Bq25798ChargerStatusVbusStatOtg = 7,
    Bq25798ChargerStatusVbusStatNotQualified = 8,
    Bq25798ChargerStatusVbusStatDirect = 9,
    Bq25798ChargerStatusVbusStatBackup = 12,
} Bq25798ChargerStatusVbusStat;

typedef enum {
    Bq25798ChargerStatusIcoDisabled = 0,
    Bq25798ChargerStatusIcoInProgress = 1,
    Bq25798ChargerStatusIcoMaxDetected = 2,
} Bq25798ChargerStatusIco;

/** Charger Status 0 to 4 (0x1B..0x1F), as read. */
typedef struct {
    // reg[i] holds register 0x1B + i; the accessors below rely on this order.
    uint8_t reg[5];
} Bq25798ChargerStatus;

static inline bool bq25798_status_vbus_present(const Bq25798ChargerStatus* status) {
    return status->reg[0] & 0x01;
}
static inline Bq25798ChargerStatusChargeStat bq25798_status_chg_stat(
    const Bq25798ChargerStatus* status) {
    // The charge state is in the top three bits: 0x66 >> 5 is 3, fast charging.
    return (Bq25798ChargerStatusChargeStat)(status->reg[1] >> 5);
}
static inline Bq25798ChargerStatusVbusStat bq25798_status_vbus_stat(
    const Bq25798ChargerStatus* status) {
    // Bits 4 to 1 of the same byte: 0x66 gives 0x33 & 0x0F = 3, a DCP source.
    return (Bq25798ChargerStatusVbusStat)((status->reg[1] >> 1) & 0x0F);
}
static inline Bq25798ChargerStatusIco bq25798_status_ico(const Bq25798ChargerStatus* status) {
    // Two bits wide, so the unnamed value 3 is possible.
    return (Bq25798ChargerStatusIco)((status->reg[2] >> 6) & 0x03);
}
static inline bool bq25798_status_vbat_present(const Bq25798ChargerStatus* status) {
    return status->reg[2] & 0x01;
}

/** Fault Status 0 and 1 (0x20, 0x21), as read. */
typedef struct {
    // There are no accessors for these; callers test the bits of reg[0] (0x20) and reg[1] (0x21)
    // themselves.
    uint8_t reg[2];
} Bq25798ChargerFault;

/** Charger Flag 0..3 (0x22..0x25), 0x22 the lowest byte. */
typedef enum {
    // Each value is a mask for the word from bq25798_get_charger_irq_flags, and several may be set
    // at once, so test with & and not with ==. 0x100, for example, is bit 0 of register 0x23. This
    // first one is the only source bq25798_set_cfg lets raise an interrupt.
    Bq25798ChargerFlagVbusPresent = 0x1,
    Bq25798ChargerFlagAC1Present = 0x2,
    Bq25798ChargerFlagAC2Present = 0x4,
    Bq25798ChargerFlagPowerGood = 0x8,
    Bq25798ChargerFlagPoorSrc = 0x10,
    Bq25798ChargerFlagWd = 0x20,
    Bq25798ChargerFlagVindpmVotg = 0x40,
    Bq25798ChargerFlagIindpmIotg = 0x80,
    Bq25798ChargerFlagBC12Done = 0x100,
    Bq25798ChargerFlagVbatPresent = 0x200,
    Bq25798ChargerFlagThermReg = 0x400,
    Bq25798ChargerFlagVbusStatus = 0x1000,
    Bq25798ChargerFlagICOStatus = 0x4000,
    Bq25798ChargerFlagChargeStatus = 0x8000,
    Bq25798ChargerFlagTopOffTmr = 0x10000,
    Bq25798ChargerFlagPreChgTmr = 0x20000,
    Bq25798ChargerFlagTrickleChgTmr = 0x40000,
    Bq25798ChargerFlagFastChgTmr = 0x80000,
    Bq25798ChargerFlagVsysMinReg = 0x100000,
    Bq25798ChargerFlagAdcDone = 0x200000,
    Bq25798ChargerFlagDpDmDone = 0x400000,
    Bq25798ChargerFlagTsHot = 0x1000000,
    Bq25798ChargerFlagTsWarm = 0x2000000,
    Bq25798ChargerFlagTsCool = 0x4000000,
    Bq25798ChargerFlagTsCold = 0x8000000,
    Bq25798ChargerFlagVbatOtgLow = 0x10000000,
} Bq25798ChargerFlag;

typedef struct {
    uint16_t bat_v;      // mV
    // Signed, since the current turns negative when the battery is discharging.
    int16_t bat_i;       // mA, positive while charging
    uint16_t usb_v;      // mV
    uint16_t usb_i;      // mA
    uint16_t sys_v;      // mV
    float temp_bat_pct;  // thermistor reading, percent of the reference
    float temp_charger;  // die, degrees C
} Bq25798AdcValues;

/** SDRV_CTRL values. */
typedef enum {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,
    // The upper bound that bq25798_power_switch checks against, and the largest value its two-bit
    // field can hold.
    Bq25798PowerReset = 3,
} Bq25798PowerSwitch;

bool bq25798_init(const VornHalI2cBusHandle* handle);
bool bq25798_reset(const VornHalI2cBusHandle* handle);
bool bq25798_set_cfg(const VornHalI2cBusHandle* handle);
bool bq25798_adc_enable(const VornHalI2cBusHandle* handle, bool enable);

bool bq25798_get_charger_status(const VornHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(const VornHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
bool bq25798_get_charger_irq_flags(const VornHalI2cBusHandle* handle, uint32_t* flags);
bool bq25798_get_adc_values(const VornHalI2cBusHandle* handle, Bq25798AdcValues* values);

// The three limits are preconditions, not clamps: more than 3300 mA of input current, 5000 mA of
// charge current or 4200 mV trips vorn_check. Values are rounded down to a multiple of 10.
bool bq25798_set_input_current_limit(const VornHalI2cBusHandle* handle, uint32_t current_ma);
bool bq25798_set_charge_current_limit(const VornHalI2cBusHandle* handle, uint32_t current_ma);
bool bq25798_set_charge_voltage_limit(const VornHalI2cBusHandle* handle, uint32_t voltage_mv);

// Changes only the charge enable bit; the current and voltage limits stay as they were set.
bool bq25798_charge_enable(const VornHalI2cBusHandle* handle, bool enable);
bool bq25798_is_charge_enabled(const VornHalI2cBusHandle* handle);

bool bq25798_power_switch(const VornHalI2cBusHandle* handle, Bq25798PowerSwitch power_switch);

#ifdef __cplusplus
}
#endif
