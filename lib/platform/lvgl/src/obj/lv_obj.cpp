// The base object: classes, creation and deletion, the tree, flags and states, drawing.
#include "lv_private.h"

// Implements the base object that widgets build on: its creation, its place in the tree, its flags
// and states, its deletion and its drawing. Creation has two steps that must run in order:
// lv_obj_class_create_obj allocates and links the object, then lv_obj_class_init_obj applies the
// theme, runs the constructors and announces it. Parents hold ordered child arrays, displays hold
// the screens, and both lists must be updated whenever an object moves or dies. For drawing,
// lv_obj_draw_tree walks those arrays and sends draw events, which lv_obj_event answers by turning
// styles into draw descriptors.
static void lv_obj_constructor(const lv_obj_class_t*, lv_obj_t* obj);
static void lv_obj_event(const lv_obj_class_t*, lv_event_t* e);

// Entries are positional and must follow the member order of lv_obj_class_t. The nonzero instance
// size here ends the search in instance_size for derived classes that give none.
const lv_obj_class_t lv_obj_class = {
    nullptr,
    lv_obj_constructor,
    nullptr,
    lv_obj_event,
    nullptr,
    "obj",
    100,
    100,
    LV_OBJ_CLASS_EDITABLE_FALSE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_obj_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Runs before the constructors of derived classes, so those can clear any of these flags again.
// Screens have no parent and so get neither press lock nor scroll chaining.
static void lv_obj_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    obj->flags |= LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE |
                  LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ELASTIC |
                  LV_OBJ_FLAG_SCROLL_MOMENTUM | LV_OBJ_FLAG_SCROLL_WITH_ARROW |
                  LV_OBJ_FLAG_SCROLL_ON_FOCUS;
    if (obj->parent)
        obj->flags |= LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN;
}

static void draw_scrollbar(lv_obj_t* obj, lv_layer_t* layer) {
    lv_area_t hor, ver;
    lv_obj_get_scrollbar_area(obj, &hor, &ver);
    if (lv_area_get_size(&ver) == 0)
        return;
    lv_draw_rect_dsc_t dsc;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_SCROLLBAR, &dsc);
    // Skips a bar whose background and border are both too transparent to see.
    if (dsc.bg_opa <= LV_OPA_MIN && dsc.border_opa <= LV_OPA_MIN)
        return;
    lv_draw_rect(layer, &dsc, &ver);
}

static void lv_obj_event(const lv_obj_class_t*, lv_event_t* e) {
    auto* obj = lv_event_get_current_target_obj(e);
    switch (e->code) {
        case LV_EVENT_DRAW_MAIN: {
            lv_draw_rect_dsc_t dsc;
            lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
            lv_draw_rect(lv_event_get_layer(e), &dsc, &obj->coords);
            break;
        }
        // Sent after the children are drawn, so the scrollbar lies on top of them.
        case LV_EVENT_DRAW_POST:
            draw_scrollbar(obj, lv_event_get_layer(e));
            break;
        case LV_EVENT_CHILD_CHANGED:
        case LV_EVENT_SIZE_CHANGED:
            lv_obj_mark_layout_as_dirty(obj);
            break;
        default:
            break;
    }
}

// A class that leaves its size at 0 takes that of its nearest base with one.
static uint32_t instance_size(const lv_obj_class_t* c) {
    while (c && c->instance_size == 0)
        c = c->base_class;
    return c ? c->instance_size : sizeof(lv_obj_t);
}

// Recurses to the base first, so each constructor finds the fields of its bases already set up. It
// receives its own class c, which may be a base of the object's class_p.
static void construct(const lv_obj_class_t* c, lv_obj_t* obj) {
    if (!c)
        return;
    construct(c->base_class, obj);
    if (c->constructor_cb)
        c->constructor_cb(c, obj);
}

// Only objects without a parent have their display set at creation, so the search climbs to the
// root.
lv_display_t* lv_obj_find_display(const lv_obj_t* obj) {
    while (obj->parent)
        obj = obj->parent;
    return obj->display;
}

