#pragma once
// The figures of one run in one place: what the card and the flash did, the co-processor
// line's share, the system heap's peak and the simulated time. The models keep counting
// on their own; this gathers them so a run can print or report them at its end.

#include <cstddef>
#include <cstdint>

#include "../devices/card/card_model.h"
#include "../devices/flash_model.h"

namespace sim {

// What a co-processor model spent: wire time of the image bytes it received and the time
// its installs took.
struct CoprocCounters {
    uint64_t line_ns = 0;
    uint64_t install_ns = 0;
    uint32_t images = 0;
};

struct RunStats {
    uint64_t simulated_ns = 0;
    CardModel::Counters card;
    FlashModel::Counters flash;
    CoprocCounters coproc;
    size_t heap_peak = 0;  // bytes of the system heap in use at most (0: host allocator)
    size_t heap_size = 0;
};

/** The co-processor figures of this run, for its model to add to. */
CoprocCounters& board_coproc_counters();

/** The figures now. */
RunStats board_stats();

/** `stats` as one line without a newline, into `out` (cut to `size`); its length. Takes no
 *  heap: it runs at the end of a run in any state. */
size_t board_stats_format(const RunStats& stats, char* out, size_t size);

}  // namespace sim
