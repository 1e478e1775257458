// Hardware identity from the OTP blocks and the chip's unique ID.

#include <string.h>

#include <stm32u5_system.h>
#include <version/version.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_flash.h>
#include <vorn_hal/vorn_hal_version.h>
#include <vorn_hal/vorn_hal_version_i.h>

namespace {

// Copies the four OTP blocks and the chip's unique ID into RAM and has them decoded into one
// shared state. Initialisation must run before the getters, which read those copies and not the
// hardware. The hardware target is worked out on each call from the state, the first block and the
// firmware's own target.
uint8_t otp[4][kVornHalOtpBlockSize];
VornHalVersionState state;

void copy_from(void* to, uintptr_t address, size_t size) {
    // The volatile source makes the compiler perform each byte read, in order, instead of
    // replacing the loop with a library copy.
    const volatile uint8_t* from = stm32u5_memory(address);
    auto* out = static_cast<uint8_t*>(to);
    for (size_t i = 0; i < size; ++i) out[i] = from[i];
}

} // namespace

extern "C" {

void vorn_hal_version_init(void) {
    // Blocks are numbered from 1 but stored from 0, so block 4 lands in otp[3].
    for (uint8_t block = 1; block <= 4; ++block)
        copy_from(otp[block - 1], vorn_hal_flash_otp_get_block_address(block), kVornHalOtpBlockSize);
    uint8_t unique_id[12];
    copy_from(unique_id, UID_BASE, sizeof(unique_id));
    vorn_hal_version_fill(&state, otp, unique_id);
    VORN_LOG_I("VornHalVersion", "OTP1: %s, OTP2: %s, OTP3: %s, OTP4: %s", state.otp1_valid ? "valid" : "empty",
               state.otp2_valid ? "valid" : "empty", state.otp3_valid ? "valid" : "empty",
               state.otp4_valid ? "valid" : "empty");
}

uint8_t vorn_hal_version_get_hw_target(void) {
    // The raw bytes of block 1 are used here too, so otp must stay intact after initialisation.
    return vorn_hal_version_target_of(&state, otp[0], version_get_target(version_get()));
}

bool vorn_hal_version_check_target_match(void) {
    return vorn_hal_version_get_hw_target() == version_get_target(version_get());
}

const VornHalVersionState* vorn_hal_version_get_state(void) {
    return &state;
}

} // extern "C"
