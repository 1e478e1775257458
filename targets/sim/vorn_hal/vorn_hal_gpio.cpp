// GPIO of the simulated board over the pins model: modes and output latches per pin, and
// the 16 interrupt lines, one per pin number, whose edges arrive as interrupts (EXTI0..15)
// on the simulated clock.

#include <array>
#include <bit>

#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_gpio.h>

#include "../devices/pins.h"
#include "sim_clock.h"
#include "sim_gpio.h"
#include "sim_heap.h"

// A port is known by its address inside `ports`; the letter serves to name the line to the pins
// model.
struct VornHalGpioPort {
    char name;
};

namespace {

constexpr size_t kPorts = 9;
constexpr size_t kLines = 16;
constexpr uint32_t kExti0Exception = 16 + 11;

VornHalGpioPort ports[kPorts] = {{'A'}, {'B'}, {'C'}, {'D'}, {'E'}, {'F'}, {'G'}, {'H'}, {'I'}};

struct PinState {
    GpioMode mode = GpioModeAnalog;
    GpioPull pull = GpioPullNo;
    // Last level written, kept in every mode. A write before the pin becomes an output therefore
    // decides the level it starts with.
    bool latch = false;
    bool listened = false;
    // Level at the last look; on_edge() finds edges by comparing against it.
    bool last_level = true;
};

// Shared by the pins of the same number on all ports. Only edges from `owner`, the port last set
// to an interrupt or event mode, count.
struct ExtiLine {
    const VornHalGpioPort* owner = nullptr;
    bool rise = false;
    bool fall = false;
    bool unmasked = false;
    bool rise_pending = false;
    bool fall_pending = false;
    GpioInterrupt slot{};
};

std::array<std::array<PinState, kLines>, kPorts> pin_states;
std::array<ExtiLine, kLines> exti;

size_t port_index(const GpioPin* pin) {
    // The range check comes before the subtraction, which has a meaning only for pointers into
    // `ports`. A null pin or a foreign port crashes here.
    vorn_check(pin && pin->port >= &ports[0] && pin->port < &ports[kPorts]);
    return static_cast<size_t>(pin->port - &ports[0]);
}

uint8_t pin_number(const GpioPin* pin) {
    // `pin` is a mask that must have exactly one bit set: 0x20 gives number 5, while 0x0003 or 0
    // crashes.
    vorn_check(std::popcount(pin->pin) == 1);
    return static_cast<uint8_t>(std::countr_zero(pin->pin));
}

sim::PinId pin_id(const GpioPin* pin) {
    return {ports[port_index(pin)].name, pin_number(pin)};
}

PinState& state(const GpioPin* pin) {
    return pin_states[port_index(pin)][pin_number(pin)];
}

bool is_interrupt_mode(GpioMode mode) {
    // Relies on the enum order: the interrupt and event modes must stay next to each other.
    return mode >= GpioModeInterruptRise && mode <= GpioModeEventRiseFall;
}

// Outputs drive the line from their latch; open drain only pulls it low.
void drive_output(const GpioPin* pin) {
    PinState& s = state(pin);
    sim::PinId id = pin_id(pin);
    if (s.mode == GpioModeOutputPushPull)
        sim::board_pins().drive(id, s.latch, sim::PinDrive::PushPull);
    else if (s.mode == GpioModeOutputOpenDrain)
        sim::board_pins().drive(id, false,
                                s.latch ? sim::PinDrive::HighZ : sim::PinDrive::PushPull);
}

// Serves what is pending, rise before fall, with one call for each. If two edges were scheduled
// and the first event has served both, the second finds nothing to do.
void exti_handler(uint8_t line) {
    ExtiLine& l = exti[line];
    if (l.rise_pending) {
        if (l.slot.callback)
            l.slot.callback(l.slot.context);
        l.rise_pending = false;
    }
    if (l.fall_pending) {
        if (l.slot.callback)
            l.slot.callback(l.slot.context);
        l.fall_pending = false;
    }
}

void on_edge(size_t port, uint8_t line, bool level) {
    PinState& s = pin_states[port][line];
    bool previous = s.last_level;
    // Updated before the filters below, so changes on a masked or foreign line are followed too
    // and do not show up later as a false edge.
    s.last_level = level;
    ExtiLine& l = exti[line];
    // The pins model may also report a change of drive that leaves the level alone; that is no
    // edge.
    if (level == previous || l.owner != &ports[port] || !l.unmasked)
        return;
    if (level && l.rise)
        l.rise_pending = true;
    else if (!level && l.fall)
        l.fall_pending = true;
    else
        return;
    // Only marks and schedules: the callback runs as its own event under the line's exception, not
    // inside the code that drove the pin.
    sim::clock_schedule_in(0, kExti0Exception + line, [line] { exti_handler(line); });
}

void listen(const GpioPin* pin) {
    PinState& s = state(pin);
    // Refreshed on each set-up, even when already listening, so a change made before it is not
    // taken for an edge.
    s.last_level = sim::board_pins().level(pin_id(pin));
    if (s.listened)
        return;
    // The listener is registered once and stays when the pin leaves interrupt mode; from then on
    // on_edge() filters its calls.
    s.listened = true;
    size_t port = port_index(pin);
    uint8_t line = pin_number(pin);
    sim::board_pins().listen(pin_id(pin), [port, line](sim::PinId, bool level, sim::PinDrive) {
        on_edge(port, line, level);
    });
}

}  // namespace

