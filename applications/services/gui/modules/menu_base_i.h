#pragma once

#include "menu_base.h"
#include "widget_i.h"

struct MenuBase {
    Widget base;
    lv_group_t* group;
};

extern const lv_obj_class_t menu_base_class;
/** The class data every menu class shares: the thumb drawn when scroll snapping is on. */
extern const WidgetClassData menu_base_class_data;

/** Makes `item` (a child of the menu) the next item of the focus group. */
void menu_base_add_item(MenuBase* menu, lv_obj_t* item);
/** Moves the focus one item towards the end (`forward`) or the start; stops at either end. */
void menu_base_focus_step(MenuBase* menu, bool forward);
lv_obj_t* menu_base_get_focused_item(MenuBase* menu);

/** Puts `state` on or off an object and everything under it. */
void menu_base_set_tree_state(lv_obj_t* obj, lv_state_t state, bool on);

/** A toolkit label subclass with a name the themes know. */
constexpr lv_obj_class_t menu_base_make_label_class(const char* name) {
    return widget_make_class(&lv_label_class, name, nullptr, nullptr, nullptr, nullptr,
                             LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(lv_label_t));
}

/** Creates a label of `class_p` under `parent` showing `text`. */
lv_obj_t* menu_base_label_create(const lv_obj_class_t* class_p, lv_obj_t* parent, const char* text);
