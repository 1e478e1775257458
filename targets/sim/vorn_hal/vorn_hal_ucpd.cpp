// UCPD of the simulated board: CC detectors, one receive buffer armed by the driver, the
// transmitter, and the interrupt status, over a partner model on the far end of the cable.

#include <algorithm>
#include <cstring>
#include <vector>

#include <vorn/core/check.h>
#include <vorn_hal/vorn_hal_bus.h>
#include <vorn_hal/vorn_hal_interrupt.h>
#include <vorn_hal/vorn_hal_ucpd.h>

#include "sim_clock.h"
#include "sim_heap.h"
#include "sim_interrupt.h"
#include "sim_ucpd.h"

namespace {

// Models the UCPD peripheral as one shared Phy state between the driver's C functions and the
// simulation calls that play the far end. Cable events end in raise, which latches status bits and
// lets kick schedule the interrupt; the driver then reads and clears them. Messages arrive after
// their wire time, and whether anyone listens is decided on arrival. To receive, a driver calls
// init, selects a CC line, enables reception and arms a buffer; enabling before a line is selected
// has no effect.
constexpr uint32_t kTypeC = VornHalUcpdIrqTypeCEventCC1 | VornHalUcpdIrqTypeCEventCC2;
// Switched as a group by vorn_hal_ucpd_select_cc. Hard reset is left out because init enables it
// on its own, so it gets through with no line selected.
constexpr uint32_t kMessageIrqs = VornHalUcpdIrqTxMsgSent | VornHalUcpdIrqTxMsgDisc |
                                  VornHalUcpdIrqRxOrderedSet | VornHalUcpdIrqRxMsgEnd |
                                  VornHalUcpdIrqRxOverrun | VornHalUcpdIrqRxError;

struct Phy {
    sim::UcpdPartner* partner = nullptr;
    uint8_t cc[2] = {0, 0};
    uint8_t cc_seen[2] = {0, 0};  // states the detectors last reported
    bool detectors = false;
    // Bits latch here even while masked by enabled, and stay until they are cleared.
    uint32_t status = 0;
    uint32_t enabled = 0;
    uint8_t line = 0;
    bool rx_on = false;
    uint8_t* rx_buffer = nullptr;  // armed by the driver, null once a message landed in it
    size_t rx_size = 0;
    uint8_t rx_ordered_set = 0;
    bool kick_pending = false;
};

Phy phy;

void kick();

void raise(uint32_t bits) {
    phy.status |= bits;
    kick();
}

// The interrupt is taken as soon as the processor can take it, never inside the caller.
void kick() {
    // One queued event is enough: it tests the status when it runs, so bits raised in the meantime
    // are covered.
    if (phy.kick_pending || !(phy.status & phy.enabled))
        return;
    phy.kick_pending = true;
    sim::HostAllocScope host;
    sim::clock_schedule_in(0, sim::interrupt_exception_number(VornHalInterruptIdUcpd1), [] {
        // Cleared before the interrupt is raised, so that bits raised from then on can queue
        // another event.
        phy.kick_pending = false;
        // Tested again because the driver may have cleared or masked the bits since the event was
        // queued.
        if ((phy.status & phy.enabled) && sim::interrupt_installed(VornHalInterruptIdUcpd1))
            sim::interrupt_raise(VornHalInterruptIdUcpd1);
    });
}

// Changes made while the detectors are off are not lost: cc_seen keeps the old state, so enabling
// them reports the difference. A line that went from 0 to 2 and back to 0 meanwhile reports
// nothing.
void detect() {
    if (!phy.detectors)
        return;
    uint32_t bits = 0;
    for (int i = 0; i < 2; ++i) {
        if (phy.cc[i] != phy.cc_seen[i]) {
            phy.cc_seen[i] = phy.cc[i];
            bits |= i == 0 ? VornHalUcpdIrqTypeCEventCC1 : VornHalUcpdIrqTypeCEventCC2;
        }
    }
    if (bits)
        raise(bits);
}

void land(const std::vector<uint8_t>& data, uint8_t ordered_set, bool crc_error) {
    if (!phy.line || !phy.rx_on)
        return;  // nobody listens
    // A message without an armed buffer is dropped, leaving the previous size and ordered set
    // untouched.
    if (!phy.rx_buffer) {
        raise(VornHalUcpdIrqRxOverrun);
        return;
    }
    size_t size = std::min(data.size(), static_cast<size_t>(VORN_HAL_UCPD_BUFFER_SIZE));
    memcpy(phy.rx_buffer, data.data(), size);
    phy.rx_size = size;
    // Each arming takes one message; a second one before the next arming becomes an overrun
    // instead of overwriting the first.
    phy.rx_buffer = nullptr;
    phy.rx_ordered_set = ordered_set;
    // A CRC error comes in addition to the normal bits, and the bytes are delivered anyway.
    raise(VornHalUcpdIrqRxOrderedSet | VornHalUcpdIrqRxMsgEnd |
          (crc_error ? static_cast<uint32_t>(VornHalUcpdIrqRxError) : 0u));
}

}  // namespace

