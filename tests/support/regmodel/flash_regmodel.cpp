/*
 * Models the flash controller at register level and reports driver accesses that break its rules
 * as violations. Registers holds the lock, key, erase and programming state; Array passes 64-bit
 * stores to it, and full units go into the shared medium. A driver must unlock with the key pair,
 * select a mode in NSCR, then store data or set STRT, and wait for BSY to fall before the next
 * operation. Data changes at once and only the busy flag takes time, measured on the simulated
 * clock. Info and ICache are simple blocks beside them.
 */
#include "flash_regmodel.h"

#include <cstdio>
#include <cstring>

#include <sim/vorn_hal/sim_clock.h>
#include <stm32u5_flash.h>

namespace regmodel {

namespace {
// Status bits cleared by writing one to them. BSY and WDW are left out because the model alone
// changes them.
constexpr uint32_t kClearable = FLASH_NSSR_EOP | FLASH_NSSR_ERRORS;

std::string hex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof(text), "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}
}  // namespace

class FlashRegModel::Registers : public Block {
public:
    Registers(sim::FlashModel& medium, uint32_t pages_per_bank, uint32_t optr)
        : Block("FLASH", FLASH_R_BASE_NS, 0x100), medium_(medium), pages_per_bank_(pages_per_bank) {
        // Both locks are set at start, and the programmed option value matches the loaded one.
        raw(offsetof(FLASH_TypeDef, NSCR)) = FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK;
        raw(offsetof(FLASH_TypeDef, OPTR)) = optr;
        programmed_optr = optr;
    }

    std::string reg_name(uint32_t offset) const override {
        switch (offset) {
            case offsetof(FLASH_TypeDef, NSKEYR):
                return "NSKEYR";
            case offsetof(FLASH_TypeDef, OPTKEYR):
                return "OPTKEYR";
            case offsetof(FLASH_TypeDef, NSSR):
                return "NSSR";
            case offsetof(FLASH_TypeDef, NSCR):
                return "NSCR";
            case offsetof(FLASH_TypeDef, OPTR):
                return "OPTR";
            default:
                return Block::reg_name(offset);
        }
    }

    uint32_t& cr() { return raw(offsetof(FLASH_TypeDef, NSCR)); }
    uint32_t& sr() { return raw(offsetof(FLASH_TypeDef, NSSR)); }
    bool locked() { return cr() & FLASH_NSCR_LOCK; }
    // BSY falls only when someone looks, so the state is brought up to the clock before the test.
    bool busy() {
        advance();
        return sr() & FLASH_NSSR_BSY;
    }

