/*
 * Lays out an optional icon, a block with title and sub text, and two options, and reports which
 * option the user confirms. The constructor reads the flow set by the theme and arranges the parts
 * to suit. An LVGL group holds the two options and is the only record of which one is selected:
 * key presses move its focus, focus_changed turns the focus into a visible state, and
 * dialog_get_focused_option turns it back into an index for the callback.
 */
#include "dialog.h"

#include <lvgl_addons_extensions.h>
#include <vorn/core/check.h>

#include "image.h"
#include "menu_base_i.h"

namespace {

// Sizes the label array and the constructor's loop. Raising it is not enough to add an option:
// dialog_set_options writes just entries 0 and 1, and dialog_get_focused_option returns 0 or 1.
constexpr uint32_t kOptionCount = 2;

const lv_obj_class_t text_class = menu_base_make_label_class("dialog-text");
const lv_obj_class_t sub_text_class = menu_base_make_label_class("dialog-text-sub");
const lv_obj_class_t cursor_class = menu_base_make_label_class("dialog-cursor");
const lv_obj_class_t option_text_class = menu_base_make_label_class("dialog-option-text");
const lv_obj_class_t icon_class =
    widget_make_class(&lv_image_class, "dialog-icon", nullptr, nullptr, nullptr, nullptr,
                      LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(lv_image_t));

// Puts the cursor and the option's text side by side, centred on each other's height.
void option_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_flex_cross_place(obj, LV_FLEX_ALIGN_CENTER, LV_PART_MAIN);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

const lv_obj_class_t option_class =
    widget_make_class(&widget_class, "dialog-option", option_constructor, nullptr, nullptr, nullptr,
                      LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(Widget));

}  // namespace

// Defined outside the unnamed namespace because the header declares this type. The base has to
// stay first, since the constructor, destructor and input handler cast from the toolkit object or
// the widget.
struct Dialog {
    Widget base;
    lv_obj_t* icon;
    lv_obj_t* texts;
    lv_obj_t* text;
    lv_obj_t* sub_text;
    lv_obj_t* options;
    lv_obj_t* option_texts[kOptionCount];
    lv_group_t* group;
    DialogCallback callback;
    void* context;
};

