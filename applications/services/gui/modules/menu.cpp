/*
 * Builds a menu whose items are rows of an optional icon, a label, an optional sublabel and an
 * arrow. The menu base keeps the items and the focus; this code creates the rows, registers them
 * there and turns key presses into focus steps or item callbacks. An icon whose path ends in
 * ".anim" becomes an animation player that follows its item's focus through toolkit events.
 */
#include "menu.h"

#include <lvgl_addons_extensions.h>
#include <vorn/core/check.h>

#include <string.h>

#include "anim_player_i.h"
#include "image.h"
#include "menu_base_i.h"

struct Menu {
    MenuBase base;
};

namespace {

// The callback may be null, and the context is handed to it unchanged. The base comes first for
// the casts from the toolkit object.
struct MenuItem {
    Widget base;
    MenuItemCallback callback;
    void* context;
};

const lv_obj_class_t icon_class =
    widget_make_class(&lv_image_class, "menu-icon", nullptr, nullptr, nullptr, nullptr,
                      LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(lv_image_t));
// An animation file as an item's icon: it plays while its item has the focus.
const lv_obj_class_t animated_icon_class =
    widget_make_class(&anim_player_class, "menu-icon-animated", nullptr, nullptr, nullptr, nullptr,
                      LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(AnimPlayer));

// The length test keeps the subtraction from running before the start of a short path. The match
// is case-sensitive. A descriptor can come in here too: the zero flags of I_load_error_9x9 follow
// its magic and format bytes, so strlen stops at 2 and the answer is no.
bool is_animation(const char* path) {
    const size_t length = strlen(path);
    return length >= 5 && strcmp(path + length - 5, ".anim") == 0;
}

// Registered for two events, so whatever is not a gain of focus is a loss of it.
void animated_icon_focus(lv_event_t* e) {
    auto* icon = static_cast<AnimPlayer*>(lv_event_get_user_data(e));
    if (lv_event_get_code(e) == LV_EVENT_FOCUSED)
        anim_player_start(icon);
    else
        anim_player_pause(icon);
}

void add_animated_icon(lv_obj_t* item, const char* path) {
    AnimPlayer* icon = anim_player_create(&animated_icon_class, reinterpret_cast<Widget*>(item));
    // Still until its item is focused; a file that does not open shows the load-error icon.
    if (anim_player_set_source(icon, path))
        anim_player_pause(icon);
    // The item takes the focus, so the callbacks sit on it with the icon as their data. The icon
    // is the item's child and is deleted along with it.
    lv_obj_add_event_cb(item, animated_icon_focus, LV_EVENT_FOCUSED, icon);
    lv_obj_add_event_cb(item, animated_icon_focus, LV_EVENT_DEFOCUSED, icon);
}

const lv_obj_class_t sublabel_class = menu_base_make_label_class("menu-sublabel");
const lv_obj_class_t arrow_class = menu_base_make_label_class("menu-arrow");

void item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_flex_cross_place(obj, LV_FLEX_ALIGN_CENTER, LV_PART_MAIN);
    // Keeps a row from scrolling its own contents when they are wider than it is.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

const lv_obj_class_t item_class =
    widget_make_class(&widget_class, "menu-item", item_constructor, nullptr, nullptr, nullptr,
                      LV_PCT(100), LV_SIZE_CONTENT, sizeof(MenuItem));

// Returns true when the key was used. Presses other than short ones are left unhandled.
bool menu_input(Widget* widget, const InputEvent* event) {
    auto* menu = reinterpret_cast<Menu*>(widget);
    if (event->type != InputTypeShort)
        return false;
    switch (event->key) {
        case InputKeyUp:
        case InputKeyDown:
            // The second argument is true for a step up and false for a step down.
            menu_base_focus_step(&menu->base, event->key == InputKeyUp);
            return true;
        case InputKeyOk:
        case InputKeyStart: {
            auto* item = reinterpret_cast<MenuItem*>(menu_base_get_focused_item(&menu->base));
            // Without a focused item there is nothing to activate, so the key is reported as
            // unhandled.
            if (!item)
                return false;
            // An item without a callback still uses up the key. Neither the item nor the menu is
            // touched after the callback returns.
            if (item->callback)
                item->callback(item->context, menu_base_get_focused_index(&menu->base));
            return true;
        }
        default:
            return false;
    }
}

const WidgetClassData kMenuData = {menu_input, {nullptr, nullptr}, nullptr};

const lv_obj_class_t menu_class =
    widget_make_class(&menu_base_class, "widget-menu", nullptr, nullptr, nullptr, &kMenuData,
                      LV_PCT(100), LV_PCT(100), sizeof(Menu));

Menu* checked(Menu* menu) {
    vorn_check(menu);
    return menu;
}

}  // namespace

extern "C" {

Menu* menu_alloc(Widget* parent) {
    vorn_check(parent);
    return reinterpret_cast<Menu*>(widget_create_obj(&menu_class, &parent->obj));
}

void menu_free(Menu* menu) {
    lv_obj_delete(&checked(menu)->base.base.obj);
}

Widget* menu_get_base(Menu* menu) {
    return &checked(menu)->base.base;
}

MenuBase* menu_get_menu_base(Menu* menu) {
    return &checked(menu)->base;
}

// Children are created from left to right, since the row shows them in that order. Returns the new
// item's index, counted from 0.
uint32_t menu_add_item(Menu* menu, const char* icon_path, const char* label, const char* sublabel,
                       MenuItemCallback callback, void* context) {
    checked(menu);
    vorn_check(label);
    auto* item = reinterpret_cast<MenuItem*>(widget_create_obj(&item_class, &menu->base.base.obj));
    item->callback = callback;
    item->context = context;
    lv_obj_t* obj = &item->base.obj;
    // There are three cases: an animation gets a player, another source a plain image, and a null
    // path no icon at all, so the label starts at the left.
    if (icon_path && is_animation(icon_path)) {
        add_animated_icon(obj, icon_path);
    } else if (icon_path) {
        lv_obj_t* icon = widget_create_obj(&icon_class, obj);
        lv_image_set_src(icon, icon_path);
        // The toolkit leaves the source null when it does not accept the file.
        if (!lv_image_get_src(icon))
            lv_image_set_src(icon, &I_load_error_9x9);
    }
    // A plain label: it takes the item's colours, inverted ones included.
    lv_obj_t* text = lv_label_create(obj);
    lv_label_set_text(text, label);
    lv_label_set_long_mode(text, LV_LABEL_LONG_DOT);
    // The label is the child given a grow factor, so it takes the width left over and pushes the
    // sublabel and the arrow to the right edge. Text beyond that width ends in dots.
    lv_obj_set_flex_grow(text, 1);
    lv_label_ext_set_max_lines(text, 1);
    if (sublabel) {
        lv_obj_t* sub = menu_base_label_create(&sublabel_class, obj, sublabel);
        lv_label_set_long_mode(sub, LV_LABEL_LONG_CLIP);
        lv_label_ext_set_max_lines(sub, 1);
    }
    menu_base_label_create(&arrow_class, obj, "\xE2\x80\xBA");  // "›"
    // Read before the item is added, so the count is the new item's own index: 0 for the first, 1
    // for the second.
    const uint32_t index = menu_base_get_item_count(&menu->base);
    // The item joins the menu once its row is complete.
    menu_base_add_item(&menu->base, obj);
    return index;
}

}  // extern "C"