    uint32_t read(uint32_t offset) override {
        advance();
        return raw(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        advance();
        switch (offset) {
            case offsetof(FLASH_TypeDef, NSKEYR):
                write_key(value);
                break;
            case offsetof(FLASH_TypeDef, OPTKEYR):
                write_option_key(value);
                break;
            case offsetof(FLASH_TypeDef, NSSR):
                // Writing ones clears those flags; zeros leave the others as they are.
                sr() &= ~(value & kClearable);
                break;
            case offsetof(FLASH_TypeDef, NSCR):
                write_cr(value);
                break;
            // This changes the register only. The value reaches programmed_optr with OPTSTRT, and
            // a reload before that discards it.
            case offsetof(FLASH_TypeDef, OPTR):
                if (cr() & FLASH_NSCR_OPTLOCK)
                    violation(offset, "written while the option bytes are locked");
                else if (busy())
                    violation(offset, "written while busy");
                else
                    raw(offset) = value;
                break;
            default:
                violation(offset, "write to a register the driver has no business with");
        }
    }

    // A 64-bit store into the flash array: the write buffer of the programming step.
    void store(uint32_t offset, uint64_t value) {
        uint32_t address = FLASH_MEMORY_BASE + offset;
        uint32_t cr_now = cr();
        // A store needs the controller unlocked and PG set with no erase mode beside it. A refused
        // store leaves the medium and the write buffer untouched.
        if (locked() || !(cr_now & FLASH_NSCR_PG) ||
            (cr_now & (FLASH_NSCR_PER | FLASH_NSCR_MER1 | FLASH_NSCR_MER2))) {
            sr() |= FLASH_NSSR_PGSERR;
            violation(offsetof(FLASH_TypeDef, NSCR),
                      std::string("flash written at ") + hex(address) +
                          (locked() ? " while locked" : " without program mode"));
            return;
        }
        if (busy()) {
            violation(offsetof(FLASH_TypeDef, NSSR),
                      "flash written at " + hex(address) + " while busy");
            return;
        }
        // The unit is what has to be gathered before anything is programmed: a 16-byte quad-word
        // takes two of these 8-byte stores.
        bool burst = cr_now & FLASH_NSCR_BWR;
        uint32_t unit = burst ? FLASH_BURST_SIZE : FLASH_QUAD_WORD_SIZE;
        if (fill_ == 0) {
            // Alignment matters only for the first store of a unit; later ones must follow on
            // directly. A quad-word begun at offset 0x10 has to go on at 0x18.
            if (offset % unit) {
                sr() |= FLASH_NSSR_PGAERR;
                violation(offsetof(FLASH_TypeDef, NSSR), "programming starts at " + hex(address) +
                                                             ", not on a " + std::to_string(unit) +
                                                             "-byte boundary");
                return;
            }
            buffer_address_ = address;
            buffer_burst_ = burst;
            set_step(std::string(burst ? "burst" : "quad-word") + " programming at " +
                     hex(address));
        } else if (address != buffer_address_ + fill_ || burst != buffer_burst_) {
            // A gap, a repeated address or a changed burst bit drops the gathered bytes and this
            // store too. The next store begins a new unit.
            sr() |= FLASH_NSSR_PGAERR;
            violation(offsetof(FLASH_TypeDef, NSSR), "write buffer interrupted at " + hex(address));
            fill_ = 0;
            sr() &= ~FLASH_NSSR_WDW;
            return;
        }
        memcpy(buffer_ + fill_, &value, sizeof(value));
        fill_ += sizeof(value);
        // WDW tells the driver that the buffer waits for more data. Nothing has reached the medium
        // yet.
        if (fill_ < unit) {
            sr() |= FLASH_NSSR_WDW;
            return;
        }
        sr() &= ~FLASH_NSSR_WDW;
        fill_ = 0;
        // The medium decides whether the unit may be programmed. On refusal PROGERR is set and no
        // busy time begins.
        if (!medium_.program(buffer_address_, buffer_, unit)) {
            sr() |= FLASH_NSSR_PROGERR;
            violation(offsetof(FLASH_TypeDef, NSSR),
                      "PROGERR: " + hex(buffer_address_) + " programmed without erase");
            return;
        }
        // The bytes are already in the medium here; the busy time only makes the driver wait.
        start(burst ? sim::FlashModel::kBurstNs : sim::FlashModel::kQuadWordNs);
    }

    // What a reload brings back into OPTR, kept apart from the register so that an unprogrammed
    // change can be told from a programmed one.
    uint32_t programmed_optr = 0;
    uint32_t option_reloads = 0;

private:
    // Sets only the deadline; advance() clears BSY at the first access at or after it.
    void start(uint64_t ns) {
        sr() |= FLASH_NSSR_BSY;
        busy_until_ = sim::clock_now_ns() + ns;
    }

    // Called at each register read and write and by busy(), in place of a timer event. EOP is set
    // only if EOPIE is on when the end is noticed, so a driver that polls without it sees just BSY
    // fall.
    void advance() {
        if ((sr() & FLASH_NSSR_BSY) && sim::clock_now_ns() >= busy_until_) {
            sr() &= ~FLASH_NSSR_BSY;
            if (cr() & FLASH_NSCR_EOPIE)
                sr() |= FLASH_NSSR_EOP;
        }
    }

    // Accepts KEY1 then KEY2 and clears the lock. Any other value, such as KEY1 twice, sets
    // key_error_, which nothing clears again, so that model instance stays locked. After a proper
    // relock the sequence can be repeated.
    void write_key(uint32_t value) {
        constexpr uint32_t at = offsetof(FLASH_TypeDef, NSKEYR);
        if (key_error_) {
            violation(at, "written after a wrong key (locked until reset)");
            return;
        }
        if (!locked()) {
            violation(at, "key written while unlocked");
            return;
        }
        if (key_step_ == 0 && value == FLASH_KEY1) {
            key_step_ = 1;
        } else if (key_step_ == 1 && value == FLASH_KEY2) {
            key_step_ = 0;
            cr() &= ~FLASH_NSCR_LOCK;
            set_step("unlocked");
        } else {
            key_error_ = true;
            violation(at, "wrong key sequence (" + hex(value) + ")");
        }
    }

    // Needs NSCR unlocked first. Unlike write_key(), a wrong value only restarts the sequence, so
    // the driver can try again from OPTKEY1.
    void write_option_key(uint32_t value) {
        constexpr uint32_t at = offsetof(FLASH_TypeDef, OPTKEYR);
        if (locked()) {
            violation(at, "option key written while NSCR is locked");
            return;
        }
        if (opt_step_ == 0 && value == FLASH_OPTKEY1) {
            opt_step_ = 1;
        } else if (opt_step_ == 1 && value == FLASH_OPTKEY2) {
            opt_step_ = 0;
            cr() &= ~FLASH_NSCR_OPTLOCK;
        } else {
            opt_step_ = 0;
            violation(at, "wrong option key sequence (" + hex(value) + ")");
        }
    }

    // Checks run from the strictest down: a locked or busy controller ignores the whole write, a
    // partly filled buffer is dropped, and only then is the value stored and its start bits acted
    // on.
    void write_cr(uint32_t value) {
        constexpr uint32_t at = offsetof(FLASH_TypeDef, NSCR);
        uint32_t old = cr();
        if (old & FLASH_NSCR_LOCK) {
            // While locked, the register doesn't change. A write that differs only in the lock
            // bits passes silently, so locking twice is no violation.
            if ((value & ~(FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK)) !=
                (old & ~(FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK)))
                violation(at, "written while locked (" + hex(value) + ")");
            return;
        }
        if (sr() & FLASH_NSSR_BSY) {
            violation(at, "written while busy (" + hex(value) + ")");
            return;
        }
        if (fill_ != 0 && !(value & FLASH_NSCR_PG)) {
            violation(at, "program mode left with a partly filled write buffer");
            fill_ = 0;
            sr() &= ~FLASH_NSSR_WDW;
        }
        // The start bits are commands and aren't stored, so they read back as zero.
        uint32_t kept = value & ~(FLASH_NSCR_STRT | FLASH_NSCR_OPTSTRT | FLASH_NSCR_OBL_LAUNCH);
        // The option lock can be set by software, never cleared but by its key.
        kept |= old & FLASH_NSCR_OPTLOCK;
        // Locking NSCR locks the option bytes as well, so both key sequences are needed
        // afterwards.
        if (value & FLASH_NSCR_LOCK)
            kept |= FLASH_NSCR_OPTLOCK;
        // Stored before the commands below run, so the new mode bits are in place when an
        // operation starts.
        cr() = kept;
        if (value & FLASH_NSCR_STRT)
            start_erase(value);
        if (value & FLASH_NSCR_OPTSTRT) {
            // The lock state from before this write decides, not the one just stored.
            if (old & FLASH_NSCR_OPTLOCK) {
                sr() |= FLASH_NSSR_PGSERR;
                violation(at, "OPTSTRT while the option bytes are locked");
            } else {
                set_step("option bytes programming");
                programmed_optr = raw(offsetof(FLASH_TypeDef, OPTR));
                start(sim::FlashModel::kPageEraseNs);
            }
        }
        if (value & FLASH_NSCR_OBL_LAUNCH) {
            if (old & FLASH_NSCR_OPTLOCK) {
                violation(at, "OBL_LAUNCH while the option bytes are locked");
            } else {
                set_step("option byte reload");
                // Takes back the last programmed value, so an OPTR write without OPTSTRT is lost.
                raw(offsetof(FLASH_TypeDef, OPTR)) = programmed_optr;
                option_reloads++;
            }
        }
    }

    // Requires PER without PG, then works out the page from the same value that carried STRT.
    void start_erase(uint32_t value) {
        constexpr uint32_t at = offsetof(FLASH_TypeDef, NSCR);
        if (!(value & FLASH_NSCR_PER) || (value & FLASH_NSCR_PG)) {
            sr() |= FLASH_NSSR_PGSERR;
            violation(at, "STRT without page-erase mode alone (" + hex(value) + ")");
            return;
        }
        uint32_t index = (value & FLASH_NSCR_PNB) >> FLASH_NSCR_PNB_Pos;
        uint32_t bank = (value & FLASH_NSCR_BKER) ? 1 : 0;
        if (index >= pages_per_bank_) {
            sr() |= FLASH_NSSR_PGSERR;
            violation(at, "page " + std::to_string(index) + " beyond the bank");
            return;
        }
        // Pages are numbered through both banks: with 256 per bank, page 3 of the second bank is
        // medium page 259.
        uint32_t page = bank * pages_per_bank_ + index;
        set_step("page erase, bank " + std::to_string(bank + 1) + " page " + std::to_string(index));
        medium_.erase_page(page);
        start(sim::FlashModel::kPageEraseNs);
    }

    sim::FlashModel& medium_;
    uint32_t pages_per_bank_;
    uint64_t busy_until_ = 0;
    int key_step_ = 0;
    // Once set, later key writes are refused, right ones included.
    bool key_error_ = false;
    int opt_step_ = 0;
    uint8_t buffer_[FLASH_BURST_SIZE] = {};
    uint32_t buffer_address_ = 0;
    // Burst mode at the first store of the unit; changing it midway counts as an interruption.
    bool buffer_burst_ = false;
    // Bytes gathered for the current unit; 0 means no unit is open.
    uint32_t fill_ = 0;
};

// Lays a block over the medium's own bytes, so erased and programmed data is visible at the flash
// address without copying. Only store64() can change them; the 32-bit accesses are violations.
class FlashRegModel::Array : public Block {
public:
    Array(sim::FlashModel& medium, Registers& regs)
        : Block("flash", FLASH_MEMORY_BASE, medium.size(), const_cast<uint8_t*>(medium.data())),
          regs_(regs) {}
    uint32_t read(uint32_t offset) override {
        violation(offset, "flash array read as a register");
        return raw(offset);
    }
    void write(uint32_t offset, uint32_t) override {
        violation(offset, "32-bit write into the flash array");
    }
    void store64(uint32_t offset, uint64_t value) override { regs_.store(offset, value); }
    std::string reg_name(uint32_t offset) const override {
        return "array " + hex(FLASH_MEMORY_BASE + offset);
    }

private:
    Registers& regs_;
};

class FlashRegModel::Info : public Block {
public:
    explicit Info(uint16_t size_kib) : Block("info", FLASH_OTP_BASE, 0x800) {
        // Unwritten OTP reads as ones, like erased flash.
        memset(memory(), 0xFF, FLASH_OTP_SIZE);
        memcpy(memory() + (FLASHSIZE_BASE - FLASH_OTP_BASE), &size_kib, sizeof(size_kib));
    }
};

// Counts invalidations and drops the CACHEINV bit at once, so a driver that waits for it to clear
// doesn't hang.
class FlashRegModel::ICache : public Block {
public:
    ICache() : Block("ICACHE", ICACHE_BASE, 0x40) {}
    void write(uint32_t offset, uint32_t value) override {
        if (offset == 0 && (value & ICACHE_CR_CACHEINV))
            invalidations++;
        raw(offset) = value & ~ICACHE_CR_CACHEINV;
    }
    uint32_t invalidations = 0;
};

namespace {
// A size of 0 or 0xFFFF counts as 4096 KiB. Others round down to 16 KiB steps, so 100 becomes 6 *
// 16384 = 98304 bytes and the two banks come out equal.
uint32_t size_bytes(uint16_t size_kib) {
    uint16_t kib = (size_kib == 0 || size_kib == 0xFFFF) ? 4096 : size_kib;
    return kib / 16u * 16384u;
}
}  // namespace

// Relies on the declaration order: regs_ and array_ keep references to medium_, and array_ also to
// regs_. Info gets the size as given, so the driver reads the unadjusted value.
FlashRegModel::FlashRegModel(uint16_t size_kib, uint32_t optr)
    : medium_(size_bytes(size_kib)),
      regs_(std::make_unique<Registers>(
          medium_, size_bytes(size_kib) / 2 / sim::FlashModel::kPageSize, optr)),
      array_(std::make_unique<Array>(medium_, *regs_)),
      info_(std::make_unique<Info>(size_kib)),
      icache_(std::make_unique<ICache>()) {}

// Defined here because the unique_ptr members need the complete nested types to delete them.
FlashRegModel::~FlashRegModel() = default;

uint32_t FlashRegModel::programmed_optr() const {
    return regs_->programmed_optr;
}
uint32_t FlashRegModel::option_reloads() const {
    return regs_->option_reloads;
}
uint32_t FlashRegModel::icache_invalidations() const {
    return icache_->invalidations;
}
bool FlashRegModel::locked() const {
    return regs_->locked();
}
// Goes straight to memory, past the register rules, and replaces what was there. The range must
// lie within the information block.
void FlashRegModel::write_otp(uint32_t offset, const uint8_t* data, uint32_t size) {
    memcpy(info_->memory() + offset, data, size);
}

}  // namespace regmodel
