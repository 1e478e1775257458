// Flex box: a content-sized flex container.
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FlexBox FlexBox;

typedef enum : uint8_t {
    FlexBoxFlowRow = 0,
    FlexBoxFlowColumn = 1,
    FlexBoxFlowMax = 2,
} FlexBoxFlow;

typedef enum : uint8_t {
    FlexBoxAlignStart = 0,
    FlexBoxAlignEnd = 1,
    FlexBoxAlignCenter = 2,
    FlexBoxAlignMax = 3,
} FlexBoxAlign;

FlexBox* flex_box_alloc(Widget* parent);
void flex_box_free(FlexBox* box);
Widget* flex_box_get_base(FlexBox* box);
/** Switches the box to the flex layout; comes before the two calls below. */
void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow);
void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross);
/** The gap between children along the flow. */
void flex_box_set_spacing(FlexBox* box, int32_t spacing);

#ifdef __cplusplus
}
#endif
