// Focus groups.
#include "lv_private.h"

// Keeps ordered lists of objects, one of which holds the focus, and moves that focus on request.
// Stepping, direct focusing and the first addition to a group pass through focus_change, which
// swaps the state bits, sends the defocus and focus events and then calls the group's callback. It
// stores the new object before sending anything, so a handler already sees it as focused, and it
// stops early when an event does not return LV_RESULT_OK. An object's group_p and the group's objs
// array mirror each other and must change together.
static void focus_change(lv_group_t* g, lv_obj_t* obj) {
    if (g->frozen || g->obj_focus == obj)
        return;
    lv_obj_t* old = g->obj_focus;
    g->obj_focus = obj;
    if (old) {
        lv_obj_remove_state(old, LV_STATE_FOCUSED | LV_STATE_EDITED | LV_STATE_FOCUS_KEY);
        if (lv_obj_send_event(old, LV_EVENT_DEFOCUSED, nullptr) != LV_RESULT_OK)
            return;
    }
    if (obj) {
        lv_obj_add_state(obj, LV_STATE_FOCUSED | (g->editing ? LV_STATE_EDITED : 0));
        if (lv_obj_send_event(obj, LV_EVENT_FOCUSED, nullptr) != LV_RESULT_OK)
            return;
        if (obj->flags & LV_OBJ_FLAG_SCROLL_ON_FOCUS)
            lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
    }
    if (g->focus_cb)
        g->focus_cb(g);
}

static int32_t index_of(const lv_group_t* g, const lv_obj_t* obj) {
    for (uint32_t i = 0; i < g->obj_cnt; i++)
        if (g->objs[i] == obj)
            return int32_t(i);
    return -1;
}

// Walks the list from the focused object, skipping hidden and disabled ones. With three objects
// and no focus, a forward step starts at -1 and tries 0, a backward step starts at 3 and tries 2.
// Counting tries ends the walk when no object can take the focus.
static void focus_step(lv_group_t* g, int32_t dir) {
    if (g->obj_cnt == 0)
        return;
    int32_t i = g->obj_focus ? index_of(g, g->obj_focus) : (dir > 0 ? -1 : int32_t(g->obj_cnt));
    for (uint32_t tries = 0; tries < g->obj_cnt; tries++) {
        i += dir;
        if (i < 0 || i >= int32_t(g->obj_cnt)) {
            if (!g->wrap)
                return;
            i = i < 0 ? int32_t(g->obj_cnt) - 1 : 0;
        }
        lv_obj_t* o = g->objs[i];
        if (!(o->flags & LV_OBJ_FLAG_HIDDEN) && !(o->state & LV_STATE_DISABLED)) {
            focus_change(g, o);
            return;
        }
    }
}

void lv_group_obj_deleted(lv_obj_t* obj) {
    if (obj->group_p)
        lv_group_remove_obj(obj);
}

extern "C" {

lv_group_t* lv_group_create(void) {
    auto* g = static_cast<lv_group_t*>(lv_malloc_zeroed(sizeof(lv_group_t)));
    g->wrap = 1;
    return g;
}

// The objects live on; clearing their group_p keeps a later deletion of one from reaching the
// freed group.
void lv_group_delete(lv_group_t* g) {
    for (uint32_t i = 0; i < g->obj_cnt; i++)
        g->objs[i]->group_p = nullptr;
    if (lv_global.group_default == g)
        lv_global.group_default = nullptr;
    lv_free(g->objs);
    lv_free(g);
}

void lv_group_set_default(lv_group_t* g) {
    lv_global.group_default = g;
}
lv_group_t* lv_group_get_default(void) {
    return lv_global.group_default;
}

// An object belongs to one group at a time, so it leaves its old one first. The first member gets
// the focus at once, unless the group is frozen.
void lv_group_add_obj(lv_group_t* g, lv_obj_t* obj) {
    if (obj->group_p == g)
        return;
    if (obj->group_p)
        lv_group_remove_obj(obj);
    obj->group_p = g;
    g->objs = static_cast<lv_obj_t**>(lv_realloc(g->objs, sizeof(lv_obj_t*) * (g->obj_cnt + 1)));
    g->objs[g->obj_cnt++] = obj;
    if (g->obj_cnt == 1)
        focus_change(g, obj);
}

void lv_group_remove_obj(lv_obj_t* obj) {
    lv_group_t* g = obj->group_p;
    if (!g)
        return;
    int32_t i = index_of(g, obj);
    // Focus moves on while the object is still in the array, because focus_step starts from its
    // index. Stepping back is needed when wrapping is off and the object is last.
    if (g->obj_focus == obj) {
        if (g->obj_cnt > 1) {
            lv_group_focus_next(g);
            if (g->obj_focus == obj)
                lv_group_focus_prev(g);
        }
        // Reached when no other member could take the focus or the group is frozen.
        if (g->obj_focus == obj)
            g->obj_focus = nullptr;
    }
    if (i >= 0) {
        for (uint32_t j = uint32_t(i); j + 1 < g->obj_cnt; j++)
            g->objs[j] = g->objs[j + 1];
        g->obj_cnt--;
    }
    obj->group_p = nullptr;
}

// Sends no events; the array stays allocated for later additions and is freed with the group.
void lv_group_remove_all_objs(lv_group_t* g) {
    while (g->obj_cnt) {
        g->objs[g->obj_cnt - 1]->group_p = nullptr;
        g->obj_cnt--;
    }
    g->obj_focus = nullptr;
}

void lv_group_focus_obj(lv_obj_t* obj) {
    if (obj && obj->group_p)
        focus_change(obj->group_p, obj);
}
void lv_group_focus_next(lv_group_t* g) {
    focus_step(g, 1);
}
void lv_group_focus_prev(lv_group_t* g) {
    focus_step(g, -1);
}
// Focus requests made while frozen are dropped, not queued.
void lv_group_focus_freeze(lv_group_t* g, bool en) {
    g->frozen = en;
}
// The flag stays with the group, so the next object to get the focus also starts in the edited
// state.
void lv_group_set_editing(lv_group_t* g, bool edit) {
    g->editing = edit;
    if (g->obj_focus)
        lv_obj_set_state(g->obj_focus, LV_STATE_EDITED, edit);
}
bool lv_group_get_editing(const lv_group_t* g) {
    return g->editing;
}
void lv_group_set_wrap(lv_group_t* g, bool en) {
    g->wrap = en;
}
bool lv_group_get_wrap(lv_group_t* g) {
    return g->wrap;
}
void lv_group_set_focus_cb(lv_group_t* g, lv_group_focus_cb_t cb) {
    g->focus_cb = cb;
}
lv_obj_t* lv_group_get_focused(const lv_group_t* g) {
    return g ? g->obj_focus : nullptr;
}
uint32_t lv_group_get_obj_count(lv_group_t* g) {
    return g->obj_cnt;
}
lv_obj_t* lv_group_get_obj_by_index(lv_group_t* g, uint32_t i) {
    return i < g->obj_cnt ? g->objs[i] : nullptr;
}
lv_group_t* lv_obj_get_group(const lv_obj_t* obj) {
    return obj->group_p;
}

}  // extern "C"
