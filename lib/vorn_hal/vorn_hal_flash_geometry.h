#pragma once
// Geometry of the internal flash from the flash-size register, shared by both boards.

#include <stdint.h>

struct VornHalFlashGeometry {
    uint16_t size_register; // KiB, as the flash-size data register reads
    uint32_t size_bytes;
    uint32_t pages_per_bank;
    uint32_t page_count; // 0: no range check (register read 0xFFFF)
};

VornHalFlashGeometry vorn_hal_flash_geometry(uint16_t size_register);

/** Bank (1 or 2) and index inside it of a page. */
struct VornHalFlashBankPage {
    uint8_t bank;
    uint32_t index;
};
VornHalFlashBankPage vorn_hal_flash_bank_page(const VornHalFlashGeometry& geometry, uint32_t page);

/** Sizes of the program steps of one page: whole 128-byte bursts, then quad-words. */
struct VornHalFlashProgramPlan {
    uint32_t bursts;
    uint32_t quad_words;
};
VornHalFlashProgramPlan vorn_hal_flash_program_plan(uint32_t length);
