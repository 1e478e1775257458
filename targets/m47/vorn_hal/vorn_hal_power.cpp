// Power and reset, and the radio co-processor's reset and boot-mode lines.

#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_cortex.h>
#include <vorn_hal/vorn_hal_gpio.h>
#include <vorn_hal/vorn_hal_power.h>

namespace {

VornHalPower power;

// Reset input of the co-processor (active low) and its boot-mode line (shared with its
// trace output).
const GpioPin pin_917_reset = {vorn_hal_gpio_port_a, 1u << 4};
const GpioPin pin_917_boot_mode = {vorn_hal_gpio_port_c, 1u << 7};

constexpr uint32_t kResetPulseMs = 20;
constexpr uint32_t kBootModeHoldMs = 150;

} // namespace

extern "C" {

void vorn_hal_power_reset(void) {
    vorn_hal_cortex_system_reset();
}

bool vorn_hal_power_sleep_available(void) {
    return power.insomnia == 0;
}

void vorn_hal_power_update_failed(void) {}

void vorn_hal_power_reset_917(bool to_dfu) {
    vorn_hal_gpio_write(&pin_917_reset, true);
    vorn_hal_gpio_write(&pin_917_boot_mode, true);
    vorn_hal_gpio_init_simple(&pin_917_reset, GpioModeOutputPushPull);
    vorn_hal_gpio_init_simple(&pin_917_boot_mode, GpioModeOutputPushPull);
    if (to_dfu) vorn_hal_gpio_write(&pin_917_boot_mode, false);
    vorn_hal_gpio_write(&pin_917_reset, false);
    vorn_delay_ms(kResetPulseMs);
    vorn_hal_gpio_write(&pin_917_reset, true);
    if (to_dfu) vorn_delay_ms(kBootModeHoldMs);
    vorn_hal_gpio_init_simple(&pin_917_reset, GpioModeAnalog);
    vorn_hal_gpio_init_simple(&pin_917_boot_mode, GpioModeAnalog);
}

} // extern "C"
