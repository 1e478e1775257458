// Submenu: items of a cursor, a clipped primary text and a right-aligned auxiliary text.
#pragma once

#include "menu_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Submenu Submenu;

/** Called with the item's index when Ok or Start is pressed on it. */
typedef void (*SubmenuItemCallback)(void* context, uint32_t index);

Submenu* submenu_alloc(Widget* parent);
void submenu_free(Submenu* submenu);
Widget* submenu_get_base(Submenu* submenu);
MenuBase* submenu_get_menu_base(Submenu* submenu);
/** Adds an item at the end and returns its index; `aux_text` may be null. */
uint32_t submenu_add_item(Submenu* submenu, const char* text, const char* aux_text,
                          SubmenuItemCallback callback, void* context);

#ifdef __cplusplus
}
#endif
