// The front panel's hardware on the simulated board: OCTOSPI1 and its DMA feed the LED
// chain model, the scan runs on the simulated clock (18 us lines, 24 lines a pass) and
// raises the row-select DMA's end-of-pass interrupt and the scan timer's frame-sync
// compare when armed; the power pin is an open-drain line of the pins model.

#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_dma.h>
#include <vorn_hal/vorn_hal_front_display.h>

#include "../devices/led_chain/led_chain_model.h"
#include "../devices/pins.h"
#include "sim_clock.h"
#include "sim_front_display.h"
#include "sim_heap.h"
#include "sim_interrupt.h"

namespace {

// OCTOSPI clock 160 MHz / 8 = 20 MHz, four cycles a byte in two-line mode.
constexpr uint64_t kByteNs = 200;
constexpr uint64_t kLineNs = 18 * sim::kNsPerUs;
// The compare point lies 17 us into each 18 us line, 1 us before the next line begins.
constexpr uint64_t kLineSyncNs = 17 * sim::kNsPerUs;
// Cortex-M exception numbers are the interrupt number plus 16, so interrupt 48 becomes exception
// 64.
constexpr uint32_t kTim5Exception = 16 + 48;
constexpr uint32_t kExti12Exception = 16 + 11 + 12;

// The one record of transfer, scan and power pin, replaced as a whole on reset. An event id of 0
// means nothing is scheduled, which is why each event clears its own id when it fires.
struct State {
    bool octospi_on = false;
    uint32_t octospi_channel = 0;
    const uint8_t* dma_data = nullptr;
    size_t dma_size = 0;
    bool dma_busy = false;
    sim::EventId dma_event = 0;

    bool scan_configured = false;
    bool scan_running = false;
    uint32_t scan_channel = 0;
    const uint8_t* scan_table = nullptr;
    size_t scan_lines = 0;
    VornHalFrontDisplayCallback line_sync = nullptr;
    void* line_sync_context = nullptr;
    uint64_t scan_start_ns = 0;
    bool pass_end_armed = false, line_sync_armed = false;
    sim::EventId pass_end_event = 0, line_sync_event = 0;

    VornHalFrontDisplayCallback power_callback = nullptr;
    void* power_context = nullptr;
    bool power_interrupt = false;
    bool power_listened = false;
    uint64_t transfers = 0;
} state;

// First moment strictly after now that lies `phase` into a period counted from the scan start.
// With period 18 us and phase 17 us, 5 us into the scan gives 17 us; 20 us gives n = (20 - 17) /
// 18 + 1 = 1, so 35 us. Exactly on the point, at 17 us, the result is also 35 us, so an event that
// arms itself again cannot fire twice at the same time.
uint64_t next_after(uint64_t period, uint64_t phase) {
    uint64_t now = sim::clock_now_ns();
    uint64_t since = now - state.scan_start_ns;
    uint64_t n = since < phase ? 0 : (since - phase) / period + 1;
    return state.scan_start_ns + n * period + phase;
}

// Takes the id by reference and zeroes it, so cancelling twice, or with nothing scheduled, does
// nothing.
void cancel(sim::EventId& event) {
    if (event)
        sim::clock_cancel(event);
    event = 0;
}

}  // namespace

namespace sim {

void front_display_reset() {
    state = State{};
    board_led_chain_reset();
}

uint64_t front_display_transfers() {
    return state.transfers;
}

}  // namespace sim

