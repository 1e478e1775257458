/*
 * Converts battery calibration between three forms: comma-separated text, the binary file, and a
 * BatCalTable of plain millivolts, which the other two pass through. Encoding is done here by
 * hand, while decoding a file runs the power service's parser on the simulated board and then
 * expands its packed curves with the helper that also serves the built-in table. The packed row
 * layout is therefore written in one function and read in another, and both must change together.
 * Bad input ends in an Error carrying the caller's path.
 */
#include "bat_cal.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include <services/power/power_service/battery_estimate.h>
#include <sim/harness/sim_harness.h>
#include <sim/vorn_hal/sim_heap.h>

#include "pack_error.h"
#include "system_run.h"

namespace pack {
namespace {

constexpr char kSignature[8] = {'q', 'r', 't', 'x', 'c', 'a', 'l', 0};

// Low byte first, the order get16 reads back.
void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Assembled from single bytes, so `p` needs no alignment; rows can start at odd offsets when the
// number of levels is odd.
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// A curve row: levels 0 and 1 and the last two absolute, the others as steps of one byte.
std::vector<uint16_t> decode_row(const uint8_t* row, uint16_t levels) {
    // A row takes levels + 4 bytes: two 16-bit values, levels - 4 steps, two more 16-bit values.
    // With 11 levels the steps fill bytes 4 to 10 and the closing pair starts at byte 11, which is
    // why it is read at `row + levels`.
    std::vector<uint16_t> mv(levels);
    mv[0] = get16(row);
    mv[1] = get16(row + 2);
    // The cast to int8_t restores the sign: after 3700 mV a byte of 0xCE means -50, giving 3650.
    for (uint16_t j = 2; j + 2 < levels; ++j) mv[j] = static_cast<uint16_t>(mv[j - 1] + static_cast<int8_t>(row[2 + j]));
    mv[levels - 2] = get16(row + levels);
    mv[levels - 1] = get16(row + levels + 2);
    return mv;
}

BatCalTable decode_calibration(const PowerBatCalibration& cal) {
    BatCalTable table;
    table.tolerance = cal.tolerance;
    table.current_range = cal.current_range;
    // Must equal what bat_cal_encode writes per bucket, or all rows after the first are read from
    // the wrong place.
    const size_t row_size = cal.percent_points + 4u;
    for (uint16_t r = 0; r < cal.current_points; ++r)
        table.rows.push_back(decode_row(cal.curves + r * row_size, cal.percent_points));
    return table;
}

} // namespace

// Rows may differ in length here; bat_cal_encode is what insists on equal ones. The text holds
// voltages only, so tolerance and current range keep the BatCalTable defaults.
BatCalTable bat_cal_read_csv(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw Error(path, "cannot be read");
    BatCalTable table;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<uint16_t> row;
        std::stringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) {
            char* end = nullptr;
            // The end pointer shows whether the whole cell was used: "3700mV" stops at 'm' and is
            // refused, while the '\r' of a CRLF line is skipped. Numbers too large for a long come
            // back as its limits and fail the range test.
            long mv = std::strtol(cell.c_str(), &end, 10);
            while (end && (*end == ' ' || *end == '\r')) ++end;
            if (cell.empty() || !end || *end != '\0' || mv < 0 || mv > 65535)
                throw Error(path, "line " + std::to_string(number) + ": '" + cell + "' is not a voltage in mV");
            row.push_back(static_cast<uint16_t>(mv));
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

BatCalTable bat_cal_builtin() {
    return decode_calibration(*power_get_crude_calibration());
}

std::vector<uint8_t> bat_cal_encode(const BatCalTable& table, const std::string& path) {
    if (table.rows.empty()) throw Error(path, "has no current buckets");
    const size_t levels = table.rows.front().size();
    // Two absolute values at either end need four distinct levels; with fewer, the pairs would
    // overlap.
    if (levels < 4) throw Error(path, "needs at least 4 charge levels per bucket, has " + std::to_string(levels));
    // Keeps the row size, levels + 4, within 16 bits as well as the two counts themselves.
    if (levels > 0xFFFF - 4 || table.rows.size() > 0xFFFF) throw Error(path, "is too large for the format");
    std::vector<uint8_t> out(kSignature, kSignature + sizeof(kSignature));
    put16(out, table.tolerance);
    put16(out, table.current_range);
    put16(out, static_cast<uint16_t>(levels));
    put16(out, static_cast<uint16_t>(table.rows.size()));
    for (size_t r = 0; r < table.rows.size(); ++r) {
        const auto& mv = table.rows[r];
        if (mv.size() != levels)
            throw Error(path, "bucket " + std::to_string(r) + " has " + std::to_string(mv.size()) +
                                  " levels, the first has " + std::to_string(levels));
        put16(out, mv[0]);
        put16(out, mv[1]);
        // Only the inner levels are limited to one-byte steps. The jumps from level 0 to 1 and
        // into the last two levels may be of any size, since those values are stored whole.
        for (size_t j = 2; j + 2 < levels; ++j) {
            int step = mv[j] - mv[j - 1];
            if (step < -128 || step > 127)
                throw Error(path, "bucket " + std::to_string(r) + ", level " + std::to_string(j) + ": a step of " +
                                      std::to_string(step) + " mV does not fit in one byte (-128..127)");
            out.push_back(static_cast<uint8_t>(static_cast<int8_t>(step)));
        }
        put16(out, mv[levels - 2]);
        put16(out, mv[levels - 1]);
    }
    return out;
}

BatCalTable bat_cal_decode(const std::vector<uint8_t>& file, const std::string& path) {
    BatCalTable table;
    bool parsed = false;
    std::string log;
    // The device's parser logs through the system: run it on the simulated board. What is
    // kept after the run is host data, so it must not live on the system heap.
    vorn_sim_harness_set_log_echo(system_log_verbose());
    vorn_sim_harness_run([&] {
        PowerBatCalibration* cal = power_parse_bat_calibration(file.data(), file.size(), path.c_str());
        // From here on, the table's vectors and the log copy are allocated on the host heap, so
        // they can be used after the board is gone.
        sim::HostAllocScope host;
        if (cal) {
            table = decode_calibration(*cal);
            parsed = true;
        }
        log = vorn_sim_harness_log();
        power_bat_calibration_free(cal);
    });
    if (!parsed) {
        // The parser's own log line says what it refused.
        const std::string header = "[PowerSoc] \x1b[0m";
        // Searches backwards for the newest message of that tag, then cuts it at the carriage
        // return. Without such a message the general reason stands.
        size_t at = log.rfind(header);
        std::string reason = "not a calibration";
        if (at != std::string::npos) {
            at += header.size();
            reason = log.substr(at, log.find('\r', at) - at);
        }
        throw Error(path, "refused by the device: " + reason);
    }
    return table;
}

} // namespace pack
