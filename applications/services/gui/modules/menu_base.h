// Menu base: a column of items in a non-wrapping focus group, with its own scrollbar thumb.
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MenuBase MenuBase;

Widget* menu_base_get_base(MenuBase* menu);
uint32_t menu_base_get_item_count(MenuBase* menu);
/** The focused item's index; 0 when there are no items. */
uint32_t menu_base_get_focused_index(MenuBase* menu);
/** Focuses the item at `index` (below the item count). */
void menu_base_set_focused_index(MenuBase* menu, uint32_t index);

#ifdef __cplusplus
}
#endif