namespace sim {

void ucpd_attach_partner(UcpdPartner* partner) {
    phy.partner = partner;
}

void ucpd_set_cc(uint8_t cc1, uint8_t cc2) {
    phy.cc[0] = cc1 & 3;
    phy.cc[1] = cc2 & 3;
    detect();
}

uint64_t ucpd_wire_time_ns(size_t size) {
    // Preamble, SOP, 4b5b payload and CRC, EOP at 300 kbit/s.
    uint64_t bits = 64 + 20 + 10 * (size + 4) + 5;
    // For 2 bytes this is 64 + 20 + 60 + 5 = 149 bits, or 496666 ns after truncation; for size 0
    // it is 129 bits, or 430000 ns.
    return bits * 1000000000ull / 300000;
}

void ucpd_send_to_sink(const uint8_t* data, size_t size, uint8_t ordered_set, bool crc_error) {
    HostAllocScope host;
    // Delivery happens later, when the caller's buffer may be gone.
    std::vector<uint8_t> copy(data, data + size);
    clock_schedule_in(ucpd_wire_time_ns(size), interrupt_exception_number(VornHalInterruptIdUcpd1),
                      [copy, ordered_set, crc_error] { land(copy, ordered_set, crc_error); });
}

void ucpd_send_hard_reset_to_sink() {
    HostAllocScope host;
    clock_schedule_in(ucpd_wire_time_ns(0), interrupt_exception_number(VornHalInterruptIdUcpd1),
                      [] { raise(VornHalUcpdIrqRxHardReset); });
}

void ucpd_reset() {
    // The partner pointer is cleared too, so a partner must be attached again afterwards.
    phy = Phy{};
}

}  // namespace sim

extern "C" {

void vorn_hal_ucpd_init(void) {
    vorn_hal_bus_enable(VornHalBusAPB1_UCPD1);
    // The detectors' first event is the state they find: taken and cleared here.
    phy.detectors = true;
    phy.cc_seen[0] = phy.cc[0];
    phy.cc_seen[1] = phy.cc[1];
    phy.status &= ~kTypeC;
    // An assignment, so message interrupts are off until a line is selected.
    phy.enabled = kTypeC | VornHalUcpdIrqRxHardReset;
}

void vorn_hal_ucpd_get_cc_state(uint8_t* cc1, uint8_t* cc2) {
    vorn_check(cc1 && cc2);
    *cc1 = phy.cc[0];
    *cc2 = phy.cc[1];
}

void vorn_hal_ucpd_typec_detect_enable(bool enable) {
    phy.detectors = enable;
    if (enable)
        detect();
}

uint32_t vorn_hal_ucpd_get_irq(void) {
    return phy.status & phy.enabled;
}

void vorn_hal_ucpd_clear_irq(uint32_t irq) {
    phy.status &= ~irq;
}

void vorn_hal_ucpd_select_cc(uint8_t line) {
    vorn_check(line <= 2);
    phy.line = line;
    if (line) {
        phy.enabled |= kMessageIrqs;
    } else {
        phy.enabled &= ~kMessageIrqs;
        phy.rx_on = false;
        // Dropping the buffer keeps later messages out of the driver's memory.
        phy.rx_buffer = nullptr;
    }
    // Bits latched while masked may have just become deliverable.
    kick();
}

void vorn_hal_ucpd_rx_enable(bool enable) {
    phy.rx_on = enable && phy.line;
}

void vorn_hal_ucpd_rx_arm(uint8_t* buffer) {
    vorn_check(buffer);
    // The buffer must hold VORN_HAL_UCPD_BUFFER_SIZE bytes and stay valid until a message lands or
    // reception is stopped.
    phy.rx_buffer = buffer;
    phy.rx_size = 0;
}

size_t vorn_hal_ucpd_rx_stop(void) {
    phy.rx_buffer = nullptr;
    // Zero if nothing has landed since the last arming.
    return phy.rx_size;
}

uint8_t vorn_hal_ucpd_rx_ordered_set(void) {
    return phy.rx_ordered_set;
}

void vorn_hal_ucpd_tx(uint32_t ordered_set, const uint8_t* data, size_t size) {
    vorn_check(ordered_set == VORN_HAL_UCPD_TX_ORDSET_SOP);
    vorn_check(data && size >= 2 && size <= VORN_HAL_UCPD_BUFFER_SIZE);
    sim::HostAllocScope host;
    std::vector<uint8_t> copy(data, data + size);
    sim::clock_schedule_in(sim::ucpd_wire_time_ns(size),
                           sim::interrupt_exception_number(VornHalInterruptIdUcpd1), [copy] {
                               // The line is checked at the end of the wire time, so deselecting
                               // it during transmission discards the message and the partner sees
                               // nothing.
                               if (!phy.line) {
                                   raise(VornHalUcpdIrqTxMsgDisc);
                                   return;
                               }
                               raise(VornHalUcpdIrqTxMsgSent);
                               if (phy.partner)
                                   phy.partner->ucpd_received(copy.data(), copy.size());
                           });
}

void vorn_hal_ucpd_tx_hard_reset(void) {
    sim::HostAllocScope host;
    // Takes the time of an empty message and raises no status bit for the sender.
    sim::clock_schedule_in(sim::ucpd_wire_time_ns(0),
                           sim::interrupt_exception_number(VornHalInterruptIdUcpd1), [] {
                               if (phy.partner)
                                   phy.partner->ucpd_hard_reset_received();
                           });
}

}  // extern "C"
