#pragma once
// Battery calibration files: written from a table of voltages or from the built-in
// calibration, and read back with the power service's own parser.

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

struct BatCalTable {
    uint16_t tolerance = 10;       // percent
    uint16_t current_range = 3000; // mA of the outermost buckets
    // One row per current bucket, strongest discharge first; the voltages in mV at evenly
    // spaced charge levels from 0 to 100 percent.
    std::vector<std::vector<uint16_t>> rows;
};

/** Reads rows of comma-separated voltages; `path` names the file in errors. */
BatCalTable bat_cal_read_csv(const std::string& path);

/** The built-in calibration of the power service, decoded. */
BatCalTable bat_cal_builtin();

/** The file's bytes; throws Error (naming `path`) when a step does not fit the format. */
std::vector<uint8_t> bat_cal_encode(const BatCalTable& table, const std::string& path);

/** Decodes a file with the device's parser; throws Error with what it refused. */
BatCalTable bat_cal_decode(const std::vector<uint8_t>& file, const std::string& path);

} // namespace pack
