#pragma once
// A bound on the nesting of JSON text, checked before a recursive parser sees it: the
// parser takes stack for every level, and the threads that read these files have little.

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** True when no object or array in `text` (`size` bytes) lies more than `max_depth` levels
 *  deep (a flat object is one level). Brackets inside strings do not count. */
bool json_depth_within(const char* text, size_t size, size_t max_depth);

#ifdef __cplusplus
}
#endif
