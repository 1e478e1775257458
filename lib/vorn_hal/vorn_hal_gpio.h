#pragma once
// General-purpose pins: configuration, level, and one interrupt callback per pin number.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The board's GPIO port (its register block on the device). */
typedef struct VornHalGpioPort VornHalGpioPort;

extern VornHalGpioPort* const vorn_hal_gpio_port_a;
extern VornHalGpioPort* const vorn_hal_gpio_port_b;
extern VornHalGpioPort* const vorn_hal_gpio_port_c;
extern VornHalGpioPort* const vorn_hal_gpio_port_d;
extern VornHalGpioPort* const vorn_hal_gpio_port_e;
extern VornHalGpioPort* const vorn_hal_gpio_port_f;
extern VornHalGpioPort* const vorn_hal_gpio_port_g;
extern VornHalGpioPort* const vorn_hal_gpio_port_h;
extern VornHalGpioPort* const vorn_hal_gpio_port_i;

typedef struct {
    VornHalGpioPort* port;
    uint16_t pin;  // one-hot: bit n is pin n
} GpioPin;

typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

typedef enum {
    GpioAltFn2TIM5 = 2,
    GpioAltFn3TIM8 = 3,
    GpioAltFn3SPI2 = 3,
    GpioAltFn4I2C1 = 4,
    GpioAltFn5SPI1 = 5,
    GpioAltFn5SPI2 = 5,
    GpioAltFn10OCTOSPI1 = 10,
    GpioAltFnUnused = 16,
} GpioAltFn;

typedef void (*GpioExtiCallback)(void* context);

typedef struct {
    GpioExtiCallback callback;
    void* context;
} GpioInterrupt;

// Board pins.
extern const GpioPin gpio_i2c1_sda;
extern const GpioPin gpio_i2c1_scl;
extern const GpioPin gpio_charger_int;
extern const GpioPin gpio_spi1_sck;                  // PA5
extern const GpioPin gpio_spi1_mosi;                 // PA7
extern const GpioPin gpio_back_display_chip_select;  // PA6
extern const GpioPin gpio_back_display_power;        // PC0: panel supply enable
extern const GpioPin gpio_back_display_dc;           // PC4: data (high) or command (low)
extern const GpioPin gpio_back_display_sync;         // PC5: frame sync from the controller
extern const GpioPin gpio_front_display_power;       // PB12: panel supply, open drain

void vorn_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn);
void vorn_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed);
void vorn_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode);

/** One callback per pin number (0..15), whatever the port; runs in interrupt context. */
void vorn_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback callback, void* context);
void vorn_hal_gpio_enable_int_callback(const GpioPin* pin);
void vorn_hal_gpio_disable_int_callback(const GpioPin* pin);

void vorn_hal_gpio_write(const GpioPin* pin, bool state);
bool vorn_hal_gpio_read(const GpioPin* pin);

#ifdef __cplusplus
}
#endif
