// General-purpose pins over the GPIO ports and the 16 EXTI lines, one interrupt callback
// per pin number.

#include <bit>

#include <stm32u5_core.h>
#include <stm32u5_exti.h>
#include <stm32u5_gpio.h>
#include <stm32u5_pwr.h>
#include <stm32u5_rcc.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_gpio.h>

#include "m47_board.h"

namespace {

// Configures pins through the GPIO port registers and routes their edges through the 16 EXTI lines
// to one callback per line. Early init turns on the port clocks, masks the lines, empties the
// callback slots and enables the interrupts in the NVIC. After that a pin is given an interrupt
// mode and a callback is attached, and the line's handler looks the callback up by pin number.
// Port and EXTI registers are shared between pins, so pin set-up and callback changes run in
// critical sections, while writing and reading a level need none.
constexpr uint32_t kLines = 16;
// Indexed by pin number alone. Pins with the same number on different ports share a slot, just as
// the hardware lets a line listen to one port at a time.
GpioInterrupt slots[kLines];

GPIO_TypeDef* regs(const GpioPin* pin) {
    return stm32u5_block<GPIO_TypeDef>(reinterpret_cast<uintptr_t>(pin->port));
}

// Turns the port's address back into its number, 0 for port A, and stops on an address that is not
// the start of a port. The lower bound is checked as well because the unsigned subtraction wraps
// for smaller addresses.
uint32_t port_index(const GpioPin* pin) {
    vorn_check(pin != nullptr);
    uintptr_t address = reinterpret_cast<uintptr_t>(pin->port);
    uintptr_t offset = address - GPIOA_BASE_NS;
    vorn_check(address >= GPIOA_BASE_NS && offset % GPIO_PORT_STRIDE == 0 &&
               offset / GPIO_PORT_STRIDE < GPIO_PORT_COUNT);
    return static_cast<uint32_t>(offset / GPIO_PORT_STRIDE);
}

// Requires exactly one bit, so a mask of several pins is rejected. 1 << 9 gives 9.
uint32_t pin_number(const GpioPin* pin) {
    vorn_check(pin != nullptr && std::popcount(pin->pin) == 1);
    return static_cast<uint32_t>(std::countr_zero(pin->pin));
}

// Replaces one field and keeps the rest of the register: shift 18 and width 2 give the mask
// 0xC0000. It reads and then writes, so callers must keep other users of the register out. The
// width must stay below 32.
void set_field(stm32u5_reg_t& reg, uint32_t shift, uint32_t width, uint32_t value) {
    uint32_t mask = ((1u << width) - 1u) << shift;
    reg = (reg & ~mask) | ((value << shift) & mask);
}

// Relies on the interrupt and event modes standing next to each other in the enum.
bool is_exti_mode(GpioMode mode) {
    return mode >= GpioModeInterruptRise && mode <= GpioModeEventRiseFall;
}

bool line_owned_by(uint32_t line, uint32_t port) {
    return ((stm32u5_exti()->EXTICR[line / 4] >> ((line % 4) * 8)) & 0xFFu) == port;
}

// Rising and falling edges have separate pending bits, so the callback runs twice when both are
// set. A pending bit is cleared by writing 1 to it, and this happens even without a callback,
// since the interrupt would otherwise fire again at once.
void handle_line(uint32_t line) {
    EXTI_TypeDef* exti = stm32u5_exti();
    uint32_t mask = 1u << line;
    const GpioInterrupt& slot = slots[line];
    if (exti->RPR1 & mask) {
        if (slot.callback) slot.callback(slot.context);
        exti->RPR1 = mask;
    }
    if (exti->FPR1 & mask) {
        if (slot.callback) slot.callback(slot.context);
        exti->FPR1 = mask;
    }
}

// The pin interrupts run at the registry's Normal priority, so their callbacks may use the
// kernel's interrupt calls.
constexpr uint32_t kLinePriority = 10;

void nvic_line(uint32_t line, bool enable) {
    uint32_t irq = EXTI0_IRQn + line;
    NVIC_Type* nvic = stm32u5_nvic();
    if (enable) {
        // There are four 8-bit priorities in a register: interrupt 14 is in IPR[3] at bit 16. The
        // priority occupies the upper bits of its byte, so 10 becomes 0xA0 with four priority
        // bits.
        uint32_t shift = (irq % 4u) * 8u;
        nvic->IPR[irq / 4u] = (nvic->IPR[irq / 4u] & ~(0xFFu << shift)) |
                              ((kLinePriority << (8u - NVIC_PRIO_BITS)) << shift);
        // Zeros written to the set and clear registers have no effect, so the other interrupts
        // need no read and write back.
        nvic->ISER[irq / 32u] = 1u << (irq % 32u);
    } else {
        nvic->ICER[irq / 32u] = 1u << (irq % 32u);
    }
}

} // namespace

// The port handle is simply the address of the register block. regs() casts it back, and
// port_index() relies on the same spacing.
#define M47_GPIO_PORT(letter, index) \
    VornHalGpioPort* const vorn_hal_gpio_port_##letter = \
        reinterpret_cast<VornHalGpioPort*>(GPIOA_BASE_NS + (index) * GPIO_PORT_STRIDE);
