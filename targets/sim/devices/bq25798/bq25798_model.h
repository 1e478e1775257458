#pragma once
// The charger on the simulated I2C bus (0xD6): a register file with the chip's reset
// values, status and measurements from a battery model, clear-on-read interrupt flags with
// the interrupt pin (an active-low pulse), and the power-path requests.

#include <array>
#include <cstdint>
#include <functional>

#include "../../vorn_hal/sim_i2c.h"
#include "../pins.h"

namespace sim {

// Charger interrupt line of the board (port E pin 8, open drain, active low).
inline constexpr PinId kPinChargerInt{'E', 8};

struct BatteryModel {
    bool present = true;
    double level = 0.5;  // state of charge, 0..1
    double capacity_mah = 2000;
    double resistance_ohm = 0.1;  // internal, between open-circuit and terminal voltage
    int load_ma = 150;            // drawn by the system from the battery without input

    /** Charge level whose open-circuit voltage is `millivolts` (for --battery MV). */
    static double level_for_mv(int millivolts);
};

class Bq25798Model : public I2cDevice {
public:
    enum class PowerPath { Shutdown = 1, Off = 2, Reset = 3 };
    using PowerHook = std::function<void(PowerPath)>;

    Bq25798Model();

    /** Attaches to the bus at 0xD6. */
    void attach();
    void detach();

    void set_battery(const BatteryModel& battery);
    const BatteryModel& battery();
    /** USB input: 0 mV detaches it. */
    void set_vbus(uint32_t millivolts, uint32_t max_current_ma);
    /** Ship, shutdown and power cycle requests end up here once they take effect. */
    void set_power_hook(PowerHook hook);

    uint8_t reg(uint8_t address) const;
    /** Sets a register behind the driver's back (another part number, a fault). */
    void poke(uint8_t address, uint8_t value);
    /** Sets interrupt flags (0x22 the lowest byte); unmasked ones pulse the pin. */
    void raise_flags(uint32_t flags);
    /** Terminal voltage and current (positive while charging) right now. */
    int battery_mv();
    int battery_ma();

    // I2cDevice
    bool i2c_start(bool read) override;
    bool i2c_write(uint8_t byte) override;
    uint8_t i2c_read() override;
    void i2c_stop() override;

private:
    void reset_registers();
    void advance();
    uint8_t charge_state() const;
    int charge_current_ma() const;
    double open_circuit_mv() const;
    void write_register(uint8_t address, uint8_t value);
    uint8_t read_register(uint8_t address);
    uint16_t reg16(uint8_t address) const;
    void put16(uint8_t address, uint16_t value);
    void sample_adc();

    std::array<uint8_t, 0x49> regs_{};
    BatteryModel battery_;
    uint32_t vbus_mv_ = 0;
    uint32_t vbus_max_ma_ = 0;
    uint32_t flags_ = 0;
    uint8_t pointer_ = 0;
    bool pointer_next_ = false;
    uint64_t last_ns_ = 0;
    uint8_t last_state_ = 0;
    PowerHook power_hook_;
};

/** The charger of the board: after every board reset a fresh one, with the default battery
 *  and no USB input, is on the bus. */
Bq25798Model& board_charger();
void board_charger_reset();

}  // namespace sim
