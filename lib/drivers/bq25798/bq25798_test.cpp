// The charger driver against the charger model on the simulated I2C bus.

#include <array>
#include <string>

#include <bq25798.h>
#include <test_models.h>
#include <gtest/gtest.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_gpio.h>
#include <vorn_hal/vorn_hal_i2c.h>

namespace {

const VornHalI2cBusHandle* const bus = &vorn_hal_i2c_handle_1;

// Runs `body` with the charger on the bus and the bus acquired.
template <typename Body>
void with_charger(Body body) {
    // An ASSERT that fails inside `body` returns from the body's lambda only, so the release and
    // the detach below still run. The model lives on this stack frame and must be off the
    // simulated bus before it is destroyed. Bodies that detach it themselves to play an absent
    // chip leave this function to call detach() a second time.
    vorn_sim_harness_run([&] {
        vorn_hal_i2c_init_early();
        sim::Bq25798Model chip;
        chip.attach();
        vorn_hal_i2c_acquire(bus);
        body(chip);
        vorn_hal_i2c_release(bus);
        chip.detach();
    });
}

// Joins two neighbouring registers with the high byte at the lower address: 0x01 at 0x06 and 0x4A
// at 0x07 give 0x014A, which is 330.
uint16_t reg16(sim::Bq25798Model& chip, uint8_t address) {
    return static_cast<uint16_t>((chip.reg(address) << 8) | chip.reg(address + 1));
}

TEST(Bq25798, IdentifiesThePartByItsNumber) {
    with_charger([](sim::Bq25798Model& chip) {
        EXPECT_TRUE(bq25798_init(bus));  // reset value 0x19: part 3, revision 1
        // 0x11 keeps revision 1 but carries part number 2 (0x11 >> 3), so the read succeeds and
        // only the comparison of the part can fail.
        chip.poke(0x48, 0x11);
        EXPECT_FALSE(bq25798_init(bus));
        chip.detach();
        EXPECT_FALSE(bq25798_init(bus));
        // The log separates the two failures that init reports alike as false: ret 1 with pn 2 is
        // a chip that answered with the wrong number, ret 0 is a bus read that got no answer.
        std::string log = vorn_sim_harness_log();
        EXPECT_NE(log.find("[bq25798] \e[0mret: 1 pn: 3 rev: 1"), std::string::npos) << log;
        EXPECT_NE(log.find("ret: 1 pn: 2 rev: 1"), std::string::npos);
        EXPECT_NE(log.find("ret: 0 pn: 0 rev: 0"), std::string::npos);
    });
}

TEST(Bq25798, ConfigurationWritesTheFixedRegisterValues) {
    with_charger([](sim::Bq25798Model& chip) {
        // Starting from the defaults matters because some expected values keep bits the driver
        // does not set itself. Register 0x14 goes from 0x16 to 0xB4: bit 1 is cleared, which gives
        // 0x14, then bits 5 and 7 are added. Register 0x10 only loses its low three watchdog bits,
        // from 0x85 to 0x80.
        ASSERT_TRUE(bq25798_reset(bus));
        ASSERT_TRUE(bq25798_set_cfg(bus));
        const std::array<std::pair<uint8_t, uint8_t>, 11> expected = {{
            {0x10, 0x80},  // watchdog off (reset 0x85)
            {0x28, 0xFE},
            {0x29, 0xFF},
            {0x2A, 0xFF},
            {0x2B, 0xFF},
            {0x2E, 0x80},
            {0x11, 0x00},
            {0x12, 0x10},  // PFM_FWD_DIS
            {0x14, 0xB4},  // reset 0x16: EN_EXTILIM off, EN_IBAT and SFET_PRESENT on
            {0x17, 0x72},
            {0x18, 0x34},
        }};
        for (auto [address, value] : expected)
            EXPECT_EQ(chip.reg(address), value) << std::hex << int(address);
        EXPECT_EQ(reg16(chip, 0x06), 50);  // 500 mA
    });
}

TEST(Bq25798, ResetReturnsRegistersToDefaults) {
    with_charger([](sim::Bq25798Model& chip) {
        // The configuration first moves all three registers away from their defaults (0xFE, 0x80
        // and 50), so the values below can only come from the reset.
        bq25798_set_cfg(bus);
        bq25798_reset(bus);
        EXPECT_EQ(chip.reg(0x28), 0x00);
        EXPECT_EQ(chip.reg(0x10), 0x85);
        EXPECT_EQ(reg16(chip, 0x06), 300);
    });
}

TEST(Bq25798, LimitsAreWrittenInTensHighByteFirst) {
    with_charger([](sim::Bq25798Model& chip) {
        // 3300 and 4200 are the largest values accepted; one more of either stops the system in
        // the death test below.
        EXPECT_TRUE(bq25798_set_input_current_limit(bus, 3300));
        EXPECT_EQ(reg16(chip, 0x06), 330);
        EXPECT_TRUE(bq25798_set_charge_voltage_limit(bus, 4200));
        EXPECT_EQ(reg16(chip, 0x01), 420);
        // The register counts in steps of 10 mA and the remainder is dropped, so 1505 mA is stored
        // as 150, not rounded up to 151.
        EXPECT_TRUE(bq25798_set_charge_current_limit(bus, 1505));
        EXPECT_EQ(reg16(chip, 0x03), 150);
    });
}

TEST(Bq25798DeathTest, LimitsAboveTheRangeStopTheSystem) {
    // EXPECT_EXIT runs its statement in a child process, which is why each one starts a whole
    // harness of its own. The exit code and the message must both match, so a crash for another
    // reason does not pass.
    EXPECT_EXIT(
        with_charger([](sim::Bq25798Model&) { bq25798_set_input_current_limit(bus, 3301); }),
        testing::ExitedWithCode(4), "vorn_check failed");
    EXPECT_EXIT(
        with_charger([](sim::Bq25798Model&) { bq25798_set_charge_current_limit(bus, 5001); }),
        testing::ExitedWithCode(4), "vorn_check failed");
    EXPECT_EXIT(
        with_charger([](sim::Bq25798Model&) { bq25798_set_charge_voltage_limit(bus, 4201); }),
        testing::ExitedWithCode(4), "vorn_check failed");
    // The cast is what lets 4 through the type system; the driver refuses it at run time with the
    // same failed check as an excessive limit.
    EXPECT_EXIT(with_charger([](sim::Bq25798Model&) {
                    bq25798_power_switch(bus, static_cast<Bq25798PowerSwitch>(4));
                }),
                testing::ExitedWithCode(4), "vorn_check failed");
}

TEST(Bq25798, InterruptFlagsAssembleLowByteFirstAndClearOnRead) {
    with_charger([](sim::Bq25798Model& chip) {
        // All ones at the start, so a call that returns true without writing the result cannot
        // pass.
        uint32_t flags = 0xFFFFFFFF;
        chip.raise_flags(0x1);
        ASSERT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));
        EXPECT_EQ(flags, 0x1u);
        // Nothing is raised between the two reads, so the zero shows that the first read cleared
        // the flags.
        ASSERT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));
        EXPECT_EQ(flags, 0u);
        chip.raise_flags(Bq25798ChargerFlagChargeStatus | Bq25798ChargerFlagAdcDone |
                         Bq25798ChargerFlagVbatOtgLow);
        ASSERT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));
        // With the low byte first, the four flag registers hold 0x00, 0x80, 0x20 and 0x10, that is
        // bits 15, 21 and 28 of the result. The opposite order would give 0x00802010.
        EXPECT_EQ(flags, 0x10208000u);
    });
}

