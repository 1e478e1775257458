// Overlap fader: a gradient strip beside a target widget that fades what lies under it.
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OverlapFader OverlapFader;

typedef enum : uint8_t {
    OverlapFaderSideLeft = 0,
    OverlapFaderSideRight = 1,
    OverlapFaderSideTop = 2,
    OverlapFaderSideBottom = 3,
    OverlapFaderSidesCount = 4,
} OverlapFaderSide;

OverlapFader* overlap_fader_alloc(Widget* parent);
void overlap_fader_free(OverlapFader* fader);
Widget* overlap_fader_get_base(OverlapFader* fader);
/** Places the fader outside `target` on `side`, again once the target's layout has run. */
void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side);
void overlap_fader_realign(OverlapFader* fader);

#ifdef __cplusplus
}
#endif
