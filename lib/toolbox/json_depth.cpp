/*
 * Tracks bracket depth in a single pass without recursion, skipping strings, and stops at the
 * first bracket beyond the limit.
 */
#include "json_depth.h"

bool json_depth_within(const char* text, size_t size, size_t max_depth) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < size; i++) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                i++;  // the escaped character, whatever it is
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Reached only with an open level, so the unsigned depth cannot wrap below zero.
            depth--;
        }
    }
    return true;
}