static void screen_list_remove(lv_display_t* d, lv_obj_t* scr) {
    for (uint32_t i = 0; i < d->screen_cnt; i++) {
        if (d->screens[i] == scr) {
            for (uint32_t j = i; j + 1 < d->screen_cnt; j++)
                d->screens[j] = d->screens[j + 1];
            d->screen_cnt--;
            break;
        }
    }
    // The display must not keep pointing at a screen that is about to be freed.
    if (d->act_scr == scr)
        d->act_scr = nullptr;
}

// Closes the gap so the drawing order of the others stays the same; the allocation is not shrunk.
static void child_list_remove(lv_obj_t* parent, lv_obj_t* obj) {
    for (uint32_t i = 0; i < parent->child_cnt; i++) {
        if (parent->children[i] == obj) {
            for (uint32_t j = i; j + 1 < parent->child_cnt; j++)
                parent->children[j] = parent->children[j + 1];
            parent->child_cnt--;
            return;
        }
    }
}

// Valid positions run from 0 to child_cnt. Inserting X at 1 into A, B, C moves C and then B up one
// place, giving A, X, B, C. Setting obj->parent is left to the caller.
static void child_list_insert(lv_obj_t* parent, lv_obj_t* obj, uint32_t at) {
    parent->children = static_cast<lv_obj_t**>(
        lv_realloc(parent->children, sizeof(lv_obj_t*) * (parent->child_cnt + 1)));
    for (uint32_t i = parent->child_cnt; i > at; i--)
        parent->children[i] = parent->children[i - 1];
    parent->children[at] = obj;
    parent->child_cnt++;
}

// Frees a whole subtree. being_deleted comes first so that a handler calling lv_obj_delete on this
// object does nothing, and the delete event goes out while the children still exist.
static void delete_core(lv_obj_t* obj) {
    obj->being_deleted = 1;
    lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr);
    // Each recursive call unlinks its object from this array, which is what makes the loop end.
    while (obj->child_cnt)
        delete_core(obj->children[obj->child_cnt - 1]);
    // Leaving the group can change states and send events, so it happens while the object is still
    // intact.
    lv_group_obj_deleted(obj);
    // Animations running on this object must go before its memory does.
    lv_anim_delete(obj, nullptr);
    // Destructors run from the derived class down to the base, the reverse of construct.
    for (const lv_obj_class_t* c = obj->class_p; c; c = c->base_class)
        if (c->destructor_cb)
            c->destructor_cb(c, obj);
    // Event senders further up the call stack learn from this mark that their target is gone.
    lv_event_mark_deleted(obj);
    lv_event_list_clear(&obj->event_list);
    // Removing styles would otherwise refresh an object that is about to be freed.
    lv_global.style_refresh = false;
    lv_obj_remove_style_all(obj);
    lv_global.style_refresh = true;
    if (obj->parent) {
        child_list_remove(obj->parent, obj);
    } else if (obj->display) {
        screen_list_remove(obj->display, obj);
    }
    lv_free(obj->children);
    lv_free(obj);
}

extern "C" {

// Returns a zeroed, linked object that has no flags or styles until lv_obj_class_init_obj runs. A
// null parent makes it a screen of the default display, which must exist by then.
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    auto* obj = static_cast<lv_obj_t*>(lv_malloc_zeroed(instance_size(class_p)));
    obj->class_p = class_p;
    obj->parent = parent;
    obj->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
    obj->scroll_dir = LV_DIR_ALL;
    if (parent == nullptr) {
        lv_display_t* d = lv_global.disp_default;
        LV_ASSERT_NULL(d);
        obj->display = d;
        d->screens = static_cast<lv_obj_t**>(
            lv_realloc(d->screens, sizeof(lv_obj_t*) * (d->screen_cnt + 1)));
        d->screens[d->screen_cnt++] = obj;
        // Areas include their last pixel, so a width of 320 gives x from 0 to 319.
        lv_area_set(&obj->coords, 0, 0, d->hor_res - 1, d->ver_res - 1);
    } else {
        // Appended last, so it is drawn above its siblings. It starts as a 100 by 100 square at
        // the parent's corner.
        child_list_insert(parent, obj, parent->child_cnt);
        lv_area_set(&obj->coords, parent->coords.x1, parent->coords.y1, parent->coords.x1 + 99,
                    parent->coords.y1 + 99);
    }
    return obj;
}

