/*
 * Builds a vertical menu whose entries each run a callback. Adding an item creates a row of
 * labels, stores the callback with its context in the row object and hands the row to the menu
 * base, which keeps the focus. Short key presses move that focus or run the focused row's
 * callback. Focus events from LVGL reach each row separately and switch its text between scrolling
 * and clipping.
 */
#include "submenu.h"

#include <lvgl_addons_extensions.h>
#include <vorn/core/check.h>

#include "menu_base_i.h"

namespace {

// A focused text rests for one second before it first moves, then two and a half seconds between
// rounds.
constexpr uint32_t kScrollStartDelayMs = 1000;
constexpr uint32_t kScrollRepeatDelayMs = 2500;

// The callback and its context are stored as given; the context has to stay valid for as long as
// the item can be pressed.
struct SubmenuItem {
    Widget base;
    lv_obj_t* text;
    SubmenuItemCallback callback;
    void* context;
};

const lv_obj_class_t cursor_class = menu_base_make_label_class("submenu-cursor");
const lv_obj_class_t text_class = menu_base_make_label_class("submenu-text");
const lv_obj_class_t aux_class = menu_base_make_label_class("submenu-aux");

// The focused item's text scrolls round; the others stay clipped.
void item_event(const lv_obj_class_t* class_p, lv_event_t* e);

void item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_flex_cross_place(obj, LV_FLEX_ALIGN_CENTER, LV_PART_MAIN);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

const lv_obj_class_t item_class =
    widget_make_class(&widget_class, "submenu-item", item_constructor, nullptr, item_event, nullptr,
                      LV_PCT(100), LV_SIZE_CONTENT, sizeof(SubmenuItem));

// Builds the animation settings on first use and shares them among the text labels. The template
// is static because an LVGL style keeps only the pointer, so it must outlive each label using it.
const lv_anim_t* scroll_template() {
    static lv_anim_t tpl;
    static bool made = false;
    if (!made) {
        lv_anim_init(&tpl);
        lv_anim_set_delay(&tpl, kScrollStartDelayMs);
        lv_anim_set_repeat_delay(&tpl, kScrollRepeatDelayMs);
        lv_anim_set_repeat_count(&tpl, LV_ANIM_REPEAT_INFINITE);
        made = true;
    }
    return &tpl;
}

void item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base class handles the event first; a false result ends the handling here.
    if (!widget_event_base(class_p, e))
        return;
    const lv_event_code_t code = lv_event_get_code(e);
    if (code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED)
        return;
    auto* item = reinterpret_cast<SubmenuItem*>(lv_event_get_current_target_obj(e));
    lv_label_set_long_mode(
        item->text, code == LV_EVENT_FOCUSED ? LV_LABEL_LONG_SCROLL_CIRCULAR : LV_LABEL_LONG_CLIP);
}

// Acts on short presses alone and returns false for what it does not use, including Ok on a menu
// with no focused item.
bool submenu_input(Widget* widget, const InputEvent* event) {
    auto* menu = reinterpret_cast<MenuBase*>(widget);
    if (event->type != InputTypeShort)
        return false;
    switch (event->key) {
        case InputKeyUp:
        case InputKeyDown:
            menu_base_focus_step(menu, event->key == InputKeyUp);
            return true;
        case InputKeyOk:
        case InputKeyStart: {
            // The cast holds only for rows made by submenu_add_item.
            auto* item = reinterpret_cast<SubmenuItem*>(menu_base_get_focused_item(menu));
            if (!item)
                return false;
            // An item without a callback still uses up the press. Nothing here reads the menu or
            // the item after the callback has run.
            if (item->callback)
                item->callback(item->context, menu_base_get_focused_index(menu));
            return true;
        }
        default:
            return false;
    }
}

const WidgetClassData kSubmenuData = {submenu_input, {nullptr, nullptr}, nullptr};

}  // namespace

// Adds no state to MenuBase; it exists to give the menu its own type and input handler.
struct Submenu {
    MenuBase base;
};

namespace {

const lv_obj_class_t submenu_class =
    widget_make_class(&menu_base_class, "widget-submenu", nullptr, nullptr, nullptr, &kSubmenuData,
                      LV_PCT(100), LV_PCT(100), sizeof(Submenu));

Submenu* checked(Submenu* submenu) {
    vorn_check(submenu);
    return submenu;
}

}  // namespace

extern "C" {

Submenu* submenu_alloc(Widget* parent) {
    vorn_check(parent);
    return reinterpret_cast<Submenu*>(widget_create_obj(&submenu_class, &parent->obj));
}

void submenu_free(Submenu* submenu) {
    lv_obj_delete(&checked(submenu)->base.base.obj);
}

Widget* submenu_get_base(Submenu* submenu) {
    return &checked(submenu)->base.base;
}

MenuBase* submenu_get_menu_base(Submenu* submenu) {
    return &checked(submenu)->base;
}

uint32_t submenu_add_item(Submenu* submenu, const char* text, const char* aux_text,
                          SubmenuItemCallback callback, void* context) {
    checked(submenu);
    vorn_check(text);
    auto* item =
        reinterpret_cast<SubmenuItem*>(widget_create_obj(&item_class, &submenu->base.base.obj));
    item->callback = callback;
    item->context = context;
    lv_obj_t* obj = &item->base.obj;
    // Children are laid out in the order they are created: cursor, text, then auxiliary text.
    menu_base_label_create(&cursor_class, obj, "\xE2\x96\xB6");  // "▶"
    item->text = menu_base_label_create(&text_class, obj, text);
    // Rows start clipped, matching the unfocused state; item_event changes this on focus.
    lv_label_set_long_mode(item->text, LV_LABEL_LONG_CLIP);
    lv_obj_set_style_anim(item->text, scroll_template(), LV_PART_MAIN);
    // The text takes the spare width, which pushes the auxiliary text to the right edge.
    lv_obj_set_flex_grow(item->text, 1);
    lv_label_ext_set_max_lines(item->text, 1);
    if (aux_text) {
        lv_obj_t* aux = menu_base_label_create(&aux_class, obj, aux_text);
        lv_obj_set_style_text_align(aux, LV_TEXT_ALIGN_RIGHT, LV_PART_MAIN);
    }
    // Read before the row is added: with two items present the count is 2, which is the new item's
    // index.
    const uint32_t index = menu_base_get_item_count(&submenu->base);
    menu_base_add_item(&submenu->base, obj);
    return index;
}

}  // extern "C"
