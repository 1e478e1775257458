/*
 * Plays a USB-C port controller and its DMA towards a driver, with the test acting as cable
 * partner. Register writes land in one block for the port and one for the DMA. When a message goes
 * out or comes in, the port looks up an enabled channel by request number and takes or delivers
 * the payload in one step. Wire time passes as events on the simulated clock, which then set
 * status flags. A flag that the mask lets through leads to an interrupt in a later event.
 */
#include "ucpd_regmodel.h"

#include <cstring>

#include <sim/vorn_hal/sim_clock.h>
#include <sim/vorn_hal/sim_heap.h>
#include <sim/vorn_hal/sim_interrupt.h>
#include <stm32u5_gpdma.h>
#include <stm32u5_ucpd.h>
#include <vorn_hal/vorn_hal_ucpd.h>

namespace regmodel {

namespace {
constexpr uint32_t kCFG1 = offsetof(UCPD_TypeDef, CFG1);
constexpr uint32_t kCR = offsetof(UCPD_TypeDef, CR);
constexpr uint32_t kIMR = offsetof(UCPD_TypeDef, IMR);
constexpr uint32_t kSR = offsetof(UCPD_TypeDef, SR);
constexpr uint32_t kICR = offsetof(UCPD_TypeDef, ICR);
constexpr uint32_t kTX_ORDSET = offsetof(UCPD_TypeDef, TX_ORDSET);
constexpr uint32_t kTX_PAYSZ = offsetof(UCPD_TypeDef, TX_PAYSZ);
constexpr uint32_t kRX_ORDSET = offsetof(UCPD_TypeDef, RX_ORDSET);
constexpr uint32_t kRX_PAYSZ = offsetof(UCPD_TypeDef, RX_PAYSZ);
constexpr uint32_t kClearable = 0x0017FE7Eu;

// Example: an empty message is 64 + 20 + 40 + 5 = 129 bits, so 430000 ns; two bytes make 149 bits
// and 496666 ns, rounded down.
uint64_t wire_ns(size_t size) {
    // Preamble, ordered set, 4b5b payload and CRC, end of packet at 300 kbit/s.
    return (64 + 20 + 10 * (size + 4) + 5) * 1000000000ull / 300000;
}
}  // namespace

// Channel registers with the rules for writing them. Enabling a channel moves nothing by itself:
// data moves when Ucpd finds the channel and calls move().
class UcpdRegModel::Dma : public Block {
public:
    Dma() : Block("GPDMA1", GPDMA1_BASE_NS, 0x1000) {}

    // Channels start at 0x50 and lie 0x80 apart: 0xE4 - 0x50 = 0x94 gives channel 1, field 0x14.
    // Below 0x50 the subtraction wraps, so callers test for that first.
    static uint32_t channel_of(uint32_t offset) { return (offset - 0x50) / 0x80; }
    uint32_t& reg(uint32_t channel, uint32_t field) {
        return raw(GPDMA_CHANNEL_OFFSET(channel) + field);
    }
    bool enabled(uint32_t channel) {
        return reg(channel, offsetof(GPDMA_Channel_TypeDef, CCR)) & GPDMA_CCR_EN;
    }

    std::string reg_name(uint32_t offset) const override {
        if (offset < 0x50)
            return Block::reg_name(offset);
        static const char* const fields[] = {"CLBAR", "?", "?", "CFCR", "CSR", "CCR"};
        uint32_t field = (offset - 0x50) % 0x80;
        std::string name = "C" + std::to_string(channel_of(offset));
        if (field / 4 < 6)
            return name + fields[field / 4];
        switch (field) {
            case 0x40:
                return name + "TR1";
            case 0x44:
                return name + "TR2";
            case 0x48:
                return name + "BR1";
            case 0x4C:
                return name + "SAR";
            case 0x50:
                return name + "DAR";
            default:
                return name + Block::reg_name(field);
        }
    }