void lv_obj_class_init_obj(lv_obj_t* obj) {
    lv_obj_mark_layout_as_dirty(obj);
    // Style refreshes are held back while the theme and constructors set styles, then done once
    // for all. The old value is saved because a constructor may create children, whose own init
    // must not switch refreshing back on too early.
    bool refresh = lv_global.style_refresh;
    lv_global.style_refresh = false;
    lv_theme_apply(obj);
    construct(obj->class_p, obj);
    lv_global.style_refresh = refresh;
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    lv_obj_refresh_self_size(obj);
    if (lv_global.group_default && obj->class_p->group_def == LV_OBJ_CLASS_GROUP_DEF_TRUE)
        lv_group_add_obj(lv_global.group_default, obj);
    // A handler may delete the object, so nothing may touch it after a result other than OK.
    if (lv_obj_send_event(obj, LV_EVENT_CREATE, nullptr) != LV_RESULT_OK)
        return;
    lv_display_t* d = lv_obj_find_display(obj);
    if (d) {
        // The display learns of every new object; the target of the event is the object.
        lv_event_t e{};
        e.current_target = d;
        e.original_target = obj;
        e.code = LV_EVENT_CREATE;
        e.param = obj;
        // This event is built by hand, so it must be linked into the list of running events for a
        // deletion to mark it. It lives on the stack and has to be unlinked before the function
        // returns.
        e.prev = lv_global.event_head;
        lv_global.event_head = &e;
        lv_event_send_list(&d->event_list, &e, false);
        lv_global.event_head = e.prev;
        if (e.deleted)
            return;
    }
    // The first event makes a parent with the base handler mark its layout dirty; the second
    // reports the new child itself.
    if (obj->parent) {
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CREATED, obj);
        lv_obj_invalidate(obj);
    }
}

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Null and objects already being deleted are ignored. The area is invalidated, and the display and
// parent are read, before delete_core frees the object.
void lv_obj_delete(lv_obj_t* obj) {
    if (!obj || obj->being_deleted)
        return;
    lv_obj_invalidate(obj);
    lv_display_t* d = lv_obj_find_display(obj);
    lv_obj_t* parent = obj->parent;
    delete_core(obj);
    if (d)
        lv_display_mark_layout_dirty(d);
    if (parent) {
        // The parameter is null because the child no longer exists.
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr);
        lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, nullptr);
    }
}

static void delete_async_cb(lv_timer_t* t) {
    lv_obj_delete(static_cast<lv_obj_t*>(t->user_data));
}

// Even with a delay of 0 the deletion waits for a timer run, so an event handler can finish using
// the object it asks to delete.
void lv_obj_delete_async(lv_obj_t* obj) {
    lv_obj_delete_delayed(obj, 0);
}

void lv_obj_delete_delayed(lv_obj_t* obj, uint32_t delay_ms) {
    lv_timer_t* t = lv_timer_create(delete_async_cb, delay_ms, obj);
    lv_timer_set_repeat_count(t, 1);
}

// Empties the object but keeps it. Taking the last child first avoids shifting the array.
void lv_obj_clean(lv_obj_t* obj) {
    lv_obj_invalidate(obj);
    while (obj->child_cnt)
        lv_obj_delete(obj->children[obj->child_cnt - 1]);
}

static bool tree_contains(const lv_obj_t* root, const lv_obj_t* obj) {
    if (root == obj)
        return true;
    for (uint32_t i = 0; i < root->child_cnt; i++)
        if (tree_contains(root->children[i], obj))
            return true;
    return false;
}

// Searches all displays by comparing pointers and never reads through obj, so it can be asked
// about an object that has been freed. A new object at the same address would also pass.
bool lv_obj_is_valid(const lv_obj_t* obj) {
    for (lv_display_t* d = lv_global.disp_head; d; d = d->next) {
        for (uint32_t i = 0; i < d->screen_cnt; i++)
            if (tree_contains(d->screens[i], obj))
                return true;
        lv_obj_t* layers[] = {d->bottom_layer, d->top_layer, d->sys_layer};
        for (lv_obj_t* l : layers)
            if (l && tree_contains(l, obj))
                return true;
    }
    return false;
}

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    // Must come before the flag is set, since a hidden object has no visible area to redraw.
    if ((f & LV_OBJ_FLAG_HIDDEN) && !(obj->flags & LV_OBJ_FLAG_HIDDEN))
        lv_obj_invalidate(obj);
    obj->flags |= f;
    if (f & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING |
             LV_OBJ_FLAG_FLEX_IN_NEW_TRACK)) {
        lv_obj_mark_layout_as_dirty(obj);
        if (obj->parent)
            lv_obj_mark_layout_as_dirty(obj->parent);
    }
}

