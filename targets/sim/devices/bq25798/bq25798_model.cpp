/*
 * Simulates a battery charger on the I2C bus, with a battery whose level follows the simulated
 * clock. Nothing runs in the background: I2C starts, the battery and input setters and the battery
 * getters call advance(), which applies the current since the last look and flags a changed charge
 * state. Register writes land in regs_, where limits and the enable bit steer the charge current.
 * Status is computed when it is read, and flags collect in flags_ until read. Power-path requests
 * become scheduled clock events that end in the power hook.
 */
#include "bq25798_model.h"

#include <algorithm>
#include <cmath>

#include <drivers/bq25798/bq25798_reg.h>

#include <sim/vorn_hal/sim_clock.h>
#include <sim/vorn_hal/sim_heap.h>

using namespace bq25798;

namespace sim {
namespace {

constexpr uint8_t kAddress = 0xD6;
// Exception numbers below 16 are the Cortex-M's own, so interrupts count from 16; with pin 8 this
// gives 16 + 11 + 8 = 35.
constexpr uint32_t kExtiException = 16 + 11 + kPinChargerInt.number;
constexpr uint64_t kIntPulseNs = 256 * kNsPerUs;
constexpr uint64_t kShipDelayNs = 10000 * kNsPerMs;

// Open-circuit voltage of the cell at 0, 5, ..., 100 percent.
constexpr std::array<double, 21> kOcvMv = {3026, 3251, 3338, 3412, 3475, 3530, 3573,
                                           3619, 3663, 3709, 3755, 3801, 3845, 3884,
                                           3924, 3974, 4020, 4056, 4076, 4094, 4173};

// Reset values of the registers the system touches (the rest read as zero), for one cell
// as the PROG pin selects it: VSYSMIN 3.5 V, charge voltage 4.2 V, charge current 2 A,
// VINDPM 3.6 V, IINDPM 3 A, precharge 120 mA, termination 200 mA, recharge 200 mV below.
constexpr std::array<std::pair<uint8_t, uint8_t>, 26> kResetValues = {{
    {0x00, 0x04}, {0x01, 0x01}, {0x02, 0xA4}, {0x03, 0x00}, {0x04, 0xC8}, {0x05, 0x24},
    {0x06, 0x01}, {0x07, 0x2C}, {0x08, 0xC3}, {0x09, 0x05}, {0x0A, 0x23}, {0x0B, 0x00},
    {0x0C, 0xDC}, {0x0D, 0x4B}, {0x0E, 0x3D}, {0x0F, 0xA2}, {0x10, 0x85}, {0x11, 0x40},
    {0x12, 0x00}, {0x13, 0x10}, {0x14, 0x16}, {0x15, 0xAA}, {0x16, 0xC0}, {0x17, 0x7A},
    {0x18, 0x54}, {0x2E, 0x30},
}};

// Owned here and replaced by board_charger_reset(), so a reference from board_charger() must not
// be kept across a reset.
Bq25798Model* charger = nullptr;

}  // namespace

Bq25798Model& board_charger() {
    if (!charger)
        board_charger_reset();
    return *charger;
}

void board_charger_reset() {
    HostAllocScope host;
    delete charger;
    charger = new Bq25798Model();
    charger->attach();
}

// Inverse of open_circuit_mv(): finds the first table point at or above the voltage and
// interpolates within that 5 % segment. 3732 mV lies halfway between 3709 (index 9) and 3755,
// giving (9 + 23/46) / 20 = 0.475. Voltages outside the table give 0 or 1.
double BatteryModel::level_for_mv(int millivolts) {
    if (millivolts <= kOcvMv.front())
        return 0.0;
    for (size_t i = 1; i < kOcvMv.size(); ++i) {
        if (millivolts <= kOcvMv[i])
            return (static_cast<double>(i - 1) +
                    (millivolts - kOcvMv[i - 1]) / (kOcvMv[i] - kOcvMv[i - 1])) /
                   20.0;
    }
    return 1.0;
}

Bq25798Model::Bq25798Model() {
    reset_registers();
}

void Bq25798Model::attach() {
    i2c_attach(kAddress, this);
}

void Bq25798Model::detach() {
    i2c_detach(kAddress);
}

// Shared by the constructor and the register reset bit. It touches regs_ alone: pending flags, the
// battery and the register pointer survive.
void Bq25798Model::reset_registers() {
    regs_.fill(0);
    for (auto [address, value] : kResetValues)
        regs_[address] = value;
    regs_[RegPartInformation] = 0x19;  // part 3, revision 1
}

void Bq25798Model::set_battery(const BatteryModel& battery) {
    // Time up to now must be charged to the old battery before it is replaced; otherwise the new
    // one would drift for a period it was not connected.
    advance();
    bool was_present = battery_.present;
    battery_ = battery;
    if (was_present != battery.present)
        raise_flags(0x200);  // VBAT_PRESENT
}

const BatteryModel& Bq25798Model::battery() {
    advance();
    return battery_;
}

void Bq25798Model::set_vbus(uint32_t millivolts, uint32_t max_current_ma) {
    advance();
    // From 3500 mV on the input counts as present. Flags mark a crossing of that threshold only,
    // so a change from 5000 to 9000 mV raises none.
    bool was_present = vbus_mv_ >= 3500;
    vbus_mv_ = millivolts;
    vbus_max_ma_ = max_current_ma;
    if (was_present != (millivolts >= 3500))
        raise_flags(0x1 | 0x8 | 0x1000);
}

void Bq25798Model::set_power_hook(PowerHook hook) {
    HostAllocScope host;
    power_hook_ = std::move(hook);
}

uint8_t Bq25798Model::reg(uint8_t address) const {
    return address < regs_.size() ? regs_[address] : 0;
}

void Bq25798Model::poke(uint8_t address, uint8_t value) {
    if (address < regs_.size())
        regs_[address] = value;
}

// Register pairs hold the high byte at the lower address: 0x00, 0xC8 reads as 200. Both address
// and address + 1 must lie inside regs_.
uint16_t Bq25798Model::reg16(uint8_t address) const {
    return static_cast<uint16_t>((regs_[address] << 8) | regs_[address + 1]);
}

void Bq25798Model::put16(uint8_t address, uint16_t value) {
    regs_[address] = static_cast<uint8_t>(value >> 8);
    regs_[address + 1] = static_cast<uint8_t>(value);
}

double Bq25798Model::open_circuit_mv() const {
    double x = std::clamp(battery_.level, 0.0, 1.0) * 20;
    // The cap at 19 keeps i + 1 inside the table: at level 1.0, x is 20, and segment 19 with
    // fraction 1 yields 4173 mV.
    size_t i = std::min<size_t>(static_cast<size_t>(x), 19);
    return kOcvMv[i] + (kOcvMv[i + 1] - kOcvMv[i]) * (x - static_cast<double>(i));
}

// Current into the battery: limited by the charge current, the input current limit and the
// source; it tapers off over the last five percent as the voltage reaches its limit.
int Bq25798Model::charge_current_ma() const {
    bool input = vbus_mv_ >= 3500;
    if (!battery_.present)
        return 0;
    // Without input the battery carries the system load, hence the negative current. With input
    // but charging disabled or complete, the adapter carries it and the battery rests at 0.
    if (!input || !(regs_[RegChargerControl0] & kControl0EnChg) || charge_state() == 7)
        return input ? 0 : -battery_.load_ma;
    int ichg = (reg16(RegChargeCurrentLimit) & 0x1FF) * 10;
    int iindpm = (reg16(RegInputCurrentLimit) & 0x1FF) * 10;
    int input_ma = std::min<int>(iindpm, static_cast<int>(vbus_max_ma_));
    // Input power, less the system's share, converted to the battery voltage at 90 %.
    double available = (input_ma * vbus_mv_ / 1000.0 * 0.9 - battery_.load_ma * 3.8) /
                       (open_circuit_mv() / 1000.0);
    // With 5000 mV, a 500 mA source, level 0.5 and a 150 mA load: (2250 - 570) mW / 3.755 V gives
    // 447 mA, below the 2000 mA reset limit.
    int current = std::max(0, std::min(ichg, static_cast<int>(available)));
    if (open_circuit_mv() < 3000)
        current = std::min(current, 200);  // pre-charge
    // Scales linearly to zero at full: 2000 mA becomes about 800 mA at level 0.98.
    if (battery_.level > 0.95)
        current = static_cast<int>(current * (1.0 - battery_.level) / 0.05);
    // The floor keeps the level rising; a weak source could otherwise give 0 here and the level
    // would not reach 0.999, where charge_state() reports completion.
    return std::max(current, 20);
}

// The result becomes the top three bits of status register 1. charge_current_ma() calls this
// method, so it must not call back; it decides from level and voltage alone.
uint8_t Bq25798Model::charge_state() const {
    bool input = vbus_mv_ >= 3500;
    if (!battery_.present || !input || !(regs_[RegChargerControl0] & kControl0EnChg))
        return 0;
    if (battery_.level >= 0.999)
        return 7;
    double ocv = open_circuit_mv();
    if (ocv < 2200)
        return 1;
    if (ocv < 3000)
        return 2;
    return battery_.level > 0.95 ? 4 : 3;
}

int Bq25798Model::battery_ma() {
    advance();
    return charge_current_ma();
}

int Bq25798Model::battery_mv() {
    advance();
    if (!battery_.present)
        return 0;
    // Milliamps times ohms are millivolts: 2000 mA through 0.1 ohm lifts 3755 to 3955 mV, and a
    // 150 mA discharge lowers it to 3740.
    return static_cast<int>(
        std::lround(open_circuit_mv() + charge_current_ma() * battery_.resistance_ohm));
}

// The battery moves with the simulated time since the last look at it.
void Bq25798Model::advance() {
    uint64_t now = clock_now_ns();
    double hours = static_cast<double>(now - last_ns_) / 3.6e12;
    last_ns_ = now;
    if (battery_.present && hours > 0) {
        // One step with the current at the start of the interval: 2000 mA for half an hour adds
        // 0.5 to a 2000 mAh battery. The clamp absorbs any overshoot after a long gap.
        battery_.level += charge_current_ma() * hours / battery_.capacity_mah;
        battery_.level = std::clamp(battery_.level, 0.0, 1.0);
    }
    uint8_t state = charge_state();
    if (state != last_state_) {
        last_state_ = state;
        raise_flags(0x8000);  // CHG_STAT
    }
}

// Flags are latched even when masked; the mask decides only about the pin. One newly raised bit
// whose mask bit is 0 is enough for a pulse.
void Bq25798Model::raise_flags(uint32_t flags) {
    flags_ |= flags;
    uint32_t mask = regs_[RegChargerMask0] | (regs_[RegChargerMask1] << 8) |
                    (regs_[RegChargerMask2] << 16) |
                    (static_cast<uint32_t>(regs_[RegChargerMask3]) << 24);
    if (!(flags & ~mask))
        return;
    HostAllocScope host;
    board_pins().drive(kPinChargerInt, false, PinDrive::PushPull);
    // The line is released rather than driven high when the pulse ends, as an open-drain output
    // does.
    clock_schedule_in(kIntPulseNs, kExtiException,
                      [] { board_pins().drive(kPinChargerInt, true, PinDrive::HighZ); });
}

// Runs at the start of a read transfer, so the two bytes of a value come from the same sample.
// With the ADC disabled the registers keep their last values.
void Bq25798Model::sample_adc() {
    if (!(regs_[RegAdcControl] & kAdcEnable))
        return;
    bool input = vbus_mv_ >= 3500;
    int bat_i = charge_current_ma();
    int bat_v = battery_mv();
    int bus_i = 0;
    // Reverses the power balance of charge_current_ma(): 2000 mA at 3955 mV plus 570 mW for the
    // system, from 5 V at 90 %, draws 1884 mA.
    if (input && battery_.present)
        bus_i = static_cast<int>((std::max(bat_i, 0) * bat_v / 1000.0 + battery_.load_ma * 3.8) /
                                 (vbus_mv_ / 1000.0) / 0.9);
    put16(RegIbusAdc, static_cast<uint16_t>(bus_i));
    // A discharge is stored in two's complement: -150 mA becomes 0xFF6A.
    put16(RegIbatAdc, static_cast<uint16_t>(static_cast<int16_t>(bat_i)));
    put16(RegVbusAdc, static_cast<uint16_t>(input ? vbus_mv_ : 0));
    put16(RegVbatAdc, static_cast<uint16_t>(bat_v));
    put16(RegVsysAdc, static_cast<uint16_t>(input ? std::max(bat_v, 3700) : bat_v));
    put16(RegTsAdc, static_cast<uint16_t>(std::lround(52.0 / 0.0976563)));  // about 25 C
    put16(RegTdieAdc, static_cast<uint16_t>(std::lround(32.0 / 0.5)));
}

// Status 0 to 2 and the flags bypass regs_, so poke() on those addresses does not change what the
// bus reads.
uint8_t Bq25798Model::read_register(uint8_t address) {
    if (address >= regs_.size())
        return 0;
    switch (address) {
        case RegChargerStatus0: {
            bool input = vbus_mv_ >= 3500;
            return static_cast<uint8_t>((input ? 0x01 | 0x08 : 0));  // VBUS present, power good
        }
        case RegChargerStatus1: {
            uint8_t vbus_stat = vbus_mv_ >= 3500 ? 0x06 : 0;  // non-standard adapter
            return static_cast<uint8_t>((charge_state() << 5) | (vbus_stat << 1));
        }
        case RegChargerStatus2:
            return battery_.present ? 0x01 : 0x00;
        case RegChargerFlag0:
        case RegChargerFlag1:
        case RegChargerFlag2:
        case RegChargerFlag3: {
            // Each flag register maps to one byte of flags_, and reading it clears that byte
            // alone: 0x8000 shows up as 0x80 in the second register, then as 0.
            unsigned shift = (address - RegChargerFlag0) * 8;
            uint8_t value = static_cast<uint8_t>(flags_ >> shift);
            flags_ &= ~(0xFFu << shift);
            return value;
        }
        default:
            return regs_[address];
    }
}

void Bq25798Model::write_register(uint8_t address, uint8_t value) {
    if (address >= regs_.size() || (address >= RegChargerStatus0 && address <= RegChargerFlag3) ||
        address == RegPartInformation)
        return;  // read-only
    if (address == RegTerminationControl && (value & kTerminationRegRst)) {
        reset_registers();
        return;
    }
    // The watchdog reset bit is a command, not a setting, so it is dropped before storing and
    // reads back as 0.
    if (address == RegChargerControl1)
        value &= static_cast<uint8_t>(~kControl1WdRst);
    regs_[address] = value;
    if (address == RegChargerControl2) {
        unsigned action = (value & kControl2SdrvCtrlMask) >> kControl2SdrvCtrlShift;
        if (action == 0)
            return;
        // Shutdown and ship mode need the adapter away: with VBUS the chip clears the
        // request and stays on. A system power reset works either way.
        if (vbus_mv_ >= 3500 && (action == static_cast<unsigned>(PowerPath::Off) ||
                                 action == static_cast<unsigned>(PowerPath::Shutdown))) {
            regs_[address] = static_cast<uint8_t>(value & ~kControl2SdrvCtrlMask);
            return;
        }
        uint64_t delay = (value & kControl2SdrvDly) ? 0 : kShipDelayNs;
        HostAllocScope host;
        // The hook is looked up when the event fires, so one installed after the request still
        // receives it.
        clock_schedule_in(delay, kExtiException, [this, action] {
            if (power_hook_)
                power_hook_(static_cast<PowerPath>(action));
        });
    }
}

bool Bq25798Model::i2c_start(bool read) {
    advance();
    if (read)
        sample_adc();
    // A write transfer begins with the register address. A read keeps pointer_, so it continues at
    // the address set by the write before it.
    pointer_next_ = !read;
    return true;
}

bool Bq25798Model::i2c_write(uint8_t byte) {
    if (pointer_next_) {
        pointer_ = byte;
        pointer_next_ = false;
        return true;
    }
    // The pointer advances with each byte, so a longer transfer fills consecutive registers.
    write_register(pointer_++, byte);
    return true;
}

uint8_t Bq25798Model::i2c_read() {
    return read_register(pointer_++);
}

void Bq25798Model::i2c_stop() {}

}  // namespace sim
