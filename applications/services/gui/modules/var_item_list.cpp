/*
 * Builds a settings list whose rows each hold a name and a value that the keys can change. The
 * four kinds of row share one integer model with a minimum, maximum and step; the kind decides
 * only how the value is shown and whether Ok toggles it or opens editing. Key input goes through
 * the list, which finds the focused row, and a change then passes through one function that
 * clamps, redraws and reports it. While a row is being edited the list keeps all the short and
 * repeated presses it gets, so the keys cannot move the focus away.
 */
#include "var_item_list.h"

#include <vorn/core/check.h>

#include <lvgl_addons_extensions.h>

#include "menu_base_i.h"

namespace {

constexpr int32_t kMinutesPerDay = 24 * 60;

}  // namespace

enum class VarItemKind : uint8_t { Switch, Selector, SpinBox, TimeBox };

// One row of the list. The value stays within min and max from creation on. It means 0 or 1 for a
// switch, an index into the options for a selector, the number itself for a spin box and minutes
// since midnight for a time box.
struct VarItem {
    Widget base;
    VarItemKind kind;
    int32_t value;
    int32_t min;
    int32_t max;
    int32_t step;
    // Borrowed, not copied: the array and its strings have to outlive the row. Null for the other
    // kinds.
    const char* const* options;
    lv_obj_t* cursor;
    // Holds the left arrow, the value and the right arrow, in that order.
    lv_obj_t* editor;
    lv_obj_t* left;
    lv_obj_t* right;
    lv_obj_t* value_label;
    VarItemChangeCallback callback;
    void* context;
};

