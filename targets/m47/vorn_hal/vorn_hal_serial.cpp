// Serial ports on the USART/UART peripherals: FIFO mode, kernel-clock prescaler and
// oversampling chosen per rate, interrupt-driven receiving and automatic rate detection.

#include <stm32u5_usart.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_bus.h>
#include <vorn_hal/vorn_hal_clock.h>
#include <vorn_hal/vorn_hal_gpio.h>
#include <vorn_hal/vorn_hal_interrupt.h>
#include <vorn_hal/vorn_hal_serial.h>

#include "m47_deadline.h"

namespace {

// Drives the USART and UART registers for polled sending, polled or interrupt-driven receiving,
// and changes of frame, rate and flow control. Apart from init, deinit and the rate check, each
// public call finds its port's state in serials through the handle's id and crashes unless init
// has filled that state. Settings that the hardware accepts only on a disabled port go through
// while_disabled, which switches the port off, applies the change and switches it back on.
// Received bytes stay in the hardware FIFO until vorn_hal_serial_rx reads them, either from a
// polling caller or from the callback that usart_isr runs.
constexpr uint32_t kReadyTimeoutUs = 100000;

// A pin as port letter and number; 0 for a pin the port does not have.
struct PinRef {
    char port;
    // Bit position within the port; pin_connect turns it into a mask, so B6 becomes 0x40.
    uint8_t number;
};

struct Port {
    uintptr_t base;
    VornHalBus bus;
    VornHalInterruptId irq;
    PinRef tx, rx, rts, cts;
    uint8_t alt_fn;
};

// Indexed directly by VornHalSerialId, so the rows must keep the order of that enumeration. An
// empty pin entry has port 0, which pin_connect skips, so those ports can be initialised without
// any pin being touched.
constexpr Port kPorts[VornHalSerialIdMax] = {
    {USART1_BASE_NS,
     VornHalBusAPB2_USART1,
     VornHalInterruptIdUsart1,
     {'B', 6},
     {'B', 7},
     {'B', 3},
     {'B', 4},
     7},
    {USART2_BASE_NS,
     VornHalBusAPB1_USART2,
     VornHalInterruptIdUsart2,
     {'A', 2},
     {'A', 3},
     {},
     {},
     7},
    {USART3_BASE_NS, VornHalBusAPB1_USART3, VornHalInterruptIdUsart3, {}, {}, {}, {}, 7},
    {UART4_BASE_NS, VornHalBusAPB1_UART4, VornHalInterruptIdUart4, {}, {}, {}, {}, 8},
    {UART5_BASE_NS, VornHalBusAPB1_UART5, VornHalInterruptIdUart5, {}, {}, {}, {}, 8},
    {USART6_BASE_NS,
     VornHalBusAPB1_USART6,
     VornHalInterruptIdUsart6,
     {'C', 3},
     {'C', 2},
     {},
     {},
     7},
};

// Run-time state of one port. The handle pointer is kept and passed to the receive callback, so
// the handle must stay valid until deinit, which resets the whole record.
struct VornHalSerial {
    VornHalSerialHandle* handle;
    USART_TypeDef* periph;
    VornHalSerialRxCallback rx_callback;
    void* rx_callback_context;
    bool initialised;
};

VornHalSerial serials[VornHalSerialIdMax];

const Port& port_of(VornHalSerialId id) {
    if (id >= VornHalSerialIdMax)
        vorn_crash("Invalid serial id");
    return kPorts[id];
}

// Turns a handle into its port state and enforces the order of calls: a null handle, an id out of
// range or a port that is not initialised ends in vorn_check.
VornHalSerial& serial(VornHalSerialHandle* handle) {
    vorn_check(handle != nullptr);
    vorn_check(handle->id < VornHalSerialIdMax);
    VornHalSerial& s = serials[handle->id];
    vorn_check(s.initialised);
    return s;
}

// Letters other than A, B and C fall through to port D, so a table entry on a further port needs
// its own case here first.
VornHalGpioPort* gpio_port(char letter) {
    switch (letter) {
        case 'A':
            return vorn_hal_gpio_port_a;
        case 'B':
            return vorn_hal_gpio_port_b;
        case 'C':
            return vorn_hal_gpio_port_c;
        default:
            return vorn_hal_gpio_port_d;
    }
}

// Gives the pin to the peripheral, or parks it in analog mode, where alt_fn has no effect. The
// pull-up holds an unconnected receive line at the idle level, so that it does not look like a
// start bit.
void pin_connect(PinRef ref, bool connect, uint8_t alt_fn) {
    if (ref.port == 0)
        return;
    GpioPin pin = {gpio_port(ref.port), static_cast<uint16_t>(1u << ref.number)};
    if (connect)
        vorn_hal_gpio_init_ex(&pin, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedVeryHigh,
                              static_cast<GpioAltFn>(alt_fn));
    else
        vorn_hal_gpio_init_simple(&pin, GpioModeAnalog);
}

// Setting and reading a rate both start from this frequency, so a port must really be clocked from
// the system clock for either result to be right.
uint32_t kernel_clock() {
    return vorn_hal_clock_get_freq(VornHalClockSys);
}

// Waits until the acknowledge flags match what CR1 asks for, since the transmitter and receiver
// follow their enable bits with a delay. With enabled false both flags must drop; with enabled
// true only the halves switched on in CR1 must report, so a receive-only port waits for REACK set
// and TEACK clear.
void wait_ack(USART_TypeDef* usart, bool enabled) {
    uint32_t cr1 = usart->CR1;
    uint32_t want = 0;
    if (enabled && (cr1 & USART_CR1_TE))
        want |= USART_ISR_TEACK;
    if (enabled && (cr1 & USART_CR1_RE))
        want |= USART_ISR_REACK;
    bool ok = m47::wait_until(kReadyTimeoutUs, [&] {
        return (usart->ISR & (USART_ISR_TEACK | USART_ISR_REACK)) == want;
    });
    if (!ok)
        vorn_crash("Serial: enable timeout");
}

// Frame and rate registers take writes only while the port is disabled.
template <typename Change>
void while_disabled(USART_TypeDef* usart, Change change) {
    // The earlier state is remembered so that a suspended port, or one still in init, stays
    // disabled after the change.
    bool enabled = usart->CR1 & USART_CR1_UE;
    if (enabled) {
        usart->CR1 &= ~USART_CR1_UE;
        wait_ack(usart, false);
    }
    // The change must read CR1 itself at this point: a copy taken before UE was cleared would
    // switch the port on again when written back.
    change();
    if (enabled) {
        usart->CR1 |= USART_CR1_UE;
        wait_ack(usart, true);
    }
}

// Collects the pending conditions into one event mask and makes a single callback. Error flags are
// cleared here through ICR, but RXFNE clears only when the FIFO is empty, so the callback has to
// read out the bytes or the interrupt is raised again.
void usart_isr(void* context) {
    auto* s = static_cast<VornHalSerial*>(context);
    USART_TypeDef* usart = s->periph;
    // One snapshot serves all the tests below; a flag that rises later stays pending and raises
    // the next interrupt.
    uint32_t isr = usart->ISR;
    VornHalSerialRxEvent events = 0;
    if (isr & USART_ISR_RXFNE)
        events |= VornHalSerialRxEventData;
    struct ErrorFlag {
        uint32_t flag, clear;
        VornHalSerialRxEvent event;
    };
    static constexpr ErrorFlag kErrors[] = {
        {USART_ISR_FE, USART_ICR_FECF, VornHalSerialRxEventFrameError},
        {USART_ISR_NE, USART_ICR_NECF, VornHalSerialRxEventNoiseError},
        {USART_ISR_PE, USART_ICR_PECF, VornHalSerialRxEventParityError},
        {USART_ISR_ORE, USART_ICR_ORECF, VornHalSerialRxEventOverrunError},
    };
    for (const ErrorFlag& e : kErrors) {
        if (isr & e.flag) {
            usart->ICR = e.clear;
            events |= e.event;
        }
    }
    if (s->rx_callback)
        s->rx_callback(s->handle, events, s->rx_callback_context);
}

}  // namespace

