/*
 * Turns the flash-size register, a page number and a write length into plain figures, without
 * touching the hardware.
 */
#include "vorn_hal_flash_geometry.h"

VornHalFlashGeometry vorn_hal_flash_geometry(uint16_t size_register) {
    uint32_t kib = (size_register == 0xFFFF || size_register == 0) ? 4096 : size_register;
    VornHalFlashGeometry g{};
    g.size_register = size_register;
    // Dividing first rounds down to whole 16 KiB steps, one 8 KiB page in each bank.
    g.size_bytes = (kib / 16) * 16384;
    g.pages_per_bank = kib / 16;
    g.page_count = size_register == 0xFFFF ? 0 : (size_register == 0 ? 512 : (kib / 16) * 2);
    return g;
}

VornHalFlashBankPage vorn_hal_flash_bank_page(const VornHalFlashGeometry& geometry, uint32_t page) {
    if (page >= geometry.pages_per_bank) return {2, page - geometry.pages_per_bank};
    return {1, page};
}

VornHalFlashProgramPlan vorn_hal_flash_program_plan(uint32_t length) {
    uint32_t bursts = length / 128;
    uint32_t rest = length - bursts * 128;
    // Rounds up: 100 bytes need (100 + 15) / 16 = 7 quad-words.
    return {bursts, (rest + 15) / 16};
}
