// Variable item list: a settings list of switches, selectors, spin boxes and time boxes,
// each edited in place ("‹ value ›").
#pragma once

#include "menu_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VarItemList VarItemList;
typedef struct VarItem VarItem;

/** Called after an item's value changed, with the new value. */
typedef void (*VarItemChangeCallback)(void* context, VarItem* item, int32_t value);

VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* list);
Widget* var_item_list_get_base(VarItemList* list);
MenuBase* var_item_list_get_menu_base(VarItemList* list);

/** Ok toggles it. */
VarItem* var_item_list_add_switch(VarItemList* list, const char* label, bool on,
                                  VarItemChangeCallback callback, void* context);
/** One of `count` texts, which the caller keeps alive as long as the item. */
VarItem* var_item_list_add_selector(VarItemList* list, const char* label,
                                    const char* const* options, uint32_t count, uint32_t selected,
                                    VarItemChangeCallback callback, void* context);
VarItem* var_item_list_add_spin_box(VarItemList* list, const char* label, int32_t min, int32_t max,
                                    int32_t step, int32_t value, VarItemChangeCallback callback,
                                    void* context);
/** A time of day in minutes (0 to 1439), shown as "HH:MM". */
VarItem* var_item_list_add_time_box(VarItemList* list, const char* label, uint32_t minutes,
                                    VarItemChangeCallback callback, void* context);

/** Whether the focused item is being edited (Ok enters and leaves, Back leaves). */
bool var_item_list_is_editing(VarItemList* list);
int32_t var_item_get_value(const VarItem* item);

#ifdef __cplusplus
}
#endif
