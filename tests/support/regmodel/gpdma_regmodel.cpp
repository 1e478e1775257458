/*
 * Models a DMA controller whose channels move bytes from memory buffers to peripheral registers. A
 * driver sets up a channel through write() and enables it; the peripheral model then calls
 * request() for as many bytes as it can take. When a block runs out, end_of_block() loads the next
 * linked-list node or stops the channel, and raises the interrupt if it is enabled. All channel
 * state lives in the register cells, so the driver sees addresses and counts move on as on a real
 * channel. Peripherals should be connected before their channel is enabled, or they miss the kick.
 */
#include "gpdma_regmodel.h"

#include <cstring>

#include <sim/vorn_hal/sim_clock.h>
#include <sim/vorn_hal/sim_heap.h>
#include <sim/vorn_hal/sim_interrupt.h>
#include <stm32u5_gpdma.h>

namespace regmodel {

namespace {
constexpr uint32_t kCFCR = offsetof(GPDMA_Channel_TypeDef, CFCR);
constexpr uint32_t kCSR = offsetof(GPDMA_Channel_TypeDef, CSR);
constexpr uint32_t kCCR = offsetof(GPDMA_Channel_TypeDef, CCR);
constexpr uint32_t kCLBAR = offsetof(GPDMA_Channel_TypeDef, CLBAR);
constexpr uint32_t kCTR1 = offsetof(GPDMA_Channel_TypeDef, CTR1);
constexpr uint32_t kCTR2 = offsetof(GPDMA_Channel_TypeDef, CTR2);
constexpr uint32_t kCBR1 = offsetof(GPDMA_Channel_TypeDef, CBR1);
constexpr uint32_t kCSAR = offsetof(GPDMA_Channel_TypeDef, CSAR);
constexpr uint32_t kCDAR = offsetof(GPDMA_Channel_TypeDef, CDAR);
constexpr uint32_t kCLLR = offsetof(GPDMA_Channel_TypeDef, CLLR);
constexpr uint32_t kChannels = 16;
// Interrupt enables, and the control bits that may change while the channel runs.
constexpr uint32_t kCcrRunning = 0x7F00u | GPDMA_CCR_SUSP | GPDMA_CCR_EN;

// Channel blocks are 0x80 bytes apart from 0x50 on: offset 0xE4 is channel 1, field 0x14, shown as
// C1CR. Callers check for offsets below 0x50 first, since the subtraction would wrap.
uint32_t channel_of(uint32_t offset) {
    return (offset - 0x50) / 0x80;
}
uint32_t field_of(uint32_t offset) {
    return (offset - 0x50) % 0x80;
}
}  // namespace

GpdmaRegModel::GpdmaRegModel() : Block("GPDMA1", GPDMA1_BASE_NS, 0x1000) {}
GpdmaRegModel::~GpdmaRegModel() = default;

// The kick tells a peripheral that a channel for its request line has just been enabled.
// Connecting the same line again replaces it.
void GpdmaRegModel::connect(uint32_t request, std::function<void()> kick) {
    kicks_[request & 0x7F] = std::move(kick);
}

uint32_t& GpdmaRegModel::cell(uint32_t channel, uint32_t field) {
    return raw(GPDMA_CHANNEL_OFFSET(channel) + field);
}

// Unlike cell(), this goes through read() and so includes the computed idle flag.
uint32_t GpdmaRegModel::reg(uint32_t channel, uint32_t field) {
    return read(GPDMA_CHANNEL_OFFSET(channel) + field);
}

bool GpdmaRegModel::enabled(uint32_t channel) {
    return cell(channel, kCCR) & GPDMA_CCR_EN;
}

std::string GpdmaRegModel::reg_name(uint32_t offset) const {
    if (offset < 0x50)
        return Block::reg_name(offset);
    static const char* const names[] = {"LBAR", "?", "?", "FCR", "SR", "CR"};
    uint32_t field = field_of(offset);
    std::string name = "C" + std::to_string(channel_of(offset));
    if (field / 4 < 6)
        return name + names[field / 4];
    switch (field) {
        case kCTR1:
            return name + "TR1";
        case kCTR2:
            return name + "TR2";
        case kCBR1:
            return name + "BR1";
        case kCSAR:
            return name + "SAR";
        case kCDAR:
            return name + "DAR";
        case kCLLR:
            return name + "LLR";
        default:
            return name + Block::reg_name(field);
    }
}

// IDLEF isn't stored but derived from EN, so the two can't disagree.
uint32_t GpdmaRegModel::read(uint32_t offset) {
    if (offset >= 0x50 && field_of(offset) == kCSR)
        return raw(offset) | (enabled(channel_of(offset)) ? 0 : GPDMA_CSR_IDLEF);
    return raw(offset);
}

void GpdmaRegModel::write(uint32_t offset, uint32_t value) {
    if (offset < 0x50 || channel_of(offset) >= kChannels) {
        raw(offset) = value;
        return;
    }
    uint32_t ch = channel_of(offset);
    uint32_t field = field_of(offset);
    // A reference, so assignments below change the stored register directly.
    uint32_t& ccr = cell(ch, kCCR);
    if (field == kCCR) {
        // The interrupt line follows flag and enable: enabling it on a set flag raises it.
        if ((value & GPDMA_CCR_TCIE) && !(ccr & GPDMA_CCR_TCIE) && !(value & GPDMA_CCR_RESET) &&
            (cell(ch, kCSR) & GPDMA_CSR_TCF))
            raise(ch);
        // Reset clears the channel's registers and ignores the other bits of the value. The
        // blocks_ count survives.
        if (value & GPDMA_CCR_RESET) {
            if ((ccr & GPDMA_CCR_EN) && !(cell(ch, kCSR) & GPDMA_CSR_SUSPF))
                violation(offset, "channel reset while it runs and is not suspended");
            for (uint32_t f : {kCLBAR, kCSR, kCCR, kCTR1, kCTR2, kCBR1, kCSAR, kCDAR, kCLLR})
                cell(ch, f) = 0;
            return;
        }
        if (ccr & GPDMA_CCR_EN) {
            if ((value ^ ccr) & ~kCcrRunning)
                violation(offset, "configuration bits changed while the channel is enabled");
            // Suspension is reported at once, so a driver can suspend, see SUSPF and then reset.
            if (value & GPDMA_CCR_SUSP)
                cell(ch, kCSR) |= GPDMA_CSR_SUSPF;
            ccr = value;
            return;
        }
        ccr = value;
        if (value & GPDMA_CCR_EN) {
            // With a byte count of 0, the first node supplies the block. Otherwise the registers
            // describe the first block, and the node is loaded after it.
            if ((cell(ch, kCBR1) & GPDMA_CBR1_BNDT) == 0 && !load_node(ch)) {
                violation(offset, "enabled with an empty block and no node to load");
                ccr &= ~GPDMA_CCR_EN;
                return;
            }
            uint32_t request = cell(ch, kCTR2) & GPDMA_CTR2_REQSEL;
            if (kicks_[request]) {
                sim::HostAllocScope host;
                // Works on a copy, so the callable stays alive even if its table entry is replaced
                // while it runs.
                std::function<void()> kick = kicks_[request];
                kick();
            }
        }
        return;
    }
    // Writing ones clears the matching status flags; the value itself isn't kept.
    if (field == kCFCR) {
        cell(ch, kCSR) &= ~(value & GPDMA_CFCR_ALL);
        return;
    }
    if (ccr & GPDMA_CCR_EN) {
        violation(offset, "written while the channel is enabled");
        return;
    }
    raw(offset) = value;
}

// The next node's address is the list base's upper half and the link's offset; the node
// holds the registers the link flags, in register order.
bool GpdmaRegModel::load_node(uint32_t ch) {
    uint32_t link = cell(ch, kCLLR);
    // A link of zero ends the list.
    if ((link & GPDMA_CLLR_LA) == 0 && (link & ~GPDMA_CLLR_LA) == 0)
        return false;
    uint32_t address = (cell(ch, kCLBAR) & GPDMA_CLBAR_LBA) | (link & GPDMA_CLLR_LA);
    const uint8_t* node = dma_pointer(address);
    if (!node) {
        violation(GPDMA_CHANNEL_OFFSET(ch) + kCLLR, "linked-list node is no buffer");
        return false;
    }
    struct Update {
        uint32_t flag, field;
    };
    static constexpr Update kOrder[] = {{GPDMA_CLLR_UT1, kCTR1}, {GPDMA_CLLR_UT2, kCTR2},
                                        {GPDMA_CLLR_UB1, kCBR1}, {GPDMA_CLLR_USA, kCSAR},
                                        {GPDMA_CLLR_UDA, kCDAR}, {GPDMA_CLLR_ULL, kCLLR}};
    // Nodes are packed: word advances only for flagged registers. With UT1, UB1 and ULL set, words
    // 0, 1 and 2 go to CTR1, CBR1 and CLLR.
    uint32_t word = 0;
    uint32_t next_link = 0;
    for (const Update& u : kOrder) {
        if (!(link & u.flag))
            continue;
        uint32_t value;
        memcpy(&value, node + 4 * word++, 4);
        if (u.field == kCLLR)
            next_link = value;
        else
            cell(ch, u.field) = value;
    }
    // Without ULL this stores 0, which makes the node just loaded the last one.
    cell(ch, kCLLR) = next_link;
    return true;
}

// TCF is set after each block, also in mid-list. The channel stays enabled only if another node
// was loaded.
void GpdmaRegModel::end_of_block(uint32_t ch) {
    ++blocks_[ch];
    cell(ch, kCSR) |= GPDMA_CSR_TCF;
    bool more = cell(ch, kCLLR) != 0 && load_node(ch);
    if (!more)
        cell(ch, kCCR) &= ~GPDMA_CCR_EN;
    if (cell(ch, kCCR) & GPDMA_CCR_TCIE)
        raise(ch);
}

// Posts the interrupt as a clock event with no delay instead of raising it inside the register
// access. Whether a handler is installed is checked when the event runs. The channels' interrupt
// ids must be consecutive.
void GpdmaRegModel::raise(uint32_t ch) {
    sim::HostAllocScope host;
    auto id = static_cast<VornHalInterruptId>(VornHalInterruptIdGpdma1Ch0 + ch);
    sim::clock_schedule_in(0, sim::interrupt_exception_number(id), [id] {
        if (sim::interrupt_installed(id))
            sim::interrupt_raise(id);
    });
}

// Serves the lowest enabled channel that selects this request and returns the bytes moved, 0 if
// there is none. The count may be short: asked for 10 with two blocks of 4 left, it returns 8.
size_t GpdmaRegModel::request(uint32_t request, size_t count) {
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
        if (!enabled(ch) || (cell(ch, kCTR2) & GPDMA_CTR2_REQSEL) != request)
            continue;
        size_t done = 0;
        // EN and the registers are read again for each byte, because a finished block can stop the
        // channel or load a node with other settings.
        while (done < count && enabled(ch)) {
            uint32_t ctr1 = cell(ch, kCTR1);
            if (ctr1 & (3u | (3u << 16)))
                violation(GPDMA_CHANNEL_OFFSET(ch) + kCTR1, "only byte transfers are modelled");
            const uint8_t* source = dma_resolve(cell(ch, kCSAR));
            Block* target = block_at(cell(ch, kCDAR));
            if (!source || !target) {
                violation(GPDMA_CHANNEL_OFFSET(ch) + (source ? kCDAR : kCSAR),
                          source ? "destination is no peripheral register" : "source is no buffer");
                // A bad address sets the error flag and stops the channel; bytes already moved
                // still count.
                cell(ch, kCSR) |= GPDMA_CSR_DTEF;
                cell(ch, kCCR) &= ~GPDMA_CCR_EN;
                return done;
            }
            target->write8(static_cast<uint32_t>(cell(ch, kCDAR) - target->device_base()), *source);
            ++done;
            if (ctr1 & GPDMA_CTR1_SINC)
                cell(ch, kCSAR) += 1;
            if (ctr1 & GPDMA_CTR1_DINC)
                cell(ch, kCDAR) += 1;
            uint32_t& cbr1 = cell(ch, kCBR1);
            // Only the count field goes down; the rest of the register is kept.
            cbr1 = (cbr1 & ~GPDMA_CBR1_BNDT) | ((cbr1 & GPDMA_CBR1_BNDT) - 1);
            if ((cbr1 & GPDMA_CBR1_BNDT) == 0)
                end_of_block(ch);
        }
        return done;
    }
    return 0;
}

}  // namespace regmodel
