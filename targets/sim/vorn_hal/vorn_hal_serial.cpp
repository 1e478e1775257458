// Serial ports of the simulated board: the divider arithmetic of the device, a receive FIFO
// fed byte by byte at line time, and interrupts taken through the board's registry.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_interrupt.h>
#include <vorn_hal/vorn_hal_serial.h>
#include <vorn_hal/vorn_hal_serial_control.h>

#include "sim_board.h"
#include "sim_clock.h"
#include "sim_heap.h"
#include "sim_interrupt.h"
#include "sim_serial.h"

namespace {

// Models serial ports by scheduling bytes on the simulated clock. Bytes from a peer are queued one
// line time apart, land in a small ring and raise the port's interrupt, whose handler passes
// pending events to the registered callback; the callback drains the ring. Transmitted bytes
// travel the other way in runs and reach the attached peer when the line would have carried them.
// All state sits in one static table indexed by port id, and a port must be initialised before
// most handle calls accept it.
constexpr uint32_t kSystemClockHz = 160000000;
constexpr size_t kRxFifoSize = 8;
constexpr size_t kTxRun = 16;
constexpr uint32_t kBitsPerByte = 10;  // start, 8 data, stop
// Must stay in ascending order: program_rate takes the first entry that is large enough.
constexpr std::array<uint32_t, 12> kPrescalers = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
// Indexed by serial id, so the order must match the order of the ids.
constexpr std::array<VornHalInterruptId, VornHalSerialIdMax> kInterrupts = {
    VornHalInterruptIdUsart1, VornHalInterruptIdUsart2, VornHalInterruptIdUsart3,
    VornHalInterruptIdUart4,  VornHalInterruptIdUart5,  VornHalInterruptIdUsart6};

// Off treats each byte as data, Waiting lets the next byte decide, and Done or Failed holds the
// result until the waiting call collects it.
enum class AutoBaud { Off, Waiting, Done, Failed };

struct Port {
    bool initialised = false;
    bool enabled = false;
    bool over8 = false;
    uint32_t prescaler = 1;
    // Zero until program_rate runs, so rate_of must not be called on a port that was never
    // initialised.
    uint32_t divider = 0;
    VornHalSerialDirection direction = VornHalSerialDirectionTxRx;
    VornHalSerialRxCallback rx_callback = nullptr;
    void* rx_callback_context = nullptr;
    bool rx_irq = false;
    bool error_irq = false;
    // True while serial_isr is installed for this port's interrupt; deinit and stop use it to know
    // whether there is something to remove.
    bool routed = false;
    // Receive FIFO of the peripheral: a ring, so interrupt context never allocates.
    std::array<uint8_t, kRxFifoSize> rx_fifo{};
    size_t rx_head = 0;
    size_t rx_count = 0;
    uint32_t errors = 0;  // pending error events
    AutoBaud auto_baud = AutoBaud::Off;
    // Simulated time at which the last queued transmit byte leaves the line; later writes start no
    // earlier than this.
    uint64_t tx_line_free_ns = 0;
    // The peer's side of the line.
    sim::SerialPeer* peer = nullptr;
    uint64_t rx_line_free_ns = 0;
    // Stamped into each scheduled receive byte. Raising it cancels the bytes in flight, since
    // their stamp no longer matches.
    uint32_t rx_generation = 0;
};

struct Ports {
    std::array<Port, VornHalSerialIdMax> port;
};

Ports ports;

// Common entry check: the handle must be non-null, its id in range and the port initialised.
Port& port_of(VornHalSerialHandle* handle) {
    vorn_check(handle);
    vorn_check(handle->id < VornHalSerialIdMax);
    Port& port = ports.port[handle->id];
    vorn_check(port.initialised);
    return port;
}

// Integer division gives the rate really achieved, which can differ from the one asked for. Asking
// 115200 gives divider 1389, and 160000000 / 1389 is 115190.
uint32_t rate_of(const Port& port) {
    const uint32_t clock = kSystemClockHz / port.prescaler;
    return port.over8 ? 2 * clock / port.divider : clock / port.divider;
}

// Accepts a difference of up to 3 percent of b. The cast to signed 64 bits lets the difference go
// negative before abs. For 115190 against 57600, 5759000 exceeds 172800, so the rates do not
// match.
bool rates_match(uint32_t a, uint32_t b) {
    return std::abs(static_cast<int64_t>(a) - static_cast<int64_t>(b)) * 100 <=
           3 * static_cast<int64_t>(b);
}

// Picks the smallest prescaler that brings the divider within 16 bits, then rounds the divider to
// nearest. For 12000000, over8 is set, the quotient is 0 and the prescaler 1, and 326000000 /
// 12000000 gives divider 27, a real rate of 11851851. For 10, 16000000 >> 16 is 244, so the
// prescaler is 256 and the divider 62500.
void program_rate(Port& port, uint32_t baud_rate) {
    // With a divider of at least 16, a 160 MHz clock reaches no more than 10000000; over8 doubles
    // the numerator and so the limit.
    port.over8 = baud_rate > 10000000;
    const uint32_t quotient = (kSystemClockHz / baud_rate) >> (port.over8 ? 15 : 16);
    // Strictly greater is needed because the shift rounds down: a quotient of 1 means the
    // undivided value is at least 65536, so prescaler 1 would not fit.
    const auto prescaler = std::find_if(kPrescalers.begin(), kPrescalers.end(),
                                        [&](uint32_t p) { return p > quotient; });
    vorn_check(prescaler != kPrescalers.end());
    port.prescaler = *prescaler;
    const uint32_t clock = kSystemClockHz / port.prescaler;
    const uint32_t numerator = port.over8 ? 2 * clock : clock;
    port.divider = std::max<uint32_t>(16, (numerator + baud_rate / 2) / baud_rate);
    vorn_check(port.divider <= 0xFFFF);  // the divider register's width
}

// Raises only if an enabled source has something pending and a handler is installed. Otherwise the
// data and errors stay in the port, where polling can still read the bytes.
void raise_interrupt(VornHalSerialId id) {
    const Port& port = ports.port[id];
    const bool wanted = (port.rx_irq && port.rx_count) || (port.error_irq && port.errors);
    if (port.routed && wanted && sim::interrupt_installed(kInterrupts[id]))
        sim::interrupt_raise(kInterrupts[id]);
}

// One byte from the peer has fully arrived.
void byte_arrived(VornHalSerialId id, uint8_t byte, uint32_t baud_rate) {
    Port& port = ports.port[id];
    if (!port.initialised || !port.enabled || !(port.direction & VornHalSerialDirectionRx))
        return;
    // While detection waits, the first byte decides. Anything but 0x55 fails and is discarded;
    // 0x55 sets the port to the sender's rate and then goes on into the FIFO like other data.
    if (port.auto_baud == AutoBaud::Waiting) {
        if (byte != 0x55) {
            port.auto_baud = AutoBaud::Failed;
            return;
        }
        program_rate(port, baud_rate);
        port.auto_baud = AutoBaud::Done;
    }
    if (!rates_match(rate_of(port), baud_rate)) {
        port.errors |= VornHalSerialRxEventFrameError;
        // Changes the value in a repeatable way, so tests see wrong data as well as the error: 'x'
        // (120) becomes 841, which is 73 after truncation.
        byte = static_cast<uint8_t>(byte * 7 + 1);  // what a mistimed sample makes of it
    }
    // On overrun the new byte is lost and the eight older ones are kept.
    if (port.rx_count == kRxFifoSize) {
        port.errors |= VornHalSerialRxEventOverrunError;
    } else {
        // The write slot is computed from head and count: with head 6 and count 3 the byte goes to
        // slot 1 and the count becomes 4.
        port.rx_fifo[(port.rx_head + port.rx_count++) % kRxFifoSize] = byte;
    }
    raise_interrupt(id);
}

// Errors are taken and cleared before the callback, so each is reported once. Received bytes are
// not removed here; the callback has to read them.
void serial_isr(void* context) {
    auto* handle = static_cast<VornHalSerialHandle*>(context);
    Port& port = ports.port[handle->id];
    VornHalSerialRxEvent events = port.rx_count ? VornHalSerialRxEventData : 0;
    events |= port.errors;
    port.errors = 0;
    if (port.rx_callback)
        port.rx_callback(handle, events, port.rx_callback_context);
}

}  // namespace