namespace sim {

void gpio_reset() {
    // Clears the `listened` flags as well, so listeners are registered anew in the next run.
    pin_states = {};
    exti = {};
}

}  // namespace sim

extern "C" {

VornHalGpioPort* const vorn_hal_gpio_port_a = &ports[0];
VornHalGpioPort* const vorn_hal_gpio_port_b = &ports[1];
VornHalGpioPort* const vorn_hal_gpio_port_c = &ports[2];
VornHalGpioPort* const vorn_hal_gpio_port_d = &ports[3];
VornHalGpioPort* const vorn_hal_gpio_port_e = &ports[4];
VornHalGpioPort* const vorn_hal_gpio_port_f = &ports[5];
VornHalGpioPort* const vorn_hal_gpio_port_g = &ports[6];
VornHalGpioPort* const vorn_hal_gpio_port_h = &ports[7];
VornHalGpioPort* const vorn_hal_gpio_port_i = &ports[8];

const GpioPin gpio_i2c1_sda = {&ports[1], 1u << 9};
const GpioPin gpio_i2c1_scl = {&ports[1], 1u << 8};
const GpioPin gpio_charger_int = {&ports[4], 1u << 8};
const GpioPin gpio_spi1_sck = {&ports[0], 1u << 5};
const GpioPin gpio_spi1_mosi = {&ports[0], 1u << 7};
const GpioPin gpio_back_display_chip_select = {&ports[0], 1u << 6};
const GpioPin gpio_back_display_power = {&ports[2], 1u << 0};
const GpioPin gpio_back_display_dc = {&ports[2], 1u << 4};
const GpioPin gpio_back_display_sync = {&ports[2], 1u << 5};
const GpioPin gpio_front_display_power = {&ports[1], 1u << 12};

void vorn_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn) {
    size_t port = port_index(pin);
    uint8_t line = pin_number(pin);
    vorn_check(speed <= GpioSpeedVeryHigh);
    vorn_check(alt_fn <= GpioAltFnUnused);
    if (pull > GpioPullDown)
        vorn_crash("Incorrect GpioPull");
    if (mode > GpioModeEventRiseFall)
        vorn_crash("Incorrect GpioMode");

    // Mode, owner and edge choice change as one step, so no interrupt sees a half-configured line.
    VORN_CRITICAL_ENTER();
    PinState& s = pin_states[port][line];
    ExtiLine& l = exti[line];
    s.pull = pull;
    if (is_interrupt_mode(mode)) {
        s.mode = mode;
        // Takes the line over from another port with the same pin number. The callback slot is
        // left as it is, so a pin can change its edges without adding its callback again.
        l.owner = &ports[port];
        l.rise = mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall ||
                 mode == GpioModeEventRise || mode == GpioModeEventRiseFall;
        l.fall = mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall ||
                 mode == GpioModeEventFall || mode == GpioModeEventRiseFall;
        // Events wake the core without an interrupt; only interrupt modes reach a callback.
        l.unmasked = mode <= GpioModeInterruptRiseFall;
        listen(pin);
    } else {
        // Only the owner's port may silence the line: making B5 an output leaves an interrupt on
        // E5 working. Clearing the pending flags turns an event that is already scheduled into one
        // that does nothing.
        if (l.owner == &ports[port] && l.unmasked) {
            l.unmasked = false;
            l.rise_pending = l.fall_pending = false;
            l.rise = l.fall = false;
        }
        // The mode is set before driving because drive_output() chooses the drive from it.
        s.mode = mode;
        if (mode == GpioModeOutputPushPull || mode == GpioModeOutputOpenDrain)
            drive_output(pin);
        else if (mode != GpioModeInput)
            sim::board_pins().drive(pin_id(pin), true, sim::PinDrive::HighZ);
    }
    VORN_CRITICAL_EXIT();
}

void vorn_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    // Alternate functions need a function number, which only vorn_hal_gpio_init_ex() takes.
    vorn_check(mode != GpioModeAltFunctionPushPull && mode != GpioModeAltFunctionOpenDrain);
    vorn_hal_gpio_init_ex(pin, mode, pull, speed, GpioAltFnUnused);
}

void vorn_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode) {
    vorn_hal_gpio_init(pin, mode, GpioPullNo, GpioSpeedLow);
}

void vorn_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback callback, void* context) {
    vorn_check(pin && callback);
    uint8_t line = pin_number(pin);
    VORN_CRITICAL_ENTER();
    // One callback per pin number, whatever the port: with E5 in place, adding B5 crashes.
    vorn_check(exti[line].slot.callback == nullptr);
    exti[line].slot = {callback, context};
    // Adding unmasks the line at once, but edges count only once an interrupt mode has set owner
    // and direction.
    exti[line].unmasked = true;
    VORN_CRITICAL_EXIT();
}

void vorn_hal_gpio_enable_int_callback(const GpioPin* pin) {
    // Edges that passed while the line was masked were not recorded and are not made up for.
    exti[pin_number(pin)].unmasked = true;
}

void vorn_hal_gpio_disable_int_callback(const GpioPin* pin) {
    exti[pin_number(pin)].unmasked = false;
}

void vorn_hal_gpio_write(const GpioPin* pin, bool level) {
    // Stored in any mode; the line itself changes only if the pin is an output.
    state(pin).latch = level;
    drive_output(pin);
}

bool vorn_hal_gpio_read(const GpioPin* pin) {
    // Reads the line, not the latch, so an open-drain output written high returns whatever the
    // line carries.
    return sim::board_pins().level(pin_id(pin));
}

}  // extern "C"
