/*
 * Computes CRC-32 four bits at a time from a 16-entry table built at compile time. The file
 * routine feeds blocks through the buffer routine, handing each result on as the next start value.
 */
#include "crc32.h"

#include <array>

#include <vorn/core/check.h>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr size_t kBlockSize = 512;

// One 4-bit step per entry keeps the table at 64 bytes.
constexpr std::array<uint32_t, 16> kTable = [] {
    std::array<uint32_t, 16> table{};
    for (uint32_t i = 0; i < 16; i++) {
        uint32_t crc = i;
        for (int bit = 0; bit < 4; bit++)
            crc = (crc & 1) ? (crc >> 1) ^ kPolynomial : crc >> 1;
        table[i] = crc;
    }
    return table;
}();

}  // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    crc = ~crc;
    for (size_t i = 0; i < size; i++) {
        // The reflected form takes the low four bits first, then the high four; swapping the two
        // lines would give another checksum.
        crc = kTable[(crc ^ bytes[i]) & 0x0F] ^ (crc >> 4);
        crc = kTable[(crc ^ (bytes[i] >> 4)) & 0x0F] ^ (crc >> 4);
    }
    return ~crc;
}

uint32_t crc32_calc_file(File* file, Crc32ProgressCb progress_cb, void* context) {
    vorn_check(storage_file_is_open(file));
    vorn_check(storage_file_seek(file, 0, true));
    const uint64_t file_size = storage_file_size(file);
    uint8_t block[kBlockSize];
    uint32_t crc = 0;
    uint64_t count = 0;
    while (count < file_size) {
        size_t read = storage_file_read(file, block, sizeof(block));
        if (read == 0)
            break;
        crc = crc32_calc_buffer(crc, block, read);
        count += read;
        // A short last block gives no call: 1300 bytes read in full blocks report 39 (51200 /
        // 1300) and 78, never 100.
        if (progress_cb && count % kBlockSize == 0)
            progress_cb(static_cast<uint8_t>(count * 100 / file_size), context);
    }
    return crc;
}
