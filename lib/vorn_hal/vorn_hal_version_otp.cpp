// Hardware identity from the OTP blocks; the board supplies the raw blocks and the chip's
// unique ID, this fills the state both boards report.

#include <cstdio>
#include <cstring>

#include "vorn_hal_version.h"
#include "vorn_hal_version_i.h"

namespace {

// Organisation prefix of the fallback USB MAC address (locally administered).
constexpr uint8_t kMacPrefix[3] = {0x02, 0x56, 0x53};

// Block numbers count from 1, so otp[0] must carry index 1; a block with the right magic but
// another block's index is rejected.
bool block_valid(const uint8_t* block, uint8_t number) {
    bool all_erased = true;
    for (size_t i = 0; i < kVornHalOtpBlockSize; ++i) all_erased &= block[i] == 0xFF;
    if (all_erased) return false;
    OtpHeader header;
    memcpy(&header, block, sizeof(header));
    return header.magic == VORN_HAL_OTP_MAGIC && header.index == number;
}

} // namespace

void vorn_hal_version_fill(VornHalVersionState* state, const uint8_t otp[4][kVornHalOtpBlockSize],
                           const uint8_t unique_id[12]) {
    // The clearing also ends model_code: hw_model fills eight bytes without a terminator and the
    // ninth stays zero.
    memset(state, 0, sizeof(*state));
    // Reversed byte order: hw_uid[0] is unique_id[11].
    for (int i = 0; i < 12; ++i) state->hw_uid[i] = unique_id[11 - i];
    bool* valid[4] = {&state->otp1_valid, &state->otp2_valid, &state->otp3_valid, &state->otp4_valid};
    for (uint8_t n = 0; n < 4; ++n) *valid[n] = block_valid(otp[n], n + 1);
    if (state->otp1_valid) {
        Otp1Data block1;
        memcpy(&block1, otp[0], sizeof(block1));
        memcpy(state->model_code, block1.hw_model, sizeof(block1.hw_model));
        // The longest text, 255.F255.B255.C255, is 18 characters and fits the 24-byte field.
        snprintf(state->hw_version_code, sizeof(state->hw_version_code), "%hhu.F%hhu.B%hhu.C%hhu",
                 block1.hw_version, block1.hw_target, block1.hw_body, block1.hw_connect);
        memcpy(state->usb_mac, block1.u5_usb_mac, sizeof(state->usb_mac));
    } else {
        strcpy(state->model_code, "Unknown");
        strcpy(state->hw_version_code, "Unknown");
        memcpy(state->usb_mac, kMacPrefix, 3);
        // Needs hw_uid from above; the bytes used are unique_id[11], [10] and [9], so the address
        // follows the chip.
        memcpy(state->usb_mac + 3, state->hw_uid, 3);
    }
}

uint8_t vorn_hal_version_target_of(const VornHalVersionState* state, const uint8_t otp1[kVornHalOtpBlockSize],
                                   uint8_t build_target) {
    // The state must already be filled from the same blocks, since an invalid block 1 is not read
    // and the build's target stands in.
    if (!state->otp1_valid) return build_target;
    Otp1Data block1;
    memcpy(&block1, otp1, sizeof(block1));
    return block1.hw_target;
}
