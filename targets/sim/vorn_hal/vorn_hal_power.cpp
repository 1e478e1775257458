// Power and reset of the simulated board, and the radio co-processor's reset lines.

#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_cortex.h>
#include <vorn_hal/vorn_hal_power.h>

#include "../devices/pins.h"
#include "sim_board.h"

namespace {

VornHalPower power;

// The failure screen is entered just before the worker ends: the run ends once the GUI has
// drawn it and the panels show it (a few of the GUI's 8 ms ticks and a panel frame).
constexpr uint32_t kFailureScreenSettleMs = 200;

} // namespace

extern "C" {

void vorn_hal_power_reset(void) {
    vorn_hal_cortex_system_reset();
}

bool vorn_hal_power_sleep_available(void) {
    return power.insomnia == 0;
}

void vorn_hal_power_update_failed(void) {
    if (sim::board_config().run_on_after_failed_update)
        sim::board_set_pending_exit(sim::RunExitUpdateFailed); // ends the run at its time
    else {
        // On the thread that reports it, so the run ends in a thread, as before.
        sim::board_set_pending_exit(sim::RunExitUpdateFailed);
        vorn_delay_ms(kFailureScreenSettleMs);
        sim::board_end_run(sim::RunExitUpdateFailed, "update failed");
    }
}

void vorn_hal_power_reset_917(bool to_dfu) {
    sim::Pins& pins = sim::board_pins();
    pins.drive(sim::kPin917Reset, true, sim::PinDrive::PushPull);
    pins.drive(sim::kPin917BootMode, true, sim::PinDrive::PushPull);
    if (to_dfu) pins.drive(sim::kPin917BootMode, false, sim::PinDrive::PushPull);
    pins.drive(sim::kPin917Reset, false, sim::PinDrive::PushPull);
    vorn_delay_ms(20);
    pins.drive(sim::kPin917Reset, true, sim::PinDrive::PushPull);
    if (to_dfu) vorn_delay_ms(150);
    pins.drive(sim::kPin917Reset, true, sim::PinDrive::HighZ);
    pins.drive(sim::kPin917BootMode, true, sim::PinDrive::HighZ);
}

} // extern "C"
