/*
 * Estimates the charge percentage by picking the voltage curve for the present current and finding
 * the level on it nearest to the measured voltage. Curves come from a built-in table, interpolated
 * and packed at compile time, or from a parsed file, and both share one row format, so the
 * estimator does not care which it gets. Parsing refuses shapes the row walker could not handle,
 * and the free function tells the two kinds apart by is_in_flash.
 */
#include "battery_estimate.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>

#include <vorn/core/check.h>
#include <vorn/core/log.h>

namespace {

constexpr const char* kTag = "PowerSoc";
constexpr size_t kLevels = 21;
constexpr size_t kBuckets = 21;
// Two levels at each end take two bytes, the 17 between them one: 8 + 17 = 25 bytes, which is the
// level count plus 4.
constexpr size_t kRowSize = kLevels + 4;

using Row = std::array<int, kLevels>;

// Measured rows; the buckets between them are interpolated level by level, which keeps
// every row rising and its steps within one byte.
struct Anchor {
    // Anchors must be in rising order and cover buckets 0 and kBuckets - 1, or the search in
    // crude_row would run off the table.
    size_t bucket;
    Row mv;
};
constexpr std::array<Anchor, 5> kAnchors = {{
    {0, {2643, 2738, 2849, 2956, 3034, 3094, 3141, 3190, 3239, 3288, 3336,
         3384, 3419, 3472, 3512, 3560, 3609, 3649, 3678, 3705, 3893}},
    {7, {2909, 3100, 3196, 3281, 3351, 3411, 3456, 3505, 3553, 3602, 3650,
         3698, 3743, 3786, 3828, 3879, 3928, 3967, 3989, 4009, 4114}},
    {10, {3026, 3251, 3338, 3412, 3475, 3530, 3573, 3619, 3663, 3709, 3755,
          3801, 3845, 3884, 3924, 3974, 4020, 4056, 4076, 4094, 4173}},
    {12, {3106, 3351, 3431, 3496, 3553, 3605, 3645, 3687, 3728, 3772, 3816,
          3859, 3902, 3938, 3975, 4022, 4066, 4100, 4118, 4136, 4201}},
    {20, {3433, 3737, 3787, 3807, 3833, 3859, 3885, 3904, 3925, 3950, 3980,
          4008, 4032, 4053, 4077, 4104, 4133, 4151, 4160, 4182, 4213}},
}};

// Finds the two anchors around the bucket and blends them by distance. An anchor's own bucket
// gives its row unchanged.
constexpr Row crude_row(size_t bucket) {
    size_t a = 0;
    while (kAnchors[a + 1].bucket < bucket)
        ++a;
    const Anchor& lo = kAnchors[a];
    const Anchor& hi = kAnchors[a + 1];
    Row row{};
    int span = static_cast<int>(hi.bucket - lo.bucket);
    int at = static_cast<int>(bucket - lo.bucket);
    for (size_t j = 0; j < kLevels; ++j) {
        int num = lo.mv[j] * (span - at) + hi.mv[j] * at;
        // Adding half the span rounds to the nearest millivolt. Bucket 9 lies 2 of 3 steps from
        // bucket 7 to 10, so level 1 is (3100 * 1 + 3251 * 2 + 1) / 3 = 3201; without the added 1
        // it would be 3200.
        row[j] = (num + span / 2) / span;
    }
    return row;
}

// Low byte first, as get_u16 expects: 2643 is stored as 0x53, 0x0A.
constexpr void put_u16(uint8_t* p, int value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

constexpr std::array<uint8_t, kRowSize * kBuckets> encode_crude() {
    std::array<uint8_t, kRowSize * kBuckets> out{};
    for (size_t b = 0; b < kBuckets; ++b) {
        Row row = crude_row(b);
        uint8_t* p = &out[b * kRowSize];
        put_u16(p, row[0]);
        put_u16(p + 2, row[1]);
        for (size_t j = 2; j < kLevels - 2; ++j) {
            // Level 2 lands in byte 4 and level 18 in byte 20, just before the closing pair at 21
            // and 23. In bucket 0 byte 4 holds 2849 - 2738 = 111.
            p[4 + j - 2] = static_cast<uint8_t>(static_cast<int8_t>(row[j] - row[j - 1]));
        }
        put_u16(p + kRowSize - 4, row[kLevels - 2]);
        put_u16(p + kRowSize - 2, row[kLevels - 1]);
    }
    return out;
}

// Only steps stored in one signed byte are limited to 127. Those into level 1 and the last two
// levels may be larger, such as 3737 - 3433 = 304 in bucket 20, because these levels are stored
// whole.
constexpr bool crude_rows_encodable() {
    for (size_t b = 0; b < kBuckets; ++b) {
        Row row = crude_row(b);
        for (size_t j = 1; j < kLevels; ++j) {
            int step = row[j] - row[j - 1];
            if (step <= 0 || (j >= 2 && j < kLevels - 2 && step > 127))
                return false;
        }
    }
    return true;
}
static_assert(crude_rows_encodable(), "every row rises in steps of one byte");

constexpr auto kCrudeCurves = encode_crude();
static_assert(kCrudeCurves.size() == 525);

constexpr PowerBatCalibration power_crude_cal = {
    kCrudeCurves.data(), kLevels, kBuckets, 3000, 10, true,
};

uint16_t get_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Walks one encoded row: absolute values at both ends, one-byte steps between.
template <typename Visit>
void for_each_level(const uint8_t* row, uint16_t levels, Visit visit) {
    // Running voltage: the first step adds to level 1, and the closing pair replaces the sum with
    // stored values. At least 4 levels are needed, or the two pairs would overlap.
    int mv = 0;
    for (uint16_t j = 0; j < levels; ++j) {
        if (j < 2)
            mv = get_u16(row + 2 * j);
        else if (j >= levels - 2)
            mv = get_u16(row + 4 + (levels - 4) + 2 * (j - (levels - 2)));
        else
            mv += static_cast<int8_t>(row[4 + j - 2]);
        visit(j, mv);
    }
}

}  // namespace

extern "C" {

const PowerBatCalibration* power_get_crude_calibration(void) {
    return &power_crude_cal;
}

// Checks run in the order header length, signature, counts, curve length, so nothing is read
// before its presence is known. The curves are copied, so the caller keeps ownership of data and
// may release it afterwards.
PowerBatCalibration* power_parse_bat_calibration(const uint8_t* data, size_t size,
                                                 const char* path) {
    vorn_check(path && (data || size == 0));
    if (size < POWER_BAT_CAL_HEADER_SIZE) {
        VORN_LOG_E(kTag, "Incomplete header: %s", path);
        return nullptr;
    }
    // Signature and version byte together form one zero-terminated string.
    if (memcmp(data, "qrtxcal", 8) != 0) {
        VORN_LOG_E(kTag, "Signature mismatch: %s", path);
        return nullptr;
    }
    uint16_t tolerance = get_u16(data + 8);
    uint16_t current_range = get_u16(data + 10);
    uint16_t percent_points = get_u16(data + 12);
    uint16_t current_points = get_u16(data + 14);
    // Fewer than 4 levels cannot hold both end pairs, and a zero bucket count or range would later
    // be a divisor.
    if (percent_points < 4 || current_points == 0 || current_range == 0) {
        VORN_LOG_E(kTag, "Invalid calibration: %s", path);
        return nullptr;
    }
    size_t curves_size = static_cast<size_t>(percent_points + 4) * current_points;
    // The header check above keeps this subtraction from wrapping. Bytes after the curves are
    // ignored.
    if (size - POWER_BAT_CAL_HEADER_SIZE < curves_size) {
        VORN_LOG_E(kTag, "Incomplete curves: %s", path);
        return nullptr;
    }
    auto* curves = static_cast<uint8_t*>(malloc(curves_size));
    memcpy(curves, data + POWER_BAT_CAL_HEADER_SIZE, curves_size);
    auto* cal = static_cast<PowerBatCalibration*>(malloc(sizeof(PowerBatCalibration)));
    *cal = {curves, percent_points, current_points, current_range, tolerance, false};
    VORN_LOG_I(kTag, "Loaded cal: -%hdmA<=I<=%hdmA, Istep=%hdmA, %%step=%hd%%, tol=+/-%hd%%",
               static_cast<short>(current_range), static_cast<short>(current_range),
               static_cast<short>(current_range * 2 / current_points),
               static_cast<short>(100 / percent_points), static_cast<short>(tolerance));
    return cal;
}

void power_bat_calibration_free(PowerBatCalibration* cal) {
    // The built-in calibration and its curves are static objects, which must never reach free.
    if (!cal || cal->is_in_flash)
        return;
    free(const_cast<uint8_t*>(cal->curves));
    free(cal);
}

uint8_t power_get_battery_charge(const PowerBatCalibration* cal, uint16_t voltage_mv,
                                 int16_t current_ma) {
    vorn_check(cal && cal->percent_points >= 4 && cal->current_points > 0);
    long v = voltage_mv;
    if (current_ma > 1)
        v -= 10;  // the charge current lifts the terminal voltage

    long half = cal->current_points / 2;
    // Zero current is the middle bucket and current_range reaches the outermost. With 21 buckets
    // over 3000 mA, 500 mA gives 10 + round(1.67) = 12 and -4000 mA gives 10 - 13 = -3, which is
    // clamped to 0.
    long bucket = half + std::lround(static_cast<double>(current_ma) / cal->current_range * half);
    // Taken before the clamping, which would hide it; it affects only the log.
    bool out_of_range = bucket < 0 || bucket >= cal->current_points;
    if (bucket < 0)
        bucket = 0;
    if (bucket >= cal->current_points)
        bucket = cal->current_points - 1;

    const uint8_t* row = cal->curves + static_cast<size_t>(bucket) * (cal->percent_points + 4);
    long best_level = 0;
    // Negative until the first level has been compared. After that only a strictly smaller
    // difference wins, so a tie keeps the lower charge.
    long best_diff = -1;
    for_each_level(row, cal->percent_points, [&](uint16_t level, int mv) {
        long diff = std::labs(mv - v);
        if (best_diff < 0 || diff < best_diff) {
            best_diff = diff;
            best_level = level;
        }
    });
    // Levels count from 0, so the last one is 100 percent: level 9 of 21 gives 900 / 20 = 45.
    // Division rounds down.
    long percent = best_level * 100 / (cal->percent_points - 1);
    VORN_LOG_T(kTag, "%ldmV, %ldmA => %ld%% (%ld%%..%ld%%), Ibkt=%ld%s, \xCE\x94mV=%ld", v,
               static_cast<long>(current_ma), percent,
               static_cast<long>(percent * (1 - cal->tolerance / 100.0)),
               static_cast<long>(percent * (1 + cal->tolerance / 100.0)), bucket,
               out_of_range ? " (out of range)" : "", best_diff);
    return static_cast<uint8_t>(percent);
}

}  // extern "C"
