// The bootloader model starts only after a reset with the boot-mode line held low during
// the pulse and 150 ms after it, and then greets on the line at 115200 baud.

#include <gtest/gtest.h>

#include <sim/harness/sim_harness.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_power.h>
#include <vorn_hal/vorn_hal_serial.h>

#include <string>

#include "devices/pins.h"
#include "si917_bootloader.h"
#include <sim/vorn_hal/sim_heap.h>

namespace {

void collect(VornHalSerialHandle* handle, VornHalSerialRxEvent, void* context) {
    sim::HostAllocScope host;
    while (vorn_hal_serial_rx_available(handle))
        static_cast<std::string*>(context)->push_back(char(vorn_hal_serial_rx(handle)));
}

// A reset pulse of 20 ms; the boot-mode line is released `boot_hold_ms` after its end
// (negative: high throughout).
void pulse(int boot_hold_ms) {
    sim::Pins& pins = sim::board_pins();
    if (boot_hold_ms >= 0)
        pins.drive(sim::kPin917BootMode, false, sim::PinDrive::PushPull);
    pins.drive(sim::kPin917Reset, false, sim::PinDrive::PushPull);
    vorn_delay_ms(20);
    pins.drive(sim::kPin917Reset, true, sim::PinDrive::HighZ);
    if (boot_hold_ms > 0)
        vorn_delay_ms(boot_hold_ms);
    pins.drive(sim::kPin917BootMode, true, sim::PinDrive::HighZ);
}

TEST(Si917Bootloader, StartsOnlyWhenTheBootModeLineIsHeldLongEnough) {
    struct Case {
        int boot_hold_ms;
        unsigned starts;
    };
    for (const Case c : {Case{150, 1}, Case{200, 1}, Case{100, 0}, Case{0, 0}, Case{-1, 0}}) {
        sim::Si917Bootloader model;
        std::string line;
        vorn_sim_harness_run([&] {
            model.attach();
            VornHalSerialHandle handle = {VornHalSerialIdUsart2, true};
            vorn_hal_serial_init(&handle, 115200);
            vorn_hal_serial_set_rx_callback(&handle, collect, &line);
            vorn_hal_serial_async_rx_start(&handle, false);
            pulse(c.boot_hold_ms);
            vorn_delay_ms(100);
            vorn_hal_serial_async_rx_stop(&handle);
            vorn_hal_serial_deinit(&handle);
        });
        EXPECT_EQ(model.bootloader_starts(), c.starts) << c.boot_hold_ms;
        EXPECT_EQ(line.find("Enter 'U'") != std::string::npos, c.starts == 1) << line;
    }
}

TEST(Si917Bootloader, TheBoardsResetIntoTheBootloaderStartsItAndANormalResetDoesNot) {
    sim::Si917Bootloader model;
    vorn_sim_harness_run([&] {
        model.attach();
        vorn_hal_power_reset_917(true);
        vorn_hal_power_reset_917(false);
    });
    EXPECT_EQ(model.bootloader_starts(), 1u);
}

}  // namespace