extern "C" {

void vorn_hal_front_display_octospi_init(uint32_t dma_channel) {
    state.octospi_on = true;
    state.octospi_channel = dma_channel;
}

void vorn_hal_front_display_octospi_deinit(void) {
    sim::HostAllocScope host;
    // The chain gets the bytes of a DMA transfer only when its event fires, so a transfer
    // cancelled here delivers none of them.
    cancel(state.dma_event);
    state.dma_busy = false;
    state.octospi_on = false;
}

void vorn_hal_front_display_octospi_tx(const uint8_t* data, size_t size) {
    vorn_check(state.octospi_on && data && size);
    vorn_check(!state.dma_busy);
    sim::board_led_chain().receive(data, size);
    // The blocking send costs its wire time, 20 us for 100 bytes, but in interrupt context the
    // clock is not advanced.
    if (!vorn_kernel_is_isr())
        sim::clock_spend(size * kByteNs);
}

void vorn_hal_front_display_octospi_dma_prepare(const uint8_t* data, size_t size) {
    vorn_check(state.octospi_on && data && size);
    vorn_check(!state.dma_busy);
    // Only the pointer is kept. The buffer must stay valid and unchanged until the transfer's
    // event reads it.
    state.dma_data = data;
    state.dma_size = size;
}

void vorn_hal_front_display_octospi_dma_start(void) {
    // Completion clears `dma_data`, so each start needs its own prepare before it.
    vorn_check(state.octospi_on && state.dma_data && !state.dma_busy);
    sim::HostAllocScope host;
    state.dma_busy = true;
    VornHalInterruptId id = vorn_hal_dma_get_gpdma_interrupt_id(state.octospi_channel);
    state.dma_event =
        sim::clock_schedule_in(state.dma_size * kByteNs, sim::interrupt_exception_number(id), [id] {
            state.dma_event = 0;
            sim::board_led_chain().receive(state.dma_data, state.dma_size);
            // The transfer is closed before the interrupt is raised, so the handler can prepare
            // and start the next one at once. Clearing these fields after the handler would wipe
            // out the transfer it had just set up.
            state.dma_busy = false;
            state.dma_data = nullptr;
            ++state.transfers;
            sim::interrupt_raise(id);
        });
}

void vorn_hal_front_display_scan_init(uint32_t dma_channel, const uint8_t* scan_table, size_t lines,
                                      VornHalFrontDisplayCallback line_sync, void* context) {
    // The callback must not be null because the line-sync event calls it without a further check.
    // The set-up is only recorded here; the chain sees the table at scan start.
    vorn_check(scan_table && lines && line_sync);
    state.scan_configured = true;
    state.scan_channel = dma_channel;
    state.scan_table = scan_table;
    state.scan_lines = lines;
    state.line_sync = line_sync;
    state.line_sync_context = context;
}

void vorn_hal_front_display_scan_deinit(void) {
    sim::HostAllocScope host;
    // Both events refer to the scan set-up, so they are withdrawn before it is marked as gone.
    cancel(state.pass_end_event);
    cancel(state.line_sync_event);
    state.pass_end_armed = state.line_sync_armed = false;
    state.scan_configured = state.scan_running = false;
    sim::board_led_chain().set_scan_table(nullptr, 0);
}

void vorn_hal_front_display_scan_start(void) {
    vorn_check(state.scan_configured);
    state.scan_running = true;
    // Origin of all later line and pass times; next_after() counts from here.
    state.scan_start_ns = sim::clock_now_ns();
    sim::board_led_chain().set_scan_table(state.scan_table, state.scan_lines);
}

// Arms a single end of pass: the event does not schedule a successor, so a caller that wants each
// pass must arm again. Any earlier event is cancelled first, so arming twice still gives one
// interrupt. With 24 lines a pass lasts 24 * 18 = 432 us.
void vorn_hal_front_display_scan_arm_pass_end(bool armed) {
    sim::HostAllocScope host;
    state.pass_end_armed = armed;
    cancel(state.pass_end_event);
    if (!armed)
        return;
    vorn_check(state.scan_running);
    VornHalInterruptId id = vorn_hal_dma_get_gpdma_interrupt_id(state.scan_channel);
    state.pass_end_event = sim::clock_schedule_at(next_after(kLineNs * state.scan_lines, 0),
                                                  sim::interrupt_exception_number(id), [id] {
                                                      state.pass_end_event = 0;
                                                      if (state.pass_end_armed)
                                                          sim::interrupt_raise(id);
                                                  });
}

// Works once per arming, like the pass end, but aims at the next line's compare point and calls
// the callback straight from the timer's exception instead of raising an installed handler.
void vorn_hal_front_display_scan_arm_line_sync(bool armed) {
    sim::HostAllocScope host;
    state.line_sync_armed = armed;
    cancel(state.line_sync_event);
    if (!armed)
        return;
    vorn_check(state.scan_running);
    state.line_sync_event =
        sim::clock_schedule_at(next_after(kLineNs, kLineSyncNs), kTim5Exception, [] {
            state.line_sync_event = 0;
            if (state.line_sync_armed)
                state.line_sync(state.line_sync_context);
        });
}

void vorn_hal_display_power_pin_init(void) {
    // One listener per run is enough; a second would report each change twice.
    if (state.power_listened)
        return;
    state.power_listened = true;
    sim::board_pins().listen(sim::kPinFrontDisplayPower, [](sim::PinId, bool level, sim::PinDrive) {
        // The chain follows the line even while the interrupt is off. It is told first, so the
        // callback finds it already in the new power state.
        sim::board_led_chain().power(level);
        if (!state.power_interrupt || !state.power_callback)
            return;
        // A zero delay makes the callback an event of its own under the EXTI12 exception, not a
        // call nested inside whoever drove the pin.
        sim::clock_schedule_in(0, kExti12Exception,
                               [] { state.power_callback(state.power_context); });
    });
    // Gives the chain the level the line already has, without waiting for a first change.
    sim::board_led_chain().power(sim::board_pins().level(sim::kPinFrontDisplayPower));
}

bool vorn_hal_display_power_pin_read(void) {
    return sim::board_pins().level(sim::kPinFrontDisplayPower);
}

void vorn_hal_display_power_pin_attach_callback(VornHalFrontDisplayCallback callback,
                                                void* context) {
    // There is room for one callback, so a second attach crashes. Attaching also switches the
    // interrupt on.
    vorn_check(callback && !state.power_callback);
    state.power_callback = callback;
    state.power_context = context;
    state.power_interrupt = true;
}

void vorn_hal_display_power_pin_interrupt_enable(void) {
    state.power_interrupt = true;
}

void vorn_hal_display_power_pin_interrupt_disable(void) {
    state.power_interrupt = false;
}

void vorn_hal_display_power_enable(void) {
    // Open drain: switching on only lets go of the line, and switching off pulls it low.
    sim::board_pins().drive(sim::kPinFrontDisplayPower, true, sim::PinDrive::HighZ);
}

void vorn_hal_display_power_disable(void) {
    sim::board_pins().drive(sim::kPinFrontDisplayPower, false, sim::PinDrive::PushPull);
}

}  // extern "C"
