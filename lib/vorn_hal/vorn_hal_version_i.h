/*
 * Turns four raw OTP blocks and the chip's unique ID into the version state, from which the
 * hardware target is then derived.
 */
#pragma once
// Shared by the boards' vorn_hal_version units.
#include <stddef.h>
#include <stdint.h>

#include "vorn_hal_version.h"

constexpr size_t kVornHalOtpBlockSize = 128;

void vorn_hal_version_fill(VornHalVersionState* state, const uint8_t otp[4][kVornHalOtpBlockSize],
                           const uint8_t unique_id[12]);
uint8_t vorn_hal_version_target_of(const VornHalVersionState* state, const uint8_t otp1[kVornHalOtpBlockSize],
                                   uint8_t build_target);
