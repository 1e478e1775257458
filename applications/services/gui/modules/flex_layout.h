// Flex layout: a flex container that fills its parent and stretches its children across.
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FlexLayout FlexLayout;

typedef enum : uint8_t {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
    FlexLayoutTypeMax = 2,
} FlexLayoutType;

typedef enum : uint8_t {
    FlexLayoutAlignStart = 0,
    FlexLayoutAlignEnd = 1,
    FlexLayoutAlignCenter = 2,
    FlexLayoutAlignSpaceEvenly = 3,
    FlexLayoutAlignSpaceAround = 4,
    FlexLayoutAlignSpaceBetween = 5,
} FlexLayoutAlign;

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
void flex_layout_free(FlexLayout* layout);
Widget* flex_layout_get_base(FlexLayout* layout);
void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing);
/** `cross` is at most FlexLayoutAlignCenter. */
void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross,
                           FlexLayoutAlign track_cross);
/** Does nothing unless `child` is a direct child of the layout. */
void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow);
void flex_layout_set_wrap(FlexLayout* layout, bool wrap);
void flex_layout_set_reverse(FlexLayout* layout, bool reverse);

#ifdef __cplusplus
}
#endif
