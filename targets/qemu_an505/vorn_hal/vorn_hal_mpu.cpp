// Memory protection on the Armv8-M MPU. Regions of this MPU cannot deny a privileged
// read, so "no access" is made of two identical regions: an address matched by more than
// one region always faults.

#include <vorn/core/check.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_mpu.h>

namespace {

volatile uint32_t& reg(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

constexpr uint32_t kMpuType = 0xE000ED90, kMpuCtrl = 0xE000ED94, kMpuRnr = 0xE000ED98,
                   kMpuRbar = 0xE000ED9C, kMpuRlar = 0xE000EDA0, kMpuMair0 = 0xE000EDC0;
constexpr uint32_t kCtrlEnable = 1u << 0, kCtrlPrivDefEna = 1u << 2;
constexpr uint32_t kRbarXn = 1u << 0;
constexpr uint32_t kRbarApReadWrite = 0u << 1, kRbarApReadOnly = 2u << 1;
constexpr uint32_t kRlarEnable = 1u << 0;
constexpr uint32_t kAttrNormal = 0, kAttrDevice = 1;  // MAIR0 indices

// Hardware region of each logical region; the null guard takes a second one.
constexpr uint32_t kNullShadowRegion = 3;

void program(uint32_t number, uint32_t address, size_t size, uint32_t access, uint32_t attr) {
    vorn_assert(address % 32 == 0 && size % 32 == 0 && size > 0);
    __asm volatile("dmb" ::: "memory");
    reg(kMpuCtrl) = 0;
    reg(kMpuRnr) = number;
    reg(kMpuRbar) = address | access | kRbarXn;
    reg(kMpuRlar) = ((address + size - 1) & ~31u) | (attr << 1) | kRlarEnable;
    reg(kMpuCtrl) = kCtrlEnable | kCtrlPrivDefEna;
    __asm volatile("dsb\nisb" ::: "memory");
}

}  // namespace

extern "C" {

void vorn_hal_mpu_init(void) {
    vorn_check(((reg(kMpuType) >> 8) & 0xFF) > kNullShadowRegion);
    // Attribute 0: normal memory, write-back; 1: device nGnRE.
    reg(kMpuMair0) = 0xFFu | (0x04u << 8);
    vorn_hal_mpu_protect_no_access(VornHalMpuRegionNull, 0x00000000, 0x00100000);
    vorn_hal_mpu_configure_bkpsram(VornHalMpuRegionBkpSram, 0x40036400, 2048);
    VORN_LOG_I("MPU", "Initialization successful");
}

void vorn_hal_mpu_protect_no_access(VornHalMpuRegion region, uint32_t address, size_t size) {
    vorn_check(region <= VornHalMpuRegionBkpSram);
    program(region, address, size, kRbarApReadOnly, kAttrNormal);
    program(kNullShadowRegion, address, size, kRbarApReadOnly, kAttrNormal);
}

void vorn_hal_mpu_protect_read_only(VornHalMpuRegion region, uint32_t address, size_t size) {
    vorn_check(region <= VornHalMpuRegionBkpSram);
    program(region, address, size, kRbarApReadOnly, kAttrNormal);
}

void vorn_hal_mpu_configure_bkpsram(VornHalMpuRegion region, uint32_t address, size_t size) {
    vorn_check(region <= VornHalMpuRegionBkpSram);
    program(region, address, size, kRbarApReadWrite, kAttrDevice);
}

void vorn_hal_mpu_set_stack_protection(uint32_t* stack) {
    uint32_t guard = (reinterpret_cast<uint32_t>(stack) + 31) & ~31u;
    vorn_hal_mpu_protect_read_only(VornHalMpuRegionStack, guard, 32);
}

}  // extern "C"
