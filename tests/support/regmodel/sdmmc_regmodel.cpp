/*
 * Simulates the SDMMC1 register block together with the card behind it, so that a driver can run
 * against it and have its protocol mistakes reported as violations. A write to CMDR with CPSMEN
 * set runs command(), which checks the host's settings, moves the card's state and leaves the
 * answer in RESP1 to RESP4 and STAR. Short register data is then read through the FIFO, while
 * block commands go through start_data() and end later in finish_data(). ARGR, and for block
 * commands DLENR, DCTRL and the IDMA registers, must be written before CMDR, because the command
 * is carried out inside that write.
 */
#include "sdmmc_regmodel.h"

#include <cstdio>
#include <cstring>

#include <sim/vorn_hal/sim_clock.h>
#include <sim/vorn_hal/sim_heap.h>
#include <sim/vorn_hal/sim_interrupt.h>
#include <stm32u5_sdmmc.h>

namespace regmodel {

namespace {
constexpr uint32_t kPOWER = offsetof(SDMMC_TypeDef, POWER);
constexpr uint32_t kCLKCR = offsetof(SDMMC_TypeDef, CLKCR);
constexpr uint32_t kARGR = offsetof(SDMMC_TypeDef, ARGR);
constexpr uint32_t kCMDR = offsetof(SDMMC_TypeDef, CMDR);
constexpr uint32_t kRESP1 = offsetof(SDMMC_TypeDef, RESP1);
constexpr uint32_t kDLENR = offsetof(SDMMC_TypeDef, DLENR);
constexpr uint32_t kDCTRL = offsetof(SDMMC_TypeDef, DCTRL);
constexpr uint32_t kSTAR = offsetof(SDMMC_TypeDef, STAR);
constexpr uint32_t kICR = offsetof(SDMMC_TypeDef, ICR);
constexpr uint32_t kMASKR = offsetof(SDMMC_TypeDef, MASKR);
constexpr uint32_t kIDMACTRLR = offsetof(SDMMC_TypeDef, IDMACTRLR);
constexpr uint32_t kIDMABASER = offsetof(SDMMC_TypeDef, IDMABASER);
constexpr uint32_t kFIFO = offsetof(SDMMC_TypeDef, FIFO);
constexpr uint32_t kKernelHz = 48000000;
constexpr uint32_t kAddressError = 1u << 30;
constexpr uint32_t kOutOfRange = 1u << 31;
constexpr uint32_t kAppCmd = 1u << 5;
constexpr uint32_t kLocked = 1u << 25;

// Places `value` at bits msb..lsb of a 128-bit register held as r[0] = bits 127..96.
void put(uint32_t r[4], uint32_t msb, uint32_t lsb, uint64_t value) {
    // Bits of the value above the field's width are dropped. For example, put(csd_, 83, 80, 9)
    // touches bits 16 to 19 of r[1], since 3 - 80 / 32 is 1, and leaves 0x00090000 there.
    for (uint32_t bit = lsb; bit <= msb; ++bit, value >>= 1) {
        uint32_t& word = r[3 - bit / 32];
        uint32_t mask = 1u << (bit % 32);
        word = (value & 1) ? (word | mask) : (word & ~mask);
    }
}
}  // namespace

SdmmcRegModel::SdmmcRegModel(sim::CardModel& card, Kind kind)
    : Block("SDMMC1", SDMMC1_BASE_NS, 0x400), card_(card), kind_(kind) {
    const sim::CardModel::Identity& id = card.identity();
    uint32_t blocks = card.block_count();
    if (kind == Kind::EmmcHighCapacity) {
        // MMC layout: one OEM byte, six name characters, the date relative to 2013.
        put(cid_, 127, 120, id.manufacturer_id);
        put(cid_, 113, 112, 1);  // BGA
        put(cid_, 111, 104, static_cast<uint8_t>(id.oem_id[0]));
        for (int i = 0; i < 6; ++i)
            put(cid_, 103 - 8 * i, 96 - 8 * i,
                i < 5 ? static_cast<uint8_t>(id.product_name[i]) : ' ');
        put(cid_, 55, 52, id.revision_major);
        put(cid_, 51, 48, id.revision_minor);
        put(cid_, 47, 16, id.serial_number);
        put(cid_, 15, 12, id.month);
        // The field has four bits, so it can express the years 2013 to 2028 as 0 to 15.
        put(cid_, 11, 8, id.year - 2013u);
        put(cid_, 0, 0, 1);
        put(csd_, 127, 126, 3);  // version in the extended CSD
        put(csd_, 83, 80, 9);
        put(csd_, 0, 0, 1);
        ext_csd_[192] = 8;     // EXT_CSD_REV
        ext_csd_[196] = 0x03;  // high speed at 26 and 52 MHz; offer_ddr adds DDR
        // The sector count sits in bytes 212 to 215, least significant byte first on a
        // little-endian host. It is where a driver finds the capacity, as the CSD built here
        // carries no size.
        memcpy(ext_csd_ + 212, &blocks, sizeof(blocks));
        // Only a starting value: on eMMC the host assigns the address with CMD3, whereas an SD
        // card publishes its own.
        rca_ = 2;
        return;
    }
    put(cid_, 127, 120, id.manufacturer_id);
    put(cid_, 119, 112, static_cast<uint8_t>(id.oem_id[0]));
    put(cid_, 111, 104, static_cast<uint8_t>(id.oem_id[1]));
    for (int i = 0; i < 5; ++i)
        put(cid_, 103 - 8 * i, 96 - 8 * i, static_cast<uint8_t>(id.product_name[i]));
    put(cid_, 63, 60, id.revision_major);
    put(cid_, 59, 56, id.revision_minor);
    put(cid_, 55, 24, id.serial_number);
    put(cid_, 19, 12, id.year - 2000u);
    put(cid_, 11, 8, id.month);
    put(cid_, 0, 0, 1);
    put(csd_, 83, 80, 9);  // READ_BL_LEN: 512
    if (kind == Kind::SdV2HighCapacity) {
        put(csd_, 127, 126, 1);
        // The host computes (field + 1) * 1024 blocks, so 16777216 blocks are stored as 16383. A
        // count that is no multiple of 1024 is reported rounded down.
        put(csd_, 69, 48, blocks / 1024 - 1);
    } else {
        // The multiplier field of 7 below means units of 2^(7 + 2) = 512 blocks, so 1048576 blocks
        // are stored as 2047. Both fields must change together or the host computes another
        // capacity.
        put(csd_, 73, 62, blocks / 512 - 1);
        put(csd_, 49, 47, 7);
    }
    put(csd_, 0, 0, 1);
}

std::string SdmmcRegModel::reg_name(uint32_t offset) const {
    static const char* const names[] = {"POWER", "CLKCR", "ARGR",  "CMDR",   "RESPCMDR", "RESP1",
                                        "RESP2", "RESP3", "RESP4", "DTIMER", "DLENR",    "DCTRL",
                                        "DCNTR", "STAR",  "ICR",   "MASKR",  "ACKTIMER"};
    if (offset / 4 < sizeof(names) / sizeof(names[0]))
        return names[offset / 4];
    if (offset == kIDMACTRLR)
        return "IDMACTRLR";
    if (offset == kIDMABASER)
        return "IDMABASER";
    if (offset >= kFIFO)
        return "FIFO";
    return Block::reg_name(offset);
}

uint32_t SdmmcRegModel::card_clock_hz() {
    // A divider of 0 bypasses the division and gives 48 MHz; otherwise the clock is halved as
    // well, so 1 gives 24 MHz and 60 gives 400 kHz.
    uint32_t div = raw(kCLKCR) & SDMMC_CLKCR_CLKDIV;
    return div == 0 ? kKernelHz : kKernelHz / (2 * div);
}

uint32_t SdmmcRegModel::read(uint32_t offset) {
    if (offset == kSTAR) {
        // These three bits follow the model's current state instead of being latched, so ICR
        // cannot clear them. BUSYD0 always reads 0: the card never shows itself busy.
        uint32_t s = star() & ~(SDMMC_STAR_RXFIFOE | SDMMC_STAR_DPSMACT | SDMMC_STAR_BUSYD0);
        if (fifo_.empty())
            s |= SDMMC_STAR_RXFIFOE;
        if (data_active_)
            s |= SDMMC_STAR_DPSMACT;
        return s;
    }
    if (offset >= kFIFO) {
        // The first byte lands in the lowest bits, so the SCR bytes 02 35 80 00 read as 0x00803502
        // and the driver has to swap them. Bytes missing at the end read as 0.
        uint32_t word = 0;
        for (int i = 0; i < 4 && !fifo_.empty(); ++i) {
            word |= static_cast<uint32_t>(fifo_.front()) << (8 * i);
            fifo_.pop_front();
        }
        // Taking the last byte is what ends a register read: the card returns to Tran and the end
        // flags appear. A driver that leaves bytes in the FIFO keeps the card in Data.
        if (fifo_.empty() && state_ == Data) {
            state_ = Tran;
            star() |= SDMMC_STAR_DATAEND | SDMMC_STAR_DBCKEND;
        }
        return word;
    }
    return raw(offset);
}

void SdmmcRegModel::write(uint32_t offset, uint32_t value) {
    switch (offset) {
        case kCMDR:
            // Without CPSMEN the value is merely stored and no command goes out.
            if (!(value & SDMMC_CMDR_CPSMEN)) {
                raw(offset) = value;
                return;
            }
            if ((raw(kPOWER) & SDMMC_POWER_PWRCTRL) != SDMMC_POWER_ON) {
                violation(offset, "command sent with the card unpowered");
                return;
            }
            raw(offset) = value & ~SDMMC_CMDR_CPSMEN;
            command(value);
            return;
        case kICR:
            // Flags stay set until cleared here, so a driver that skips this sees the previous
            // command's result. The value itself is not stored.
            star() &= ~(value & SDMMC_ICR_ALL);
            return;
        case kSTAR:
            violation(offset, "read-only register written");
            return;
        case kCLKCR:
        case kDCTRL:
        case kDLENR:
        case kIDMABASER:
        case kIDMACTRLR:
            // Rewriting the same value during a transfer is tolerated; a different one is reported
            // and dropped, so the transfer's settings stay as they were.
            if (data_active_ && value != raw(offset)) {
                violation(offset, "written while a data transfer is in progress");
                return;
            }
            if (offset == kIDMABASER && (value & 3))
                violation(offset, "DMA buffer not word-aligned");
            raw(offset) = value;
            return;
        case kMASKR:
            raw(offset) = value;
            return;
        default:
            raw(offset) = value;
            return;
    }
}

void SdmmcRegModel::respond_r1(uint32_t extra) {
    // The card state goes in bits 9 to 12, so Tran alone gives 0x800. It is the state at the time
    // of the call, which is why callers choose whether to change state_ before or after
    // responding.
    raw(kRESP1) = (static_cast<uint32_t>(state_) << 9) | (app_ ? kAppCmd : 0) |
                  (locked_ ? kLocked : 0) | extra;
    star() |= SDMMC_STAR_CMDREND;
}

void SdmmcRegModel::respond_long(const uint32_t r[4]) {
    for (int i = 0; i < 4; ++i)
        raw(kRESP1 + 4 * i) = r[i];
    star() |= SDMMC_STAR_CMDREND;
}

void SdmmcRegModel::register_data(const uint8_t* data, size_t size) {
    // Register data bypasses the DMA and its timing: it is in the FIFO at once and data_active_
    // stays false, so neither DPSMACT nor the transfer checks apply to it.
    fifo_.assign(data, data + size);
    state_ = Data;
}

void SdmmcRegModel::command(uint32_t cmdr) {
    uint32_t index = cmdr & SDMMC_CMDR_CMDINDEX;
    uint32_t arg = raw(kARGR);
    // The prefix set by CMD55 holds for one command only, so it is taken and cleared before
    // anything can return early.
    bool app = app_;
    app_ = false;
    char text[40];
    snprintf(text, sizeof(text), "%sCMD%u 0x%08x", app ? "A" : "", index, arg);
    // Logged before any check, so commands() also holds those that the card did not answer.
    commands_.push_back(text);
    set_step(text);
    raw(offsetof(SDMMC_TypeDef, RESPCMDR)) = index;

    if (!card_.powered()) {
        star() |= SDMMC_STAR_CTIMEOUT;
        return;
    }
    // Most checks from here on report and carry on, so one command can yield several violations
    // and still be answered.
    if (state_ == Data && data_multiple_ && index != 12 && index != 13)
        violation(kCMDR, "command while the card is still in a multiple-block transfer (no CMD12)");
    // CMD2 and CMD3 are the commands this is meant to catch, as the start-up ones are exempt. A
    // divider of 60 gives exactly 400000 Hz and passes; 59 gives 406779 Hz and is reported.
    if (state_ <= Ident && index != 0 && index != 8 && index != 55 && index != 41 && index != 1 &&
        card_clock_hz() > 400000)
        violation(kCLKCR, "identification at " + std::to_string(card_clock_hz()) + " Hz");
    bool want_data = cmdr & SDMMC_CMDR_CMDTRANS;
    // The same index can differ by card and prefix: CMD8 carries data on eMMC but not on SD, CMD6
    // on SD but not on eMMC, and 13 only as ACMD13.
    bool is_data = index == 17 || index == 18 || index == 24 || index == 25 ||
                   (app && (index == 13 || index == 51)) || (mmc() && index == 8) ||
                   (!app && !mmc() && index == 6);
    bool stop = index == 12 && (cmdr & SDMMC_CMDR_CMDSTOP);
    if (data_active_ && !want_data && !stop && index != 13)
        violation(kCMDR, "command while a data transfer is in progress");
    if (want_data != is_data)
        violation(kCMDR, "CMDTRANS does not match the command");
    // Returns without setting a response flag, so the transfer already running is left untouched.
    if (want_data && data_active_) {
        violation(kCMDR, "data command while a transfer is in progress");
        return;
    }

    if (mmc()) {
        switch (index) {
            case 1:
                // The first poll answers "not ready" and the second "ready", which makes the
                // driver prove that it repeats the command. CMD0 starts the count again.
                if (++acmd41_polls_ >= 2) {
                    state_ = Ready;
                    raw(kRESP1) = 0xC0FF8080u;  // ready, sector addressing
                } else {
                    raw(kRESP1) = 0x40FF8080u;
                }
                star() |= SDMMC_STAR_CMDREND;
                return;
            case 3:
                if (state_ != Ident)
                    break;
                rca_ = arg >> 16;
                state_ = Stby;
                respond_r1();
                return;
            case 8:
                if (state_ != Tran)
                    break;
                // Answer first: register_data() moves the card to Data, and the response must
                // still show Tran.
                respond_r1();
                register_data(ext_csd_, sizeof(ext_csd_));
                return;
            case 6: {
                // SWITCH in write-byte mode sets byte (arg >> 16) to (arg >> 8).
                uint8_t byte = static_cast<uint8_t>(arg >> 16),
                        value = static_cast<uint8_t>(arg >> 8);
                // Access mode 3 writes a byte. With 0x03B70100 the byte is 183 and the value 1,
                // which selects a 4-bit bus; a value of 5 selects 4 bits with dual data rate.
                // start_data() later compares both with the host's CLKCR.
                if (((arg >> 24) & 3) == 3)
                    ext_csd_[byte] = value;
                if (byte == 183) {
                    wide_ = value == 1 || value == 5;
                    ddr_ = value == 5;
                }
                respond_r1();
                return;
            }
            case 55:
            case 41:
                // The silence on CMD55 and ACMD41 lets a driver tell an eMMC device from an SD
                // card.
                star() |= SDMMC_STAR_CTIMEOUT;
                return;
            default:
                break;
        }
        // These indexes mean something else on an SD card, so an eMMC command refused above must
        // not reach the SD cases below. Other indexes, such as 2, 7 and 9, are shared.
        if (index == 3 || index == 8 || index == 6) {
            star() |= SDMMC_STAR_CTIMEOUT;
            return;
        }
    }
    // An application command not listed here falls through and is treated as the plain command of
    // that index.
    if (app) {
        switch (index) {
            case 41:
                if (++acmd41_polls_ >= 2) {
                    state_ = Ready;
                    // The high-capacity bit is granted only if the host announced support in bit
                    // 30; the ready answer is then 0xC0FF8000, otherwise 0x80FF8000.
                    bool hc = kind_ == Kind::SdV2HighCapacity && (arg & (1u << 30));
                    raw(kRESP1) = 0x80FF8000u | (hc ? 1u << 30 : 0);
                } else {
                    raw(kRESP1) = 0x00FF8000u;
                }
                star() |= SDMMC_STAR_CMDREND;
                return;
            case 6:
                wide_ = (arg & 3) == 2;
                respond_r1();
                return;
            case 13: {
                uint8_t status[64] = {};
                status[8] = 2;  // speed class
                respond_r1();
                register_data(status, sizeof(status));
                return;
            }
            case 51: {
                const uint8_t scr[8] = {0x02, 0x35, 0x80, 0x00, 0, 0, 0, 0};
                respond_r1();
                register_data(scr, sizeof(scr));
                return;
            }
            default:
                break;
        }
    }
    switch (index) {
        case 6: {
            // SWITCH_FUNC: function group 1 (bus speed) is the low nibble of byte 16.
            if (state_ != Tran || kind_ == Kind::SdV1StandardCapacity)
                break;
            uint8_t status[64] = {};
            // A result of 0xF tells the host that the function is unavailable. Bit 31 of the
            // argument separates switching from asking: 0x80FFFFF1 sets high_speed_ and raises the
            // clock limit in start_data(), while 0x00FFFFF1 only reports function 1.
            uint32_t function = refuse_high_speed_ ? 0xF : arg & 0xF;
            status[16] = static_cast<uint8_t>(function <= 1 ? function : 0xF);
            if ((arg & 0x80000000u) && function == 1)
                high_speed_ = true;
            respond_r1();
            register_data(status, sizeof(status));
            return;
        }
        case 0:
            high_speed_ = false;
            state_ = Idle;
            acmd41_polls_ = 0;
            wide_ = false;
            star() |= SDMMC_STAR_CMDSENT;
            return;
        case 1:
            star() |= SDMMC_STAR_CTIMEOUT;
            return;  // an SD card does not answer the MMC start
        case 8:
            // A version 1 card stays silent, which is how the host tells the versions apart. A
            // version 2 card echoes the low 12 bits, so 0x1AA comes back as 0x1AA.
            if (kind_ != Kind::SdV2HighCapacity || state_ != Idle) {
                star() |= SDMMC_STAR_CTIMEOUT;
                return;
            }
            raw(kRESP1) = arg & 0xFFF;
            star() |= SDMMC_STAR_CMDREND;
            return;
        case 55:
            app_ = true;
            respond_r1(kAppCmd);
            return;
        case 2:
            if (state_ != Ready)
                break;
            state_ = Ident;
            respond_long(cid_);
            return;
        case 3:
            // The address is published in the upper half: 0x1234 in Stby answers 0x12340600. The
            // host must put it in bits 16 to 31 of CMD7 and CMD9.
            if (state_ != Ident && state_ != Stby)
                break;
            state_ = Stby;
            raw(kRESP1) = (rca_ << 16) | (static_cast<uint32_t>(Stby) << 9);
            star() |= SDMMC_STAR_CMDREND;
            return;
        case 9:
            // The CSD can be read only in Stby, hence before CMD7 selects the card.
            if (state_ != Stby || (arg >> 16) != rca_)
                break;
            respond_long(csd_);
            return;
        case 7:
            if ((arg >> 16) != rca_)
                break;
            // The response still reports the state before selection, Stby on a first CMD7.
            respond_r1();
            state_ = Tran;
            return;
        case 13:
            respond_r1();
            return;
        case 16:
            respond_r1(arg != 512 && kind_ == Kind::SdV1StandardCapacity ? (1u << 29) : 0);
            return;
        case 12:
            if ((cmdr & SDMMC_CMDR_CMDSTOP) && data_active_) {
                data_active_ = false;  // the transfer in flight is abandoned
                // Makes the completion already scheduled for this transfer stale; without it, that
                // event could end a transfer started afterwards.
                generation_++;
                star() |= SDMMC_STAR_DABORT;
            }
            // A multiple-block transfer leaves the card in Data or Rcv even after its last block,
            // and this is its way back to Tran. It comes before the response, which therefore
            // reports Tran.
            if (state_ == Data || state_ == Rcv)
                state_ = Tran;
            respond_r1();
            return;
        case 17:
        case 18:
        case 24:
        case 25:
            if (state_ != Tran)
                break;
            if (!start_data(index, arg))
                return;
            return;
        default:
            break;
    }
    // Illegal in this state: the card stays silent.
    star() |= SDMMC_STAR_CTIMEOUT;
}

// Checks the host's setup against the card, answers the command and schedules the completion.
// Setup mismatches are only reported, but a bad buffer or length ends the attempt with no response
// flag, and a bad address ends it with an error response and no data phase.
bool SdmmcRegModel::start_data(uint32_t index, uint32_t arg) {
    bool write = index == 24 || index == 25;
    uint32_t block = arg;
    if (kind_ == Kind::SdV1StandardCapacity) {
        // Version 1 cards take byte addresses: 0x2000 is block 16, and 0x2001 is refused. The
        // other kinds take the argument as a block number.
        if (arg % 512) {
            respond_r1(kAddressError);
            return false;
        }
        block = arg / 512;
    }
    uint32_t dctrl = raw(kDCTRL);
    uint32_t length = raw(kDLENR);
    if (((dctrl & SDMMC_DCTRL_DBLOCKSIZE) >> SDMMC_DCTRL_DBLOCKSIZE_Pos) != 9)
        violation(kDCTRL, "block size is not 512 bytes");
    if (((dctrl & SDMMC_DCTRL_DTDIR) != 0) == write)
        violation(kDCTRL, "data direction does not match the command");
    if (!(raw(kIDMACTRLR) & SDMMC_IDMACTRLR_IDMAEN))
        violation(kIDMACTRLR, "block transfer without the DMA");
    // With the 48 MHz kernel clock, divider 0 passes only on eMMC or after the switch to high
    // speed; a default-speed card needs at least divider 1, which gives 24 MHz.
    uint32_t limit = (high_speed_ || mmc()) ? 52000000 : 25000000;
    if (card_clock_hz() > limit)
        violation(kCLKCR, "card clock " + std::to_string(card_clock_hz()) +
                              " Hz above the card's " + std::to_string(limit) + " Hz");
    if (((raw(kCLKCR) & SDMMC_CLKCR_DDR) != 0) != ddr_)
        violation(kCLKCR, "host data rate differs from the device's");
    if (((raw(kCLKCR) & SDMMC_CLKCR_WIDBUS) == SDMMC_CLKCR_WIDBUS_4) != wide_)
        violation(kCLKCR, "host bus width differs from the card's");
    uint8_t* buffer = dma_pointer(raw(kIDMABASER));
    if (!buffer) {
        violation(kIDMABASER, "DMA address does not point at a buffer");
        return false;
    }
    uint32_t count = length / 512;
    if (count == 0 || length % 512 || ((index == 17 || index == 24) && count != 1)) {
        violation(kDLENR, "data length does not fit the command");
        return false;
    }
    if (block + count > card_.block_count()) {
        respond_r1(kOutOfRange);
        return false;
    }
    // The state changes only after the response, which has to report Tran.
    respond_r1();
    data_active_ = true;
    data_write_ = write;
    data_multiple_ = index == 18 || index == 25;
    data_buffer_ = buffer;
    data_block_ = block;
    data_count_ = count;
    state_ = write ? Rcv : Data;
    // A stalled transfer stays active with no completion scheduled, until CMD12 with CMDSTOP
    // abandons it.
    if (stall_)
        return true;
    // The blocks are copied when the event fires, not now, so the buffer must stay valid until
    // then and a write takes the contents it has at that moment. The captured generation lets the
    // event recognise that its transfer was aborted.
    sim::clock_schedule_in(sim::CardModel::transfer_ns(write, count),
                           sim::interrupt_exception_number(VornHalInterruptIdSdMmc1),
                           [this, generation = generation_] {
                               sim::HostAllocScope host;
                               if (generation == generation_ && data_active_)
                                   finish_data();
                           });
    return true;
}

void SdmmcRegModel::finish_data() {
    sim::CardModel::Result r = data_write_ ? card_.write(data_buffer_, data_block_, data_count_)
                                           : card_.read(data_buffer_, data_block_, data_count_);
    data_active_ = false;
    if (r == sim::CardModel::Result::Ok)
        star() |= SDMMC_STAR_DATAEND | SDMMC_STAR_DBCKEND;
    else if (r == sim::CardModel::Result::CrcFail)
        star() |= SDMMC_STAR_DCRCFAIL;
    else
        star() |= SDMMC_STAR_DTIMEOUT;
    // After a multiple-block transfer the card waits for CMD12, and command() reports most other
    // commands sent before it.
    if (!data_multiple_)
        state_ = Tran;
    raise_if_pending();
}

void SdmmcRegModel::raise_if_pending() {
    // Called only when a block transfer ends, so command responses and register data have to be
    // found by polling STAR. The mask is looked at here, at the end of the transfer.
    if ((star() & raw(kMASKR)) && sim::interrupt_installed(VornHalInterruptIdSdMmc1))
        sim::interrupt_raise(VornHalInterruptIdSdMmc1);
}

}  // namespace regmodel
