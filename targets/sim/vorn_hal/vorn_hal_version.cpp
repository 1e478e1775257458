// Hardware identity of the simulated board: OTP blocks from a file (--otp), or erased.

#include <cstdio>
#include <cstring>

#include <version/version.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_version.h>
#include <vorn_hal/vorn_hal_version_i.h>

#include "sim_board.h"

namespace {

uint8_t otp[4][kVornHalOtpBlockSize];
VornHalVersionState state;
// A fixed unique ID, so runs are reproducible.
constexpr uint8_t kUniqueId[12] = {0x31, 0x4D, 0x53, 0x56, 0x00, 0x47, 0x00, 0x2A, 0x34, 0x32, 0x51, 0x11};

void load_otp() {
    memset(otp, 0xFF, sizeof(otp));
    const std::string& path = sim::board_config().otp_path;
    if (path.empty()) return;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        size_t n = fread(otp, 1, sizeof(otp), f);
        (void)n; // blocks past the end of a short file stay erased
        fclose(f);
    }
}

} // namespace

extern "C" {

void vorn_hal_version_init(void) {
    load_otp();
    vorn_hal_version_fill(&state, otp, kUniqueId);
    VORN_LOG_I("VornHalVersion", "OTP1: %s, OTP2: %s, OTP3: %s, OTP4: %s", state.otp1_valid ? "valid" : "empty",
               state.otp2_valid ? "valid" : "empty", state.otp3_valid ? "valid" : "empty",
               state.otp4_valid ? "valid" : "empty");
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

} // extern "C"