M47_GPIO_PORT(a, 0)
M47_GPIO_PORT(b, 1)
M47_GPIO_PORT(c, 2)
M47_GPIO_PORT(d, 3)
M47_GPIO_PORT(e, 4)
M47_GPIO_PORT(f, 5)
M47_GPIO_PORT(g, 6)
M47_GPIO_PORT(h, 7)
M47_GPIO_PORT(i, 8)

const GpioPin gpio_i2c1_sda = {vorn_hal_gpio_port_b, 1u << 9};
const GpioPin gpio_i2c1_scl = {vorn_hal_gpio_port_b, 1u << 8};
const GpioPin gpio_charger_int = {vorn_hal_gpio_port_e, 1u << 8};
const GpioPin gpio_spi1_sck = {vorn_hal_gpio_port_a, 1u << 5};
const GpioPin gpio_spi1_mosi = {vorn_hal_gpio_port_a, 1u << 7};
const GpioPin gpio_back_display_chip_select = {vorn_hal_gpio_port_a, 1u << 6};
const GpioPin gpio_back_display_power = {vorn_hal_gpio_port_c, 1u << 0};
const GpioPin gpio_back_display_dc = {vorn_hal_gpio_port_c, 1u << 4};
const GpioPin gpio_back_display_sync = {vorn_hal_gpio_port_c, 1u << 5};
const GpioPin gpio_front_display_power = {vorn_hal_gpio_port_b, 1u << 12};

namespace m47 {

void gpio_init_early() {
    RCC_TypeDef* rcc = stm32u5_rcc();
    // Reading the register back makes sure the clocks are on before a port is accessed.
    rcc->AHB2ENR1 |= 0x1FFu; // ports A..I
    (void)static_cast<uint32_t>(rcc->AHB2ENR1);
    // Only the low 16 lines belong to pins, so the bits above them are kept. Masking comes before
    // the NVIC is enabled, so no line can fire while its slot is being emptied.
    stm32u5_exti()->IMR1 &= ~0xFFFFu;
    stm32u5_exti()->EMR1 &= ~0xFFFFu;
    for (uint32_t line = 0; line < kLines; ++line) {
        slots[line] = {};
        nvic_line(line, true);
    }
}

void gpio_deinit_early() {
    for (uint32_t line = 0; line < kLines; ++line) nvic_line(line, false);
    stm32u5_exti()->IMR1 &= ~0xFFFFu;
}

} // namespace m47

extern "C" {

// Arguments are checked before the critical section starts. Within it the pull is set up, then
// either the EXTI line or the plain pin mode. Reconfiguring a pin leaves its callback slot as it
// is.
void vorn_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn) {
    uint32_t port = port_index(pin);
    uint32_t n = pin_number(pin);
    vorn_check(speed <= GpioSpeedVeryHigh);
    vorn_check(alt_fn <= GpioAltFnUnused);
    if (pull > GpioPullDown) vorn_crash("Incorrect GpioPull");
    if (mode > GpioModeEventRiseFall) vorn_crash("Incorrect GpioMode");

    GPIO_TypeDef* gpio = regs(pin);
    EXTI_TypeDef* exti = stm32u5_exti();
    uint32_t mask = 1u << n;
    VORN_CRITICAL_ENTER();
    set_field(gpio->OSPEEDR, n * 2, 2, speed);
    set_field(gpio->PUPDR, n * 2, 2, pull == GpioPullUp ? GPIO_PULL_UP : pull == GpioPullDown ? GPIO_PULL_DOWN : GPIO_PULL_NONE);
    // The same pull in the low-power modes.
    stm32u5_reg_t& up = stm32u5_pwr_pull_register(port, true);
    stm32u5_reg_t& down = stm32u5_pwr_pull_register(port, false);
    // Both registers are written each time, so a pull from an earlier configuration does not
    // remain in the low-power modes.
    up = pull == GpioPullUp ? (up | mask) : (up & ~mask);
    down = pull == GpioPullDown ? (down | mask) : (down & ~mask);

    if (is_exti_mode(mode)) {
        set_field(gpio->MODER, n * 2, 2, GPIO_MODE_INPUT);
        // Takes the line over from whichever port it was routed to before.
        set_field(exti->EXTICR[n / 4], (n % 4) * 8, 8, port);
        bool rise = mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall ||
                    mode == GpioModeEventRise || mode == GpioModeEventRiseFall;
        bool fall = mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall ||
                    mode == GpioModeEventFall || mode == GpioModeEventRiseFall;
        exti->RTSR1 = rise ? (exti->RTSR1 | mask) : (exti->RTSR1 & ~mask);
        exti->FTSR1 = fall ? (exti->FTSR1 | mask) : (exti->FTSR1 & ~mask);
        // Holds because the three interrupt modes come before the event modes in the enum.
        if (mode <= GpioModeInterruptRiseFall)
            exti->IMR1 |= mask;
        else
            exti->EMR1 |= mask;
    } else {
        // The line is released only if it is routed to this port. Making pin 9 of port A an output
        // must not switch off the interrupt of pin 9 on port B.
        if (line_owned_by(n, port) && (exti->IMR1 & mask)) {
            exti->IMR1 &= ~mask;
            exti->RPR1 = mask;
            exti->FPR1 = mask;
            exti->RTSR1 &= ~mask;
            exti->FTSR1 &= ~mask;
        }
        uint32_t hw_mode = GPIO_MODE_INPUT;
        switch (mode) {
            case GpioModeOutputPushPull:
            case GpioModeOutputOpenDrain:
                gpio->OTYPER = mode == GpioModeOutputOpenDrain ? (gpio->OTYPER | mask) : (gpio->OTYPER & ~mask);
                hw_mode = GPIO_MODE_OUTPUT;
                break;
            case GpioModeAltFunctionPushPull:
            case GpioModeAltFunctionOpenDrain:
                // The unused marker passes the range check above but has no function number, so it
                // is refused for the modes that need one.
                vorn_check(alt_fn < GpioAltFnUnused);
                gpio->OTYPER = mode == GpioModeAltFunctionOpenDrain ? (gpio->OTYPER | mask) : (gpio->OTYPER & ~mask);
                // Eight pins of 4 bits share a register: pin 10 is in AFR[1] at bit 8.
                set_field(gpio->AFR[n / 8], (n % 8) * 4, 4, alt_fn);
                hw_mode = GPIO_MODE_ALTERNATE;
                break;
            case GpioModeAnalog:
                hw_mode = GPIO_MODE_ANALOG;
                break;
            default:
                break;
        }
        // Written last, so the output type and the alternate function are in place before the pin
        // switches to the new mode.
        set_field(gpio->MODER, n * 2, 2, hw_mode);
    }
    VORN_CRITICAL_EXIT();
}

