/*
 * Runs an I2C master transfer inside the driver's own register accesses, so the flags are settled
 * by the time each access returns. Writing CR2 with START calls start(), which addresses the
 * device and either fetches the first byte or asks for one. From then on, each RXDR read or TXDR
 * write moves one byte and goes on until remaining_ is zero. chunk_done() then waits for another
 * CR2 write or ends with stop(). The flags in ISR, in_transfer_ and active_ together hold the
 * state, and the checks in write() rely on them agreeing.
 */
#include "i2c_regmodel.h"

#include <cstdio>

#include <sim/vorn_hal/sim_clock.h>
#include <stm32u5_i2c.h>

namespace regmodel {

namespace {
constexpr uint32_t kCR1 = offsetof(I2C_TypeDef, CR1);
constexpr uint32_t kCR2 = offsetof(I2C_TypeDef, CR2);
constexpr uint32_t kOAR1 = offsetof(I2C_TypeDef, OAR1);
constexpr uint32_t kOAR2 = offsetof(I2C_TypeDef, OAR2);
constexpr uint32_t kTIMINGR = offsetof(I2C_TypeDef, TIMINGR);
constexpr uint32_t kISR = offsetof(I2C_TypeDef, ISR);
constexpr uint32_t kICR = offsetof(I2C_TypeDef, ICR);
constexpr uint32_t kRXDR = offsetof(I2C_TypeDef, RXDR);
constexpr uint32_t kTXDR = offsetof(I2C_TypeDef, TXDR);
// CR1 bits that must keep their value while PE stays set.
constexpr uint32_t kCr1Filters = I2C_CR1_ANFOFF | I2C_CR1_DNF | I2C_CR1_NOSTRETCH;
}  // namespace

I2cRegModel::I2cRegModel() : Block("I2C1", I2C1_BASE_NS, 0x400) {
    isr() = I2C_ISR_TXE;
}

std::string I2cRegModel::reg_name(uint32_t offset) const {
    static const char* const names[] = {"CR1", "CR2", "OAR1", "OAR2", "TIMINGR", "TIMEOUTR",
                                        "ISR", "ICR", "PECR", "RXDR", "TXDR",    "AUTOCR"};
    // The registers are consecutive words, so ISR at 0x18 is entry 6. Offsets past the table get
    // the plain hexadecimal name.
    return offset / 4 < sizeof(names) / sizeof(names[0]) ? names[offset / 4]
                                                         : Block::reg_name(offset);
}

// With prescaler field 1, a tick is 2 * 6.25 = 12.5 ns. Low field 19 and high field 15 then give
// (20 + 16) * 12.5 = 450 ns, and a byte takes 4050 ns. Fractions of a nanosecond are cut off.
uint64_t I2cRegModel::scl_period_ns() {
    uint32_t t = raw(kTIMINGR);
    double presc_ns = ((t >> 28) + 1) * 1e9 / 160e6;
    uint32_t scll = (t & 0xFF) + 1, sclh = ((t >> 8) & 0xFF) + 1;
    return static_cast<uint64_t>((scll + sclh) * presc_ns);
}

void I2cRegModel::byte_time() {
    // Eight bits and the acknowledge, as the wire takes them.
    sim::clock_spend(9 * scl_period_ns());
}

uint32_t I2cRegModel::read(uint32_t offset) {
    if (offset == kRXDR) {
        if (!(isr() & I2C_ISR_RXNE))
            violation(offset, "read with no byte received");
        // Kept in a local because fetch() below already puts the next byte into rx_byte_.
        uint8_t byte = rx_byte_;
        isr() &= ~I2C_ISR_RXNE;
        remaining_--;
        if (remaining_ > 0)
            fetch();
        else
            chunk_done();
        return byte;
    }
    return raw(offset);
}

void I2cRegModel::write(uint32_t offset, uint32_t value) {
    // PE as it was before this write: the rules for CR1 and the timing registers depend on the old
    // state.
    bool enabled = raw(kCR1) & I2C_CR1_PE;
    switch (offset) {
        case kCR1:
            if (enabled && (value & I2C_CR1_PE) && ((value ^ raw(kCR1)) & kCr1Filters))
                violation(offset, "filters or stretching changed while PE is set");
            if (enabled && !(value & I2C_CR1_PE)) {
                // Software reset: the state machine and the flags start over, the lines are let go.
                if (active_)
                    active_->i2c_stop();
                active_ = nullptr;
                in_transfer_ = false;
                isr() = I2C_ISR_TXE;
                set_step("disabled");
            }
            raw(kCR1) = value;
            return;
        case kTIMINGR:
        case kOAR1:
        case kOAR2:
            // Rewriting the value already held is accepted while PE is set; a different value is
            // refused and the register keeps its content.
            if (enabled && value != raw(offset)) {
                violation(offset, "written while PE is set");
                return;
            }
            raw(offset) = value;
            return;
        case kCR2:
            write_cr2(value);
            return;
        case kICR:
            if (value & I2C_ICR_STOPCF)
                isr() &= ~I2C_ISR_STOPF;
            if (value & I2C_ICR_NACKCF)
                isr() &= ~I2C_ISR_NACKF;
            if (value & I2C_ICR_BERRCF)
                isr() &= ~I2C_ISR_BERR;
            if (value & I2C_ICR_ARLOCF)
                isr() &= ~I2C_ISR_ARLO;
            return;
        case kTXDR:
            // TXIS is raised only after a device has answered its address, so passing this check
            // also means active_ is set for i2c_write().
            if (!in_transfer_ || reading_ || !(isr() & I2C_ISR_TXIS)) {
                violation(offset, "written while the controller does not ask for a byte");
                return;
            }
            isr() &= ~I2C_ISR_TXIS;
            byte_time();
            if (!active_->i2c_write(static_cast<uint8_t>(value))) {
                isr() |= I2C_ISR_NACKF;
                stop();  // a master ends with a stop after a NACK
                return;
            }
            remaining_--;
            if (remaining_ > 0)
                isr() |= I2C_ISR_TXIS;
            else
                chunk_done();
            return;
        case kISR:
        case kRXDR:
            violation(offset, "read-only register written");
            return;
        default:
            raw(offset) = value;
            return;
    }
}

// The order of the tests matters: START and STOP are handled before the reload case, and what is
// left during a transfer is a violation.
void I2cRegModel::write_cr2(uint32_t value) {
    constexpr uint32_t at = kCR2;
    if (!(raw(kCR1) & I2C_CR1_PE)) {
        if (value & I2C_CR2_START)
            violation(at, "START while PE is clear");
        raw(at) = value;
        return;
    }
    // TC means a chunk without reload or automatic end is finished and the bus is still held.
    // START is then a repeated start, made without i2c_stop() in between.
    bool awaiting_restart = in_transfer_ && (isr() & I2C_ISR_TC);
    bool awaiting_reload = in_transfer_ && (isr() & I2C_ISR_TCR);
    if (value & I2C_CR2_START) {
        if (in_transfer_ && !awaiting_restart) {
            violation(at, "START while a transfer is in progress");
            return;
        }
        // START and STOP act once and are not kept in the register, so a driver reading CR2 back
        // does not see them set.
        raw(at) = value & ~(I2C_CR2_START | I2C_CR2_STOP);
        start(value);
        return;
    }
    if (value & I2C_CR2_STOP) {
        raw(at) = value & ~I2C_CR2_STOP;
        if (awaiting_restart)
            stop();
        return;
    }
    if (awaiting_reload) {
        // The next chunk of a reloaded transfer: byte count and end behaviour only.
        raw(at) = value;
        cr2_ = value;
        // A 300-byte read can be 255 bytes with reload followed by 45 with automatic end. The
        // second chunk is logged as "+R n=45 autoend", the plus sign marking a continuation
        // without a new address.
        remaining_ = (value & I2C_CR2_NBYTES) >> I2C_CR2_NBYTES_Pos;
        isr() &= ~I2C_ISR_TCR;
        char text[64];
        snprintf(text, sizeof(text), "%s n=%u %s", reading_ ? "R" : "W", remaining_,
                 (value & I2C_CR2_RELOAD)    ? "reload"
                 : (value & I2C_CR2_AUTOEND) ? "autoend"
                                             : "softend");
        chunks_.push_back(std::string("+") + text);
        if (remaining_ == 0)
            chunk_done();
        else if (reading_)
            fetch();
        else
            isr() |= I2C_ISR_TXIS;
        return;
    }
    if (in_transfer_) {
        violation(at, "written during a transfer");
        return;
    }
    raw(at) = value;
}

void I2cRegModel::start(uint32_t cr2) {
    // The mask keeps the 8-bit form of the address, the same key that attach() uses.
    uint16_t address = static_cast<uint16_t>(cr2 & 0xFE);
    reading_ = cr2 & I2C_CR2_RD_WRN;
    cr2_ = cr2;
    remaining_ = (cr2 & I2C_CR2_NBYTES) >> I2C_CR2_NBYTES_Pos;
    char text[80];
    snprintf(text, sizeof(text), "%s 0x%02x n=%u %s", reading_ ? "R" : "W", address, remaining_,
             (cr2 & I2C_CR2_RELOAD)    ? "reload"
             : (cr2 & I2C_CR2_AUTOEND) ? "autoend"
                                       : "softend");
    chunks_.push_back(text);
    set_step(std::string("transfer ") + text);
    in_transfer_ = true;
    isr() |= I2C_ISR_BUSY;
    // A repeated start arrives with TC still set; left standing, it would make write_cr2() take
    // the new transfer for a finished one.
    isr() &= ~(I2C_ISR_TC | I2C_ISR_TCR);
    byte_time();
    auto it = devices_.find(address);
    active_ = it == devices_.end() ? nullptr : it->second;
    if (!active_ || !active_->i2c_start(reading_)) {
        // Cleared before stop() so that a device which refused the start gets no i2c_stop(). The
        // driver sees NACKF and STOPF together.
        active_ = nullptr;
        isr() |= I2C_ISR_NACKF;
        stop();
        return;
    }
    // A zero byte count only addresses the device. With automatic end it stops at once, and STOPF
    // without NACKF shows that the device answered.
    if (remaining_ == 0)
        chunk_done();
    else if (reading_)
        fetch();
    else
        isr() |= I2C_ISR_TXIS;
}

// Runs ahead of the driver: the byte is taken from the device before RXDR is read, and RXNE
// announces it.
void I2cRegModel::fetch() {
    byte_time();
    rx_byte_ = active_->i2c_read();
    isr() |= I2C_ISR_RXNE;
}

// Reload is tested first and so wins over automatic end. With TCR or TC the transfer stays open
// until CR2 is written.
void I2cRegModel::chunk_done() {
    if (cr2_ & I2C_CR2_RELOAD)
        isr() |= I2C_ISR_TCR;
    else if (cr2_ & I2C_CR2_AUTOEND)
        stop();
    else
        isr() |= I2C_ISR_TC;
}

void I2cRegModel::stop() {
    if (active_)
        active_->i2c_stop();
    active_ = nullptr;
    in_transfer_ = false;
    // NACKF is left alone, since the driver must still find it after the stop; it goes with ICR or
    // when PE is cleared.
    isr() &= ~(I2C_ISR_BUSY | I2C_ISR_TXIS | I2C_ISR_RXNE | I2C_ISR_TC | I2C_ISR_TCR);
    isr() |= I2C_ISR_STOPF;
    set_step("idle");
}

}  // namespace regmodel
