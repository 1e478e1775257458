#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornHalMpuRegionNull = 0,
    VornHalMpuRegionStack = 1,
    VornHalMpuRegionBkpSram = 2,
} VornHalMpuRegion;

void vorn_hal_mpu_init(void);
void vorn_hal_mpu_protect_no_access(VornHalMpuRegion region, uint32_t address, size_t size);
void vorn_hal_mpu_protect_read_only(VornHalMpuRegion region, uint32_t address, size_t size);
void vorn_hal_mpu_configure_bkpsram(VornHalMpuRegion region, uint32_t address, size_t size);

/** Makes the lowest 32 bytes of a task stack read-only; called on every task switch-in. */
void vorn_hal_mpu_set_stack_protection(uint32_t* stack);

#ifdef __cplusplus
}
#endif
