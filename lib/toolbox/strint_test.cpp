/*
 * Runs the 32-bit parser over a table of texts and bases, then once with null outputs. Besides the
 * error code, every row checks the rule for outputs: filled in on success, left alone on failure.
 */
#include "strint.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// In rows that expect an error, value and consumed are 0 and are not compared.
struct StrintCase {
    const char* text;
    uint8_t base;
    StrintParseError error;
    uint32_t value;
    size_t consumed;  // bytes before `end`, on success
};

TEST(Strint, ParsesTable) {
    // In "018" the leading zero selects octal and 8 is no octal digit, so parsing stops at 1 after
    // two bytes. In " \t+42 " the five bytes used are blank, tab, sign and two digits.
    const StrintCase cases[] = {
        {"4294967295", 10, StrintParseNoError, 4294967295U, 10},
        {"4294967296", 10, StrintParseOverflowError, 0, 0},
        {"0xFFFFFFFF", 0, StrintParseNoError, 0xFFFFFFFFU, 10},
        {"0x100000000", 0, StrintParseOverflowError, 0, 0},
        {"-1", 10, StrintParseSignError, 0, 0},
        {"+-1", 10, StrintParseSignError, 0, 0},
        {"", 10, StrintParseAbsentError, 0, 0},
        {"x", 10, StrintParseAbsentError, 0, 0},
        {"0x", 0, StrintParseAbsentError, 0, 0},
        {"0", 10, StrintParseNoError, 0, 1},
        {"0x1F", 0, StrintParseNoError, 31, 4},
        {"0B101", 0, StrintParseNoError, 5, 5},
        {"017", 0, StrintParseNoError, 15, 3},
        {"018", 0, StrintParseNoError, 1, 2},
        // The prefix is skipped even when the caller fixed the base.
        {"0x10", 10, StrintParseNoError, 10, 4},
        {"12abc", 10, StrintParseNoError, 12, 2},
        {" \t+42 ", 10, StrintParseNoError, 42, 5},
        {"zz", 36, StrintParseNoError, 35 * 36 + 35, 2},
    };
    for (const auto& c : cases) {
        char* end = nullptr;
        // No successful row expects this value, so a write on an error path shows up.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(strint_to_uint32(c.text, &end, &value, c.base), c.error) << c.text;
        if (c.error == StrintParseNoError) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
        } else {
            EXPECT_EQ(value, 0xDEADBEEFU) << c.text;
            EXPECT_EQ(end, nullptr) << c.text;
        }
    }
}

TEST(Strint, NullOutputsAreAllowed) {
    EXPECT_EQ(strint_to_uint32("7", nullptr, nullptr, 0), StrintParseNoError);
}

}  // namespace