    // The idle flag is worked out from the enable bit at each read, so starting or ending a
    // channel needs no upkeep of it.
    uint32_t read(uint32_t offset) override {
        if (offset >= 0x50 && (offset - 0x50) % 0x80 == offsetof(GPDMA_Channel_TypeDef, CSR)) {
            uint32_t ch = channel_of(offset);
            return raw(offset) | (enabled(ch) ? 0 : GPDMA_CSR_IDLEF);
        }
        return raw(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        if (offset < 0x50) {
            raw(offset) = value;
            return;
        }
        uint32_t ch = channel_of(offset);
        uint32_t field = (offset - 0x50) % 0x80;
        uint32_t& ccr = reg(ch, offsetof(GPDMA_Channel_TypeDef, CCR));
        if (field == offsetof(GPDMA_Channel_TypeDef, CCR)) {
            // A reset clears the listed fields, CCR with its enable bit among them, and drops the
            // rest of the written value.
            if (value & GPDMA_CCR_RESET) {
                for (uint32_t f : {0x00u, 0x10u, 0x14u, 0x40u, 0x44u, 0x48u, 0x4Cu, 0x50u, 0x7Cu})
                    reg(ch, f) = 0;
                return;
            }
            if (value & GPDMA_CCR_SUSP)
                reg(ch, offsetof(GPDMA_Channel_TypeDef, CSR)) |= GPDMA_CSR_SUSPF;
            ccr = value;
            return;
        }
        // Ones written to CFCR clear flags in CSR. This stands before the enable check, so it also
        // works on a running channel.
        if (field == offsetof(GPDMA_Channel_TypeDef, CFCR)) {
            reg(ch, offsetof(GPDMA_Channel_TypeDef, CSR)) &= ~(value & GPDMA_CFCR_ALL);
            return;
        }
        if (ccr & GPDMA_CCR_EN) {
            violation(offset, "written while the channel is enabled");
            return;
        }
        raw(offset) = value;
    }

    // The channel whose request line is `request`, enabled; -1 when none.
    int channel_for(uint32_t request) {
        // The lowest-numbered match wins. A channel that finished its block has lost its enable
        // bit and is passed over until the driver enables it again.
        for (uint32_t ch = 0; ch < 16; ++ch)
            if (enabled(ch) && (reg(ch, offsetof(GPDMA_Channel_TypeDef, CTR2)) & 0x7F) == request)
                return static_cast<int>(ch);
        return -1;
    }

    // Moves up to `size` bytes for channel `ch` between the peripheral and memory.
    size_t move(int ch, uint8_t* from_peripheral, const uint8_t** to_peripheral, size_t size) {
        uint32_t& bndt = reg(static_cast<uint32_t>(ch), offsetof(GPDMA_Channel_TypeDef, CBR1));
        size_t n = std::min<size_t>(size, bndt & GPDMA_CBR1_BNDT);
        // A non-null from_peripheral selects the receive direction and copies into memory. For
        // transmit nothing is copied: the caller gets a pointer to the source buffer.
        if (from_peripheral) {
            uint8_t* dst =
                dma_pointer(reg(static_cast<uint32_t>(ch), offsetof(GPDMA_Channel_TypeDef, CDAR)));
            if (!dst) {
                violation(GPDMA_CHANNEL_OFFSET(ch) + 0x50, "destination is no buffer");
                return 0;
            }
            memcpy(dst, from_peripheral, n);
        } else {
            *to_peripheral =
                dma_pointer(reg(static_cast<uint32_t>(ch), offsetof(GPDMA_Channel_TypeDef, CSAR)));
            if (!*to_peripheral) {
                violation(GPDMA_CHANNEL_OFFSET(ch) + 0x4C, "source is no buffer");
                return 0;
            }
        }
        // Counts the moved bytes off BNDT and keeps the other CBR1 bits. With BNDT 30, a 6-byte
        // message leaves 24 and the channel stays enabled; 30 bytes would end the block.
        bndt = (bndt & ~GPDMA_CBR1_BNDT) | static_cast<uint32_t>((bndt & GPDMA_CBR1_BNDT) - n);
        if ((bndt & GPDMA_CBR1_BNDT) == 0) {
            // The block is done: the channel goes idle.
            reg(static_cast<uint32_t>(ch), offsetof(GPDMA_Channel_TypeDef, CSR)) |= GPDMA_CSR_TCF;
            reg(static_cast<uint32_t>(ch), offsetof(GPDMA_Channel_TypeDef, CCR)) &= ~GPDMA_CCR_EN;
        }
        return n;
    }
};

class UcpdRegModel::Ucpd : public Block {
public:
    explicit Ucpd(Dma& dma)
        : Block("UCPD1", UCPD1_BASE_NS, 0x400), dma_(dma), pwr_("PWR", PWR_UCPDR_ADDRESS, 4) {}

    std::string reg_name(uint32_t offset) const override {
        static const char* const names[] = {
            "CFG1",      "CFG2",     "CFG3", "CR",        "IMR",      "SR",  "ICR",
            "TX_ORDSET", "TX_PAYSZ", "TXDR", "RX_ORDSET", "RX_PAYSZ", "RXDR"};
        return offset / 4 < sizeof(names) / sizeof(names[0]) ? names[offset / 4]
                                                             : Block::reg_name(offset);
    }

