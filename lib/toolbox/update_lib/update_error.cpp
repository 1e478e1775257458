/*
 * Turns a stage number and a percent within that stage into fixed text by scanning a constant
 * table. The strings are literals, so the returned pointer stays valid and must not be freed.
 */
#include "update_error.h"

namespace {

struct ErrorRow {
    uint8_t stage;
    uint8_t lowest;
    uint8_t highest;
    const char* message;
};

// The preparation's rows match its checkpoints: the percent a check fails at picks its text.
constexpr ErrorRow kErrors[] = {
    {1, 0, 9, "HW version mismatch"},
    {1, 10, 19, "Manifest pointer error"},
    {1, 20, 34, "Manifest load error"},
    {1, 35, 44, "Invalid manifest"},
    {1, 55, 64, "No DFU file"},
    {1, 65, 74, "No 917 FW file"},
    {1, 75, 84, "No NWP FW file"},
    {1, 85, 100, "No Resources file"},
    {7, 0, 100, "917 FW write error"},
    {8, 0, 100, "917 FW install error"},
    {5, 0, 100, "NWP write error"},
    {6, 0, 100, "NWP install error"},
    {2, 0, 0, "Failed to open DFU file"},
    {2, 1, 97, "DFU file read error"},
    {2, 98, 100, "DFU file CRC mismatch"},
    {3, 0, 100, "Flash write error"},
    {4, 0, 100, "Flash compare error"},
    {9, 0, 100, "SD cleanup error"},
    {10, 0, 100, "SD rmdir error"},
    {11, 0, 100, "SD unpack error"},
};

}  // namespace

const char* update_error_get_message(uint8_t stage, uint8_t percent) {
    // Ranges within a stage do not overlap, so row order does not affect the result: stage 2 at 98
    // passes over the 1-97 row and gives the CRC text.
    for (const ErrorRow& row : kErrors) {
        if (row.stage == stage && row.lowest <= percent && percent <= row.highest)
            return row.message;
    }
    // Reached for a stage without rows or a percent between ranges, such as stage 1 at 50.
    return "Unknown error";
}