void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    // Cleared first, so the object counts as visible again when its area is invalidated.
    obj->flags &= ~f;
    if (f & LV_OBJ_FLAG_HIDDEN)
        lv_obj_invalidate(obj);
    if (f & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING |
             LV_OBJ_FLAG_FLEX_IN_NEW_TRACK))
        lv_obj_mark_layout_as_dirty(obj);
}

void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v) {
    if (v)
        lv_obj_add_flag(obj, f);
    else
        lv_obj_remove_flag(obj, f);
}
// Needs all the given bits; lv_obj_has_flag_any is satisfied by one.
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f) {
    return (obj->flags & f) == f;
}
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f) {
    return (obj->flags & f) != 0;
}

// Does nothing if the state is unchanged, so handlers see real changes only. They get a pointer to
// the previous state, which is a local and valid only during the event.
static void set_state(lv_obj_t* obj, lv_state_t s) {
    if (obj->state == s)
        return;
    lv_state_t prev = obj->state;
    obj->state = s;
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    lv_obj_send_event(obj, LV_EVENT_STATE_CHANGED, &prev);
}
void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) {
    set_state(obj, obj->state | state);
}
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state) {
    set_state(obj, obj->state & ~state);
}
void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v) {
    if (v)
        lv_obj_add_state(obj, state);
    else
        lv_obj_remove_state(obj, state);
}
lv_state_t lv_obj_get_state(const lv_obj_t* obj) {
    return obj->state;
}
// One matching bit is enough, unlike in lv_obj_has_flag.
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) {
    return (obj->state & state) != 0;
}
void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) {
    obj->user_data = user_data;
}
void* lv_obj_get_user_data(lv_obj_t* obj) {
    return obj->user_data;
}

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) {
    return obj->class_p;
}
// Matches the exact class; lv_obj_has_class also accepts any base class.
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* c) {
    return obj && obj->class_p == c;
}
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* c) {
    for (const lv_obj_class_t* k = obj ? obj->class_p : nullptr; k; k = k->base_class)
        if (k == c)
            return true;
    return false;
}

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) {
    return obj ? obj->parent : nullptr;
}
// Negative indexes count from the end: with three children -1 gives the last, while -4 becomes -1
// and returns null.
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx) {
    int32_t n = int32_t(obj->child_cnt);
    if (idx < 0)
        idx += n;
    return idx >= 0 && idx < n ? obj->children[idx] : nullptr;
}
uint32_t lv_obj_get_child_count(const lv_obj_t* obj) {
    return obj ? obj->child_cnt : 0;
}
// Returns -1 for a screen, which has no parent to be indexed in.
int32_t lv_obj_get_index(const lv_obj_t* obj) {
    if (!obj->parent)
        return -1;
    for (uint32_t i = 0; i < obj->parent->child_cnt; i++)
        if (obj->parent->children[i] == obj)
            return int32_t(i);
    return -1;
}
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    while (obj->parent)
        obj = obj->parent;
    return const_cast<lv_obj_t*>(obj);
}
lv_display_t* lv_obj_get_display(const lv_obj_t* obj) {
    return lv_obj_find_display(obj);
}

