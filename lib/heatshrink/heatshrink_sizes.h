#pragma once

// Internal to the library: the window and lookahead pairs both sides accept.
#include <stdint.h>

#include "heatshrink_common.h"

namespace heatshrink {

constexpr bool valid_sizes(uint8_t window_sz2, uint8_t lookahead_sz2) {
    return window_sz2 >= HEATSHRINK_MIN_WINDOW_BITS && window_sz2 <= HEATSHRINK_MAX_WINDOW_BITS &&
           lookahead_sz2 >= HEATSHRINK_MIN_LOOKAHEAD_BITS && lookahead_sz2 < window_sz2;
}

}  // namespace heatshrink
