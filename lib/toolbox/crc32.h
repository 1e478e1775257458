#pragma once
// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320) with a 16-entry table.

#include <stddef.h>
#include <stdint.h>

#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*Crc32ProgressCb)(uint8_t percent, void* context);

/** CRC-32 of `buffer` continued from `crc` (0 to start). */
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

/** CRC-32 of a whole open file, read from its start in 512-byte blocks. `progress_cb` may be
 *  null. */
uint32_t crc32_calc_file(File* file, Crc32ProgressCb progress_cb, void* context);

#ifdef __cplusplus
}
#endif
