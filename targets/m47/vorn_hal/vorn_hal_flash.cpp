// Internal flash controller: page erase, 128-byte burst and quad-word programming, and the
// start-up fix of the PA15 pull-up option bit. Every fault or timeout is fatal.

#include <string.h>

#include <stm32u5_flash.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_flash.h>
#include <vorn_hal/vorn_hal_flash_geometry.h>

#include "m47_deadline.h"

namespace {

constexpr uint32_t kSecond = 1000000;  // us

// Joins the two size bytes low byte first: 0x00 and 0x08 give 0x0800, or 2048. The register is
// read again on each call.
VornHalFlashGeometry geometry() {
    const volatile uint8_t* size = stm32u5_memory(FLASHSIZE_BASE);
    return vorn_hal_flash_geometry(static_cast<uint16_t>(size[0] | (size[1] << 8)));
}

// A geometry with a page count of 0 lets any page number through; otherwise the last valid page is
// the count minus one.
void check_page(uint32_t page) {
    vorn_check(geometry().page_count == 0 || page < geometry().page_count);
}

// True when at least one of the bits is set, so waiting for !sr(a | b) waits until both are clear.
bool sr(uint32_t bits) {
    return (stm32u5_flash()->NSSR & bits) != 0;
}

// Watches BSY only. Data still waiting in the write buffer shows in WDW, which the programming
// code checks separately.
void wait_idle(uint32_t timeout_us, const char* message) {
    if (!m47::wait_until(timeout_us, [] { return !sr(FLASH_NSSR_BSY); }))
        vorn_crash(message);
}

// These flags clear by writing 1, so a plain assignment touches just the flags named here.
void clear_errors() {
    stm32u5_flash()->NSSR = FLASH_NSSR_ERRORS | FLASH_NSSR_EOP;
}

// Writes EOP alone, which leaves the error flags in place for the checks that follow a write.
void clear_eop() {
    if (sr(FLASH_NSSR_EOP))
        stm32u5_flash()->NSSR = FLASH_NSSR_EOP;
}

// The size must be a multiple of 8: a size of 12 would read and store 16 bytes. memcpy allows data
// to have any alignment. A 128-byte burst takes 16 stores.
void store_quad_words(uintptr_t address, const uint8_t* data, uint32_t size) {
    for (uint32_t i = 0; i < size; i += 8) {
        uint64_t dword;
        memcpy(&dword, data + i, sizeof(dword));
        stm32u5_store64(address + i, dword);
    }
}

// The caller holds the critical section and has unlocked the controller.
void erase_unlocked(uint8_t page) {
    FLASH_TypeDef* flash = stm32u5_flash();
    wait_idle(kSecond, "BSY timeout: Erase pre-op");
    // The page and bank of an earlier erase are dropped first, or they would be ORed into the new
    // selection.
    uint32_t cr = flash->NSCR & ~(FLASH_NSCR_PNB | FLASH_NSCR_BKER);
    VornHalFlashBankPage where = vorn_hal_flash_bank_page(geometry(), page);
    if (where.bank == 2)
        cr |= FLASH_NSCR_BKER;
    cr |= (where.index << FLASH_NSCR_PNB_Pos) & FLASH_NSCR_PNB;
    // The page selection and erase mode are in the register before STRT starts the operation.
    flash->NSCR = cr | FLASH_NSCR_PER;
    flash->NSCR = cr | FLASH_NSCR_PER | FLASH_NSCR_STRT;
    wait_idle(3 * kSecond, "erase timeout");
    vorn_check(!sr(FLASH_NSSR_OPERR | FLASH_NSSR_WRPERR | FLASH_NSSR_PGSERR));
    clear_eop();
    // Leaves erase mode so that a later programming step does not start with PER still set.
    flash->NSCR &= ~FLASH_NSCR_PER;
}

// The code that runs later may come from the rewritten flash.
void invalidate_icache() {
    *stm32u5_icache_cr() |= ICACHE_CR_CACHEINV;
}

}  // namespace

