#include <gtest/gtest.h>

#include <test_models.h>
#include "ns4168.h"

namespace {

const GpioPin enable_pin = {vorn_hal_gpio_port_h, 1u << 3};
const sim::PinId enable_line{'H', 3};

// The line must never go high while the amplifier is taken over: a glitch is a pop.
TEST(Ns4168, HeldOffFromTheFirstEdgeAndReleasedAtFree) {
    vorn_sim_harness_run([] {
        sim::Pins& pins = sim::board_pins();
        vorn_hal_gpio_write(&enable_pin, true); // a latch left high by whatever ran before
        Ns4168* amplifier = ns4168_alloc(&enable_pin);
        EXPECT_FALSE(ns4168_is_enabled(amplifier));
        EXPECT_EQ(pins.drive_of(enable_line), sim::PinDrive::PushPull);
        EXPECT_FALSE(pins.level(enable_line));
        for (const sim::PinChange& change : pins.history(enable_line)) {
            if (change.drive == sim::PinDrive::PushPull) {
                EXPECT_FALSE(change.level);
            }
        }

        ns4168_set_enabled(amplifier, true);
        EXPECT_TRUE(pins.level(enable_line));
        ns4168_free(amplifier);
        EXPECT_EQ(pins.drive_of(enable_line), sim::PinDrive::HighZ);
    });
}

} // namespace
