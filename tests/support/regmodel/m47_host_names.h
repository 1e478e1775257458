#pragma once
// The host build of the device drivers links beside the simulated board, which implements
// the same board functions. The drivers' own definitions get a prefix here, so a register-
// model test calls the device driver while everything the driver itself relies on (clock,
// interrupts, pins, kernel) stays the simulated board's.

#define M47_HOST_NAME(name) m47_##name

#define vorn_hal_flash_get_base M47_HOST_NAME(vorn_hal_flash_get_base)
#define vorn_hal_flash_get_page_size M47_HOST_NAME(vorn_hal_flash_get_page_size)
#define vorn_hal_flash_get_free_end_address M47_HOST_NAME(vorn_hal_flash_get_free_end_address)
#define vorn_hal_flash_get_page_number M47_HOST_NAME(vorn_hal_flash_get_page_number)
#define vorn_hal_flash_erase M47_HOST_NAME(vorn_hal_flash_erase)
#define vorn_hal_flash_program_page M47_HOST_NAME(vorn_hal_flash_program_page)
#define vorn_hal_flash_program_quad_word_remainder \
    M47_HOST_NAME(vorn_hal_flash_program_quad_word_remainder)
#define vorn_hal_flash_get_data_pointer M47_HOST_NAME(vorn_hal_flash_get_data_pointer)
#define vorn_hal_flash_unlock M47_HOST_NAME(vorn_hal_flash_unlock)
#define vorn_hal_flash_lock M47_HOST_NAME(vorn_hal_flash_lock)
#define vorn_hal_flash_ob_unlock M47_HOST_NAME(vorn_hal_flash_ob_unlock)
#define vorn_hal_flash_init M47_HOST_NAME(vorn_hal_flash_init)
#define vorn_hal_flash_otp_get_block_address M47_HOST_NAME(vorn_hal_flash_otp_get_block_address)
