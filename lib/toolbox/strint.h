#pragma once
// Strict unsigned integer parsing: sign, base prefix and overflow are reported.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

/** Parses an unsigned 32-bit number. A "0x", "0b" or "0" prefix picks base 16, 2 or 8 when
 *  `base` is 0 and is skipped in any case. `end` (if not null) receives the first byte not
 *  used, `out` (if not null) the value; both are written only on success. */
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