void vorn_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    // This variant passes no alternate function, so the modes that need one must go through
    // vorn_hal_gpio_init_ex.
    vorn_check(mode != GpioModeAltFunctionPushPull && mode != GpioModeAltFunctionOpenDrain);
    vorn_hal_gpio_init_ex(pin, mode, pull, speed, GpioAltFnUnused);
}

void vorn_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode) {
    vorn_hal_gpio_init(pin, mode, GpioPullNo, GpioSpeedLow);
}

void vorn_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback callback, void* context) {
    vorn_check(pin && callback);
    uint32_t n = pin_number(pin);
    VORN_CRITICAL_ENTER();
    // Checked inside the critical section, so two callers cannot both find the slot empty. The
    // slot is filled before the line is unmasked, which also means that adding a callback enables
    // it.
    vorn_check(slots[n].callback == nullptr);
    slots[n] = {callback, context};
    stm32u5_exti()->IMR1 |= 1u << n;
    VORN_CRITICAL_EXIT();
}

void vorn_hal_gpio_enable_int_callback(const GpioPin* pin) {
    uint32_t n = pin_number(pin);
    VORN_CRITICAL_ENTER();
    stm32u5_exti()->IMR1 |= 1u << n;
    VORN_CRITICAL_EXIT();
}

// Only masks the line. The callback and the edge selection stay, so enabling it again is enough to
// resume.
void vorn_hal_gpio_disable_int_callback(const GpioPin* pin) {
    uint32_t n = pin_number(pin);
    VORN_CRITICAL_ENTER();
    stm32u5_exti()->IMR1 &= ~(1u << n);
    VORN_CRITICAL_EXIT();
}

void vorn_hal_gpio_write(const GpioPin* pin, bool state) {
    port_index(pin);
    // The low half of BSRR sets pins and the high half resets them: pin 12 is 0x1000 or
    // 0x10000000. A single write changes just this pin, so no critical section is needed.
    // Converting to 32 bits first keeps the shift unsigned for pin 15.
    regs(pin)->BSRR = state ? pin->pin : uint32_t{pin->pin} << 16;
}

bool vorn_hal_gpio_read(const GpioPin* pin) {
    port_index(pin);
    // Reads the level on the pin, not the value last written, so an open-drain output held low
    // from outside reads false.
    return (regs(pin)->IDR & pin->pin) != 0;
}

// One handler per line, since each of the 16 lines has its own vector. C linkage keeps the names
// as the vector table refers to them.
#define M47_EXTI_HANDLER(line) \
    void EXTI##line##_IRQHandler(void) { handle_line(line); }
M47_EXTI_HANDLER(0)
M47_EXTI_HANDLER(1)
M47_EXTI_HANDLER(2)
M47_EXTI_HANDLER(3)
M47_EXTI_HANDLER(4)
M47_EXTI_HANDLER(5)
M47_EXTI_HANDLER(6)
M47_EXTI_HANDLER(7)
M47_EXTI_HANDLER(8)
M47_EXTI_HANDLER(9)
M47_EXTI_HANDLER(10)
M47_EXTI_HANDLER(11)
M47_EXTI_HANDLER(12)
M47_EXTI_HANDLER(13)
M47_EXTI_HANDLER(14)
M47_EXTI_HANDLER(15)

} // extern "C"
