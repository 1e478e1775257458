// Hardware identity of the emulated board: the OTP blocks are erased (a board that was
// never provisioned) and the unique ID is fixed.

#include <string.h>

#include <version/version.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_version.h>
#include <vorn_hal/vorn_hal_version_i.h>

namespace {

uint8_t otp[4][kVornHalOtpBlockSize];
VornHalVersionState state;
constexpr uint8_t kUniqueId[12] = {0x51, 0x45, 0x4D, 0x55, 0x00, 0x35,
                                   0x30, 0x35, 0x00, 0x00, 0x00, 0x01};

}  // namespace

extern "C" {

void vorn_hal_version_init(void) {
    memset(otp, 0xFF, sizeof(otp));
    vorn_hal_version_fill(&state, otp, kUniqueId);
    VORN_LOG_I("VornHalVersion", "OTP1: %s, OTP2: %s, OTP3: %s, OTP4: %s",
               state.otp1_valid ? "valid" : "empty", state.otp2_valid ? "valid" : "empty",
               state.otp3_valid ? "valid" : "empty", state.otp4_valid ? "valid" : "empty");
}

uint8_t vorn_hal_version_get_hw_target(void) {
    return vorn_hal_version_target_of(&state, otp[0], version_get_target(version_get()));
}

bool vorn_hal_version_check_target_match(void) {
    return vorn_hal_version_get_hw_target() == version_get_target(version_get());
}

const VornHalVersionState* vorn_hal_version_get_state(void) {
    return &state;
}

}  // extern "C"
