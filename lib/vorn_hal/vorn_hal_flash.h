#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_HAL_FLASH_BASE 0x08000000u
#define VORN_HAL_FLASH_PAGE_SIZE 8192u

/** First address of internal flash (0x08000000). */
uintptr_t vorn_hal_flash_get_base(void);
uint32_t vorn_hal_flash_get_page_size(void);

/** One past the last flash byte (0x08400000 with the default size). */
uintptr_t vorn_hal_flash_get_free_end_address(void);

/** Page of an address, or -1 outside the flash. */
int16_t vorn_hal_flash_get_page_number(uintptr_t address);

/** Erases one page; returns when done. */
void vorn_hal_flash_erase(uint8_t page);

/** Erases the page, then writes `length` (1..8192) bytes at its start; the rest stays erased. */
void vorn_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length);

/** Programs from `*bytes_programmed_total` up to `total_length` in 16-byte quad-words. */
bool vorn_hal_flash_program_quad_word_remainder(uintptr_t page_start_addr, uint16_t* bytes_programmed_total,
                                                const uint8_t* data, uint16_t total_length);

/** Where the processor reads the flash byte at `address` (the address itself on the device). */
const uint8_t* vorn_hal_flash_get_data_pointer(uintptr_t address);

void vorn_hal_flash_unlock(void);
void vorn_hal_flash_lock(void);
void vorn_hal_flash_ob_unlock(void);

/** Option byte check at start-up. */
void vorn_hal_flash_init(void);

/** Address of OTP block 1..4. */
uintptr_t vorn_hal_flash_otp_get_block_address(uint8_t block);

#ifdef __cplusplus
}
#endif
