#include <gtest/gtest.h>

#include "sim_options.h"

namespace {

TEST(SimOptions, ParsesTheRunSettings) {
    std::string error;
    auto options = sim::parse_options({"--card", "c", "--nvm", "n", "--speed", "max", "--timeout", "2.5", "--no-color"},
                                      error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->card, "c");
    EXPECT_EQ(options->nvm, "n");
    EXPECT_TRUE(options->virtual_time);
    EXPECT_DOUBLE_EQ(*options->timeout_s, 2.5);
    EXPECT_FALSE(options->color);
}

TEST(SimOptions, RefusesBadCommandLinesWithAReason) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "--card PATH is required"},
        {{"--card"}, "option --card needs a value"},
        {{"--card", "c", "--speed", "2"}, "--speed takes 1 or max"},
        {{"--card", "c", "--timeout", "0"}, "--timeout takes a positive number"},
        {{"--card", "c", "--timeout", "1e99"}, "--timeout takes a positive number"},
        {{"--card", "c", "--frobnicate"}, "unknown option '--frobnicate'"},
    };
    for (const auto& [args, reason] : cases) {
        std::string error;
        EXPECT_FALSE(sim::parse_options(args, error));
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
}

} // namespace