extern "C" {

uintptr_t vorn_hal_flash_get_base(void) {
    return VORN_HAL_FLASH_BASE;
}

uint32_t vorn_hal_flash_get_page_size(void) {
    return VORN_HAL_FLASH_PAGE_SIZE;
}

uintptr_t vorn_hal_flash_get_free_end_address(void) {
    return VORN_HAL_FLASH_BASE + geometry().size_bytes;
}

// The end address is exclusive and gives -1. The last byte of the first page gives 0, the byte
// after it gives 1.
int16_t vorn_hal_flash_get_page_number(uintptr_t address) {
    if (address < VORN_HAL_FLASH_BASE || address >= vorn_hal_flash_get_free_end_address())
        return -1;
    return static_cast<int16_t>((address - VORN_HAL_FLASH_BASE) / VORN_HAL_FLASH_PAGE_SIZE);
}

const uint8_t* vorn_hal_flash_get_data_pointer(uintptr_t address) {
    vorn_check(vorn_hal_flash_get_page_number(address) >= 0);
    return const_cast<const uint8_t*>(stm32u5_memory(address));
}

// Calls do not nest: unlocking an already unlocked controller fails the check, so each unlock
// needs its lock before the next one. The two keys must be written in this order.
void vorn_hal_flash_unlock(void) {
    FLASH_TypeDef* flash = stm32u5_flash();
    vorn_check(flash->NSCR & FLASH_NSCR_LOCK);
    flash->NSKEYR = FLASH_KEY1;
    flash->NSKEYR = FLASH_KEY2;
    if (flash->NSCR & FLASH_NSCR_LOCK)
        vorn_crash("Flash unlock failed");
}

void vorn_hal_flash_lock(void) {
    FLASH_TypeDef* flash = stm32u5_flash();
    flash->NSCR |= FLASH_NSCR_LOCK;
    if (!(flash->NSCR & FLASH_NSCR_LOCK))
        vorn_crash("Flash lock failed");
}

// The option bytes have a second lock behind the main one, so vorn_hal_flash_unlock has to come
// first.
void vorn_hal_flash_ob_unlock(void) {
    FLASH_TypeDef* flash = stm32u5_flash();
    uint32_t cr = flash->NSCR;
    if ((cr & FLASH_NSCR_LOCK) || !(cr & FLASH_NSCR_OPTLOCK))
        vorn_crash("Option bytes unlock: bad state");
    flash->OPTKEYR = FLASH_OPTKEY1;
    flash->OPTKEYR = FLASH_OPTKEY2;
    if (flash->NSCR & FLASH_NSCR_OPTLOCK)
        vorn_crash("Option bytes unlock failed");
}

// Returns without touching the flash once the bit is clear, so the option bytes are not rewritten
// at every start.
void vorn_hal_flash_init(void) {
    FLASH_TypeDef* flash = stm32u5_flash();
    if (!(flash->OPTR & FLASH_OPTR_PA15_PUPEN))
        return;
    VORN_CRITICAL_ENTER();
    wait_idle(kSecond, "BSY timeout");
    vorn_hal_flash_unlock();
    vorn_hal_flash_ob_unlock();
    flash->OPTR &= ~FLASH_OPTR_PA15_PUPEN;
    // Programs the changed OPTR value into the option bytes; the wait and the error check come
    // before the reload is requested.
    flash->NSCR |= FLASH_NSCR_OPTSTRT;
    wait_idle(kSecond, "BSY timeout: programming option bytes");
    vorn_check(!sr(FLASH_NSSR_OPTWERR | FLASH_NSSR_PGSERR));
    // The reload resets the device; the lock below only runs where it does not.
    flash->NSCR |= FLASH_NSCR_OBL_LAUNCH;
    vorn_hal_flash_lock();
    VORN_CRITICAL_EXIT();
    vorn_check(!(flash->OPTR & FLASH_OPTR_PA15_PUPEN));
}

void vorn_hal_flash_erase(uint8_t page) {
    check_page(page);
    VORN_CRITICAL_ENTER();
    vorn_hal_flash_unlock();
    erase_unlocked(page);
    vorn_hal_flash_lock();
    VORN_CRITICAL_EXIT();
}

// Continues from *bytes_programmed_total, on an erased page with the controller unlocked. The
// count advances in whole quad words and can end past total_length: for 40 bytes from 0 it copies
// 16, 16 and 8 and ends at 48. Failures crash, so a return is always true.
bool vorn_hal_flash_program_quad_word_remainder(uintptr_t page_start_addr,
                                                uint16_t* bytes_programmed_total,
                                                const uint8_t* data, uint16_t total_length) {
    FLASH_TypeDef* flash = stm32u5_flash();
    while (*bytes_programmed_total < total_length) {
        uint8_t quad[FLASH_QUAD_WORD_SIZE];
        // The unused tail of the last quad word keeps 0xFF, the value of erased flash.
        memset(quad, 0xFF, sizeof(quad));
        uint32_t count = total_length - *bytes_programmed_total;
        if (count > FLASH_QUAD_WORD_SIZE)
            count = FLASH_QUAD_WORD_SIZE;
        memcpy(quad, data + *bytes_programmed_total, count);

        wait_idle(kSecond, "BSY timeout: QW pre-write");
        // BSY can be clear while the write buffer still waits for data, so that state has to end
        // before new data is stored.
        if (sr(FLASH_NSSR_WDW)) {
            clear_errors();
            if (!m47::wait_until(kSecond, [] { return !sr(FLASH_NSSR_WDW); }))
                vorn_crash("WDW timeout: QW pre-write");
        }
        clear_errors();
        flash->NSCR |= FLASH_NSCR_PG;
        store_quad_words(page_start_addr + *bytes_programmed_total, quad, sizeof(quad));
        if (!m47::wait_until(kSecond, [] { return !sr(FLASH_NSSR_WDW); }))
            vorn_crash("WDW timeout: QW write");
        wait_idle(kSecond, "BSY clear timeout: QW write");
        clear_eop();
        if (sr(FLASH_NSSR_ERRORS))
            vorn_crash("error: QW write");
        flash->NSCR &= ~FLASH_NSCR_PG;
        *bytes_programmed_total =
            static_cast<uint16_t>(*bytes_programmed_total + FLASH_QUAD_WORD_SIZE);
    }
    return true;
}

// Erases the whole page even for a short length, so old content past the data is lost. Erase and
// programming are separate critical sections.
void vorn_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length) {
    check_page(page);
    vorn_check(data != nullptr);
    vorn_check(length >= 1 && length <= VORN_HAL_FLASH_PAGE_SIZE);
    // Comes before the unlock below because the erase does its own unlock and lock.
    vorn_hal_flash_erase(page);

    FLASH_TypeDef* flash = stm32u5_flash();
    VORN_CRITICAL_ENTER();
    vorn_hal_flash_unlock();
    uintptr_t start = VORN_HAL_FLASH_BASE + static_cast<uintptr_t>(page) * VORN_HAL_FLASH_PAGE_SIZE;
    uint16_t counter = 0;
    VornHalFlashProgramPlan plan = vorn_hal_flash_program_plan(length);
    // Each pass reads a full 128 bytes from data, so the bursts must fit within length; the rest
    // goes to the quad-word routine.
    for (uint32_t burst = 0; burst < plan.bursts; ++burst) {
        wait_idle(kSecond, "BSY timeout: Burst pre-op");
        vorn_check(!sr(FLASH_NSSR_WDW));
        clear_errors();
        flash->NSCR |= FLASH_NSCR_BWR | FLASH_NSCR_PG;
        store_quad_words(start + counter, data + counter, FLASH_BURST_SIZE);
        // Either sign will do: BSY shows that programming has begun, and a clear WDW covers a
        // burst that finished before BSY was seen.
        if (!m47::wait_until(kSecond, [] { return sr(FLASH_NSSR_BSY) || !sr(FLASH_NSSR_WDW); }))
            vorn_crash("BSY/WDW timeout: Burst write");
        wait_idle(kSecond, "BSY clear timeout: Burst write");
        clear_eop();
        vorn_check(!sr(FLASH_NSSR_ERRORS));
        flash->NSCR &= ~(FLASH_NSCR_BWR | FLASH_NSCR_PG);
        counter = static_cast<uint16_t>(counter + FLASH_BURST_SIZE);
    }
    // Quad words need burst mode off, or the controller would wait for a full 128 bytes.
    flash->NSCR &= ~FLASH_NSCR_BWR;
    vorn_hal_flash_program_quad_word_remainder(start, &counter, data, length);
    flash->NSCR &= ~(FLASH_NSCR_PG | FLASH_NSCR_BWR);
    vorn_hal_flash_lock();
    // Done before the critical section ends, so that code run afterwards does not come from stale
    // cache lines.
    invalidate_icache();
    VORN_CRITICAL_EXIT();
}

// Blocks count from 1 and are 128 bytes apart: block 1 is at the base, block 3 at base + 0x100.
uintptr_t vorn_hal_flash_otp_get_block_address(uint8_t block) {
    vorn_check(block >= 1 && block <= 4);
    return FLASH_OTP_BASE + (block - 1u) * 0x80u;
}

}  // extern "C"
