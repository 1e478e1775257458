/*
 * Checks the simulated GPIO through its public calls while playing the outside world on the pins
 * model. The tests run inside the harness, where edges become clock events, so simulated time must
 * pass before a callback count is read. They cover edge choice and masking, output drive, and the
 * one slot per pin number. The death tests expect the harness to end the process with code 4 and a
 * matching message.
 */
#include <gtest/gtest.h>
#include <sim/harness/sim_harness.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_gpio.h>

#include "../devices/pins.h"

namespace {

const GpioPin pin_e5 = {vorn_hal_gpio_port_e, 1u << 5};
const GpioPin pin_b5 = {vorn_hal_gpio_port_b, 1u << 5};
const sim::PinId line_e5{'E', 5};

struct Calls {
    int count = 0;
    // Stays 0 as long as each call comes in interrupt context or with interrupts masked.
    int outside_interrupt = 0;
};

void count_call(void* context) {
    auto* calls = static_cast<Calls*>(context);
    ++calls->count;
    if (!vorn_kernel_is_irq_or_masked())
        ++calls->outside_interrupt;
}

void pulse_low(const sim::PinId& line) {
    sim::board_pins().drive(line, false, sim::PinDrive::PushPull);
    // Edge events have zero delay but still need the clock to run. Each wait lets one edge be
    // delivered before the next is made.
    vorn_delay_ms(1);
    sim::board_pins().drive(line, true, sim::PinDrive::HighZ);
    vorn_delay_ms(1);
}

TEST(SimGpio, EdgesReachTheCallbackInInterruptContext) {
    vorn_sim_harness_run([] {
        Calls calls;
        vorn_hal_gpio_init_simple(&pin_e5, GpioModeInterruptFall);
        vorn_hal_gpio_add_int_callback(&pin_e5, count_call, &calls);
        pulse_low(line_e5);
        EXPECT_EQ(calls.count, 1);  // the rising edge is not asked for
        EXPECT_EQ(calls.outside_interrupt, 0);

        // The callback stays in its slot across the new set-up. Adding it again would crash.
        vorn_hal_gpio_init_simple(&pin_e5, GpioModeInterruptRiseFall);
        vorn_hal_gpio_enable_int_callback(&pin_e5);
        pulse_low(line_e5);
        // One call from before plus a fall and a rise.
        EXPECT_EQ(calls.count, 3);

        vorn_hal_gpio_disable_int_callback(&pin_e5);
        pulse_low(line_e5);
        EXPECT_EQ(calls.count, 3);
        EXPECT_FALSE(vorn_hal_gpio_read(&pin_e5) == false);
    });
}

TEST(SimGpio, ReconfiguringAsOutputMasksTheInterrupt) {
    vorn_sim_harness_run([] {
        Calls calls;
        vorn_hal_gpio_init_simple(&pin_e5, GpioModeInterruptRiseFall);
        vorn_hal_gpio_add_int_callback(&pin_e5, count_call, &calls);
        // The line is masked before the pin is driven, so neither the initial low of the latch nor
        // the two writes below may reach the callback.
        vorn_hal_gpio_init_simple(&pin_e5, GpioModeOutputPushPull);
        vorn_hal_gpio_write(&pin_e5, true);
        vorn_hal_gpio_write(&pin_e5, false);
        vorn_delay_ms(1);
        EXPECT_EQ(calls.count, 0);
        EXPECT_FALSE(sim::board_pins().level(line_e5));
        EXPECT_EQ(sim::board_pins().drive_of(line_e5), sim::PinDrive::PushPull);
    });
}

TEST(SimGpio, OpenDrainOnlyPullsLow) {
    vorn_sim_harness_run([] {
        vorn_hal_gpio_init_simple(&pin_b5, GpioModeOutputOpenDrain);
        vorn_hal_gpio_write(&pin_b5, true);
        // A high latch on an open-drain output lets go of the line instead of driving it.
        EXPECT_EQ(sim::board_pins().drive_of({'B', 5}), sim::PinDrive::HighZ);
        vorn_hal_gpio_write(&pin_b5, false);
        EXPECT_FALSE(vorn_hal_gpio_read(&pin_b5));
    });
}

TEST(SimGpioDeathTest, SlotsArePerPinNumber) {
    EXPECT_EXIT(vorn_sim_harness_run([] {
                    static Calls calls;
                    vorn_hal_gpio_add_int_callback(&pin_e5, count_call, &calls);
                    vorn_hal_gpio_add_int_callback(&pin_b5, count_call, &calls);
                }),
                testing::ExitedWithCode(4), "vorn_check failed");
}

TEST(SimGpioDeathTest, BadArgumentsCrash) {
    EXPECT_EXIT(vorn_sim_harness_run([] {
                    // Pull values are compared with GpioPullDown, and 3 lies beyond it.
                    vorn_hal_gpio_init(&pin_e5, GpioModeInput, static_cast<GpioPull>(3),
                                       GpioSpeedLow);
                }),
                testing::ExitedWithCode(4), "Incorrect GpioPull");
    EXPECT_EXIT(vorn_sim_harness_run([] {
                    // Likewise 12 lies past the last mode, GpioModeEventRiseFall.
                    vorn_hal_gpio_init(&pin_e5, static_cast<GpioMode>(12), GpioPullNo,
                                       GpioSpeedLow);
                }),
                testing::ExitedWithCode(4), "Incorrect GpioMode");
    EXPECT_EXIT(vorn_sim_harness_run([] {
                    // A valid mode, but the plain init refuses it because no function number comes
                    // with it.
                    vorn_hal_gpio_init(&pin_e5, GpioModeAltFunctionPushPull, GpioPullNo,
                                       GpioSpeedLow);
                }),
                testing::ExitedWithCode(4), "vorn_check failed");
    EXPECT_EXIT(vorn_sim_harness_run([] {
                    // Two bits set: a mask for two pins has no single number, so the bit count
                    // check fails.
                    const GpioPin two = {vorn_hal_gpio_port_e, 0x0003};
                    vorn_hal_gpio_init_simple(&two, GpioModeInput);
                }),
                testing::ExitedWithCode(4), "vorn_check failed");
}

}  // namespace
