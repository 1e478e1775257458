// Progress bar: a track with a fill whose width is the value's share of the track.
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressBar ProgressBar;

ProgressBar* progress_bar_alloc(Widget* parent);
void progress_bar_free(ProgressBar* bar);
Widget* progress_bar_get_base(ProgressBar* bar);
/** A percentage: 0 empty, 100 full; values outside are held to that range. */
void progress_bar_set_value(ProgressBar* bar, int32_t value);

#ifdef __cplusplus
}
#endif
