/*
 * Gathers the figures that the card, flash and co-processor models count, together with heap use
 * and simulated time, and formats them as one line of text. The co-processor counters live in a
 * static that callers change through a reference; board_stats() copies them with the rest, so a
 * snapshot stays fixed while counting goes on.
 */
#include "sim_stats.h"

#include <cinttypes>
#include <cstdio>

#include <portable.h>
#include <vorn_hal/vorn_hal_memory.h>

#include "sim_clock.h"

namespace sim {

CoprocCounters& board_coproc_counters() {
    static CoprocCounters counters;
    return counters;
}

RunStats board_stats() {
    RunStats stats;
    stats.simulated_ns = clock_now_ns();
    stats.card = board_card().counters();
    stats.flash = board_flash().counters();
    stats.coproc = board_coproc_counters();
    stats.heap_size = vorn_hal_memory_get_region(0)->size;  // the heap is the first region
    // The lowest free size since the start gives the peak, not the present use.
    stats.heap_peak = stats.heap_size - xPortGetMinimumEverFreeHeapSize();
    return stats;
}

size_t board_stats_format(const RunStats& s, char* out, size_t size) {
    const int n = snprintf(
        out, size,
        "card read %" PRIu64 " blocks in %" PRIu64 " commands, wrote %" PRIu64 " blocks in %" PRIu64
        " commands; flash %" PRIu64 " page erases, %" PRIu64 " quad-words, %" PRIu64
        " bursts; co-processor line %.3f s, install %.3f s, "
        "%" PRIu32 " images; heap peak %zu of %zu bytes; simulated %.3f s",
        s.card.blocks_read, s.card.read_commands, s.card.blocks_written, s.card.write_commands,
        s.flash.page_erases, s.flash.quad_words, s.flash.bursts, s.coproc.line_ns / 1e9,
        s.coproc.install_ns / 1e9, s.coproc.images, s.heap_peak, s.heap_size, s.simulated_ns / 1e9);
    if (n < 0 || size == 0)
        return 0;
    // snprintf returns the length the whole text needs: with `size` 16 and n 200, 15 characters
    // were stored.
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

}  // namespace sim
