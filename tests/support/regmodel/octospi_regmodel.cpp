/*
 * Takes the bytes of an indirect write one at a time and groups them into transfers. Processor
 * writes to DR go straight to data(), while pump() asks the DMA model for bytes, which come back
 * through write8() to the same place. data() opens a transfer on the first byte, counts left_ down
 * and hands the finished transfer to the peer. busy_ and left_ are the state that both paths
 * share.
 */
#include "octospi_regmodel.h"

#include <sim/vorn_hal/sim_heap.h>
#include <stm32u5_octospi.h>

namespace regmodel {

namespace {
constexpr uint32_t kCR = offsetof(OCTOSPI_TypeDef, CR);
constexpr uint32_t kDCR1 = offsetof(OCTOSPI_TypeDef, DCR1);
constexpr uint32_t kDCR2 = offsetof(OCTOSPI_TypeDef, DCR2);
constexpr uint32_t kSR = offsetof(OCTOSPI_TypeDef, SR);
constexpr uint32_t kFCR = offsetof(OCTOSPI_TypeDef, FCR);
constexpr uint32_t kDLR = offsetof(OCTOSPI_TypeDef, DLR);
constexpr uint32_t kDR = offsetof(OCTOSPI_TypeDef, DR);
constexpr uint32_t kCCR = offsetof(OCTOSPI_TypeDef, CCR);
constexpr uint32_t kTCR = offsetof(OCTOSPI_TypeDef, TCR);
}  // namespace

OctospiRegModel::OctospiRegModel(GpdmaRegModel& dma)
    : Block("OCTOSPI1", OCTOSPI1_BASE_NS, 0x400), dma_(dma) {
    // Lets a channel enabled after DMAEN start the flow too; the other order is covered by the CR
    // write. The callback holds this, so the object must be alive whenever it runs.
    dma_.connect(GPDMA1_REQUEST_OCTOSPI1, [this] { pump(); });
}

std::string OctospiRegModel::reg_name(uint32_t offset) const {
    switch (offset) {
        case kCR:
            return "CR";
        case kDCR1:
            return "DCR1";
        case kDCR2:
            return "DCR2";
        case kSR:
            return "SR";
        case kFCR:
            return "FCR";
        case kDLR:
            return "DLR";
        case kDR:
            return "DR";
        case kCCR:
            return "CCR";
        case kTCR:
            return "TCR";
        default:
            return Block::reg_name(offset);
    }
}

uint32_t OctospiRegModel::read(uint32_t offset) {
    if (offset == kSR) {
        // BUSY and FTF are worked out at each read from busy_ and left_; the other flags are
        // stored in the register.
        uint32_t sr = raw(kSR) & ~(OCTOSPI_SR_BUSY | OCTOSPI_SR_FTF);
        bool writing = (raw(kCR) & OCTOSPI_CR_EN) && (raw(kCR) & OCTOSPI_CR_FMODE) == 0;
        // The model's FIFO drains at once: there is always room while a write may go on.
        if (writing && (!busy_ || left_ > 0))
            sr |= OCTOSPI_SR_FTF;
        if (busy_)
            sr |= OCTOSPI_SR_BUSY;
        return sr;
    }
    return raw(offset);
}

void OctospiRegModel::write(uint32_t offset, uint32_t value) {
    switch (offset) {
        case kCR:
            // An aborted transfer stays in transfers_ with the bytes sent so far, but the peer
            // does not get it.
            if (value & OCTOSPI_CR_ABORT) {
                busy_ = false;
                left_ = 0;
                raw(kCR) = value & ~OCTOSPI_CR_ABORT;
                set_step("idle");
                return;
            }
            // DMAEN and bits 16 to 20 may change while busy. Other changes are reported, though
            // the value is still stored.
            if (busy_ && ((value ^ raw(kCR)) & ~(OCTOSPI_CR_DMAEN | 0x001F0000u)))
                violation(offset, "mode or enable changed while busy");
            raw(kCR) = value;
            if (value & OCTOSPI_CR_DMAEN)
                pump();
            return;
        case kDCR1:
        case kDCR2:
        case kCCR:
        case kTCR:
        case kDLR:
            if (busy_) {
                violation(offset, "written while busy");
                return;
            }
            raw(offset) = value;
            return;
        case kFCR:
            raw(kSR) &= ~(value & (OCTOSPI_SR_TEF | OCTOSPI_SR_TCF | 0x18u));
            return;
        case kDR:
            // A word counts as four bytes against the data length, lowest first: 0x44332211 goes
            // out as 11, 22, 33, 44.
            for (int i = 0; i < 4; ++i)
                data(offset, static_cast<uint8_t>(value >> (8 * i)), false);
            return;
        default:
            raw(offset) = value;
    }
}

void OctospiRegModel::write8(uint32_t offset, uint8_t value) {
    if (offset != kDR) {
        violation(offset, "byte write to a control register");
        return;
    }
    // A byte store does not say who made it, so DMAEN decides whether it is counted as DMA.
    data(offset, value, !(raw(kCR) & OCTOSPI_CR_DMAEN) ? false : true);
}

void OctospiRegModel::data(uint32_t offset, uint8_t byte, bool by_dma) {
    uint32_t cr = raw(kCR);
    if (!(cr & OCTOSPI_CR_EN) || (cr & OCTOSPI_CR_FMODE) != 0) {
        violation(offset, "data written outside an enabled indirect write");
        return;
    }
    if ((raw(kCCR) & (OCTOSPI_CCR_IMODE | OCTOSPI_CCR_ADMODE | OCTOSPI_CCR_ABMODE)) != 0)
        violation(kCCR, "instruction, address or alternate phase on a data-only peer");
    sim::HostAllocScope host;
    if (!busy_) {
        // With no instruction or address phase the transfer starts with its first byte.
        busy_ = true;
        // DLR holds the length minus one: 9 means ten bytes.
        left_ = raw(kDLR) + 1;
        // The settings are copied at the first byte and hold to the last, because these registers
        // refuse writes while busy.
        transfers_.push_back({{}, raw(kCCR), (raw(kDCR2) & OCTOSPI_DCR2_PRESCALER) + 1, by_dma});
        set_step("indirect write of " + std::to_string(left_) + " bytes");
    } else if (left_ == 0) {
        violation(offset, "more bytes written than the data length");
        return;
    }
    transfers_.back().bytes.push_back(byte);
    if (--left_ == 0) {
        // The model is idle and TCF is set before the peer is called, so the peer sees a finished
        // transfer.
        busy_ = false;
        raw(kSR) |= OCTOSPI_SR_TCF;
        set_step("idle");
        if (peer_)
            peer_(transfers_.back());
    }
}

// Each request reaches data() before it returns and changes busy_ and left_, so both are looked at
// again on every pass. If the channel runs dry midway, busy_ stays set and the next kick continues
// the same transfer.
void OctospiRegModel::pump() {
    if (!(raw(kCR) & OCTOSPI_CR_DMAEN))
        return;
    // One request per free FIFO byte, until the data length is reached.
    while (true) {
        size_t want = busy_ ? left_ : raw(kDLR) + 1;
        if (want == 0 || dma_.request(GPDMA1_REQUEST_OCTOSPI1, 1) == 0)
            return;
        // Without this exit, the loop would start a second transfer of DLR + 1 bytes.
        if (!busy_)
            return;  // the transfer ended with that byte
    }
}

}  // namespace regmodel