TEST(Bq25798, OnlyUnmaskedFlagsPulseTheInterruptPin) {
    with_charger([](sim::Bq25798Model& chip) {
        bq25798_set_cfg(bus);
        // The configuration writes the masks 0xFE, 0xFF, 0xFF and 0xFF, leaving only bit 0 of the
        // first byte unmasked. A change of charge status is therefore masked and the pin has no
        // history yet.
        chip.raise_flags(Bq25798ChargerFlagChargeStatus);
        EXPECT_TRUE(sim::board_pins().history(sim::kPinChargerInt).empty());
        chip.set_vbus(5000, 3000);
        // One millisecond outlasts the 256 us low pulse, so both its falling and its rising edge
        // are recorded by the time the history is read.
        vorn_delay_ms(1);
        auto& history = sim::board_pins().history(sim::kPinChargerInt);
        ASSERT_EQ(history.size(), 2u);
        EXPECT_FALSE(history[0].level);
        EXPECT_TRUE(history[1].level);
        EXPECT_EQ(history[1].time_ns - history[0].time_ns, 256000u);
        uint32_t flags = 0;
        bq25798_get_charger_irq_flags(bus, &flags);
        EXPECT_TRUE(flags & Bq25798ChargerFlagVbusPresent);
    });
}

// `context` must point to an int that is still alive whenever the pin fires.
void count_interrupt(void* context) {
    ++*static_cast<int*>(context);
}

