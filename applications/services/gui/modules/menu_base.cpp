/*
 * Keeps a scrolling column of items and one LVGL focus group in step. Adding an item, stepping or
 * setting an index all go through the group, whose callback, focus_changed, restyles the items,
 * scrolls and requests a redraw. Nothing stores the focused index: it is looked up in the group
 * when asked for, and draw_thumb places the scrollbar thumb from it.
 */
#include "menu_base_i.h"

#include <vorn/core/check.h>

namespace {

// The group doesn't say which item lost the focus, so every item's state is set again.
void focus_changed(lv_group_t* group) {
    lv_obj_t* focused = lv_group_get_focused(group);
    auto* menu = static_cast<MenuBase*>(group->user_data);
    // The item's parts show their focused look too; and the move is instant.
    for (uint32_t i = 0; i < lv_group_get_obj_count(group); i++) {
        lv_obj_t* item = lv_group_get_obj_by_index(group, i);
        menu_base_set_tree_state(item, LV_STATE_FOCUSED, item == focused);
    }
    if (focused)
        lv_obj_scroll_to_view(focused, LV_ANIM_OFF);
    // The thumb's place depends on the focused index, so the menu is redrawn even when the scroll
    // position stays the same.
    lv_obj_invalidate(&menu->base.obj);
}

void menu_base_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* menu = reinterpret_cast<MenuBase*>(obj);
    menu->base.is_scrollbar_enabled = true;
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_scroll_dir(obj, LV_DIR_VER);
    menu->group = lv_group_create();
    lv_group_set_wrap(menu->group, false);
    // focus_changed reads this pointer back, so it is set before the callback is installed.
    menu->group->user_data = menu;
    lv_group_set_focus_cb(menu->group, focus_changed);
}

void menu_base_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_group_delete(reinterpret_cast<MenuBase*>(obj)->group);
}

void menu_base_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (!widget_event_base(class_p, e))
        return;
    if (lv_event_get_code(e) == LV_EVENT_SCROLL_BEGIN) {
        // Scrolling follows the focus at once.
        if (auto* a = static_cast<lv_anim_t*>(lv_event_get_param(e)))
            lv_anim_set_duration(a, 0);
    }
}

bool draw_thumb(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track) {
    if (lv_obj_get_scroll_snap_y(obj) == LV_SCROLL_SNAP_NONE)
        return false;
    auto* menu = reinterpret_cast<MenuBase*>(obj);
    const int32_t count = int32_t(lv_group_get_obj_count(menu->group));
    if (count < 2)
        return false;
    const int32_t track_h = lv_area_get_height(track);
    // An equal share of the track per item, but no shorter than the style's length and no taller
    // than the track.
    int32_t h = LV_MAX(track_h / count, lv_obj_get_style_length(obj, LV_PART_SCROLLBAR));
    h = LV_MIN(h, track_h);
    const int32_t index = int32_t(menu_base_get_focused_index(menu));
    lv_area_t thumb = *track;
    // Spreads the free space over count - 1 steps; (count - 1) / 2 rounds to nearest. With a
    // 16-row track, 4 items and h = 4, index 1 gives (1 + 12) / 3 = 4 and index 3 gives 37 / 3 =
    // 12, ending on the last row. The count check above keeps the divisor from being 0.
    thumb.y1 = track->y1 + ((count - 1) / 2 + index * (track_h - h)) / (count - 1);
    thumb.y2 = thumb.y1 + h - 1;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = lv_obj_get_style_bg_color(obj, LV_PART_SCROLLBAR);
    dsc.bg_opa = lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR);
    dsc.radius = lv_obj_get_style_radius(obj, LV_PART_SCROLLBAR);
    lv_draw_rect(layer, &dsc, &thumb);
    return true;
}

MenuBase* checked(MenuBase* menu) {
    vorn_check(menu);
    return menu;
}

}  // namespace

const WidgetClassData menu_base_class_data = {nullptr, {nullptr, nullptr}, draw_thumb};

const lv_obj_class_t menu_base_class = widget_make_class(
    &widget_class, "widget-menu-base", menu_base_constructor, menu_base_destructor, menu_base_event,
    &menu_base_class_data, LV_PCT(100), LV_PCT(100), sizeof(MenuBase));

void menu_base_add_item(MenuBase* menu, lv_obj_t* item) {
    lv_group_add_obj(menu->group, item);
    if (lv_group_get_obj_count(menu->group) == 1)
        lv_group_focus_obj(item);
}

void menu_base_focus_step(MenuBase* menu, bool forward) {
    if (forward) {
        lv_group_focus_next(menu->group);
    } else {
        lv_group_focus_prev(menu->group);
    }
}

lv_obj_t* menu_base_get_focused_item(MenuBase* menu) {
    return lv_group_get_focused(menu->group);
}

void menu_base_set_tree_state(lv_obj_t* obj, lv_state_t state, bool on) {
    lv_obj_set_state(obj, state, on);
    for (uint32_t i = 0; i < lv_obj_get_child_count(obj); i++)
        menu_base_set_tree_state(lv_obj_get_child(obj, int32_t(i)), state, on);
}

lv_obj_t* menu_base_label_create(const lv_obj_class_t* class_p, lv_obj_t* parent,
                                 const char* text) {
    lv_obj_t* label = widget_create_obj(class_p, parent);
    lv_label_set_text(label, text);
    return label;
}

extern "C" {

Widget* menu_base_get_base(MenuBase* menu) {
    return &checked(menu)->base;
}

uint32_t menu_base_get_item_count(MenuBase* menu) {
    return lv_group_get_obj_count(checked(menu)->group);
}

uint32_t menu_base_get_focused_index(MenuBase* menu) {
    lv_obj_t* focused = lv_group_get_focused(checked(menu)->group);
    for (uint32_t i = 0; i < lv_group_get_obj_count(menu->group); i++)
        if (lv_group_get_obj_by_index(menu->group, i) == focused)
            return i;
    // Also the answer when no item matches, so 0 alone doesn't tell an empty menu from a focused
    // first item.
    return 0;
}

void menu_base_set_focused_index(MenuBase* menu, uint32_t index) {
    // An empty menu fails here for any index.
    vorn_check(index < menu_base_get_item_count(menu));
    lv_group_focus_obj(lv_group_get_obj_by_index(menu->group, index));
}

}  // extern "C"
