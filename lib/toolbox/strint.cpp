/*
 * Turns text into an unsigned number and reports a bad sign, missing digits or overflow as
 * separate errors. One internal parser works in 64 bits against limits given by its caller; the
 * 32-bit entry point passes 0xFFFFFFFF and no negative range, then narrows a value already known
 * to fit. Outputs are written only once the whole parse has succeeded.
 */
#include "strint.h"

#include <vorn/core/check.h>

namespace {

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    // 36 is too large for any base up to 36, so the closing NUL ends the digit loop just as
    // punctuation does.
    return 36;
}

// The core parser for every width: `max_negative` is the largest magnitude allowed after
// a "-", 0 for unsigned results.
StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* out, uint8_t base,
                                           uint64_t max_positive, uint64_t max_negative) {
    vorn_check(str);
    const char* p = str;
    while (is_space(*p))
        p++;

    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
        if (*p == '+' || *p == '-')
            return StrintParseSignError;
        // With no negative range even "-0" is refused.
        if (negative && max_negative == 0)
            return StrintParseSignError;
    }

    uint8_t detected = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        detected = 16;
        p += 2;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        detected = 2;
        p += 2;
    } else if (p[0] == '0') {
        detected = 8;
        p += 1;
    }
    const uint64_t radix = base == 0 ? detected : base;
    const uint64_t limit = negative ? max_negative : max_positive;

    uint64_t value = 0;
    bool any_digit = false;
    for (;; p++) {
        const uint64_t digit = (uint64_t)digit_value(*p);
        if (digit >= radix)
            break;
        // The division is tested first so that the product cannot wrap. For 4294967296 in base 10,
        // 429496729 passes it, then 4294967290 > 4294967295 - 6 reports the overflow.
        if (value > limit / radix || value * radix > limit - digit) {
            return StrintParseOverflowError;
        }
        value = value * radix + digit;
        any_digit = true;
    }
    // The octal prefix is itself a digit, so a lone "0" is a valid zero, while a bare "0x" is not
    // a number.
    if (!any_digit && detected != 8)
        return StrintParseAbsentError;

    if (end)
        *end = const_cast<char*>(p);
    if (out)
        *out = negative ? (uint64_t)(-(int64_t)value) : value;
    return StrintParseNoError;
}

}  // namespace

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    uint64_t value = 0;
    StrintParseError error = strint_to_uint64_internal(str, end, &value, base, 0xFFFFFFFFU, 0);
    if (error == StrintParseNoError && out)
        *out = (uint32_t)value;
    return error;
}