namespace {

using Kind = VarItemKind;

const lv_obj_class_t cursor_class = menu_base_make_label_class("var-item-cursor");
const lv_obj_class_t name_class = menu_base_make_label_class("var-item-label");
const lv_obj_class_t arrow_class = menu_base_make_label_class("var-item-arrow");
const lv_obj_class_t value_class = menu_base_make_label_class("var-item-value");

void row_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_flex_cross_place(obj, LV_FLEX_ALIGN_CENTER, LV_PART_MAIN);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

// The narrow front panel shows the name above the value, the back one beside it.
void style_front(Widget* widget, GuiDisplayId) {
    lv_obj_set_flex_flow(&widget->obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_flex_cross_place(&widget->obj, LV_FLEX_ALIGN_START, LV_PART_MAIN);
}

// Sets what row_constructor already set, but as the counterpart of the front style, so that each
// display has its flow stated.
void style_back(Widget* widget, GuiDisplayId) {
    lv_obj_set_flex_flow(&widget->obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_flex_cross_place(&widget->obj, LV_FLEX_ALIGN_CENTER, LV_PART_MAIN);
}

const WidgetClassData kItemData = {nullptr, {style_front, style_back}, nullptr};

const lv_obj_class_t item_class =
    widget_make_class(&widget_class, "var-item", row_constructor, nullptr, nullptr, &kItemData,
                      LV_PCT(100), LV_SIZE_CONTENT, sizeof(VarItem));
const lv_obj_class_t editor_class =
    widget_make_class(&widget_class, "var-item-editor", row_constructor, nullptr, nullptr, nullptr,
                      LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(Widget));

}  // namespace

struct VarItemList {
    MenuBase base;
    // Set through set_editing, so that the flag and the highlighted row agree.
    bool editing;
};

namespace {

// Redraws the value and both arrows from the row's current state. It needs the three labels to
// exist already.
void show_value(VarItem* item) {
    switch (item->kind) {
        case Kind::Switch:
            lv_label_set_text(item->value_label, item->value ? "On" : "Off");
            break;
        case Kind::Selector:
            // The index is not checked here; it is in range because the selector's limits are 0
            // and count - 1.
            lv_label_set_text(item->value_label, item->options[item->value]);
            break;
        case Kind::SpinBox:
            lv_label_set_text_fmt(item->value_label, "%ld", long(item->value));
            break;
        case Kind::TimeBox:
            // 605 minutes gives 605 / 60 = 10 and 605 % 60 = 5, shown as 10:05.
            lv_label_set_text_fmt(item->value_label, "%02ld:%02ld", long(item->value / 60),
                                  long(item->value % 60));
            break;
    }
    const bool arrows = item->kind != Kind::Switch;
    lv_obj_update_flag(item->left, LV_OBJ_FLAG_HIDDEN, !arrows);
    lv_obj_update_flag(item->right, LV_OBJ_FLAG_HIDDEN, !arrows);
    // An arrow is greyed out when the value can go no further that way; values do not wrap round.
    lv_obj_set_state(item->left, LV_STATE_DISABLED, item->value <= item->min);
    lv_obj_set_state(item->right, LV_STATE_DISABLED, item->value >= item->max);
}

// Takes a 64-bit wish so that a step past the int32_t range can be clamped instead of overflowing.
// With a value of 95, a step of 10 and a maximum of 100, the wish of 105 becomes 100; the next
// press gives 100 again and reports nothing.
void change(VarItem* item, int64_t wanted) {
    const auto value = int32_t(LV_CLAMP(int64_t(item->min), wanted, int64_t(item->max)));
    if (value == item->value)
        return;
    // Stored and shown before the callback, which therefore sees the new value if it asks for it.
    item->value = value;
    show_value(item);
    if (item->callback)
        item->callback(item->context, item, value);
}

// Marks the cursor and the editor so the theme can show the mode. Pass the same row on leaving as
// on entering, or the first one stays marked.
void set_editing(VarItemList* list, VarItem* item, bool editing) {
    list->editing = editing;
    lv_obj_set_state(item->editor, LV_STATE_EDITED, editing);
    lv_obj_set_state(item->cursor, LV_STATE_EDITED, editing);
}

// Works in two modes. Outside editing, short presses move the focus or act on the row, and the
// rest is returned as unused. In editing, Left and Right change the value, with repeats so that a
// held key keeps stepping.
bool list_input(Widget* widget, const InputEvent* event) {
    auto* list = reinterpret_cast<VarItemList*>(widget);
    if (event->type != InputTypeShort && event->type != InputTypeRepeat)
        return false;
    auto* item = reinterpret_cast<VarItem*>(menu_base_get_focused_item(&list->base));
    if (!item)
        return false;
    const bool shortpress = event->type == InputTypeShort;
    if (list->editing) {
        switch (event->key) {
            case InputKeyLeft:
            case InputKeyRight:
                // Both the value and the step are widened before the sum: 2147483647 + 1 has to
                // reach the clamp as 2147483648.
                change(item, int64_t(item->value) +
                                 (event->key == InputKeyRight ? item->step : -int64_t(item->step)));
                return true;
            case InputKeyOk:
            // Back ends editing just as Ok does and restores nothing, since each change was
            // applied and reported when made.
            case InputKeyBack:
                // A repeat from a held key is used up without ending the mode.
                if (shortpress)
                    set_editing(list, item, false);
                return true;
            // Up and Down land here and are swallowed, so the focus stays on the row being edited.
            default:
                return true;
        }
    }
    if (!shortpress)
        return false;
    switch (event->key) {
        case InputKeyUp:
        case InputKeyDown:
            menu_base_focus_step(&list->base, event->key == InputKeyUp);
            return true;
        case InputKeyOk:
            if (item->kind == Kind::Switch) {
                // A switch flips between 0 and 1 straight away and has no editing mode.
                change(item, !item->value);
            } else {
                set_editing(list, item, true);
            }
            return true;
        default:
            return false;
    }
}

const WidgetClassData kListData = {list_input, {nullptr, nullptr}, nullptr};

const lv_obj_class_t list_class =
    widget_make_class(&menu_base_class, "widget-var-item-list", nullptr, nullptr, nullptr,
                      &kListData, LV_PCT(100), LV_PCT(100), sizeof(VarItemList));

VarItemList* checked(VarItemList* list) {
    vorn_check(list);
    return list;
}

// Shared by the four public add functions, which check or fix the limits first; min must not
// exceed max here.
VarItem* add_item(VarItemList* list, const char* label, Kind kind, int32_t min, int32_t max,
                  int32_t step, int32_t value, const char* const* options,
                  VarItemChangeCallback callback, void* context) {
    checked(list);
    vorn_check(label);
    auto* item = reinterpret_cast<VarItem*>(widget_create_obj(&item_class, &list->base.base.obj));
    lv_obj_t* obj = &item->base.obj;
    item->kind = kind;
    item->min = min;
    item->max = max;
    item->step = step;
    // A starting value outside the limits is moved inside without calling the callback: 12 with
    // limits 0 to 10 starts at 10.
    item->value = LV_CLAMP(min, value, max);
    item->options = options;
    item->callback = callback;
    item->context = context;
    // Reads back the flow that the display's style gave the row. The choice is made once, so a
    // later change of flow does not rearrange the children.
    const bool row = !(lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_COLUMN);
    lv_obj_t* head = obj;
    if (!row) {
        // The name line carries the cursor; the editor goes below it.
        head = lv_obj_create(obj);
        lv_obj_set_size(head, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_flex_flow(head, LV_FLEX_FLOW_ROW);
        lv_obj_remove_flag(head, LV_OBJ_FLAG_SCROLLABLE);
    }
    item->cursor = menu_base_label_create(&cursor_class, head, "\xE2\x96\xB6");  // "▶"
    lv_obj_t* name = menu_base_label_create(&name_class, head, label);
    lv_label_set_long_mode(name, LV_LABEL_LONG_DOT);
    lv_label_ext_set_max_lines(name, 1);
    // In a row the name takes the spare width and pushes the editor to the right edge.
    if (row)
        lv_obj_set_flex_grow(name, 1);
    item->editor = widget_create_obj(&editor_class, obj);
    item->left = menu_base_label_create(&arrow_class, item->editor, "\xE2\x80\xB9");  // "‹"
    item->value_label = menu_base_label_create(&value_class, item->editor, "");
    lv_label_set_long_mode(item->value_label, LV_LABEL_LONG_DOT);
    lv_label_ext_set_max_lines(item->value_label, 1);
    item->right = menu_base_label_create(&arrow_class, item->editor, "\xE2\x80\xBA");  // "›"
    // Comes after both arrows and the value label are made, as it writes to all three.
    show_value(item);
    menu_base_add_item(&list->base, obj);
    return item;
}

}  // namespace

extern "C" {

VarItemList* var_item_list_alloc(Widget* parent) {
    vorn_check(parent);
    return reinterpret_cast<VarItemList*>(widget_create_obj(&list_class, &parent->obj));
}

// The rows were created under the list and go with it, so VarItem pointers handed out earlier must
// not be used afterwards.
void var_item_list_free(VarItemList* list) {
    lv_obj_delete(&checked(list)->base.base.obj);
}

Widget* var_item_list_get_base(VarItemList* list) {
    return &checked(list)->base.base;
}

MenuBase* var_item_list_get_menu_base(VarItemList* list) {
    return &checked(list)->base;
}

VarItem* var_item_list_add_switch(VarItemList* list, const char* label, bool on,
                                  VarItemChangeCallback callback, void* context) {
    return add_item(list, label, Kind::Switch, 0, 1, 1, on, nullptr, callback, context);
}

VarItem* var_item_list_add_selector(VarItemList* list, const char* label,
                                    const char* const* options, uint32_t count, uint32_t selected,
                                    VarItemChangeCallback callback, void* context) {
    // Three options give the limits 0 to 2. The bound on count keeps the casts to int32_t below in
    // range.
    vorn_check(options && count > 0 && count <= INT32_MAX && selected < count);
    // Checked up front because an option's text is used later, when a key selects it, with no test
    // there.
    for (uint32_t i = 0; i < count; i++)
        vorn_check(options[i]);
    return add_item(list, label, Kind::Selector, 0, int32_t(count - 1), 1, int32_t(selected),
                    options, callback, context);
}

VarItem* var_item_list_add_spin_box(VarItemList* list, const char* label, int32_t min, int32_t max,
                                    int32_t step, int32_t value, VarItemChangeCallback callback,
                                    void* context) {
    // Clamping needs ordered limits, and a positive step makes Right mean more and Left less. The
    // value itself is not checked, as add_item clamps it.
    vorn_check(min <= max && step > 0);
    return add_item(list, label, Kind::SpinBox, min, max, step, value, nullptr, callback, context);
}

VarItem* var_item_list_add_time_box(VarItemList* list, const char* label, uint32_t minutes,
                                    VarItemChangeCallback callback, void* context) {
    // The last minute accepted is 1439, shown as 23:59; 1440 fails the check. Pressing Right at
    // 23:59 stays there.
    vorn_check(minutes < uint32_t(kMinutesPerDay));
    return add_item(list, label, Kind::TimeBox, 0, kMinutesPerDay - 1, 1, int32_t(minutes), nullptr,
                    callback, context);
}

bool var_item_list_is_editing(VarItemList* list) {
    return checked(list)->editing;
}

int32_t var_item_get_value(const VarItem* item) {
    vorn_check(item);
    return item->value;
}

}  // extern "C"
