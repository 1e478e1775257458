#include "json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonDepth, CountsObjectsAndArraysOutsideStrings) {
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    const struct {
        std::string text;
        size_t max_depth;
        bool within;
    } cases[] = {
        {R"({"a": 1})", 1, true},
        {R"({"a": [1, {"b": 2}]})", 2, false},
        {R"({"a": [1, {"b": 2}]})", 3, true},
        {R"({"a": "[[[[{{{{"})", 1, true},         // brackets in a string
        {R"({"a": "\"[[[", "b": 1})", 1, true},    // an escaped quote keeps the string open
        {R"({"a": "\\", "b": [[1]]})", 2, false},  // an escaped backslash closes it
        {"]]]]{", 1, true},                        // stray closers do not lend depth
        {deep, 8, false},
        {deep, 1000, true},
        {"", 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_depth_within(c.text.data(), c.text.size(), c.max_depth), c.within)
            << c.text.substr(0, 40) << " within " << c.max_depth;
}

}  // namespace
