// The co-processor's serial port on the emulated board: USART2 is the CMSDK UART1, sending
// by polling and receiving through its RX interrupt. No peer is wired to it, so nothing
// ever answers (a board without a co-processor). The log keeps the UART0 to itself.

#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_serial.h>
#include <vorn_hal/vorn_hal_serial_control.h>

#include "qemu_board.h"

namespace {

volatile uint32_t& reg(uint32_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(0x40201000u + offset);
}

constexpr uint32_t kData = 0x00, kState = 0x04, kCtrl = 0x08, kIntClear = 0x0C, kBaudDiv = 0x10;
constexpr uint32_t kStateTxFull = 1u << 0, kStateRxFull = 1u << 1, kStateRxOverrun = 1u << 3;
constexpr uint32_t kCtrlTx = 1u << 0, kCtrlRx = 1u << 1, kCtrlRxInterrupt = 1u << 3;
constexpr uint32_t kIntRx = 1u << 1, kIntRxOverrun = 1u << 3;
// UART1's receive line on this board's interrupt controller.
constexpr uint32_t kRxIrq = 34;
constexpr uint32_t kClockHz = 20000000;

// Software state of the single port. The handle survives vorn_hal_serial_deinit, while the other
// fields return to these defaults.
struct Port {
    VornHalSerialHandle handle{VornHalSerialIdUsart2, false};
    bool initialised = false;
    uint32_t baud_rate = 0;
    VornHalSerialRxCallback callback = nullptr;
    void* context = nullptr;
    bool report_errors = false;
};
Port port;

// Gate for calls that need a running port: a foreign handle or a port not yet initialised fails
// the check.
Port& port_of(VornHalSerialHandle* handle) {
    vorn_check(handle == &port.handle && port.initialised);
    return port;
}

// Writes one bit in a bank of 32-bit interrupt registers. Interrupt 34 lands in the second word
// (offset 4) as bit 2. Zero bits have no effect in these registers, so no read-modify-write is
// needed.
void nvic(uint32_t base, uint32_t irq) {
    *reinterpret_cast<volatile uint32_t*>(base + 4 * (irq / 32)) = 1u << (irq % 32);
}

}  // namespace

