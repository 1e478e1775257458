// Internal flash of the emulated board: the device's geometry (4 MiB, two banks of 8 KiB
// pages) in the 4 MiB of ZBT SSRAM2 and SSRAM3 at their Secure alias. Programming follows
// the device's steps and rules: a page is erased before it is written, and a quad-word that
// is not erased is never programmed (the hardware would flag it).

#include <string.h>

#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn_hal/vorn_hal_flash.h>
#include <vorn_hal/vorn_hal_flash_geometry.h>

#include "qemu_board.h"

namespace {

constexpr uint16_t kSizeRegister = 4096;  // KiB, as the device's flash-size register reads
constexpr uintptr_t kRamBase = 0x38000000;
bool unlocked = false;

const VornHalFlashGeometry& geometry() {
    static const VornHalFlashGeometry g = vorn_hal_flash_geometry(kSizeRegister);
    return g;
}

uint8_t* ram(uintptr_t address) {
    return reinterpret_cast<uint8_t*>(kRamBase + (address - VORN_HAL_FLASH_BASE));
}

void check_page(uint32_t page) {
    vorn_check(geometry().page_count == 0 || page < geometry().page_count);
}

bool erased(const uint8_t* at, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (at[i] != 0xFF)
            return false;
    }
    return true;
}

// One program step of `size` bytes (a quad-word or a 128-byte burst).
bool program(uintptr_t address, const uint8_t* data, size_t size) {
    uint8_t* at = ram(address);
    if (!erased(at, size))
        return false;
    memcpy(at, data, size);
    return true;
}

}  // namespace

extern "C" {

void qemu_flash_erase_all(void) {
    memset(ram(VORN_HAL_FLASH_BASE), 0xFF, geometry().size_bytes);
}

const uint8_t* qemu_flash_contents(size_t* size) {
    *size = geometry().size_bytes;
    return ram(VORN_HAL_FLASH_BASE);
}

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
    if (address < VORN_HAL_FLASH_BASE || address >= vorn_hal_flash_get_free_end_address())
        return -1;
    return static_cast<int16_t>((address - VORN_HAL_FLASH_BASE) / VORN_HAL_FLASH_PAGE_SIZE);
}

const uint8_t* vorn_hal_flash_get_data_pointer(uintptr_t address) {
    vorn_check(vorn_hal_flash_get_page_number(address) >= 0);
    return ram(address);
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

// No option bytes on this board.
void vorn_hal_flash_init(void) {}

void vorn_hal_flash_erase(uint8_t page) {
    check_page(page);
    VORN_CRITICAL_ENTER();
    vorn_hal_flash_unlock();
    memset(ram(VORN_HAL_FLASH_BASE + uintptr_t{page} * VORN_HAL_FLASH_PAGE_SIZE), 0xFF,
           VORN_HAL_FLASH_PAGE_SIZE);
    vorn_hal_flash_lock();
    VORN_CRITICAL_EXIT();
}

bool vorn_hal_flash_program_quad_word_remainder(uintptr_t page_start_addr,
                                                uint16_t* bytes_programmed_total,
                                                const uint8_t* data, uint16_t total_length) {
    while (*bytes_programmed_total < total_length) {
        uint8_t quad[16];
        memset(quad, 0xFF, sizeof(quad));
        uint16_t count = total_length - *bytes_programmed_total;
        if (count > 16)
            count = 16;
        memcpy(quad, data + *bytes_programmed_total, count);
        if (!program(page_start_addr + *bytes_programmed_total, quad, sizeof(quad)))
            vorn_crash("error: QW write");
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
    const uintptr_t start = VORN_HAL_FLASH_BASE + uintptr_t{page} * VORN_HAL_FLASH_PAGE_SIZE;
    uint16_t counter = 0;
    const VornHalFlashProgramPlan plan = vorn_hal_flash_program_plan(length);
    for (uint32_t burst = 0; burst < plan.bursts; ++burst) {
        vorn_check(program(start + counter, data + counter, 128));
        counter += 128;
    }
    vorn_hal_flash_program_quad_word_remainder(start, &counter, data, length);
    vorn_hal_flash_lock();
    VORN_CRITICAL_EXIT();
}

uintptr_t vorn_hal_flash_otp_get_block_address(uint8_t block) {
    vorn_check(block >= 1 && block <= 4);
    return 0x0BFA0000u + (block - 1u) * 0x80u;
}

}  // extern "C"
