// Calibration files from the card, through the storage service.

#include <cstdlib>
#include <cstring>

#include <storage/storage.h>
#include <vorn/core/check.h>
#include <vorn/core/log.h>
#include <vorn/core/record.h>

#include "battery_estimate.h"

namespace {

constexpr const char* kTag = "PowerSoc";
// Far above any real table (the built-in one has 525 bytes): a header that declares more
// is not worth the memory.
constexpr size_t kMaxCurvesSize = 16 * 1024;

uint16_t get_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Bytes the file should hold after its header, 0 when the header is refused anyway.
size_t declared_curves_size(const uint8_t* header) {
    if (memcmp(header, "qrtxcal", 8) != 0)
        return 0;
    return static_cast<size_t>(get_u16(header + 12) + 4) * get_u16(header + 14);
}

PowerBatCalibration* read_calibration(File* file, const char* path) {
    uint8_t header[POWER_BAT_CAL_HEADER_SIZE];
    size_t got = storage_file_read(file, header, sizeof(header));
    size_t curves_size = got == sizeof(header) ? declared_curves_size(header) : 0;
    if (curves_size > kMaxCurvesSize) {
        VORN_LOG_E(kTag, "Invalid calibration: %s", path);
        return nullptr;
    }
    // Only as much as the file holds: a short file is refused by the parser.
    uint64_t file_size = storage_file_size(file);
    size_t size = got;
    if (file_size > got)
        size += static_cast<size_t>(
            file_size - got < curves_size ? file_size - got : static_cast<uint64_t>(curves_size));
    auto* data = static_cast<uint8_t*>(malloc(size ? size : 1));
    memcpy(data, header, got);
    if (size > got)
        size = got + storage_file_read(file, data + got, size - got);
    PowerBatCalibration* cal = power_parse_bat_calibration(data, size, path);
    free(data);
    return cal;
}

}  // namespace

extern "C" PowerBatCalibration* power_load_bat_calibration(const char* path) {
    vorn_check(path);
    Storage* storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    PowerBatCalibration* cal = nullptr;
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        cal = read_calibration(file, path);
    } else {
        VORN_LOG_E(kTag, "Failed to open file: %s", path);
    }
    storage_file_free(file);
    vorn_record_close(RECORD_STORAGE);
    return cal;
}