extern "C" {

// Takes an exception number, in which external interrupts start at 16, so interrupt 34 arrives as
// 50. False tells the caller that the exception belongs to something else.
bool qemu_serial_dispatch(uint32_t exception) {
    if (exception != 16 + kRxIrq)
        return false;
    // The overrun flag is sampled before it is cleared below, otherwise the event would be lost.
    const bool overrun = reg(kState) & kStateRxOverrun;
    reg(kIntClear) = kIntRx | kIntRxOverrun;
    if (overrun)
        reg(kState) = kStateRxOverrun;  // write one to clear
    // The data event is reported even on overrun. The byte itself stays in the data register for
    // the callback to fetch with vorn_hal_serial_rx.
    VornHalSerialRxEvent events = VornHalSerialRxEventData;
    if (overrun && port.report_errors)
        events |= VornHalSerialRxEventOverrunError;
    if (port.callback)
        port.callback(&port.handle, events, port.context);
    return true;
}

void vorn_hal_serial_control_init(void) {}

VornHalSerialHandle* vorn_hal_serial_control_acquire(VornHalSerialId serial_id) {
    // The co-processor's port is the only one this board wires beside the log.
    vorn_check(serial_id == VornHalSerialIdUsart2);
    // Testing and setting the flag must be one step, or two tasks could both acquire the port.
    vorn::CriticalSection critical;
    if (port.handle.in_use)
        return nullptr;
    port.handle.in_use = true;
    return &port.handle;
}

void vorn_hal_serial_control_release(VornHalSerialHandle* handle) {
    vorn_check(handle == &port.handle && handle->in_use);
    // Harmless if the port was acquired but never initialised, since deinit then returns early.
    vorn_hal_serial_deinit(handle);
    handle->in_use = false;
}

bool vorn_hal_serial_control_is_in_use(VornHalSerialId serial_id) {
    return serial_id == VornHalSerialIdUsart2 && port.handle.in_use;
}

void vorn_hal_serial_init(VornHalSerialHandle* handle, uint32_t baud_rate) {
    vorn_check(handle == &port.handle && handle->in_use && !port.initialised);
    // Must be set before the baud rate, because vorn_hal_serial_set_baud_rate goes through
    // port_of, which rejects an uninitialised port.
    port.initialised = true;
    vorn_hal_serial_set_baud_rate(handle, baud_rate);
    reg(kCtrl) = kCtrlTx | kCtrlRx;
}

void vorn_hal_serial_deinit(VornHalSerialHandle* handle) {
    vorn_check(handle == &port.handle);
    if (!port.initialised)
        return;
    // Has to run while the port still counts as initialised, and silences the interrupt before the
    // callback is wiped.
    vorn_hal_serial_async_rx_stop(handle);
    reg(kCtrl) = 0;
    // Carries the handle over with its in_use flag, so the owner keeps the port and may initialise
    // it again.
    port = Port{port.handle};
}

// The frame format is the emulator's own (8N1); the set-up is accepted as it comes.
void vorn_hal_serial_set_config(VornHalSerialHandle* handle, VornHalSerialConfigDataBits,
                                VornHalSerialConfigParity, VornHalSerialConfigStopBits) {
    port_of(handle);
}

void vorn_hal_serial_set_transfer_direction(VornHalSerialHandle* handle,
                                            VornHalSerialDirection direction) {
    port_of(handle);
    // Only the two direction bits are replaced; the receive interrupt enable keeps its state.
    const uint32_t ctrl = reg(kCtrl) & ~(kCtrlTx | kCtrlRx);
    reg(kCtrl) = ctrl | ((direction & VornHalSerialDirectionTx) ? kCtrlTx : 0u) |
                 ((direction & VornHalSerialDirectionRx) ? kCtrlRx : 0u);
}

void vorn_hal_serial_set_hw_flow_control(VornHalSerialHandle* handle,
                                         VornHalSerialHwFlowControl flow) {
    port_of(handle);
    vorn_check(flow == VornHalSerialHwFlowControlNone);
}

bool vorn_hal_serial_is_baud_rate_supported(VornHalSerialHandle*, uint32_t baud_rate) {
    // The zero test guards the division. With a 20 MHz clock and a divisor of at least 16, the
    // highest accepted rate is 1250000.
    return baud_rate > 0 && kClockHz / baud_rate >= 16;
}

void vorn_hal_serial_set_baud_rate(VornHalSerialHandle* handle, uint32_t baud_rate) {
    vorn_check(vorn_hal_serial_is_baud_rate_supported(handle, baud_rate));
    port_of(handle).baud_rate = baud_rate;
    // The division truncates: 115200 gives a divisor of 173, about 115607 baud in reality. The
    // getter still returns the requested 115200.
    reg(kBaudDiv) = kClockHz / baud_rate;
}

uint32_t vorn_hal_serial_get_baud_rate(VornHalSerialHandle* handle) {
    return port_of(handle).baud_rate;
}

// This UART has no rate detection: no rate is ever found.
bool vorn_hal_serial_set_auto_baud_rate(VornHalSerialHandle* handle, VornHalSerialAutoBaudRateMode,
                                        uint32_t timeout) {
    port_of(handle);
    vorn_delay_ms(timeout);
    return false;
}

// Returns the number of bytes handed to the UART, which is less than buffer_size after a timeout.
size_t vorn_hal_serial_tx(VornHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size,
                          uint32_t timeout) {
    port_of(handle);
    vorn_check(buffer && buffer_size);
    const uint32_t start = vorn_get_tick();
    size_t sent = 0;
    while (sent < buffer_size) {
        if (reg(kState) & kStateTxFull) {
            // The timeout covers the whole call, not each byte, and is looked at only while the
            // transmitter is full. Unsigned subtraction survives a tick wrap: from 0xFFFFFFF0 to
            // 0x10 is 32 ticks.
            if (vorn_get_tick() - start >= timeout)
                break;
            continue;
        }
        reg(kData) = buffer[sent++];
    }
    return sent;
}

bool vorn_hal_serial_rx_available(VornHalSerialHandle* handle) {
    port_of(handle);
    return reg(kState) & kStateRxFull;
}

uint8_t vorn_hal_serial_rx(VornHalSerialHandle* handle) {
    port_of(handle);
    // This call does not wait, so a byte must already be there; check with
    // vorn_hal_serial_rx_available first.
    vorn_check(reg(kState) & kStateRxFull);
    return static_cast<uint8_t>(reg(kData));
}

void vorn_hal_serial_set_rx_callback(VornHalSerialHandle* handle, VornHalSerialRxCallback callback,
                                     void* context) {
    port_of(handle);
    // Keeps the receive interrupt from seeing the new callback paired with the old context.
    vorn::CriticalSection critical;
    port.callback = callback;
    port.context = context;
}

void vorn_hal_serial_async_rx_start(VornHalSerialHandle* handle, bool report_errors) {
    port_of(handle);
    port.report_errors = report_errors;
    // The priority sits in the upper bits of the byte, and a lower number is more urgent, hence
    // the subtraction and the shift.
    reinterpret_cast<volatile uint8_t*>(0xE000E400u)[kRxIrq] =
        static_cast<uint8_t>((10 - VornHalInterruptPriorityNormal) << 4);
    // A request left from earlier would otherwise fire as soon as the interrupt is enabled below.
    nvic(0xE000E280u, kRxIrq);  // clear pending
    reg(kCtrl) |= kCtrlRxInterrupt;
    nvic(0xE000E100u, kRxIrq);  // enable
}

void vorn_hal_serial_async_rx_stop(VornHalSerialHandle* handle) {
    port_of(handle);
    // The callback and its context are kept, so reception can be started again without setting
    // them anew.
    reg(kCtrl) &= ~kCtrlRxInterrupt;
    nvic(0xE000E180u, kRxIrq);  // disable
}

void vorn_hal_serial_clear(VornHalSerialHandle* handle, VornHalSerialDirection direction) {
    port_of(handle);
    if (direction & VornHalSerialDirectionRx) {
        // Each read of the data register frees the receive buffer, so the loop ends once no byte
        // is waiting.
        while (reg(kState) & kStateRxFull)
            static_cast<void>(static_cast<uint32_t>(reg(kData)));
    }
}

}  // extern "C"
