/*
 * Turns each charger operation into one or a few I2C register transfers. The public functions
 * check their pointers and ranges, convert units to register steps and go through small helpers
 * that fix the address and timeout. Single bits are changed by reading the register, altering it
 * and writing it back, so the bus must stay with the caller between the two transfers.
 * Measurements and status come in as blocks of consecutive registers and are unpacked from there.
 */
#include "bq25798.h"

#include <vorn/core/check.h>
#include <vorn/core/log.h>

#include "bq25798_reg.h"

using namespace bq25798;

namespace {

constexpr const char* kTag = "bq25798";

bool read_reg(const VornHalI2cBusHandle* handle, uint8_t reg, uint8_t* value) {
    return vorn_hal_i2c_read_reg_8(handle, BQ25798_ADDRESS, reg, value, BQ25798_TIMEOUT_MS);
}

bool write_reg(const VornHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    return vorn_hal_i2c_write_reg_8(handle, BQ25798_ADDRESS, reg, value, BQ25798_TIMEOUT_MS);
}

bool read_mem(const VornHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t size) {
    return vorn_hal_i2c_read_mem(handle, BQ25798_ADDRESS, reg, data, size, BQ25798_TIMEOUT_MS);
}

bool write_reg_16(const VornHalI2cBusHandle* handle, uint8_t reg, uint16_t value) {
    return vorn_hal_i2c_write_reg_16(handle, BQ25798_ADDRESS, reg, value, BQ25798_TIMEOUT_MS);
}

// Clears first, then sets, so a field is replaced by passing its mask and its new value: 0x5A with
// clear 0x0F and set 0x03 becomes 0x53. With clear 0 it only adds bits. If the read fails nothing
// is written, as the other bits would be unknown.
bool update_reg(const VornHalI2cBusHandle* handle, uint8_t reg, uint8_t clear, uint8_t set) {
    uint8_t value;
    if (!read_reg(handle, reg, &value))
        return false;
    return write_reg(handle, reg, static_cast<uint8_t>((value & ~clear) | set));
}

// The chip sends the high byte first: 0x01, 0xF4 is 500.
uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

extern "C" {

// Only identifies the part and changes no register. The result is logged before it is judged;
// after a failed read info is still 0, so the logged part number is 0.
bool bq25798_init(const VornHalI2cBusHandle* handle) {
    vorn_check(handle);
    uint8_t info = 0;
    bool ret = read_reg(handle, RegPartInformation, &info);
    unsigned pn = (info & kPartNumberMask) >> kPartNumberShift;
    VORN_LOG_I(kTag, "ret: %u pn: %u rev: %u", ret, pn, info & kRevisionMask);
    return ret && pn == kPartNumberBq25798;
}

// The reset returns the registers to the chip's defaults, so bq25798_set_cfg has to be called
// again afterwards.
bool bq25798_reset(const VornHalI2cBusHandle* handle) {
    vorn_check(handle);
    return write_reg(handle, RegTerminationControl, kTerminationRegRst);
}

bool bq25798_set_cfg(const VornHalI2cBusHandle* handle) {
    vorn_check(handle);
    // Watchdog off (and kicked), so the configuration below is not reset behind our back.
    update_reg(handle, RegChargerControl1, kControl1WatchdogMask, kControl1WdRst);
    // A 1 bit silences its source; 0xFE leaves bit 0 open, the one Bq25798ChargerFlagVbusPresent
    // stands for.
    write_reg(handle, RegChargerMask0, 0xFE);  // only VBUS presence interrupts
    write_reg(handle, RegChargerMask1, 0xFF);
    write_reg(handle, RegChargerMask2, 0xFF);
    write_reg(handle, RegChargerMask3, 0xFF);
    write_reg(handle, RegAdcControl, kAdcEnable);
    // Input voltage is negotiated over USB PD, never by the charger itself.
    write_reg(handle, RegChargerControl2, 0x00);
    update_reg(handle, RegChargerControl3, 0, kControl3PfmFwdDis);
    // With the ILIM pin out of play, the current limit register below decides alone. SFET_PRES
    // tells the chip that a ship FET is fitted; without it SDRV_CTRL stays locked and
    // bq25798_power_switch has no effect.
    update_reg(handle, RegChargerControl5, kControl5EnExtilim,
               kControl5EnIbat | kControl5SfetPresent);
    write_reg(handle, RegNtcControl0, 0x72);
    write_reg(handle, RegNtcControl1, 0x34);  // TsCool_5, TsWarm_55, BHot_60, BCold_n10
    // A starting limit of 500 mA, until the caller sets another.
    bq25798_set_input_current_limit(handle, 500);
    return true;
}

bool bq25798_adc_enable(const VornHalI2cBusHandle* handle, bool enable) {
    vorn_check(handle);
    return write_reg(handle, RegAdcControl, enable ? kAdcEnable : 0x00);
}

bool bq25798_get_charger_status(const VornHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    vorn_check(handle && status);
    return read_mem(handle, RegChargerStatus0, status->reg, sizeof(status->reg));
}

bool bq25798_get_charger_fault(const VornHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    vorn_check(handle && fault);
    return read_mem(handle, RegFaultStatus0, fault->reg, sizeof(fault->reg));
}

bool bq25798_get_charger_irq_flags(const VornHalI2cBusHandle* handle, uint32_t* flags) {
    vorn_check(handle && flags);
    uint8_t raw[4];
    // The chip clears these flags when they are read, so the caller must handle every bit it gets;
    // the next read will not show them again.
    if (!read_mem(handle, RegChargerFlag0, raw, sizeof(raw)))
        return false;
    *flags = raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<uint32_t>(raw[3]) << 24);
    return true;
}

bool bq25798_get_adc_values(const VornHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    vorn_check(handle && values);
    // Both blocks are read before any field is written, so a failure leaves the caller's values as
    // they were. The first holds bus current, battery current and bus voltage, the second battery
    // voltage, system voltage, thermistor and die temperature.
    uint8_t bus[6];
    if (!read_mem(handle, RegIbusAdc, bus, sizeof(bus)))
        return false;
    uint8_t bat[8];
    if (!read_mem(handle, RegVbatAdc, bat, sizeof(bat)))
        return false;
    values->usb_i = be16(&bus[0]);
    values->bat_i = static_cast<int16_t>(be16(&bus[2]));
    values->usb_v = be16(&bus[4]);
    values->bat_v = be16(&bat[0]);
    values->sys_v = be16(&bat[2]);
    // One step is 100 / 1024 percent, so a raw 512 is about 50 percent.
    values->temp_bat_pct = be16(&bat[4]) * 0.0976563f;
    // Half a degree per step, signed: 0xFFF6 is -10 and gives -5 degrees.
    values->temp_charger = static_cast<int16_t>(be16(&bat[6])) * 0.5f;
    return true;
}

bool bq25798_set_input_current_limit(const VornHalI2cBusHandle* handle, uint32_t current_ma) {
    vorn_check(handle);
    // The register counts in 10 mA steps and the division rounds down: 500 and 509 both give 50.
    vorn_check(current_ma <= 3300);
    write_reg_16(handle, RegInputCurrentLimit, static_cast<uint16_t>(current_ma / 10));
    return true;
}

bool bq25798_set_charge_current_limit(const VornHalI2cBusHandle* handle, uint32_t current_ma) {
    vorn_check(handle);
    vorn_check(current_ma <= 5000);
    return write_reg_16(handle, RegChargeCurrentLimit, static_cast<uint16_t>(current_ma / 10));
}

bool bq25798_set_charge_voltage_limit(const VornHalI2cBusHandle* handle, uint32_t voltage_mv) {
    vorn_check(handle);
    // Steps of 10 mV, so the highest voltage accepted, 4200, is written as 420.
    vorn_check(voltage_mv <= 4200);
    return write_reg_16(handle, RegChargeVoltageLimit, static_cast<uint16_t>(voltage_mv / 10));
}

bool bq25798_charge_enable(const VornHalI2cBusHandle* handle, bool enable) {
    vorn_check(handle);
    return update_reg(handle, RegChargerControl0, kControl0EnChg, enable ? kControl0EnChg : 0);
}

bool bq25798_is_charge_enabled(const VornHalI2cBusHandle* handle) {
    vorn_check(handle);
    uint8_t value = 0;
    // A failed read also gives false, so false does not prove that charging is off.
    return read_reg(handle, RegChargerControl0, &value) && (value & kControl0EnChg);
}

bool bq25798_power_switch(const VornHalI2cBusHandle* handle, Bq25798PowerSwitch power_switch) {
    vorn_check(handle);
    // Keeps the value within its two-bit field; a larger one would spill into the neighbouring
    // bits. SDRV_DLY is set along with it so that the chip acts without its default delay.
    vorn_check(static_cast<unsigned>(power_switch) <= Bq25798PowerReset);
    return update_reg(
        handle, RegChargerControl2, kControl2SdrvCtrlMask,
        static_cast<uint8_t>(kControl2SdrvDly | (power_switch << kControl2SdrvCtrlShift)));
}

}  // extern "C"
