// Internal flash of the simulated board, over the flash model. The steps follow the
// device driver (page erase, 128-byte bursts, quad-word tail) and take the medium's time
// with interrupts masked, as the device does.

#include <cstring>

#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_flash.h>
#include <vorn_hal/vorn_hal_flash_geometry.h>

#include "../devices/flash_model.h"
#include "sim_clock.h"

namespace {

constexpr uint16_t kSizeRegister = 4096; // KiB, as the flash-size register of the board reads
bool unlocked = false;

const VornHalFlashGeometry& geometry() {
    static const VornHalFlashGeometry g = vorn_hal_flash_geometry(kSizeRegister);
    return g;
}

void check_page(uint32_t page) {
    vorn_check(geometry().page_count == 0 || page < geometry().page_count);
}

// The medium's time passed with interrupts masked: the ticks it covered are taken once they
// open again, as the pending tick interrupt would be.
void take_masked_ticks() {
    sim::clock_spend(0);
}

void erase_locked(uint8_t page) {
    // An error flag after the erase is fatal, as on the device.
    vorn_check(sim::board_flash().erase_page(page));
    sim::clock_spend(sim::FlashModel::kPageEraseNs);
}

} // namespace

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

int16_t vorn_hal_flash_get_page_number(uintptr_t address) {
    if (address < VORN_HAL_FLASH_BASE || address >= vorn_hal_flash_get_free_end_address()) return -1;
    return static_cast<int16_t>((address - VORN_HAL_FLASH_BASE) / VORN_HAL_FLASH_PAGE_SIZE);
}

const uint8_t* vorn_hal_flash_get_data_pointer(uintptr_t address) {
    vorn_check(vorn_hal_flash_get_page_number(address) >= 0);
    return sim::board_flash().data() + (address - VORN_HAL_FLASH_BASE);
}

void vorn_hal_flash_unlock(void) {
    vorn_check(!unlocked);
    unlocked = true;
}

void vorn_hal_flash_lock(void) {
    unlocked = false;
}

void vorn_hal_flash_ob_unlock(void) {
    vorn_check(unlocked);
}

void vorn_hal_flash_init(void) {}

void vorn_hal_flash_erase(uint8_t page) {
    check_page(page);
    VORN_CRITICAL_ENTER();
    vorn_hal_flash_unlock();
    erase_locked(page);
    vorn_hal_flash_lock();
    VORN_CRITICAL_EXIT();
    take_masked_ticks();
}

bool vorn_hal_flash_program_quad_word_remainder(uintptr_t page_start_addr, uint16_t* bytes_programmed_total,
                                                const uint8_t* data, uint16_t total_length) {
    while (*bytes_programmed_total < total_length) {
        uint8_t quad[16];
        memset(quad, 0xFF, sizeof(quad));
        uint16_t count = total_length - *bytes_programmed_total;
        if (count > 16) count = 16;
        memcpy(quad, data + *bytes_programmed_total, count);
        if (!sim::board_flash().program(static_cast<uint32_t>(page_start_addr + *bytes_programmed_total), quad, 16))
            vorn_crash("error: QW write");
        sim::clock_spend(sim::FlashModel::kQuadWordNs);
        *bytes_programmed_total += 16;
    }
    return true;
}

void vorn_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length) {
    check_page(page);
    vorn_check(data != nullptr);
    vorn_check(length >= 1 && length <= VORN_HAL_FLASH_PAGE_SIZE);
    vorn_hal_flash_erase(page);
    VORN_CRITICAL_ENTER();
    vorn_hal_flash_unlock();
    uintptr_t start = VORN_HAL_FLASH_BASE + static_cast<uintptr_t>(page) * VORN_HAL_FLASH_PAGE_SIZE;
    uint16_t counter = 0;
    VornHalFlashProgramPlan plan = vorn_hal_flash_program_plan(length);
    for (uint32_t burst = 0; burst < plan.bursts; ++burst) {
        // A refused burst is a programming error flag on the device.
        vorn_check(sim::board_flash().program(static_cast<uint32_t>(start + counter), data + counter, 128));
        sim::clock_spend(sim::FlashModel::kBurstNs);
        counter += 128;
    }
    vorn_hal_flash_program_quad_word_remainder(start, &counter, data, length);
    vorn_hal_flash_lock();
    VORN_CRITICAL_EXIT();
    take_masked_ticks();
}

uintptr_t vorn_hal_flash_otp_get_block_address(uint8_t block) {
    vorn_check(block >= 1 && block <= 4);
    return 0x0BFA0000u + (block - 1u) * 0x80u;
}

} // extern "C"