extern "C" {

// Brings a port up with 8 data bits, no parity, 1 stop bit and both directions on. Initialising a
// port twice without a deinit between fails the check.
void vorn_hal_serial_init(VornHalSerialHandle* handle, uint32_t baud_rate) {
    vorn_check(handle != nullptr);
    const Port& port = port_of(handle->id);
    VornHalSerial& s = serials[handle->id];
    vorn_check(!s.initialised);
    // Filled before the rate is set, because vorn_hal_serial_set_baud_rate goes through serial()
    // and needs the port marked as initialised.
    s = {handle, stm32u5_usart(port.base), nullptr, nullptr, true};
    vorn_check(vorn_hal_serial_is_baud_rate_supported(handle, baud_rate));

    // The peripheral's bus clock has to run before its registers can be written.
    vorn_hal_bus_enable(port.bus);
    pin_connect(port.tx, true, port.alt_fn);
    pin_connect(port.rx, true, port.alt_fn);
    USART_TypeDef* usart = s.periph;
    // Clears UE first, as FIFO mode and the frame settings can be written only while the port is
    // disabled.
    usart->CR1 = 0;
    usart->CR2 = 0;  // 1 stop bit, no rate detection
    usart->CR3 = (0u << USART_CR3_RXFTCFG_Pos) | (0u << USART_CR3_TXFTCFG_Pos);  // thresholds 1/8
    usart->CR1 = USART_CR1_FIFOEN;  // 8 data bits, no parity
    vorn_hal_serial_set_baud_rate(handle, baud_rate);
    usart->CR1 |= USART_CR1_TE | USART_CR1_RE | USART_CR1_UE;
    wait_ack(usart, true);
    // Empties both FIFOs and then clears the error flags, so that nothing picked up while the pins
    // and the port were coming up reaches the first reader.
    usart->RQR = USART_RQR_RXFRQ | USART_RQR_TXFRQ;
    usart->ICR = USART_ICR_PECF | USART_ICR_FECF | USART_ICR_NECF | USART_ICR_ORECF;
}

// Does nothing on a port that is not initialised, so it can be called again or for a port its
// owner never started.
void vorn_hal_serial_deinit(VornHalSerialHandle* handle) {
    vorn_check(handle != nullptr);
    const Port& port = port_of(handle->id);
    VornHalSerial& s = serials[handle->id];
    if (!s.initialised)
        return;
    // Interrupts go first, while the state is still valid and the clock still runs, so the handler
    // cannot reach a port that is already switched off.
    vorn_hal_serial_async_rx_stop(handle);
    s.periph->CR1 = 0;
    pin_connect(port.tx, false, 0);
    pin_connect(port.rx, false, 0);
    pin_connect(port.rts, false, 0);
    pin_connect(port.cts, false, 0);
    vorn_hal_bus_disable(port.bus);
    s = {};
}

void vorn_hal_serial_set_config(VornHalSerialHandle* handle, VornHalSerialConfigDataBits data_bits,
                                VornHalSerialConfigParity parity,
                                VornHalSerialConfigStopBits stop_bits) {
    USART_TypeDef* usart = serial(handle).periph;
    if (parity > VornHalSerialConfigParityOdd)
        vorn_crash("Serial: Invalid parity");
    // The word length counts the parity bit.
    uint32_t word =
        static_cast<uint32_t>(data_bits) + 7u + (parity != VornHalSerialConfigParityNone);
    // Nine data bits with parity would need a 10-bit word, which the hardware does not have, so
    // that pair ends here as well.
    if (data_bits > VornHalSerialConfigDataBits9 || word > 9)
        vorn_crash("Serial: Invalid data bits");
    // M1 selects a 7-bit word, M0 a 9-bit word and neither an 8-bit one. Seven data bits with even
    // parity thus make an 8-bit word with both bits clear.
    uint32_t m = word == 7 ? USART_CR1_M1 : word == 9 ? USART_CR1_M0 : 0;
    uint32_t stop;
    switch (stop_bits) {
        case VornHalSerialConfigStopBits0_5:
            stop = 1;
            break;
        case VornHalSerialConfigStopBits1:
            stop = 0;
            break;
        case VornHalSerialConfigStopBits1_5:
            stop = 3;
            break;
        case VornHalSerialConfigStopBits2:
            stop = 2;
            break;
        default:
            vorn_crash("Serial: Invalid stop bits");
    }
    // PS selects odd parity. PEIE goes with parity so that a parity error can raise the interrupt
    // by itself.
    uint32_t par = parity == VornHalSerialConfigParityNone ? 0
                   : parity == VornHalSerialConfigParityOdd
                       ? (USART_CR1_PCE | USART_CR1_PS | USART_CR1_PEIE)
                       : (USART_CR1_PCE | USART_CR1_PEIE);
    while_disabled(usart, [&] {
        uint32_t cr1 = usart->CR1 & ~(USART_CR1_M0 | USART_CR1_M1 | USART_CR1_PCE | USART_CR1_PS |
                                      USART_CR1_PEIE);
        usart->CR1 = cr1 | m | par;
        usart->CR2 = (usart->CR2 & ~USART_CR2_STOP) | (stop << USART_CR2_STOP_Pos);
    });
}

void vorn_hal_serial_set_transfer_direction(VornHalSerialHandle* handle,
                                            VornHalSerialDirection direction) {
    VornHalSerial& s = serial(handle);
    const Port& port = port_of(handle->id);
    if (direction > VornHalSerialDirectionTxRx)
        vorn_crash("Serial: Invalid transfer direction");
    bool tx = direction & VornHalSerialDirectionTx;
    bool rx = direction & VornHalSerialDirectionRx;
    pin_connect(port.tx, tx, port.alt_fn);
    pin_connect(port.rx, rx, port.alt_fn);
    uint32_t cr1 = s.periph->CR1 & ~(USART_CR1_TE | USART_CR1_RE);
    // TE and RE may change while the port runs, so UE is carried over in cr1 and the port is not
    // cycled.
    s.periph->CR1 = cr1 | (tx ? USART_CR1_TE : 0) | (rx ? USART_CR1_RE : 0);
    // A suspended port raises no acknowledge flags, and waiting for them would end in the timeout
    // crash.
    if (cr1 & USART_CR1_UE)
        wait_ack(s.periph, true);
}

// Needs both the RTS and the CTS pin, even when just one is requested; a port without them ignores
// the call. A line that is not requested gets its pin parked.
void vorn_hal_serial_set_hw_flow_control(VornHalSerialHandle* handle,
                                         VornHalSerialHwFlowControl flow_control) {
    VornHalSerial& s = serial(handle);
    const Port& port = port_of(handle->id);
    if (port.rts.port == 0 || port.cts.port == 0)
        return;
    bool rts = flow_control & VornHalSerialHwFlowControlRts;
    bool cts = flow_control & VornHalSerialHwFlowControlCts;
    pin_connect(port.rts, rts, port.alt_fn);
    pin_connect(port.cts, cts, port.alt_fn);
    USART_TypeDef* usart = s.periph;
    while_disabled(usart, [&] {
        usart->CR3 = (usart->CR3 & ~(USART_CR3_RTSE | USART_CR3_CTSE)) |
                     (rts ? USART_CR3_RTSE : 0) | (cts ? USART_CR3_CTSE : 0);
    });
}

// Uses the handle only for the null check, so it also works before init and with a temporary
// handle.
bool vorn_hal_serial_is_baud_rate_supported(VornHalSerialHandle* handle, uint32_t baud_rate) {
    vorn_check(handle != nullptr);
    return baud_rate >= 10 && baud_rate <= 20000000;
}

// Picks the smallest prescaler that makes the divider fit 16 bits, then rounds the divider to the
// nearest value. At 160 MHz and 115200 baud this gives BRR 1389, about 115191 baud; 2441 baud has
// a ratio of 65546 and needs the next prescaler.
void vorn_hal_serial_set_baud_rate(VornHalSerialHandle* handle, uint32_t baud_rate) {
    VornHalSerial& s = serial(handle);
    vorn_check(vorn_hal_serial_is_baud_rate_supported(handle, baud_rate));
    // Oversampling by 16 needs a divider of at least 16, which 160 MHz reaches at 10 Mbaud; faster
    // rates sample 8 times per bit.
    bool over8 = baud_rate > 10000000;
    uint32_t clock = kernel_clock();
    // With 8-fold oversampling the divider is computed from twice the clock, so only half the
    // ratio fits.
    uint32_t limit = over8 ? (1u << 15) : (1u << 16);
    uint32_t ratio = clock / baud_rate;
    uint32_t presc = 0;
    while (presc + 1 < sizeof(kUsartPrescalers) / sizeof(kUsartPrescalers[0]) &&
           ratio / kUsartPrescalers[presc] >= limit)
        presc++;
    uint32_t ker = clock / kUsartPrescalers[presc];
    uint32_t brr;
    if (over8) {
        uint32_t div = (2u * ker + baud_rate / 2) / baud_rate;
        // BRR keeps the low four divider bits shifted right by one, with bit 3 clear. At 160 MHz
        // and 20 Mbaud the divider is 16 and BRR is 0x10.
        brr = (div & 0xFFF0u) | ((div & 0xFu) >> 1);
    } else {
        brr = (ker + baud_rate / 2) / baud_rate;
    }
    USART_TypeDef* usart = s.periph;
    while_disabled(usart, [&] {
        usart->PRESC = presc;
        usart->CR1 = over8 ? (usart->CR1 | USART_CR1_OVER8) : (usart->CR1 & ~USART_CR1_OVER8);
        usart->BRR = brr & 0xFFFFu;
    });
}

// Works back from the registers, so it also shows a rate found by automatic detection. The
// division truncates: 160 MHz with BRR 1389 reads as 115190. An empty divider gives 0.
uint32_t vorn_hal_serial_get_baud_rate(VornHalSerialHandle* handle) {
    USART_TypeDef* usart = serial(handle).periph;
    uint32_t presc = usart->PRESC & 0xFu;
    if (presc > 11)
        presc = 11;
    uint32_t ker = kernel_clock() / kUsartPrescalers[presc];
    uint32_t brr = usart->BRR & 0xFFFFu;
    if (usart->CR1 & USART_CR1_OVER8) {
        uint32_t div = (brr & 0xFFF0u) | ((brr & 0x7u) << 1);
        return div ? 2u * ker / div : 0;
    }
    return brr ? ker / brr : 0;
}

// Blocks until the hardware has measured the rate, reports an error or the timeout in ticks runs
// out. Only a reported error returns false; silence on the line returns true, so the caller has to
// read the rate to learn whether it changed.
bool vorn_hal_serial_set_auto_baud_rate(VornHalSerialHandle* handle,
                                        VornHalSerialAutoBaudRateMode mode, uint32_t timeout) {
    USART_TypeDef* usart = serial(handle).periph;
    vorn_check(mode <= VornHalSerialAutoBaudRateMode0x55Frame);
    while_disabled(usart, [&] {
        usart->CR2 = (usart->CR2 & ~USART_CR2_ABRMODE) |
                     (static_cast<uint32_t>(mode) << USART_CR2_ABRMODE_Pos) | USART_CR2_ABREN;
    });
    usart->RQR = USART_RQR_ABRRQ;
    uint32_t start = vorn_get_tick();
    bool ok = true;
    for (;;) {
        uint32_t isr = usart->ISR;
        if (isr & USART_ISR_ABRE) {
            ok = false;
            break;
        }
        if (isr & USART_ISR_ABRF)
            break;
        // Checked after the flags, so a result that is present on the last pass still counts. The
        // unsigned difference stays right when the tick counter wraps.
        if (vorn_get_tick() - start >= timeout)
            break;
        vorn_delay_tick(1);
    }
    // ABREN stays: a new measurement needs a new request, and disabling the port here would
    // drop what the peer sends right after its 0x55.
    return ok;
}

// Returns how many bytes went into the FIFO, not how many have left the line, so a deinit right
// after it can cut off the last ones. A timeout of 0 fills the free space and returns at the first
// full FIFO.
size_t vorn_hal_serial_tx(VornHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size,
                          uint32_t timeout) {
    USART_TypeDef* usart = serial(handle).periph;
    vorn_check(buffer != nullptr && buffer_size != 0);
    uint32_t start = vorn_get_tick();
    size_t sent = 0;
    while (sent < buffer_size) {
        if (usart->ISR & USART_ISR_TXFNF) {
            usart->TDR = buffer[sent++];
        } else if (timeout != VornWaitForever && vorn_get_tick() - start >= timeout) {
            break;
        } else {
            // The FIFO drains at the line rate; waiting for one byte time is a busy-wait.
            vorn_delay_us(1);
        }
    }
    return sent;
}

bool vorn_hal_serial_rx_available(VornHalSerialHandle* handle) {
    return serial(handle).periph->ISR & USART_ISR_RXFNE;
}

// Takes the oldest byte from the FIFO without waiting; check vorn_hal_serial_rx_available first.
// The mask drops the ninth bit of the word, which carries the parity with 8 data bits plus parity.
uint8_t vorn_hal_serial_rx(VornHalSerialHandle* handle) {
    return static_cast<uint8_t>(serial(handle).periph->RDR & 0xFFu);
}

void vorn_hal_serial_set_rx_callback(VornHalSerialHandle* handle, VornHalSerialRxCallback callback,
                                     void* context) {
    VornHalSerial& s = serial(handle);
    // Keeps the interrupt from running between the two writes and pairing a new callback with the
    // old context.
    vorn::CriticalSection critical;
    s.rx_callback = callback;
    s.rx_callback_context = context;
}

void vorn_hal_serial_async_rx_start(VornHalSerialHandle* handle, bool report_errors) {
    VornHalSerial& s = serial(handle);
    vorn::CriticalSection critical;
    // The handler is installed before its interrupt source is enabled; stop undoes the steps in
    // the opposite order.
    vorn_hal_interrupt_set_isr(port_of(handle->id).irq, usart_isr, &s);
    s.periph->CR1 |= USART_CR1_RXFNEIE;
    // EIE lets errors raise the interrupt on their own. Without it, an error flag is still
    // reported when a received byte brings the handler in.
    if (report_errors)
        s.periph->CR3 |= USART_CR3_EIE;
}

// The callback and its context stay registered, so a later start continues with them.
void vorn_hal_serial_async_rx_stop(VornHalSerialHandle* handle) {
    VornHalSerial& s = serial(handle);
    vorn::CriticalSection critical;
    s.periph->CR1 &= ~USART_CR1_RXFNEIE;
    s.periph->CR3 &= ~USART_CR3_EIE;
    vorn_hal_interrupt_set_isr(port_of(handle->id).irq, nullptr, nullptr);
}

// Discards what is queued in the chosen directions. A byte already moving out of the shift
// register is not in the FIFO and still goes out.
void vorn_hal_serial_clear(VornHalSerialHandle* handle, VornHalSerialDirection direction) {
    USART_TypeDef* usart = serial(handle).periph;
    if (direction & VornHalSerialDirectionTx) {
        usart->RQR = USART_RQR_TXFRQ;
        if (!m47::wait_until(kReadyTimeoutUs, [&] { return usart->ISR & USART_ISR_TXFE; }))
            vorn_crash("Serial: flush timeout");
    }
    if (direction & VornHalSerialDirectionRx) {
        usart->RQR = USART_RQR_RXFRQ;
        if (!m47::wait_until(kReadyTimeoutUs, [&] { return !(usart->ISR & USART_ISR_RXFNE); }))
            vorn_crash("Serial: flush timeout");
    }
}

// Stops the port at once and keeps its configuration registers, so resume needs no new setup.
// Setters that use while_disabled leave a suspended port off.
void vorn_hal_serial_suspend(VornHalSerialHandle* handle) {
    USART_TypeDef* usart = serial(handle).periph;
    usart->CR1 &= ~USART_CR1_UE;
    wait_ack(usart, false);
}

void vorn_hal_serial_resume(VornHalSerialHandle* handle) {
    USART_TypeDef* usart = serial(handle).periph;
    usart->CR1 |= USART_CR1_UE;
    wait_ack(usart, true);
}

bool vorn_hal_serial_is_enabled(VornHalSerialHandle* handle) {
    return serial(handle).periph->CR1 & USART_CR1_UE;
}

}  // extern "C"
