/*
 * Checks the message lookup against a table of stage, percent and expected text, run through one
 * loop. The expected strings are written out again here, so a changed text or range in the lookup
 * has to be changed in both places.
 */
#include "update_error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every message at the edges of its range, the gap in the preparation's ranges, and stages
// without messages: the texts are what the device shows, word for word.
TEST(UpdateError, EveryRowAtItsEdges) {
    // Neighbouring ranges are tested on both sides of their border, as with stage 2 at 97 and 98,
    // so a bound moved by one fails. The last five cases cover stages without rows (0, 12, 13), a
    // percent just above 100 and the largest value both arguments can hold.
    const struct {
        uint8_t stage;
        uint8_t percent;
        const char* message;
    } cases[] = {
        {1, 0, "HW version mismatch"},
        {1, 9, "HW version mismatch"},
        {1, 10, "Manifest pointer error"},
        {1, 19, "Manifest pointer error"},
        {1, 20, "Manifest load error"},
        {1, 34, "Manifest load error"},
        {1, 35, "Invalid manifest"},
        {1, 44, "Invalid manifest"},
        {1, 45, "Unknown error"},
        {1, 54, "Unknown error"},
        {1, 55, "No DFU file"},
        {1, 64, "No DFU file"},
        {1, 65, "No 917 FW file"},
        {1, 74, "No 917 FW file"},
        {1, 75, "No NWP FW file"},
        {1, 84, "No NWP FW file"},
        {1, 85, "No Resources file"},
        {1, 100, "No Resources file"},
        {2, 0, "Failed to open DFU file"},
        {2, 1, "DFU file read error"},
        {2, 97, "DFU file read error"},
        {2, 98, "DFU file CRC mismatch"},
        {2, 100, "DFU file CRC mismatch"},
        {3, 0, "Flash write error"},
        {3, 100, "Flash write error"},
        {4, 0, "Flash compare error"},
        {4, 100, "Flash compare error"},
        {5, 0, "NWP write error"},
        {5, 100, "NWP write error"},
        {6, 0, "NWP install error"},
        {6, 100, "NWP install error"},
        {7, 0, "917 FW write error"},
        {7, 100, "917 FW write error"},
        {8, 0, "917 FW install error"},
        {8, 100, "917 FW install error"},
        {9, 0, "SD cleanup error"},
        {9, 100, "SD cleanup error"},
        {10, 0, "SD rmdir error"},
        {10, 100, "SD rmdir error"},
        {11, 0, "SD unpack error"},
        {11, 100, "SD unpack error"},
        {0, 0, "Unknown error"},
        {12, 100, "Unknown error"},
        {13, 0, "Unknown error"},
        {1, 101, "Unknown error"},
        {255, 255, "Unknown error"},
    };
    // The comparison is by content, not by pointer, and a mismatch does not stop the loop. The
    // casts to int make the failure text show numbers, since a uint8_t would be streamed as a
    // character.
    for (const auto& c : cases)
        EXPECT_STREQ(update_error_get_message(c.stage, c.percent), c.message)
            << int{c.stage} << "-" << int{c.percent};
}

}  // namespace
