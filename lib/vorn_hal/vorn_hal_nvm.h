#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornHalNvmFlagDebug = 0,
    VornHalNvmFlagDetailedFilename = 1,
    VornHalNvmFlagStorageFormatInternal = 2,
    VornHalNvmFlagRebootIntoShippingMode = 3,
    VornHalNvmFlagCount = 4,
} VornHalNvmFlag;

typedef enum {
    VornHalNvmBootModeNormal = 0,
    VornHalNvmBootModeUpdate = 1,
} VornHalNvmBootMode;

#define VORN_HAL_NVM_MAGIC 0xB00B0005u
#define VORN_HAL_NVM_VERSION 2u

/** Persistent record at the start of the backup SRAM, shared with the main firmware. */
typedef struct {
    uint32_t magic;
    uint32_t version;
} NvmHeader;

typedef struct {
    NvmHeader header;
    uint32_t flags;
    uint32_t boot_mode; // 8-bit value in a 32-bit slot
    uint32_t fault_data;
    uint32_t switch_pos;
    uint32_t version;
} NvmData;

void vorn_hal_nvm_init_early(void);
void vorn_hal_nvm_init(void);
bool vorn_hal_nvm_is_flag_set(uint32_t flag);
VornHalNvmBootMode vorn_hal_nvm_get_boot_mode(void);
void vorn_hal_nvm_set_fault_data(uint32_t value);

#ifdef __cplusplus
}
#endif