namespace sim {

// The ull constant forces 64-bit arithmetic, as ten bits times 1e9 does not fit in 32. At 115200 a
// byte takes 86805 ns, rounded down. The rate must not be zero.
uint64_t serial_byte_time_ns(uint32_t baud_rate) {
    return kBitsPerByte * 1000000000ull / baud_rate;
}

uint32_t serial_port_baud_rate(VornHalSerialId id) {
    vorn_check(id < VornHalSerialIdMax);
    const Port& port = ports.port[id];
    // An uninitialised port has divider 0, so a fixed rate is returned instead of dividing by it.
    return port.initialised ? rate_of(port) : 115200;
}

// Keeps a bare pointer, so the peer must be detached with nullptr before it is destroyed.
void serial_attach_peer(VornHalSerialId id, SerialPeer* peer) {
    vorn_check(id < VornHalSerialIdMax);
    ports.port[id].peer = peer;
}

// Queues bytes back to back behind those already on the line. On an idle line at 115200, two bytes
// arrive 86805 and 173610 ns from now.
void serial_send_to_port(VornHalSerialId id, std::span<const uint8_t> bytes, uint32_t baud_rate) {
    vorn_check(id < VornHalSerialIdMax);
    Port& port = ports.port[id];
    HostAllocScope host;
    uint64_t at = std::max(clock_now_ns(), port.rx_line_free_ns);
    for (uint8_t byte : bytes) {
        at += serial_byte_time_ns(baud_rate);
        const uint32_t generation = port.rx_generation;
        clock_schedule_at(at, interrupt_exception_number(kInterrupts[id]), [=] {
            // The stamp is compared on arrival, so a drop made after scheduling still takes
            // effect.
            if (ports.port[id].rx_generation == generation)
                byte_arrived(id, byte, baud_rate);
        });
    }
    port.rx_line_free_ns = at;
}

// Cancels bytes still on the line and frees it at once; bytes already in the FIFO stay readable.
void serial_drop_from_peer(VornHalSerialId id) {
    Port& port = ports.port[id];
    port.rx_generation++;
    port.rx_line_free_ns = clock_now_ns();
}

void serial_inject_noise(VornHalSerialId id) {
    ports.port[id].errors |= VornHalSerialRxEventNoiseError;
    raise_interrupt(id);
}

// Unlike deinit, this also forgets the attached peers and line times.
void serial_reset() {
    for (auto& port : ports.port)
        port = Port{};
    vorn_hal_serial_control_reset();
}

}  // namespace sim

