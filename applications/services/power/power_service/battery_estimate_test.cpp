/*
 * Tests the battery estimate from both of its sources. The built-in table is unpacked by a
 * separate decoder and compared with the measured rows, then estimates and their trace lines are
 * checked. For the file parser, file_from wraps the built-in table in a file image, which must
 * load and estimate alike when intact and be refused when damaged in one place.
 */
#include "battery_estimate.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <test_board.h>
#include <vorn/core/log.h>

namespace {

// Unpacks a row without the production code, so a mistake in the encoder cannot be cancelled out
// by the same mistake in its reader. It assumes at least 4 levels.
std::vector<int> decode_row(const PowerBatCalibration* cal, size_t bucket) {
    const uint8_t* row = cal->curves + bucket * (cal->percent_points + 4);
    auto u16 = [](const uint8_t* p) { return p[0] | (p[1] << 8); };
    std::vector<int> mv;
    mv.push_back(u16(row));
    mv.push_back(u16(row + 2));
    for (int j = 2; j < cal->percent_points - 2; ++j)
        mv.push_back(mv.back() + static_cast<int8_t>(row[4 + j - 2]));
    // The closing pair starts after 4 bytes and percent_points - 4 steps, which is byte
    // percent_points: 21 and 23 for 21 levels.
    mv.push_back(u16(row + cal->percent_points));
    mv.push_back(u16(row + cal->percent_points + 2));
    return mv;
}

// Layout: 8 bytes of signature, four 16-bit numbers with the low byte first, then the curves. The
// built-in table gives 16 + 525 = 541 bytes.
std::vector<uint8_t> file_from(const PowerBatCalibration* cal) {
    std::vector<uint8_t> file(16);
    // Eight bytes for seven letters: the terminating zero is copied too and fills byte 7, which
    // the parser compares as well.
    memcpy(file.data(), "qrtxcal", 8);
    auto put = [&](size_t at, uint16_t v) {
        file[at] = static_cast<uint8_t>(v);
        file[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put(8, cal->tolerance);
    put(10, cal->current_range);
    put(12, cal->percent_points);
    put(14, cal->current_points);
    size_t size = static_cast<size_t>(cal->percent_points + 4) * cal->current_points;
    file.resize(16 + size);
    memcpy(file.data() + 16, cal->curves, size);
    return file;
}

TEST(BatteryEstimate, BuiltInCalibrationKeepsTheMeasuredRowsAndRisesEverywhere) {
    const PowerBatCalibration* cal = power_get_crude_calibration();
    ASSERT_EQ(cal->percent_points, 21);
    ASSERT_EQ(cal->current_points, 21);
    EXPECT_EQ(cal->current_range, 3000);
    EXPECT_EQ(cal->tolerance, 10);
    EXPECT_TRUE(cal->is_in_flash);

    const std::vector<int> bucket0 = {2643, 2738, 2849, 2956, 3034, 3094, 3141,
                                      3190, 3239, 3288, 3336, 3384, 3419, 3472,
                                      3512, 3560, 3609, 3649, 3678, 3705, 3893};
    const std::vector<int> bucket12 = {3106, 3351, 3431, 3496, 3553, 3605, 3645,
                                       3687, 3728, 3772, 3816, 3859, 3902, 3938,
                                       3975, 4022, 4066, 4100, 4118, 4136, 4201};
    const std::vector<int> bucket20 = {3433, 3737, 3787, 3807, 3833, 3859, 3885,
                                       3904, 3925, 3950, 3980, 4008, 4032, 4053,
                                       4077, 4104, 4133, 4151, 4160, 4182, 4213};
    EXPECT_EQ(decode_row(cal, 0), bucket0);
    EXPECT_EQ(decode_row(cal, 12), bucket12);
    EXPECT_EQ(decode_row(cal, 20), bucket20);
    // Spot checks for the two anchors not compared in full.
    EXPECT_EQ(decode_row(cal, 7)[0], 2909);
    EXPECT_EQ(decode_row(cal, 10)[9], 3709);

    for (size_t b = 0; b < 21; ++b) {
        auto row = decode_row(cal, b);
        for (size_t j = 1; j < row.size(); ++j)
            EXPECT_GT(row[j], row[j - 1]) << b << " " << j;
        if (b > 0) {
            // Empty-battery voltage must also climb evenly from bucket to bucket. The anchors rise
            // by about 38 to 41 mV per bucket, so a step outside 21 to 59 would point to a wrong
            // anchor or a broken interpolation.
            int step = row[0] - decode_row(cal, b - 1)[0];
            EXPECT_GT(step, 20) << b;
            EXPECT_LT(step, 60) << b;
        }
    }
}

struct EstimateCase {
    uint16_t mv;
    int16_t ma;
    uint8_t percent;
};

TEST(BatteryEstimate, BuiltInEstimates) {
    vorn_sim_harness_run([] {
        // Voltages beyond a curve take its end level: at 0 mA bucket 10 spans 3026 to 4173 mV, so
        // 2000 gives 0 and 4500 gives 100.
        const std::array<EstimateCase, 7> cases = {{
            {3700, 0, 45},      // nearest 3709 mV in bucket 10
            {3700, -1000, 55},  // bucket 7
            {4100, 500, 85},    // 4090 mV after the charging offset, bucket 12
            {3000, -4000, 20},  // clamped to bucket 0
            {4500, 0, 100},
            {2000, 0, 0},
            {3686, 0, 40},  // 23 mV from both 40 and 45 percent: the lower level wins
        }};
        for (const auto& c : cases)
            EXPECT_EQ(power_get_battery_charge(power_get_crude_calibration(), c.mv, c.ma),
                      c.percent)
                << c.mv << " mV " << c.ma << " mA";
    });
}

TEST(BatteryEstimate, TraceNamesBucketAndOutOfRange) {
    vorn_sim_harness_run([] {
        // The estimate is logged at trace level, so the level is set before the calls.
        vorn_log_set_level(VornLogLevelTrace);
        power_get_battery_charge(power_get_crude_calibration(), 3000, -4000);
        // This line pins the charging offset. With or without it the nearest level is 4100 mV, or
        // 85 percent, but only 4090 mV leaves the difference of 10 expected below.
        power_get_battery_charge(power_get_crude_calibration(), 4100, 500);
        std::string log = vorn_sim_harness_log();
        EXPECT_NE(
            log.find("3000mV, -4000mA => 20% (18%..22%), Ibkt=0 (out of range), \xCE\x94mV=34"),
            std::string::npos)
            << log;
        EXPECT_NE(log.find("4090mV, 500mA => 85% (76%..93%), Ibkt=12, \xCE\x94mV=10"),
                  std::string::npos)
            << log;
    });
}

TEST(BatteryCalibrationFile, LoadsAndEstimatesLikeTheTableItCarries) {
    vorn_sim_harness_run([] {
        auto file = file_from(power_get_crude_calibration());
        PowerBatCalibration* cal =
            power_parse_bat_calibration(file.data(), file.size(), "/bkp/f.bat_cal");
        ASSERT_NE(cal, nullptr);
        // A loaded calibration owns its memory, so the free at the end of this test really
        // releases it.
        EXPECT_FALSE(cal->is_in_flash);
        EXPECT_EQ(power_get_battery_charge(cal, 3700, -1000), 55);
        // Both steps are rounded down: 3000 * 2 / 21 = 285 and 100 / 21 = 4.
        EXPECT_NE(vorn_sim_harness_log().find(
                      "Loaded cal: -3000mA<=I<=3000mA, Istep=285mA, %step=4%, tol=+/-10%"),
                  std::string::npos);
        power_bat_calibration_free(cal);
    });
}

struct RefusalCase {
    const char* name;
    // Spoils an otherwise valid file in place, so the refusal has a single cause.
    void (*damage)(std::vector<uint8_t>& file);
    const char* line;
};

TEST(BatteryCalibrationFile, RefusesBrokenFilesWithTheirLine) {
    // The damage sits at the edge of each rule: 15 header bytes instead of 16, 3 levels instead of
    // 4, 524 curve bytes instead of 525. Bytes 12 and 14 are the low halves of the level and
    // bucket counts, whose high halves are already zero.
    const std::array<RefusalCase, 6> cases = {{
        {"short header", [](std::vector<uint8_t>& f) { f.resize(15); }, "Incomplete header: /c"},
        {"version 1", [](std::vector<uint8_t>& f) { f[7] = 1; }, "Signature mismatch: /c"},
        {"signature", [](std::vector<uint8_t>& f) { f[0] = 'Q'; }, "Signature mismatch: /c"},
        {"three levels", [](std::vector<uint8_t>& f) { f[12] = 3; }, "Invalid calibration: /c"},
        {"no buckets", [](std::vector<uint8_t>& f) { f[14] = 0; }, "Invalid calibration: /c"},
        {"524 curve bytes", [](std::vector<uint8_t>& f) { f.pop_back(); }, "Incomplete curves: /c"},
    }};
    vorn_sim_harness_run([&] {
        for (const auto& c : cases) {
            // The log grows through the whole run and two messages are expected twice. Searching
            // from its earlier length keeps an old line from satisfying a later case.
            size_t seen = vorn_sim_harness_log().size();
            auto file = file_from(power_get_crude_calibration());
            c.damage(file);
            EXPECT_EQ(power_parse_bat_calibration(file.data(), file.size(), "/c"), nullptr)
                << c.name;
            EXPECT_NE(vorn_sim_harness_log().find(c.line, seen), std::string::npos) << c.name;
        }
    });
}

}  // namespace
