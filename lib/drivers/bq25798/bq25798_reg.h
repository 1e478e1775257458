/*
 * Plain constants in two groups: register addresses in an unscoped enum, which converts to the
 * integer a bus call takes, and masks and shifts that pick fields out of those registers' bytes. A
 * 16-bit register is named by the address of its first byte, which holds the high half, so the
 * next address belongs to the same value. The masks are already in register position, while the
 * shifts move a field down to bit 0 or back up.
 */
#pragma once
// BQ25798 register map: the registers and bits this system touches. Shared by the driver
// and anything that stands in for the chip.

#include <stdint.h>

namespace bq25798 {

enum Reg : uint8_t {
    RegChargeVoltageLimit = 0x01,  // 16-bit, 10 mV, 11 bits
    RegChargeCurrentLimit = 0x03,  // 16-bit, 10 mA, 9 bits
    RegInputCurrentLimit = 0x06,   // 16-bit, 10 mA, 9 bits
    RegTerminationControl = 0x09,
    RegChargerControl0 = 0x0F,
    RegChargerControl1 = 0x10,
    RegChargerControl2 = 0x11,
    RegChargerControl3 = 0x12,
    RegChargerControl5 = 0x14,
    RegNtcControl0 = 0x17,
    RegNtcControl1 = 0x18,
    RegChargerStatus0 = 0x1B,
    RegChargerStatus1 = 0x1C,
    RegChargerStatus2 = 0x1D,
    RegChargerStatus3 = 0x1E,
    RegChargerStatus4 = 0x1F,
    RegFaultStatus0 = 0x20,
    RegFaultStatus1 = 0x21,
    RegChargerFlag0 = 0x22,
    RegChargerFlag1 = 0x23,
    RegChargerFlag2 = 0x24,
    RegChargerFlag3 = 0x25,
    RegChargerMask0 = 0x28,
    RegChargerMask1 = 0x29,
    RegChargerMask2 = 0x2A,
    RegChargerMask3 = 0x2B,
    RegAdcControl = 0x2E,
    RegIbusAdc = 0x31,
    RegIbatAdc = 0x33,
    RegVbusAdc = 0x35,
    RegVbatAdc = 0x3B,
    RegVsysAdc = 0x3D,
    RegTsAdc = 0x3F,
    RegTdieAdc = 0x41,
    RegPartInformation = 0x48,
    // One past the highest address, 0x48, so an array of this size can be indexed by address. It
    // is not the number of names above.
    RegCount = 0x49,
};

constexpr uint8_t kTerminationRegRst = 0x40;
constexpr uint8_t kControl0EnChg = 1u << 5;
constexpr uint8_t kControl1WdRst = 1u << 3;
constexpr uint8_t kControl1WatchdogMask = 0x07;
constexpr uint8_t kControl2SdrvDly = 1u << 0;
constexpr uint8_t kControl2SdrvCtrlShift = 1;
constexpr uint8_t kControl2SdrvCtrlMask = 0x03u << 1;
constexpr uint8_t kControl3PfmFwdDis = 1u << 4;
constexpr uint8_t kControl5EnExtilim = 1u << 1;
constexpr uint8_t kControl5EnIbat = 1u << 5;
constexpr uint8_t kControl5SfetPresent = 1u << 7;
constexpr uint8_t kAdcEnable = 0x80;
constexpr uint8_t kPartNumberShift = 3;
// Reset value 0x19 & 0x38 is 0x18, and 0x18 >> 3 is part 3.
constexpr uint8_t kPartNumberMask = 0x38;
constexpr uint8_t kRevisionMask = 0x07;
constexpr uint8_t kPartNumberBq25798 = 3;

}  // namespace bq25798