extern "C" {

void vorn_hal_serial_init(VornHalSerialHandle* handle, uint32_t baud_rate) {
    vorn_check(handle);
    if (handle->id >= VornHalSerialIdMax)
        vorn_crash("Invalid serial id");
    Port& port = ports.port[handle->id];
    // Opening a port twice is a caller error; it must go through deinit first.
    vorn_check(!port.initialised);
    vorn_check(vorn_hal_serial_is_baud_rate_supported(handle, baud_rate));
    port.initialised = true;
    port.direction = VornHalSerialDirectionTxRx;
    program_rate(port, baud_rate);
    port.enabled = true;
    port.rx_count = 0;
    port.errors = 0;
    port.tx_line_free_ns = sim::clock_now_ns();
}

void vorn_hal_serial_deinit(VornHalSerialHandle* handle) {
    vorn_check(handle);
    if (handle->id >= VornHalSerialIdMax)
        vorn_crash("Invalid serial id");
    Port& port = ports.port[handle->id];
    if (!port.initialised)
        return;
    if (port.routed)
        vorn_hal_interrupt_set_isr(kInterrupts[handle->id], nullptr, nullptr);
    // The peer and the state of its line belong to the other end, so they survive the reset. Bytes
    // in flight keep a valid stamp: they are ignored while the port is closed and received if it
    // has been opened again by then.
    sim::SerialPeer* peer = port.peer;
    const uint64_t rx_free = port.rx_line_free_ns;
    const uint32_t generation = port.rx_generation;
    port = Port{};
    port.peer = peer;
    port.rx_line_free_ns = rx_free;
    port.rx_generation = generation;
}

void vorn_hal_serial_set_config(VornHalSerialHandle* handle, VornHalSerialConfigDataBits data_bits,
                                VornHalSerialConfigParity parity,
                                VornHalSerialConfigStopBits stop_bits) {
    Port& port = port_of(handle);
    if (data_bits > VornHalSerialConfigDataBits9)
        vorn_crash("Serial: Invalid data bits");
    if (parity > VornHalSerialConfigParityOdd)
        vorn_crash("Serial: Invalid parity");
    if (stop_bits > VornHalSerialConfigStopBits2)
        vorn_crash("Serial: Invalid stop bits");
    // Both ends of every simulated line use 8N1; other frames are accepted but not modelled.
    (void)port;
}

void vorn_hal_serial_set_transfer_direction(VornHalSerialHandle* handle,
                                            VornHalSerialDirection direction) {
    Port& port = port_of(handle);
    if (direction > VornHalSerialDirectionTxRx)
        vorn_crash("Serial: Invalid transfer direction");
    port.direction = direction;
}

void vorn_hal_serial_set_hw_flow_control(VornHalSerialHandle* handle,
                                         VornHalSerialHwFlowControl flow_control) {
    // Only USART1 has both RTS and CTS wired; the simulated lines never hold a sender back.
    (void)port_of(handle);
    (void)flow_control;
}

// The limits follow from the divider: 320000000 / 16 is 20000000, and at 9 baud no prescaler in
// the table would be large enough.
bool vorn_hal_serial_is_baud_rate_supported(VornHalSerialHandle* handle, uint32_t baud_rate) {
    vorn_check(handle);
    return baud_rate >= 10 && baud_rate <= 20000000;
}

void vorn_hal_serial_set_baud_rate(VornHalSerialHandle* handle, uint32_t baud_rate) {
    Port& port = port_of(handle);
    vorn_check(vorn_hal_serial_is_baud_rate_supported(handle, baud_rate));
    program_rate(port, baud_rate);
}

uint32_t vorn_hal_serial_get_baud_rate(VornHalSerialHandle* handle) {
    return rate_of(port_of(handle));
}

// Waits in 1 ms steps, which lets simulated time pass so that a byte can arrive. It returns false
// only when the first byte was not 0x55; running out of time returns true and leaves the rate
// unchanged.
bool vorn_hal_serial_set_auto_baud_rate(VornHalSerialHandle* handle,
                                        VornHalSerialAutoBaudRateMode mode, uint32_t timeout) {
    Port& port = port_of(handle);
    // The lines model the one mode this system uses.
    vorn_check(mode == VornHalSerialAutoBaudRateMode0x55Frame);
    port.auto_baud = AutoBaud::Waiting;
    const uint32_t start = vorn_get_tick();
    while (port.auto_baud == AutoBaud::Waiting && vorn_get_tick() - start < timeout)
        vorn_delay_ms(1);
    const bool failed = port.auto_baud == AutoBaud::Failed;
    // Back to Off after reading the result, so that a later 0x55 is plain data again.
    port.auto_baud = AutoBaud::Off;
    return !failed;
}

// Queues the bytes and returns without waiting for the line. The full size is returned on every
// path, even when the port is suspended, cannot transmit or has no peer and the bytes go nowhere.
size_t vorn_hal_serial_tx(VornHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size,
                          uint32_t timeout) {
    Port& port = port_of(handle);
    vorn_check(buffer && buffer_size);
    (void)timeout;  // the simulated transmit FIFO always has room
    if (!port.enabled || !(port.direction & VornHalSerialDirectionTx))
        return buffer_size;
    // This port carries the log: its bytes go straight to the board's log output and take no line
    // time.
    if (handle->id == VornHalSerialIdUsart6) {
        sim::board_log_port_write(buffer, buffer_size);
        return buffer_size;
    }
    if (!port.peer)
        return buffer_size;
    sim::HostAllocScope host;
    const uint32_t rate = rate_of(port);
    const VornHalSerialId id = handle->id;
    uint64_t at = std::max(sim::clock_now_ns(), port.tx_line_free_ns);
    // The peer sees the bytes in short runs as they come off the line, not a packet at once.
    for (size_t offset = 0; offset < buffer_size; offset += kTxRun) {
        // A 40-byte write is delivered as runs of 16, 16 and 8, each when its last byte has left
        // the line.
        const size_t run = std::min(kTxRun, buffer_size - offset);
        at += run * sim::serial_byte_time_ns(rate);
        sim::clock_schedule_at(
            at, sim::interrupt_exception_number(kInterrupts[id]),
            [id, rate, bytes = std::vector<uint8_t>(buffer + offset, buffer + offset + run)] {
                // Looked up on delivery, so a peer detached in the meantime is not called.
                if (sim::SerialPeer* peer = ports.port[id].peer)
                    peer->serial_received(bytes, rate);
            });
    }
    port.tx_line_free_ns = at;
    return buffer_size;
}

bool vorn_hal_serial_rx_available(VornHalSerialHandle* handle) {
    return port_of(handle).rx_count != 0;
}

// The FIFO must not be empty; check vorn_hal_serial_rx_available first.
uint8_t vorn_hal_serial_rx(VornHalSerialHandle* handle) {
    Port& port = port_of(handle);
    vorn_check(port.rx_count);
    const uint8_t byte = port.rx_fifo[port.rx_head];
    port.rx_head = (port.rx_head + 1) % kRxFifoSize;
    port.rx_count--;
    return byte;
}

void vorn_hal_serial_set_rx_callback(VornHalSerialHandle* handle, VornHalSerialRxCallback callback,
                                     void* context) {
    Port& port = port_of(handle);
    port.rx_callback = callback;
    port.rx_callback_context = context;
}

// The critical section keeps the interrupt from running between installing the handler and setting
// the flags that go with it.
void vorn_hal_serial_async_rx_start(VornHalSerialHandle* handle, bool report_errors) {
    Port& port = port_of(handle);
    vorn::CriticalSection critical;
    vorn_hal_interrupt_set_isr(kInterrupts[handle->id], serial_isr, handle);
    port.routed = true;
    port.rx_irq = true;
    port.error_irq = report_errors;
}

void vorn_hal_serial_async_rx_stop(VornHalSerialHandle* handle) {
    Port& port = port_of(handle);
    vorn::CriticalSection critical;
    port.rx_irq = false;
    port.error_irq = false;
    if (port.routed)
        vorn_hal_interrupt_set_isr(kInterrupts[handle->id], nullptr, nullptr);
    port.routed = false;
}

// Zeroing the count is enough, since the ring can restart from any head. Bytes still on the line
// arrive later, and the transmit direction has no effect.
void vorn_hal_serial_clear(VornHalSerialHandle* handle, VornHalSerialDirection direction) {
    Port& port = port_of(handle);
    if (direction & VornHalSerialDirectionRx)
        port.rx_count = 0;
}

// Arriving bytes are lost and writes discarded until resume; the rate, callback and FIFO contents
// are kept.
void vorn_hal_serial_suspend(VornHalSerialHandle* handle) {
    port_of(handle).enabled = false;
}

void vorn_hal_serial_resume(VornHalSerialHandle* handle) {
    port_of(handle).enabled = true;
}

bool vorn_hal_serial_is_enabled(VornHalSerialHandle* handle) {
    return port_of(handle).enabled;
}

}  // extern "C"
