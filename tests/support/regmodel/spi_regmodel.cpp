/*
 * Simulates an SPI controller sending frames and reports register sequences that the hardware
 * would not accept. CR1 starts, suspends and stops transfers, and data written to TXDR, whole
 * words or bytes, passes through frame(), which records it and hands it to an attached device. The
 * flag started_ and the count sent_in_transfer_ link the two sides: they decide when SR shows room
 * and when a transfer has ended. The expected order is configuration, enable, CSTART in a separate
 * write, then data.
 */
#include "spi_regmodel.h"

#include <sim/vorn_hal/sim_heap.h>
#include <sim/vorn_hal/sim_spi.h>
#include <stm32u5_spi.h>

namespace regmodel {

namespace {
constexpr uint32_t kCR1 = offsetof(SPI_TypeDef, CR1);
constexpr uint32_t kCR2 = offsetof(SPI_TypeDef, CR2);
constexpr uint32_t kCFG1 = offsetof(SPI_TypeDef, CFG1);
constexpr uint32_t kCFG2 = offsetof(SPI_TypeDef, CFG2);
constexpr uint32_t kSR = offsetof(SPI_TypeDef, SR);
constexpr uint32_t kIFCR = offsetof(SPI_TypeDef, IFCR);
constexpr uint32_t kTXDR = offsetof(SPI_TypeDef, TXDR);
constexpr uint32_t kCRCPOLY = offsetof(SPI_TypeDef, CRCPOLY);
}  // namespace

SpiRegModel::SpiRegModel(const char* name, uintptr_t base) : Block(name, base, 0x400) {
    raw(kCRCPOLY) = 0x107;
}

std::vector<uint8_t> SpiRegModel::bytes() const {
    std::vector<uint8_t> out;
    for (const Frame& f : frames_)
        out.push_back(f.byte);
    return out;
}

std::string SpiRegModel::reg_name(uint32_t offset) const {
    switch (offset) {
        case kCR1:
            return "CR1";
        case kCR2:
            return "CR2";
        case kCFG1:
            return "CFG1";
        case kCFG2:
            return "CFG2";
        case kSR:
            return "SR";
        case kIFCR:
            return "IFCR";
        case kTXDR:
            return "TXDR";
        default:
            return Block::reg_name(offset);
    }
}

uint32_t SpiRegModel::read(uint32_t offset) {
    if (offset == kSR) {
        uint32_t sr = raw(kSR);
        // TXP is worked out at each read, so a driver waiting for it before CSTART waits in vain.
        // With a count of 3 it stays set until the third frame is written; with a count of 0 it
        // stays set while the transfer runs.
        bool room = started_ && !stalled_ && (raw(kCR2) == 0 || sent_in_transfer_ < raw(kCR2));
        return room ? sr | SPI_SR_TXP : sr & ~SPI_SR_TXP;
    }
    return raw(offset);
}

bool SpiRegModel::follow_chip_select() {
    // Without a callback the device counts as selected. As device_selected_ begins false, the
    // first write then reports a select to the device.
    bool selected = selected_ ? selected_() : true;
    if (device_ && selected != device_selected_) {
        device_selected_ = selected;
        sim::HostAllocScope host;
        device_->spi_select(selected);
    }
    return selected;
}

void SpiRegModel::write(uint32_t offset, uint32_t value) {
    // Comes first so that the device learns of a select edge before the effects of this write.
    follow_chip_select();
    // Taken before CR1 changes, which is how a CSTART written together with SPE is noticed.
    bool enabled = raw(kCR1) & SPI_CR1_SPE;
    switch (offset) {
        case kCR1: {
            if (!(value & SPI_CR1_SPE)) {
                raw(kCR1) = value & ~(SPI_CR1_CSTART | SPI_CR1_CSUSP);
                started_ = false;
                set_step("idle");
                return;
            }
            uint32_t cfg2 = raw(kCFG2);
            // A mode fault leaves SPE clear, so data written afterwards is refused. MODF stays
            // until it is cleared through IFCR.
            if ((cfg2 & SPI_CFG2_MASTER) && (cfg2 & SPI_CFG2_SSM) && !(value & SPI_CR1_SSI)) {
                violation(offset, "master enabled with its internal select low: mode fault");
                raw(kSR) |= SPI_SR_MODF;
                raw(kCR1) = value & ~SPI_CR1_SPE;
                return;
            }
            // Suspending ends the transfer without the EOT flag and keeps the controller enabled;
            // the next CSTART counts from 0 again.
            if ((value & SPI_CR1_CSUSP) && started_) {
                started_ = false;
                raw(kCR1) = value & ~(SPI_CR1_CSTART | SPI_CR1_CSUSP);
                return;
            }
            if ((value & SPI_CR1_CSTART) && !started_) {
                if (!enabled) {
                    violation(offset, "CSTART in the same write that enables the controller");
                }
                if (!(cfg2 & SPI_CFG2_MASTER))
                    violation(offset, "CSTART on a controller that is no master");
                started_ = true;
                sent_in_transfer_ = 0;
                ++transfers_;
                // The end flags of the previous transfer go away here, so that they cannot be
                // taken for the end of this one.
                raw(kSR) &= ~(SPI_SR_EOT | SPI_SR_TXTF | SPI_SR_TXC);
                set_step("transfer of " + std::to_string(raw(kCR2)) + " frames");
            }
            // CSTART reads back as 1 for as long as the transfer runs, even if a later write to
            // CR1 leaves it out.
            raw(kCR1) = value | (started_ ? SPI_CR1_CSTART : 0);
            return;
        }
        case kCR2:
        case kCFG1:
        case kCFG2:
            if (enabled)
                violation(offset, "configuration written while the controller is enabled");
            raw(offset) = value;
            return;
        case kIFCR:
            raw(kSR) &= ~(value & SPI_IFCR_ALL);
            return;
        // The lowest byte goes first: 0x44332211 sends 0x11, 0x22, 0x33, 0x44.
        case kTXDR:
            // A word access packs four frames of up to 8 bits.
            for (int i = 0; i < 4; ++i)
                frame(offset, static_cast<uint8_t>(value >> (8 * i)));
            return;
        default:
            raw(offset) = value;
    }
}

void SpiRegModel::write8(uint32_t offset, uint8_t value) {
    if (offset != kTXDR) {
        violation(offset, "byte write to a control register");
        return;
    }
    frame(offset, value);
}

void SpiRegModel::frame(uint32_t offset, uint8_t byte) {
    if (!(raw(kCR1) & SPI_CR1_SPE)) {
        violation(offset, "data written while the controller is disabled");
        return;
    }
    // DSIZE holds the frame length minus one, so 7 means 8 bits. Another length is reported, but
    // the byte still goes out.
    if ((raw(kCFG1) & SPI_CFG1_DSIZE) != 7)
        violation(kCFG1, "frames other than 8 bits are not modelled");
    uint32_t count = raw(kCR2) & SPI_CR2_TSIZE;
    if (started_ && count && sent_in_transfer_ >= count) {
        violation(offset, "more frames written than the transfer counts");
        return;
    }
    // The select is sampled for each frame and stored with it. The device gets the byte whatever
    // the level, so it has to use the edges it was told about.
    bool selected = follow_chip_select();
    {
        sim::HostAllocScope host;
        frames_.push_back({byte, selected});
        if (device_)
            device_->spi_receive(&byte, 1);
    }
    if (!started_)
        return;  // held in the FIFO until CSTART; the model sends it at once
    ++sent_in_transfer_;
    // The last counted frame ends the transfer at once: with a count of 2, the second write sets
    // EOT and drops CSTART. An endless transfer never gets here and ends by CSUSP or by clearing
    // SPE.
    if (count && sent_in_transfer_ == count) {
        raw(kSR) |= SPI_SR_EOT | SPI_SR_TXTF | SPI_SR_TXC;
        started_ = false;
        raw(kCR1) &= ~SPI_CR1_CSTART;
        set_step("idle");
    }
}

}  // namespace regmodel
