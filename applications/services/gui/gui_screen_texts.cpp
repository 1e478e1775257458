/*
 * Walks the object trees of one display recursively, passes each visible label text to the
 * caller's callback and returns how many it found; the callback, its context and the count travel
 * through the recursion in one Walk.
 */
#include "gui_screen_texts.h"

#include <vorn/core/check.h>

#include "gui_i.h"

namespace {

struct Walk {
    GuiScreenTextCallback callback;
    void* context;
    size_t count;
};

// The toolkit's trees are shallow (a few levels per scene); the depth limit keeps a deep one
// from running the caller's stack out.
constexpr int kMaxDepth = 32;

void visit(lv_obj_t* obj, Walk& walk, int depth) {
    // A hidden object ends the walk for its whole subtree, so labels below it are not counted even
    // if they are not hidden themselves.
    if (!obj || depth > kMaxDepth || lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN))
        return;
    if (lv_obj_has_class(obj, &lv_label_class)) {
        const char* text = lv_label_get_text(obj);
        if (text && text[0]) {
            // The count also rises without a callback, so null can be passed to count only.
            walk.count++;
            if (walk.callback)
                walk.callback(text, walk.context);
        }
    }
    const uint32_t children = lv_obj_get_child_count(obj);
    for (uint32_t i = 0; i < children; i++)
        visit(lv_obj_get_child(obj, int32_t(i)), walk, depth + 1);
}

}  // namespace

extern "C" size_t gui_display_get_visible_texts(Gui* gui, GuiDisplayId display,
                                                GuiScreenTextCallback callback, void* context) {
    vorn_check(gui);
    vorn_check(display < GuiDisplayIdMax);
    lv_display_t* disp = gui->displays[display].lv_display;
    Walk walk{callback, context, 0};
    lv_obj_t* const roots[] = {lv_display_get_layer_bottom(disp),
                               lv_display_get_screen_active(disp), lv_display_get_layer_top(disp),
                               lv_display_get_layer_sys(disp)};
    for (lv_obj_t* root : roots)
        visit(root, walk, 0);
    return walk.count;
}