// Screens cannot be moved this way. The old place is invalidated before the move, both parents are
// told, and styles are refreshed because inherited values may differ under the new parent.
void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent) {
    if (!obj->parent || obj->parent == parent)
        return;
    lv_obj_invalidate(obj);
    lv_obj_t* old = obj->parent;
    child_list_remove(old, obj);
    child_list_insert(parent, obj, parent->child_cnt);
    obj->parent = parent;
    lv_obj_send_event(old, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    lv_obj_mark_layout_as_dirty(obj);
}

void lv_obj_move_to_index(lv_obj_t* obj, int32_t index) {
    lv_obj_t* p = obj->parent;
    if (!p)
        return;
    if (index < 0)
        index += int32_t(p->child_cnt);
    // With four children, -1 becomes 3, 9 is cut to 3, and -9 becomes -5 and then 0. The index is
    // the final position, since the object is taken out before it is inserted again.
    index = LV_CLAMP(0, index, int32_t(p->child_cnt) - 1);
    child_list_remove(p, obj);
    child_list_insert(p, obj, uint32_t(index));
    lv_obj_send_event(p, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(p);
}
// Later children are drawn over earlier ones, so the last index is the front.
void lv_obj_move_foreground(lv_obj_t* obj) {
    lv_obj_move_to_index(obj, -1);
}
void lv_obj_move_background(lv_obj_t* obj) {
    lv_obj_move_to_index(obj, 0);
}

// Resets the descriptor and fills it from the styles of one part, so a caller's own changes must
// come after this call.
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* d) {
    lv_draw_rect_dsc_init(d);
    d->radius = lv_obj_get_style_radius(obj, part);
    d->bg_opa = lv_obj_get_style_bg_opa(obj, part);
    d->bg_color = lv_obj_get_style_bg_color(obj, part);
    // A full gradient descriptor wins; the single gradient properties are read only without one
    // and make a two-stop gradient from the background color to the gradient color.
    const lv_grad_dsc_t* grad = lv_obj_get_style_bg_grad(obj, part);
    if (grad) {
        d->bg_grad = *grad;
    } else {
        lv_grad_dir_t dir = lv_obj_get_style_bg_grad_dir(obj, part);
        if (dir != LV_GRAD_DIR_NONE) {
            d->bg_grad.dir = dir;
            d->bg_grad.stops_count = 2;
            d->bg_grad.stops[0] = {d->bg_color, lv_obj_get_style_bg_main_opa(obj, part),
                                   uint8_t(lv_obj_get_style_bg_main_stop(obj, part))};
            d->bg_grad.stops[1] = {lv_obj_get_style_bg_grad_color(obj, part),
                                   lv_obj_get_style_bg_grad_opa(obj, part),
                                   uint8_t(lv_obj_get_style_bg_grad_stop(obj, part))};
        }
    }
    d->border_width = lv_obj_get_style_border_width(obj, part);
    d->border_color = lv_obj_get_style_border_color(obj, part);
    // A zero width forces zero opacity, so callers can tell from the opacity alone that there is
    // no border.
    d->border_opa = d->border_width ? lv_obj_get_style_border_opa(obj, part) : 0;
    d->outline_width = lv_obj_get_style_outline_width(obj, part);
    d->outline_color = lv_obj_get_style_outline_color(obj, part);
    d->outline_pad = lv_obj_get_style_outline_pad(obj, part);
    d->outline_opa = d->outline_width ? lv_obj_get_style_outline_opa(obj, part) : 0;
    d->blend_mode = lv_obj_get_style_blend_mode(obj, part);
    // For the main part, lv_obj_draw_tree already puts the object's opacity into the layer;
    // setting it here too would apply it twice.
    if (part != LV_PART_MAIN)
        d->opa = lv_obj_get_style_opa(obj, part);
}

// Covers only the look; the text itself is left for the caller to set after this call.
void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* d) {
    lv_draw_label_dsc_init(d);
    d->opa = lv_obj_get_style_text_opa(obj, part);
    d->color = lv_obj_get_style_text_color(obj, part);
    d->font = lv_obj_get_style_text_font(obj, part);
    d->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    d->line_space = lv_obj_get_style_text_line_space(obj, part);
    d->align = lv_obj_get_style_text_align(obj, part);
    d->blend_mode = lv_obj_get_style_blend_mode(obj, part);
}

void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* d) {
    lv_draw_image_dsc_init(d);
    d->opa = lv_obj_get_style_image_opa(obj, part);
    d->recolor = lv_obj_get_style_image_recolor(obj, part);
    d->recolor_opa = lv_obj_get_style_image_recolor_opa(obj, part);
    d->blend_mode = lv_obj_get_style_blend_mode(obj, part);
}

}  // extern "C"

