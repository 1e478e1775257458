#include <gtest/gtest.h>

#include "vorn_hal_sai_clock.h"

namespace {

TEST(SaiDivider, RoundsUpOnlyOnANine) {
    struct Case {
        uint32_t clock;
        uint32_t mckdiv;
        uint32_t real;
        int32_t error;
    };
    const Case cases[] = {
        {160000000, 14, 44642, 122},  // 14.17: down
        {112000000, 10, 43750, -79},  // 9.92: the next digit is 9, so up
        {11289600, 1, 44100, 0},      // exact
        {1000000, 1, 3906, -9114},    // slower than one frame: divider 1, never 0
    };
    for (const Case& c : cases) {
        VornHalSaiDivider d = vorn_hal_sai_divider(c.clock);
        EXPECT_EQ(d.mckdiv, c.mckdiv) << c.clock;
        EXPECT_EQ(d.real_freq, c.real) << c.clock;
        EXPECT_EQ(d.error_hundredths, c.error) << c.clock;
    }
}

} // namespace
