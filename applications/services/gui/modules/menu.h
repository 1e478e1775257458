// Menu: items of an icon, a label, a clipped sub label and an arrow.
#pragma once

#include "menu_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Menu Menu;

/** Called with the item's index when Ok or Start is pressed on it. */
typedef void (*MenuItemCallback)(void* context, uint32_t index);

Menu* menu_alloc(Widget* parent);
void menu_free(Menu* menu);
Widget* menu_get_base(Menu* menu);
MenuBase* menu_get_menu_base(Menu* menu);
/** Adds an item at the end and returns its index. `icon_path` (an image, or an ".anim"
 *  animation that plays while the item has the focus) and `sublabel` may be null. */
uint32_t menu_add_item(Menu* menu, const char* icon_path, const char* label, const char* sublabel,
                       MenuItemCallback callback, void* context);

#ifdef __cplusplus
}
#endif
