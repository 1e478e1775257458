/*
 * Stands in for a serial port and the peer on its line. Bytes written by the driver wait in a
 * transmit FIFO with the time each one ends, and drain() moves them to the sent list at later
 * register accesses. Bytes from the peer come in as clock events, pick up any errors, enter the
 * receive FIFO and may raise the interrupt. The status register is computed on each read from the
 * FIFOs, the control bits and the collected error flags.
 */
#include "usart_regmodel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <sim/vorn_hal/sim_clock.h>
#include <sim/vorn_hal/sim_heap.h>
#include <sim/vorn_hal/sim_interrupt.h>
#include <stm32u5_usart.h>

namespace regmodel {

namespace {
constexpr uint32_t kCR1 = offsetof(USART_TypeDef, CR1);
constexpr uint32_t kCR2 = offsetof(USART_TypeDef, CR2);
constexpr uint32_t kCR3 = offsetof(USART_TypeDef, CR3);
constexpr uint32_t kBRR = offsetof(USART_TypeDef, BRR);
constexpr uint32_t kRQR = offsetof(USART_TypeDef, RQR);
constexpr uint32_t kISR = offsetof(USART_TypeDef, ISR);
constexpr uint32_t kICR = offsetof(USART_TypeDef, ICR);
constexpr uint32_t kRDR = offsetof(USART_TypeDef, RDR);
constexpr uint32_t kTDR = offsetof(USART_TypeDef, TDR);
constexpr uint32_t kPRESC = offsetof(USART_TypeDef, PRESC);
// CR1 bits that only a disabled port takes.
constexpr uint32_t kCr1Frame =
    USART_CR1_M0 | USART_CR1_M1 | USART_CR1_OVER8 | USART_CR1_PCE | USART_CR1_PS | USART_CR1_FIFOEN;
constexpr uint32_t kCr3Locked =
    USART_CR3_RTSE | USART_CR3_CTSE | (7u << USART_CR3_RXFTCFG_Pos) | (7u << USART_CR3_TXFTCFG_Pos);
// 2.5 percent of the line rate: at 115200 baud the port may be off by 2880.
constexpr double kTolerance = 0.025;
}  // namespace

UsartRegModel::UsartRegModel(const char* name, uintptr_t base, VornHalInterruptId irq,
                             uint32_t kernel_clock)
    : Block(name, base, 0x400), irq_(irq), kernel_clock_(kernel_clock) {}

std::string UsartRegModel::reg_name(uint32_t offset) const {
    static const char* const names[] = {"CR1", "CR2", "CR3", "BRR", "GTPR",  "RTOR",  "RQR",
                                        "ISR", "ICR", "RDR", "TDR", "PRESC", "AUTOCR"};
    return offset / 4 < sizeof(names) / sizeof(names[0]) ? names[offset / 4]
                                                         : Block::reg_name(offset);
}

bool UsartRegModel::enabled() const {
    return const_cast<UsartRegModel*>(this)->raw(kCR1) & USART_CR1_UE;
}

// With OVER8, BRR holds the divider's low four bits shifted right by one, so they are shifted back
// here. Example with ker at 160 MHz: BRR 0xAD5 gives divider 0xADA = 2778, and 320000000 / 2778 is
// about 115191 baud. A divider below 16 counts as rate 0, which also avoids dividing by zero.
double UsartRegModel::port_rate() const {
    auto* self = const_cast<UsartRegModel*>(this);
    uint32_t presc = self->raw(kPRESC) & 0xF;
    if (presc > 11)
        presc = 11;
    double ker = static_cast<double>(kernel_clock_) / kUsartPrescalers[presc];
    uint32_t brr = self->raw(kBRR) & 0xFFFF;
    if (self->raw(kCR1) & USART_CR1_OVER8) {
        uint32_t div = (brr & 0xFFF0) | ((brr & 7) << 1);
        return div < 16 ? 0 : 2 * ker / div;
    }
    return brr < 16 ? 0 : ker / brr;
}

// Start bit, word and stop bits; the word length includes a parity bit. An 8-bit word with one
// stop bit makes 10. Stop settings other than 2 count as one bit.
uint32_t UsartRegModel::frame_bits() const {
    auto* self = const_cast<UsartRegModel*>(this);
    uint32_t cr1 = self->raw(kCR1);
    uint32_t word = (cr1 & USART_CR1_M1) ? 7 : (cr1 & USART_CR1_M0) ? 9 : 8;
    uint32_t stop = ((self->raw(kCR2) & USART_CR2_STOP) >> USART_CR2_STOP_Pos) == 2 ? 2 : 1;
    return 1 + word + stop;
}

uint64_t UsartRegModel::frame_ns(double baud) const {
    return baud <= 0 ? 0 : static_cast<uint64_t>(frame_bits() * 1e9 / baud);
}

// Bytes whose frame has not ended are lost here; write() drains first, so finished ones are
// already in sent_.
void UsartRegModel::flags_reset() {
    errors_ = 0;
    rx_fifo_.clear();
    tx_fifo_.clear();
    tx_done_ns_.clear();
}

// tx_fifo_ and tx_done_ns_ run in parallel, one end time per byte in rising order, so the search
// stops at the first byte still on the wire. sent() does not drain: a finished byte shows there
// after the next register access.
void UsartRegModel::drain() {
    uint64_t now = sim::clock_now_ns();
    size_t done = 0;
    while (done < tx_done_ns_.size() && tx_done_ns_[done] <= now)
        done++;
    for (size_t i = 0; i < done; ++i)
        sent_.push_back(tx_fifo_[i]);
    tx_fifo_.erase(tx_fifo_.begin(), tx_fifo_.begin() + static_cast<long>(done));
    tx_done_ns_.erase(tx_done_ns_.begin(), tx_done_ns_.begin() + static_cast<long>(done));
}

uint32_t UsartRegModel::read(uint32_t offset) {
    drain();
    if (offset == kISR) {
        uint32_t cr1 = raw(kCR1);
        bool on = cr1 & USART_CR1_UE;
        uint32_t isr = errors_;
        if (on && (cr1 & USART_CR1_TE))
            isr |= USART_ISR_TEACK;
        if (on && (cr1 & USART_CR1_RE))
            isr |= USART_ISR_REACK;
        if (tx_fifo_.size() < USART_FIFO_DEPTH)
            isr |= USART_ISR_TXFNF;
        // A byte stays in tx_fifo_ until its frame ends, so an empty FIFO also means that
        // transmission is complete.
        if (tx_fifo_.empty())
            isr |= USART_ISR_TXFE | USART_ISR_TC;
        if (!rx_fifo_.empty())
            isr |= USART_ISR_RXFNE;
        if (rx_fifo_.size() >= USART_FIFO_DEPTH)
            isr |= USART_ISR_RXFF;
        raw(kISR) = isr;
        return isr;
    }
    if (offset == kRDR) {
        // Reading takes the oldest byte out; with the FIFO empty, the last byte read is returned
        // again.
        if (!rx_fifo_.empty()) {
            last_rdr_ = rx_fifo_.front();
            rx_fifo_.erase(rx_fifo_.begin());
        }
        return last_rdr_;
    }
    return raw(offset);
}

void UsartRegModel::write(uint32_t offset, uint32_t value) {
    drain();
    bool on = enabled();
    switch (offset) {
        case kCR1:
            // A write that also clears UE disables the port first.
            if (on && (value & USART_CR1_UE) && ((value ^ raw(kCR1)) & kCr1Frame)) {
                violation(offset, "frame bits changed while the port is enabled");
                // The old frame bits are kept and the other bits of the write still take effect,
                // whereas a refused CR3 write is dropped whole.
                value = (value & ~kCr1Frame) | (raw(kCR1) & kCr1Frame);
            }
            if (on && !(value & USART_CR1_UE)) {
                flags_reset();
                set_step("disabled");
            }
            if (!on && (value & USART_CR1_UE))
                set_step("enabled");
            raw(kCR1) = value;
            update_irq();
            return;
        case kCR2:
        case kBRR:
        case kPRESC:
            if (on && value != raw(offset)) {
                violation(offset, "written while the port is enabled");
                return;
            }
            raw(offset) = value;
            return;
        case kCR3:
            if (on && ((value ^ raw(kCR3)) & kCr3Locked)) {
                violation(offset, "flow control or FIFO thresholds changed while enabled");
                return;
            }
            raw(kCR3) = value;
            update_irq();
            return;
        case kRQR:
            if (value & USART_RQR_RXFRQ)
                rx_fifo_.clear();
            if (value & USART_RQR_TXFRQ) {
                tx_fifo_.clear();
                tx_done_ns_.clear();
            }
            if (value & USART_RQR_ABRRQ) {
                if (!(raw(kCR2) & USART_CR2_ABREN))
                    violation(offset, "ABRRQ without ABREN");
                // A new request clears the previous result. ICR does not touch these two flags.
                errors_ &= ~(USART_ISR_ABRF | USART_ISR_ABRE);
                abr_armed_ = true;
                set_step("rate detection");
            }
            return;
        case kICR: {
            uint32_t clear = 0;
            if (value & USART_ICR_PECF)
                clear |= USART_ISR_PE;
            if (value & USART_ICR_FECF)
                clear |= USART_ISR_FE;
            if (value & USART_ICR_NECF)
                clear |= USART_ISR_NE;
            if (value & USART_ICR_ORECF)
                clear |= USART_ISR_ORE;
            errors_ &= ~clear;
            return;
        }
        case kTDR: {
            uint32_t cr1 = raw(kCR1);
            if (!(cr1 & USART_CR1_UE) || !(cr1 & USART_CR1_TE)) {
                violation(offset, "written while the transmitter is off");
                return;
            }
            if (tx_fifo_.size() >= USART_FIFO_DEPTH) {
                violation(offset, "written with the transmit FIFO full");
                return;
            }
            double rate = port_rate();
            // The mismatch is reported against BRR, but the byte is still sent, at the port's own
            // rate. A line rate of 0 skips the check.
            if (line_baud_ && std::fabs(rate - line_baud_) > kTolerance * line_baud_) {
                char text[96];
                snprintf(text, sizeof(text), "PRESC/BRR give %.0f baud, the line runs at %u", rate,
                         line_baud_);
                violation(kBRR, text);
            }
            // A byte starts when the line is free. With 10-bit frames at 1 Mbaud, two bytes
            // written at time 0 end at 10000 and 20000 ns.
            uint64_t start = std::max(sim::clock_now_ns(), line_free_ns_);
            line_free_ns_ = start + frame_ns(rate);
            tx_fifo_.push_back(static_cast<uint8_t>(value));
            tx_done_ns_.push_back(line_free_ns_);
            set_step("transmit");
            return;
        }
        case kISR:
        case kRDR:
            violation(offset, "read-only register written");
            return;
        default:
            raw(offset) = value;
            return;
    }
}

// Each byte gets its own event, one frame time after the one before; peer_free_ns_ makes a second
// call queue behind the first. The frame length is the port's setting at the time of the call.
void UsartRegModel::peer_send(const std::vector<uint8_t>& bytes) {
    sim::HostAllocScope host;
    uint64_t at = std::max(sim::clock_now_ns(), peer_free_ns_);
    for (uint8_t byte : bytes) {
        at += frame_ns(line_baud_);
        sim::clock_schedule_at(at, sim::interrupt_exception_number(irq_), [this, byte] {
            sim::HostAllocScope host;
            arrive(byte);
        });
    }
    peer_free_ns_ = at;
}

void UsartRegModel::arrive(uint8_t byte) {
    uint32_t cr1 = raw(kCR1);
    if (!(cr1 & USART_CR1_UE) || !(cr1 & USART_CR1_RE))
        return;
    // One request measures one byte, which is received as well. In mode 3 a byte other than 0x55
    // fails with ABRE and leaves BRR alone.
    if (abr_armed_ && (raw(kCR2) & USART_CR2_ABREN)) {
        abr_armed_ = false;
        uint32_t mode = (raw(kCR2) & USART_CR2_ABRMODE) >> USART_CR2_ABRMODE_Pos;
        if (mode == 3 && byte != 0x55) {
            errors_ |= USART_ISR_ABRE;
        } else {
            uint32_t presc = std::min<uint32_t>(raw(kPRESC) & 0xF, 11);
            uint32_t ker = kernel_clock_ / kUsartPrescalers[presc];
            if (cr1 & USART_CR1_OVER8) {
                uint32_t div = (2 * ker + line_baud_ / 2) / line_baud_;
                raw(kBRR) = (div & 0xFFF0) | ((div & 0xF) >> 1);
            } else {
                // Rounded to nearest: 160 MHz at 115200 baud gives 1389. Stored through raw(),
                // since write() refuses BRR while the port is enabled.
                raw(kBRR) = (ker + line_baud_ / 2) / line_baud_;
            }
            errors_ |= USART_ISR_ABRF;
        }
    } else if (std::fabs(port_rate() - line_baud_) > kTolerance * line_baud_) {
        errors_ |= USART_ISR_FE;
        // Inverted so that a wrong rate also shows in the data: 0x41 arrives as 0xBE.
        byte = static_cast<uint8_t>(~byte);
    }
    if (noise_next_) {
        noise_next_ = false;
        errors_ |= USART_ISR_NE;
    }
    // On overrun the new byte is dropped and the older ones stay.
    if (rx_fifo_.size() >= USART_FIFO_DEPTH)
        errors_ |= USART_ISR_ORE;
    else
        rx_fifo_.push_back(byte);
    raise_if_pending();
}

// FE, NE and ORE share the EIE enable; the rate detection flags raise no interrupt.
bool UsartRegModel::irq_pending() {
    uint32_t cr1 = raw(kCR1);
    return ((cr1 & USART_CR1_RXFNEIE) && !rx_fifo_.empty()) ||
           ((raw(kCR3) & USART_CR3_EIE) &&
            (errors_ & (USART_ISR_FE | USART_ISR_NE | USART_ISR_ORE))) ||
           ((cr1 & USART_CR1_PEIE) && (errors_ & USART_ISR_PE));
}

void UsartRegModel::raise_if_pending() {
    if (irq_pending() && sim::interrupt_installed(irq_))
        sim::interrupt_raise(irq_);
}

void UsartRegModel::update_irq() {
    // An enable with a condition already pending: the interrupt is taken once the
    // processor lets it in, not inside the register write.
    if (irq_pending())
        sim::clock_schedule_in(0, sim::interrupt_exception_number(irq_), [this] {
            // Pending state is tested again here, as the driver may have read the byte or cleared
            // the error since the write.
            sim::HostAllocScope host;
            raise_if_pending();
        });
}

}  // namespace regmodel