namespace {

// Called by the group when its focus moves. It sets or clears the state on both options, and on
// the whole tree of each, so that the cursor and the text inside an option change along with it.
void focus_changed(lv_group_t* group) {
    lv_obj_t* focused = lv_group_get_focused(group);
    for (uint32_t i = 0; i < lv_group_get_obj_count(group); i++) {
        lv_obj_t* option = lv_group_get_obj_by_index(group, i);
        menu_base_set_tree_state(option, LV_STATE_FOCUSED, option == focused);
    }
}

// Makes a bare container that is as large as its content; callers then override the width or the
// growth where they need to.
lv_obj_t* plain_box(lv_obj_t* parent, lv_flex_flow_t flow) {
    lv_obj_t* box = lv_obj_create(parent);
    lv_obj_set_size(box, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(box, flow);
    lv_obj_remove_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    return box;
}

void dialog_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // The flow is read once, here, so a style change after construction does not rearrange the
    // options or alter the line limits. In a column the title may take two lines and the options
    // sit side by side; otherwise the title gets one line and the options are stacked.
    auto* dialog = reinterpret_cast<Dialog*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    // The theme picks the dialog's flow; the options run across it.
    const bool column = lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX &&
                        (lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_COLUMN);
    // Created on the first dialog_set_icon call, so a dialog without an icon holds no empty image.
    dialog->icon = nullptr;
    // Title and sub text share one block that takes the room the icon and options leave.
    dialog->texts = plain_box(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_grow(dialog->texts, 1);
    if (column)
        lv_obj_set_width(dialog->texts, LV_PCT(100));
    dialog->text = menu_base_label_create(&text_class, dialog->texts, "");
    lv_label_set_long_mode(dialog->text, LV_LABEL_LONG_DOT);
    lv_label_ext_set_max_lines(dialog->text, column ? 2 : 1);
    dialog->sub_text = menu_base_label_create(&sub_text_class, dialog->texts, "");
    lv_label_set_long_mode(dialog->sub_text, LV_LABEL_LONG_DOT);
    lv_label_ext_set_max_lines(dialog->sub_text, 1);
    // Hidden while empty so that it takes no room in the block; dialog_set_sub_text reveals it.
    lv_obj_add_flag(dialog->sub_text, LV_OBJ_FLAG_HIDDEN);
    dialog->options = plain_box(obj, column ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
    if (column)
        lv_obj_set_width(dialog->options, LV_PCT(100));
    dialog->group = lv_group_create();
    // Without wrapping, a step beyond either end leaves the focus where it is.
    lv_group_set_wrap(dialog->group, false);
    lv_group_set_focus_cb(dialog->group, focus_changed);
    for (uint32_t i = 0; i < kOptionCount; i++) {
        lv_obj_t* option = widget_create_obj(&option_class, dialog->options);
        if (column)
            lv_obj_set_flex_grow(option, 1);
        menu_base_label_create(&cursor_class, option, "\xE2\x96\xB6");  // "▶"
        // Labels are stored in the order in which the options join the group, so index i means the
        // same option in both.
        dialog->option_texts[i] = menu_base_label_create(&option_text_class, option, "");
        lv_label_set_long_mode(dialog->option_texts[i], LV_LABEL_LONG_SCROLL);
        lv_group_add_obj(dialog->group, option);
    }
    lv_group_focus_obj(lv_group_get_obj_by_index(dialog->group, 0));
    // Sets the state on both options directly, so the first display does not depend on which focus
    // events the group sent while it was being filled.
    focus_changed(dialog->group);
    dialog->callback = nullptr;
    dialog->context = nullptr;
}

void dialog_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // The group is not part of the object tree, so deleting the dialog's objects would leave it
    // allocated.
    lv_group_delete(reinterpret_cast<Dialog*>(obj)->group);
}

bool dialog_input(Widget* widget, const InputEvent* event) {
    auto* dialog = reinterpret_cast<Dialog*>(widget);
    // Presses of any other type are reported as not handled, even for the keys listed below.
    if (event->type != InputTypeShort)
        return false;
    switch (event->key) {
        case InputKeyUp:
            lv_group_focus_next(dialog->group);
            return true;
        case InputKeyDown:
            lv_group_focus_prev(dialog->group);
            return true;
        case InputKeyOk:
        case InputKeyStart:
            // The key counts as handled even when no callback is set. The callback gets the
            // context first and then the index.
            if (dialog->callback)
                dialog->callback(dialog->context, dialog_get_focused_option(dialog));
            return true;
        default:
            return false;
    }
}

// Attaches dialog_input to the dialog's class as its input handler.
const WidgetClassData kDialogData = {dialog_input, {nullptr, nullptr}, nullptr};

const lv_obj_class_t dialog_class =
    widget_make_class(&widget_class, "widget-dialog", dialog_constructor, dialog_destructor,
                      nullptr, &kDialogData, LV_PCT(100), LV_PCT(100), sizeof(Dialog));

Dialog* checked(Dialog* dialog) {
    vorn_check(dialog);
    return dialog;
}

}  // namespace

extern "C" {

Dialog* dialog_alloc(Widget* parent) {
    vorn_check(parent);
    return reinterpret_cast<Dialog*>(widget_create_obj(&dialog_class, &parent->obj));
}

void dialog_free(Dialog* dialog) {
    lv_obj_delete(&checked(dialog)->base.obj);
}

Widget* dialog_get_base(Dialog* dialog) {
    return &checked(dialog)->base;
}

void dialog_set_icon(Dialog* dialog, const char* icon_path) {
    checked(dialog);
    vorn_check(icon_path);
    if (!dialog->icon) {
        dialog->icon = widget_create_obj(&icon_class, &dialog->base.obj);
        // New children go to the end, so the image is moved in front of the texts and the options.
        // Later calls reuse it and change only its source.
        lv_obj_move_to_index(dialog->icon, 0);
    }
    lv_image_set_src(dialog->icon, icon_path);
    // A null source after setting one means the image was not accepted, so the built-in icon takes
    // its place.
    if (!lv_image_get_src(dialog->icon))
        lv_image_set_src(dialog->icon, &I_load_error_9x9);
}

void dialog_set_text(Dialog* dialog, const char* text) {
    checked(dialog);
    vorn_check(text);
    lv_label_set_text(dialog->text, text);
}

void dialog_set_sub_text(Dialog* dialog, const char* text) {
    checked(dialog);
    vorn_check(text);
    lv_label_set_text(dialog->sub_text, text);
    // An empty string hides the label, which makes the layout skip it; any other text shows it
    // again.
    lv_obj_update_flag(dialog->sub_text, LV_OBJ_FLAG_HIDDEN, text[0] == '\0');
}

void dialog_set_options(Dialog* dialog, const char* first, const char* second) {
    checked(dialog);
    // Both texts are required; an option cannot be removed by passing null.
    vorn_check(first && second);
    lv_label_set_text(dialog->option_texts[0], first);
    lv_label_set_text(dialog->option_texts[1], second);
}

void dialog_set_callback(Dialog* dialog, DialogCallback callback, void* context) {
    checked(dialog);
    // Null is allowed and switches reporting off, as dialog_input tests for it.
    dialog->callback = callback;
    dialog->context = context;
}

uint32_t dialog_get_focused_option(Dialog* dialog) {
    checked(dialog);
    // Any focus other than the first option counts as 1.
    return lv_group_get_focused(dialog->group) == lv_group_get_obj_by_index(dialog->group, 0) ? 0
                                                                                              : 1;
}

}  // extern "C"
