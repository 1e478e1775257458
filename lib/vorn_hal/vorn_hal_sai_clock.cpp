/*
 * Works out the divider in whole tenths, clamps it to 1-63 and reports the frame rate that
 * results.
 */
#include "vorn_hal_sai_clock.h"

VornHalSaiDivider vorn_hal_sai_divider(uint32_t sai_clock_hz) {
    constexpr uint64_t kFrameClock = 44100u * 256u; // 11,289,600 Hz
    constexpr uint32_t kMaxDivider = 63;
    uint64_t tenths = uint64_t{sai_clock_hz} * 10u / kFrameClock;
    // 112 MHz gives 99 tenths, so 9 + 1 = 10; 160 MHz gives 141 and stays 14.
    uint32_t mckdiv = static_cast<uint32_t>(tenths / 10u) + (tenths % 10u == 9u ? 1u : 0u);
    if (mckdiv == 0) mckdiv = 1;
    if (mckdiv > kMaxDivider) mckdiv = kMaxDivider;
    uint32_t real = static_cast<uint32_t>(uint64_t{sai_clock_hz} / (uint64_t{mckdiv} * 256u));
    int64_t deviation = (int64_t{real} - 44100) * 10000 / 44100;
    return {mckdiv, real, static_cast<int32_t>(deviation)};
}