    uint32_t read(uint32_t offset) override {
        // The CC levels are merged in from cc_ on each read and not stored in SR; 0xF covers the
        // two 2-bit fields.
        if (offset == kSR) {
            return (raw(kSR) & ~(0xFu << UCPD_SR_VSTATE_CC1_Pos)) |
                   (static_cast<uint32_t>(cc_[0]) << UCPD_SR_VSTATE_CC1_Pos) |
                   (static_cast<uint32_t>(cc_[1]) << UCPD_SR_VSTATE_CC2_Pos);
        }
        return raw(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        bool enabled = raw(kCFG1) & UCPD_CFG1_UCPDEN;
        switch (offset) {
            case kCFG1:
                // While enabled, the one change accepted is to UCPDEN itself. Clearing it and
                // changing another field in the same write is refused as a whole.
                if (enabled && ((value ^ raw(kCFG1)) & ~UCPD_CFG1_UCPDEN)) {
                    violation(offset, "written while UCPDEN is set");
                    return;
                }
                raw(offset) = value;
                return;
            case kCR: {
                if (!enabled)
                    violation(offset, "written before UCPDEN");
                // The old value is kept for the CC comparison below. The new one is stored before
                // detect() runs, because detect() reads CR from the register.
                uint32_t old = raw(kCR);
                raw(kCR) = value & ~(UCPD_CR_TXSEND | UCPD_CR_TXHRST);
                if (value & UCPD_CR_TXSEND)
                    transmit();
                if (value & UCPD_CR_TXHRST) {
                    set_step("hard reset");
                    // Counted on the request; HRSTSENT follows 430000 ns later, the wire time of
                    // an empty message.
                    hard_resets++;
                    schedule(wire_ns(0), [this] { raise(UCPD_SR_HRSTSENT); });
                }
                if ((old ^ value) & (UCPD_CR_CCENABLE | UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS))
                    detect();
                return;
            }
            case kICR:
                raw(kSR) &= ~(value & kClearable);
                if (value & UCPD_SR_RXMSGEND)
                    raw(kSR) &= ~UCPD_SR_RXERR;
                return;
            case kIMR:
                raw(kIMR) = value;
                // A flag may already be set when its mask bit is turned on, and no new raise()
                // would come for it.
                kick();
                return;
            case kSR:
                violation(offset, "read-only register written");
                return;
            default:
                raw(offset) = value;
                return;
        }
    }

    void set_cc(uint8_t cc1, uint8_t cc2) {
        cc_[0] = cc1 & 3;
        cc_[1] = cc2 & 3;
        detect();
    }

    // Called when the message has fully arrived, so PHYRXEN and the DMA channel count at that
    // moment, not when the source began to send.
    void receive(const std::vector<uint8_t>& message, uint8_t ordered_set) {
        uint32_t cr = raw(kCR);
        if (!(cr & UCPD_CR_PHYRXEN))
            return;  // nobody listens
        set_step("receive");
        raw(kRX_ORDSET) = ordered_set;
        raw(kRX_PAYSZ) = static_cast<uint32_t>(message.size());
        uint32_t status = UCPD_SR_RXORDDET;
        int ch = dma_.channel_for(GPDMA1_REQUEST_UCPD1_RX);
        // A missing channel, or one with too little room left, gives RXOVR, but RXMSGEND is raised
        // all the same.
        if (ch < 0 || dma_.move(ch, const_cast<uint8_t*>(message.data()), nullptr, message.size()) <
                          message.size())
            status |= UCPD_SR_RXOVR;
        raise(status | UCPD_SR_RXMSGEND);
    }

    void hard_reset_from_source() {
        if (raw(kCFG1) & (UCPD_RXORDSET_HARD_RESET << UCPD_CFG1_RXORDSETEN_Pos))
            raise(UCPD_SR_RXHRSTDET);
    }

    std::vector<std::vector<uint8_t>> sent;
    std::vector<uint64_t> sent_at;
    uint32_t hard_resets = 0;

private:
    template <typename F>
    void schedule(uint64_t delay, F f) {
        sim::HostAllocScope host;
        sim::clock_schedule_in(delay, sim::interrupt_exception_number(VornHalInterruptIdUcpd1),
                               [f] {
                                   sim::HostAllocScope inner;
                                   f();
                               });
    }

    // The payload is taken from the DMA at once, so the channel's block can be complete well
    // before TXMSGSENT, which waits for the wire time.
    void transmit() {
        if (transmitting_) {
            violation(kCR, "TXSEND while a message is being sent");
            return;
        }
        if (raw(kTX_ORDSET) != VORN_HAL_UCPD_TX_ORDSET_SOP)
            violation(kTX_ORDSET, "not the SOP ordered set");
        uint32_t size = raw(kTX_PAYSZ);
        int ch = dma_.channel_for(GPDMA1_REQUEST_UCPD1_TX);
        const uint8_t* data = nullptr;
        if (ch < 0 || dma_.move(ch, nullptr, &data, size) < size || !data) {
            violation(kCR, "TXSEND without the transmit DMA holding the payload");
            return;
        }
        set_step("transmit");
        transmitting_ = true;
        // A copy, because the driver may reuse its buffer before the event fires.
        std::vector<uint8_t> message(data, data + size);
        schedule(wire_ns(size), [this, message] {
            transmitting_ = false;
            sent.push_back(message);
            sent_at.push_back(sim::clock_now_ns());
            raise(UCPD_SR_TXMSGSENT);
        });
    }

    // A line's seen_ value is updated only while its detector is on, so a change made before that
    // is reported once it is enabled. Example: set_cc(2, 0) before CCENABLE is silent; the CR
    // write setting CCENABLE then finds 2 against 0 and raises TYPECEVT1.
    void detect() {
        uint32_t cr = raw(kCR);
        if (!(cr & UCPD_CR_CCENABLE))
            return;
        uint32_t events = 0;
        for (int i = 0; i < 2; ++i) {
            bool on = !(cr & (i == 0 ? UCPD_CR_CC1TCDIS : UCPD_CR_CC2TCDIS));
            if (on && cc_[i] != seen_[i]) {
                seen_[i] = cc_[i];
                events |= i == 0 ? UCPD_SR_TYPECEVT1 : UCPD_SR_TYPECEVT2;
            }
        }
        if (first_) {
            first_ = false;
            events |= UCPD_SR_TYPECEVT1;  // the detectors report the state they find
        }
        if (events)
            raise(events);
    }

    void raise(uint32_t bits) {
        raw(kSR) |= bits;
        kick();
    }

    // The interrupt is taken once the processor lets it in, never inside a register access.
    void kick() {
        if (kick_pending_ || !(raw(kSR) & raw(kIMR)))
            return;
        kick_pending_ = true;
        schedule(0, [this] {
            // Cleared before the interrupt is raised, so that a flag set from within the handler
            // can schedule the next event. The condition is tested again because the driver may
            // have cleared or masked the flag meanwhile.
            kick_pending_ = false;
            if ((raw(kSR) & raw(kIMR)) && sim::interrupt_installed(VornHalInterruptIdUcpd1))
                sim::interrupt_raise(VornHalInterruptIdUcpd1);
        });
    }

    Dma& dma_;
    Block pwr_;
    uint8_t cc_[2] = {0, 0};
    uint8_t seen_[2] = {0, 0};
    bool first_ = true;
    bool transmitting_ = false;
    bool kick_pending_ = false;
};

// The port needs the DMA, but ucpd_ is declared first and so initialized first; it starts as null
// and is created in the body.
UcpdRegModel::UcpdRegModel() : ucpd_(nullptr), dma_(new Dma) {
    ucpd_ = new Ucpd(*dma_);
}

UcpdRegModel::~UcpdRegModel() {
    delete ucpd_;
    delete dma_;
}

void UcpdRegModel::set_cc(uint8_t cc1, uint8_t cc2) {
    ucpd_->set_cc(cc1, cc2);
}

// The delay counts from this call, so two messages sent at the same moment do not queue, and a
// shorter one arrives first. The event holds a plain this: the model must still exist when it
// fires.
void UcpdRegModel::source_send(const std::vector<uint8_t>& message, uint8_t ordered_set) {
    sim::HostAllocScope host;
    sim::clock_schedule_in(wire_ns(message.size()),
                           sim::interrupt_exception_number(VornHalInterruptIdUcpd1),
                           [this, message, ordered_set] {
                               sim::HostAllocScope inner;
                               ucpd_->receive(message, ordered_set);
                           });
}

void UcpdRegModel::source_hard_reset() {
    sim::HostAllocScope host;
    sim::clock_schedule_in(wire_ns(0), sim::interrupt_exception_number(VornHalInterruptIdUcpd1),
                           [this] {
                               sim::HostAllocScope inner;
                               ucpd_->hard_reset_from_source();
                           });
}

const std::vector<std::vector<uint8_t>>& UcpdRegModel::sent() const {
    return ucpd_->sent;
}
const std::vector<uint64_t>& UcpdRegModel::sent_at_ns() const {
    return ucpd_->sent_at;
}
uint32_t UcpdRegModel::hard_resets_sent() const {
    return ucpd_->hard_resets;
}
// Returns the stored value without going through read(), so SR comes back without the CC levels.
uint32_t UcpdRegModel::reg(uint32_t offset) {
    return ucpd_->raw(offset);
}

}  // namespace regmodel
