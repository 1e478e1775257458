// Memory protection of the simulated board. The host cannot fault on a guard region, so
// the regions are checked and kept, and the stack guard position follows task switches.

#include <vorn/core/check.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_mpu.h>

namespace {

struct Region {
    uint32_t address = 0;
    size_t size = 0;
};

Region regions[3];
uintptr_t stack_guard = 0;

void program(VornHalMpuRegion region, uint32_t address, size_t size) {
    vorn_assert(address % 32 == 0 && size % 32 == 0 && size > 0);
    vorn_check(region <= VornHalMpuRegionBkpSram);
    regions[region] = {address, size};
}

} // namespace

extern "C" {

void vorn_hal_mpu_init(void) {
    vorn_hal_mpu_protect_no_access(VornHalMpuRegionNull, 0x00000000, 0x00100000);
    vorn_hal_mpu_configure_bkpsram(VornHalMpuRegionBkpSram, 0x40036400, 2048);
    VORN_LOG_I("MPU", "Initialization successful");
}

void vorn_hal_mpu_protect_no_access(VornHalMpuRegion region, uint32_t address, size_t size) {
    program(region, address, size);
}

void vorn_hal_mpu_protect_read_only(VornHalMpuRegion region, uint32_t address, size_t size) {
    program(region, address, size);
}

void vorn_hal_mpu_configure_bkpsram(VornHalMpuRegion region, uint32_t address, size_t size) {
    program(region, address, size);
}

void vorn_hal_mpu_set_stack_protection(uint32_t* stack) {
    stack_guard = (reinterpret_cast<uintptr_t>(stack) + 31) & ~uintptr_t{31};
}

} // extern "C"
