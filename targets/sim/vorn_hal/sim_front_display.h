#pragma once
// The front panel's hardware units of the simulated board.

#include <cstdint>

namespace sim {

/** Stops the scan and the transfers and puts a fresh LED chain on the lines (start of a run). */
void front_display_reset();
/** DMA transfers of frames completed since the run started. */
uint64_t front_display_transfers();

}  // namespace sim
