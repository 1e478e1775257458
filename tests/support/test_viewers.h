#pragma once
// The simulator's viewers of the two panels (PNG frames, GIF, terminal, window), for
// measurements of what the panels show (link sim_viewers beside test_support).

#include "test_models.h"

#include "../../targets/sim/viewers/png_file.h"
#include "../../targets/sim/viewers/viewers.h"
