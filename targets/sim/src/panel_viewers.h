#pragma once
// The panel viewers the command line asks for (--frames, --record, --live, --window).

#include "sim_options.h"

namespace sim {

/** Opens the viewers and connects them to the panels; false (message on standard error)
 *  when one cannot be opened. Call after the board reset, before the system starts. */
bool panel_viewers_start(const Options& options);

}  // namespace sim
