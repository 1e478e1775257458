// Memory protection: the first megabyte guards against null pointers, the backup SRAM gets
// device attributes, and a 32-byte read-only guard follows the running task's stack.
//
// The ARMv8-M unit has no "no access" permission: the null guard is read-only and never
// executable, so writes and jumps through null pointers fault (reads of the boot alias do not).

#include <stm32u5_core.h>
#include <vorn/core/check.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_mpu.h>

namespace {

constexpr uint32_t kAttrNormal = 0, kAttrDevice = 1;
constexpr uint32_t kGranule = 32;

void program(VornHalMpuRegion region, uint32_t address, size_t size, uint32_t rbar_flags, uint32_t attr) {
    vorn_assert(address % kGranule == 0 && size % kGranule == 0 && size > 0);
    vorn_check(region <= VornHalMpuRegionBkpSram);
    MPU_Type* mpu = stm32u5_mpu();
    __DMB();
    uint32_t ctrl = mpu->CTRL;
    mpu->CTRL = 0;
    mpu->MAIR0 = MPU_ATTR_NORMAL_WB | (MPU_ATTR_DEVICE_NGNRE << 8);
    mpu->RNR = region;
    mpu->RBAR = (address & MPU_RBAR_BASE) | rbar_flags;
    mpu->RLAR = ((address + size - 1u) & MPU_RLAR_LIMIT) | (attr << MPU_RLAR_ATTRINDX_Pos) | MPU_RLAR_EN;
    mpu->CTRL = (ctrl & MPU_CTRL_HFNMIENA) | MPU_CTRL_PRIVDEFENA | MPU_CTRL_ENABLE;
    __DSB();
    __ISB();
}

} // namespace

extern "C" {

void vorn_hal_mpu_init(void) {
    vorn_hal_mpu_protect_no_access(VornHalMpuRegionNull, 0x00000000u, 0x00100000u);
    vorn_hal_mpu_configure_bkpsram(VornHalMpuRegionBkpSram, 0x40036400u, 2048u);
    VORN_LOG_I("MPU", "Initialization successful");
}

void vorn_hal_mpu_protect_no_access(VornHalMpuRegion region, uint32_t address, size_t size) {
    program(region, address, size, MPU_RBAR_AP_RO_PRIV | MPU_RBAR_XN, kAttrDevice);
}

void vorn_hal_mpu_protect_read_only(VornHalMpuRegion region, uint32_t address, size_t size) {
    program(region, address, size, MPU_RBAR_AP_RO_PRIV | MPU_RBAR_XN, kAttrNormal);
}

void vorn_hal_mpu_configure_bkpsram(VornHalMpuRegion region, uint32_t address, size_t size) {
    program(region, address, size, MPU_RBAR_AP_RW_PRIV | MPU_RBAR_XN, kAttrDevice);
}

// Called by the kernel on every switch-in, with the incoming task's lowest stack address.
void vorn_hal_mpu_set_stack_protection(uint32_t* stack) {
    uint32_t guard = (reinterpret_cast<uintptr_t>(stack) + (kGranule - 1u)) & ~(kGranule - 1u);
    vorn_hal_mpu_protect_read_only(VornHalMpuRegionStack, guard, kGranule);
}

} // extern "C"