TEST(Bq25798, InterruptPinReachesTheBoardsChargerLine) {
    with_charger([](sim::Bq25798Model& chip) {
        bq25798_set_cfg(bus);
        int calls = 0;
        // Only the falling edge triggers, so a pulse counts once although it has two edges.
        vorn_hal_gpio_init(&gpio_charger_int, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
        vorn_hal_gpio_add_int_callback(&gpio_charger_int, count_interrupt, &calls);
        chip.set_vbus(5000, 3000);
        vorn_delay_ms(1);
        EXPECT_EQ(calls, 1);
        // Unplugging is a change of its own and pulses again, even though the flags from plugging
        // in were never read.
        chip.set_vbus(0, 0);
        vorn_delay_ms(1);
        EXPECT_EQ(calls, 2);
    });
}

TEST(Bq25798, StatusAndMeasurementsFollowTheBattery) {
    with_charger([](sim::Bq25798Model& chip) {
        bq25798_set_cfg(bus);
        Bq25798ChargerStatus status;
        Bq25798AdcValues adc;
        ASSERT_TRUE(bq25798_get_charger_status(bus, &status));
        EXPECT_FALSE(bq25798_status_vbus_present(&status));
        EXPECT_TRUE(bq25798_status_vbat_present(&status));
        EXPECT_EQ(bq25798_status_chg_stat(&status), Bq25798ChargerStatusChargeStatNot);
        ASSERT_TRUE(bq25798_get_adc_values(bus, &adc));
        // The level of 0.5 corresponds to 3755 mV at rest; the 150 mA load pulls the reading about
        // 15 mV below that.
        EXPECT_NEAR(adc.bat_v, 3740, 5);  // 50 %, 150 mA load
        // Battery current is signed: negative while the battery supplies the system, positive
        // while it charges.
        EXPECT_EQ(adc.bat_i, -150);
        EXPECT_EQ(adc.usb_v, 0);
        EXPECT_NEAR(adc.temp_bat_pct, 52.0f, 0.1f);
        EXPECT_FLOAT_EQ(adc.temp_charger, 32.0f);

        chip.set_vbus(5000, 3000);
        bq25798_set_charge_current_limit(bus, 1500);
        bq25798_set_input_current_limit(bus, 3000);
        ASSERT_TRUE(bq25798_get_charger_status(bus, &status));
        EXPECT_TRUE(bq25798_status_vbus_present(&status));
        EXPECT_EQ(bq25798_status_chg_stat(&status), Bq25798ChargerStatusChargeStatFast);
        ASSERT_TRUE(bq25798_get_adc_values(bus, &adc));
        EXPECT_EQ(adc.bat_i, 1500);
        EXPECT_EQ(adc.usb_v, 5000);
        // 1.5 A into a battery at roughly 3.76 V is about 5.6 W, which at 5 V takes more than 1.1
        // A from the input.
        EXPECT_GT(adc.usb_i, 1000);
        // Charging current lifts the terminal voltage above the 3755 mV of the battery at rest,
        // where the load had lowered it.
        EXPECT_GT(adc.bat_v, 3755);

        // The adapter stays connected here, so the status can return to "not charging" only
        // because of the enable bit.
        ASSERT_TRUE(bq25798_charge_enable(bus, false));
        EXPECT_FALSE(bq25798_is_charge_enabled(bus));
        ASSERT_TRUE(bq25798_get_charger_status(bus, &status));
        EXPECT_EQ(bq25798_status_chg_stat(&status), Bq25798ChargerStatusChargeStatNot);
        ASSERT_TRUE(bq25798_charge_enable(bus, true));
        EXPECT_TRUE(bq25798_is_charge_enabled(bus));

        // `gone` is a copy; removing the battery takes effect once it is handed back with
        // set_battery().
        sim::BatteryModel gone = chip.battery();
        gone.present = false;
        chip.set_battery(gone);
        ASSERT_TRUE(bq25798_get_charger_status(bus, &status));
        EXPECT_FALSE(bq25798_status_vbat_present(&status));
    });
}

TEST(Bq25798, BatteryLevelFromItsOpenCircuitVoltage) {
    EXPECT_DOUBLE_EQ(sim::BatteryModel::level_for_mv(3755), 0.5);
    // 23 mV below the half-full voltage costs 2.5 % of the level, while 2500 mV and 4300 mV below
    // pin the ends at exactly 0.0 and 1.0.
    EXPECT_DOUBLE_EQ(sim::BatteryModel::level_for_mv(3732), 0.475);
    EXPECT_DOUBLE_EQ(sim::BatteryModel::level_for_mv(2500), 0.0);
    EXPECT_DOUBLE_EQ(sim::BatteryModel::level_for_mv(4300), 1.0);
}

TEST(Bq25798, ChargingStepsToTerminationAsTheBatteryFills) {
    with_charger([](sim::Bq25798Model& chip) {
        sim::BatteryModel battery;
        battery.level = 0.9;
        chip.set_battery(battery);
        chip.set_vbus(9000, 2000);
        bq25798_set_charge_current_limit(bus, 2000);
        bq25798_set_input_current_limit(bus, 2000);
        Bq25798ChargerStatus status;
        bq25798_get_charger_status(bus, &status);
        EXPECT_EQ(bq25798_status_chg_stat(&status), Bq25798ChargerStatusChargeStatFast);
        // 2000 mA for 4 minutes adds about 133 mAh, which has to carry the model from 90 % over
        // the point where fast charging gives way to taper.
        vorn_delay_ms(4 * 60 * 1000);  // 2 A for 4 minutes: past 95 %
        bq25798_get_charger_status(bus, &status);
        EXPECT_EQ(bq25798_status_chg_stat(&status), Bq25798ChargerStatusChargeStatTaper);
        // Steps of one simulated minute, at most 600 of them: a charger that never terminates
        // fails the check after ten hours of model time instead of looping forever. The literal 7
        // is the status the loop waits for, and the check below compares it by name.
        for (int i = 0; i < 600 && bq25798_status_chg_stat(&status) != 7; ++i) {
            vorn_delay_ms(60 * 1000);
            bq25798_get_charger_status(bus, &status);
        }
        EXPECT_EQ(bq25798_status_chg_stat(&status), Bq25798ChargerStatusChargeStatTermination);
    });
}

TEST(Bq25798, PowerSwitchReachesTheBoardHook) {
    with_charger([](sim::Bq25798Model& chip) {
        // -1 stands for "the hook has not run".
        int seen = -1;
        chip.set_power_hook(
            [&](sim::Bq25798Model::PowerPath path) { seen = static_cast<int>(path); });
        ASSERT_TRUE(bq25798_power_switch(bus, Bq25798PowerOff));
        // 0x45 is 0x40 left from before, 2 << 1 for SDRV_CTRL and 1 for SDRV_DLY, so the driver
        // must read the register and change only its own bits.
        EXPECT_EQ(chip.reg(0x11), 0x45);  // SDRV_DLY, SDRV_CTRL 2, the rest as it was
        vorn_delay_ms(1);
        EXPECT_EQ(seen, static_cast<int>(sim::Bq25798Model::PowerPath::Off));
        ASSERT_TRUE(bq25798_power_switch(bus, Bq25798PowerReset));
        vorn_delay_ms(1);
        EXPECT_EQ(seen, static_cast<int>(sim::Bq25798Model::PowerPath::Reset));
        // The hook holds a reference to `seen`, which ends with this body while the model lives on
        // in with_charger().
        chip.set_power_hook(nullptr);
    });
}

TEST(Bq25798, ShipModeAndShutdownWaitForTheAdapterToGo) {
    with_charger([](sim::Bq25798Model& chip) {
        int seen = -1;
        chip.set_power_hook(
            [&](sim::Bq25798Model::PowerPath path) { seen = static_cast<int>(path); });
        chip.set_vbus(5000, 3000);
        // Ship mode (SDRV_CTRL 10) and shutdown (01): cleared to 00, the device stays on.
        ASSERT_TRUE(bq25798_power_switch(bus, Bq25798PowerOff));
        // 0x06 covers the two SDRV_CTRL bits, so only the request is checked and the other bits
        // may keep their values.
        EXPECT_EQ(chip.reg(0x11) & 0x06, 0x00);
        // Shutdown is written straight to the register. 0x43 holds SDRV_CTRL 1 in bits 2..1; with
        // those cleared, 0x41 remains and the delay bit survives.
        ASSERT_TRUE(vorn_hal_i2c_write_reg_8(bus, BQ25798_ADDRESS, 0x11, 0x43, 10));
        EXPECT_EQ(chip.reg(0x11), 0x41);
        // Eleven seconds without a call show that the request was dropped, not merely carried out
        // late.
        vorn_delay_ms(11000);
        EXPECT_EQ(seen, -1);
        // A system power reset does not need the adapter away.
        ASSERT_TRUE(bq25798_power_switch(bus, Bq25798PowerReset));
        vorn_delay_ms(1);
        EXPECT_EQ(seen, static_cast<int>(sim::Bq25798Model::PowerPath::Reset));
        chip.set_vbus(0, 0);
        // The request is made again because the first one was cleared from the register while the
        // adapter was present.
        ASSERT_TRUE(bq25798_power_switch(bus, Bq25798PowerOff));
        vorn_delay_ms(1);
        EXPECT_EQ(seen, static_cast<int>(sim::Bq25798Model::PowerPath::Off));
        chip.set_power_hook(nullptr);
    });
}

// No driver call comes before the reads, so these are the values the model starts with.
TEST(Bq25798, PowerOnValuesAreThoseOfOneCell) {
    with_charger([](sim::Bq25798Model& chip) {
        struct Row {
            uint8_t reg;
            uint16_t value;
            bool wide;
            const char* what;
        };
        const Row rows[] = {
            {0x00, 0x04, false, "VSYSMIN 3.5 V"},
            {0x01, 420, true, "charge voltage 4.2 V"},
            {0x03, 200, true, "charge current 2 A"},
            {0x05, 36, false, "VINDPM 3.6 V"},
            {0x06, 300, true, "input current 3 A"},
            {0x08, 0xC3, false, "VBAT_LOWV 71.4 %, precharge 120 mA"},
            {0x09, 0x05, false, "termination 200 mA"},
            {0x0A, 0x23, false, "one cell, recharge 200 mV below"},
        };
        for (const Row& r : rows) {
            // Wide rows join two registers, the others compare a single raw byte. The values are
            // register codes, not units: 420 steps of 10 mV make 4.2 V.
            uint16_t got = r.wide ? reg16(chip, r.reg) : chip.reg(r.reg);
            EXPECT_EQ(got, r.value) << r.what;
        }
        EXPECT_EQ(chip.reg(0x0A) >> 6, 0) << "CELL";
    });
}

TEST(Bq25798, AbsentChipFailsEveryRead) {
    with_charger([](sim::Bq25798Model& chip) {
        chip.detach();
        Bq25798ChargerStatus status;
        Bq25798ChargerFault fault;
        Bq25798AdcValues adc;
        uint32_t flags;
        EXPECT_FALSE(bq25798_get_charger_status(bus, &status));
        EXPECT_FALSE(bq25798_get_charger_fault(bus, &fault));
        EXPECT_FALSE(bq25798_get_adc_values(bus, &adc));
        EXPECT_FALSE(bq25798_get_charger_irq_flags(bus, &flags));
        // This call has no separate error result, so false means either "disabled" or "could not
        // be read".
        EXPECT_FALSE(bq25798_is_charge_enabled(bus));
    });
}

}  // namespace