// How far the outline reaches outside coords. Width 2 with pad 3 gives 5; a negative pad counts as
// 0, and without a width there is no margin.
static int32_t ext_draw_size(lv_obj_t* obj) {
    int32_t w = lv_obj_get_style_outline_width(obj, LV_PART_MAIN);
    return w ? w + LV_MAX(lv_obj_get_style_outline_pad(obj, LV_PART_MAIN), 0) : 0;
}

// The nearest blend mode other than normal wins, starting with the object itself, so a container's
// mode reaches its children.
static lv_blend_mode_t effective_blend(lv_obj_t* obj) {
    for (lv_obj_t* o = obj; o; o = o->parent) {
        lv_blend_mode_t m = lv_obj_get_style_blend_mode(o, LV_PART_MAIN);
        if (m != LV_BLEND_MODE_NORMAL)
            return m;
    }
    return LV_BLEND_MODE_NORMAL;
}

// Draws an object, then its children, then its post pass, using the layer's clip, opacity and
// blend mode as shared state. Those three are saved and restored, so the next sibling starts from
// the parent's values.
void lv_obj_draw_tree(lv_obj_t* obj, lv_layer_t* layer) {
    if (obj->flags & LV_OBJ_FLAG_HIDDEN)
        return;
    lv_area_t ext = obj->coords;
    lv_area_increase(&ext, ext_draw_size(obj), ext_draw_size(obj));
    lv_area_t clip_save = layer->_clip_area;
    lv_area_t clip;
    // Nothing of the object shows, so its whole subtree is skipped. The layer has not been changed
    // yet and needs no restoring.
    if (!lv_area_intersect(&clip, &clip_save, &ext))
        return;
    lv_opa_t opa_save = layer->opa;
    lv_blend_mode_t blend_save = layer->blend_mode;
    layer->opa = lv_obj_get_style_opa_recursive(obj, LV_PART_MAIN);
    layer->blend_mode = effective_blend(obj);
    if (layer->opa > LV_OPA_MIN) {
        layer->_clip_area = clip;
        lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_BEGIN, layer);
        lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer);
        lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_END, layer);
        lv_area_t child_clip;
        // Without the overflow flag, children are cut at the object's coords and not at its
        // outline: with x from 10 to 109 and a margin of 5, the object may draw from 5 to 114 but
        // its children only from 10 to 109.
        bool any = (obj->flags & LV_OBJ_FLAG_OVERFLOW_VISIBLE)
                       ? lv_area_intersect(&child_clip, &clip_save, &ext)
                       : lv_area_intersect(&child_clip, &clip, &obj->coords);
        if (any) {
            for (uint32_t i = 0; i < obj->child_cnt; i++) {
                layer->_clip_area = child_clip;
                lv_obj_draw_tree(obj->children[i], layer);
            }
        }
        // The loop left the children's clip in place, so the object's own values are set again
        // before the post events.
        layer->opa = lv_obj_get_style_opa_recursive(obj, LV_PART_MAIN);
        layer->blend_mode = effective_blend(obj);
        layer->_clip_area = clip;
        lv_obj_send_event(obj, LV_EVENT_DRAW_POST_BEGIN, layer);
        lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
        lv_obj_send_event(obj, LV_EVENT_DRAW_POST_END, layer);
    }
    layer->_clip_area = clip_save;
    layer->opa = opa_save;
    layer->blend_mode = blend_save;
}

// Starts from coords plus outline and cuts it by each ancestor that clips: x from 90 to 149 in a
// parent ending at 99 leaves 90 to 99. A hidden object or ancestor, or an empty cut, returns
// false, and area must then not be used.
bool lv_obj_get_visible_area(const lv_obj_t* obj, lv_area_t* area) {
    if (obj->flags & LV_OBJ_FLAG_HIDDEN)
        return false;
    *area = obj->coords;
    lv_area_increase(area, ext_draw_size(const_cast<lv_obj_t*>(obj)),
                     ext_draw_size(const_cast<lv_obj_t*>(obj)));
    for (const lv_obj_t* p = obj->parent; p; p = p->parent) {
        if (p->flags & LV_OBJ_FLAG_HIDDEN)
            return false;
        if (!(p->flags & LV_OBJ_FLAG_OVERFLOW_VISIBLE) &&
            !lv_area_intersect(area, area, &p->coords))
            return false;
    }
    return true;
}
