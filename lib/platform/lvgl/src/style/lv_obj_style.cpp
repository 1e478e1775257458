// Styles attached to objects: cascading by part and state, inheritance and refresh.
#include "style/lv_style_value.h"

// Only the listed properties can change with a plain redraw. Anything else, including a property
// added to the list of styles later, falls to the default and costs a layout pass. Listing a
// property that does move or size things would leave objects at their old coordinates.
static bool prop_affects_layout(lv_style_prop_t prop) {
    switch (prop) {
        case LV_STYLE_BG_COLOR:
        case LV_STYLE_BG_OPA:
        case LV_STYLE_BG_GRAD_COLOR:
        case LV_STYLE_BG_GRAD_DIR:
        case LV_STYLE_BG_MAIN_STOP:
        case LV_STYLE_BG_GRAD_STOP:
        case LV_STYLE_BG_MAIN_OPA:
        case LV_STYLE_BG_GRAD_OPA:
        case LV_STYLE_BG_GRAD:
        case LV_STYLE_TEXT_COLOR:
        case LV_STYLE_TEXT_OPA:
        case LV_STYLE_IMAGE_OPA:
        case LV_STYLE_IMAGE_RECOLOR:
        case LV_STYLE_IMAGE_RECOLOR_OPA:
        case LV_STYLE_OPA:
        case LV_STYLE_OUTLINE_COLOR:
        case LV_STYLE_OUTLINE_OPA:
        case LV_STYLE_BORDER_COLOR:
        case LV_STYLE_BORDER_OPA:
        case LV_STYLE_BLEND_MODE:
        case LV_STYLE_RADIUS:
            return false;
        default:
            return true;
    }
}

// Goes through the whole subtree depth first and does not check whether a child overrides the
// property, so descendants that look the same are redrawn and notified too.
static void refresh_children(lv_obj_t* obj) {
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        lv_obj_invalidate(c);
        lv_obj_send_event(c, LV_EVENT_STYLE_CHANGED, nullptr);
        refresh_children(c);
    }
}

// A null style matches each object that has at least one style entry. Objects without a match are
// skipped, but their children are still visited.
static void refresh_tree_using(lv_obj_t* obj, const lv_style_t* style) {
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        if (style == nullptr || obj->styles[i].style == style) {
            lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
            // One refresh with LV_STYLE_PROP_ANY covers the whole object, so a style attached
            // under several selectors does not refresh it several times.
            break;
        }
    }
    for (uint32_t i = 0; i < obj->child_cnt; i++)
        refresh_tree_using(obj->children[i], style);
}

// An object has at most one local style per exact selector, because a new one is made only when
// the search fails. These records are allocated here and owned by the object, which is why the
// const can be cast away; lv_obj_remove_style_all frees them.
static lv_style_t* local_style(lv_obj_t* obj, lv_style_selector_t selector, bool create) {
    for (uint32_t i = 0; i < obj->style_cnt; i++)
        if (obj->styles[i].is_local && obj->styles[i].selector == selector)
            return const_cast<lv_style_t*>(obj->styles[i].style);
    if (!create)
        return nullptr;
    auto* style = static_cast<lv_style_t*>(lv_malloc(sizeof(lv_style_t)));
    lv_style_init(style);
    obj->styles = static_cast<lv_obj_style_t*>(
        lv_realloc(obj->styles, sizeof(lv_obj_style_t) * (obj->style_cnt + 1)));
    // Entries shift up from the end so that none is overwritten before it is copied. The new one
    // takes slot 0, which keeps local styles ahead of shared ones, the order that lv_obj_add_style
    // and find_prop build on.
    for (uint32_t i = obj->style_cnt; i > 0; i--)
        obj->styles[i] = obj->styles[i - 1];
    obj->styles[0] = lv_obj_style_t{style, selector, 1};
    obj->style_cnt++;
    return style;
}

// Picks the value from the matching style with the numerically highest state, and the earliest
// entry on a tie. With the object in state 0x0003 and entries for 0x0000, 0x0001 and 0x0002 that
// all hold the property, the one for 0x0002 wins.
static bool find_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop,
                      lv_style_value_t* out) {
    lv_state_t state = obj->state;
    // Starts below zero so that a style for the default state, whose value is 0, still passes the
    // weight test.
    int32_t weight = -1;
    bool found = false;
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_obj_style_t& s = obj->styles[i];
        lv_part_t part_act = lv_obj_style_get_selector_part(s.selector);
        lv_state_t state_act = lv_obj_style_get_selector_state(s.selector);
        if (part_act != part)
            continue;
        // A style of a state the object is not in does not apply.
        if (state_act & ~state)
            continue;
        // The weight rises only when a style really holds the property, so a more specific style
        // that lacks it does not hide a less specific one.
        if (int32_t(state_act) <= weight)
            continue;
        lv_style_value_t v;
        if (lv_style_get_prop(s.style, prop, &v) == LV_STYLE_RES_FOUND) {
            *out = v;
            found = true;
            // The states that apply are subsets of the object's state bits, so none can be
            // numerically higher than an exact match and the search can end.
            if (state_act == state)
                break;
            weight = int32_t(state_act);
        }
    }
    return found;
}

extern "C" {

// A selector carries the state in its low 16 bits and the part in the 8 bits above: 0x020001
// splits into part 0x020000 and state 0x0001.
lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector) {
    return selector & 0xFF0000;
}
lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector) {
    return selector & 0xFFFF;
}

// Inserts behind the local styles but before the shared ones, so the style added last wins among
// equals: adding B to [local, A] gives [local, B, A]. Only the pointer is stored, so the style
// must stay alive while it is attached.
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    uint32_t at = 0;
    while (at < obj->style_cnt && obj->styles[at].is_local)
        at++;
    obj->styles = static_cast<lv_obj_style_t*>(
        lv_realloc(obj->styles, sizeof(lv_obj_style_t) * (obj->style_cnt + 1)));
    for (uint32_t i = obj->style_cnt; i > at; i--)
        obj->styles[i] = obj->styles[i - 1];
    obj->styles[at] = lv_obj_style_t{style, selector, 0};
    obj->style_cnt++;
    lv_obj_refresh_style(obj, selector, LV_STYLE_PROP_ANY);
}

// A null style stands for every shared style that fits the selector; local entries then stay.
// Returns whether anything was removed, and refreshes once at the end however many entries went.
bool lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    bool removed = false;
    uint32_t i = 0;
    while (i < obj->style_cnt) {
        lv_obj_style_t& s = obj->styles[i];
        bool sel_match = selector == LV_PART_ANY || selector == (LV_PART_ANY | LV_STATE_ANY) ||
                         s.selector == selector;
        if ((style == nullptr || s.style == style) && sel_match && (style || !s.is_local)) {
            // Closing the gap keeps the order of the rest, which decides ties in the cascade. The
            // index stays put because the next entry has just moved into this slot.
            for (uint32_t j = i; j + 1 < obj->style_cnt; j++)
                obj->styles[j] = obj->styles[j + 1];
            obj->style_cnt--;
            removed = true;
        } else {
            i++;
        }
    }
    if (removed)
        lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    return removed;
}

void lv_obj_remove_style_all(lv_obj_t* obj) {
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        if (obj->styles[i].is_local) {
            auto* st = const_cast<lv_style_t*>(obj->styles[i].style);
            // The value block has to go first, since the only pointer to it is inside the record
            // freed next.
            lv_style_reset(st);
            lv_free(st);
        }
    }
    lv_free(obj->styles);
    // Cleared before the refresh, because that sends an event and a handler may look up styles on
    // this object.
    obj->styles = nullptr;
    obj->style_cnt = 0;
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
}

// The switch is global. Changes made while it is off are not queued, so turning it on refreshes
// nothing by itself; lv_obj_report_style_change with null then catches up the objects that have
// styles.
void lv_obj_enable_style_refresh(bool en) {
    lv_global.style_refresh = en;
}

// Common end of the style changes above. The selector is ignored, so a change to one part or to an
// inactive state refreshes the whole object.
void lv_obj_refresh_style(lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop) {
    LV_UNUSED(selector);
    if (!lv_global.style_refresh || obj->being_deleted)
        return;
    lv_obj_invalidate(obj);
    if (prop == LV_STYLE_PROP_ANY || prop_affects_layout(prop))
        lv_obj_mark_layout_as_dirty(obj);
    lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, nullptr);
    // Children depend on this object only through inherited properties. LV_STYLE_PROP_ANY may
    // include one, so it counts as inherited.
    if (prop == LV_STYLE_PROP_ANY || lv_style_prop_is_inherited(prop))
        refresh_children(obj);
}

// Call this after editing a shared style: the lv_style setters write only the record and know
// nothing of the objects that use it.
void lv_obj_report_style_change(lv_style_t* style) {
    if (!lv_global.style_refresh)
        return;
    for (lv_display_t* d = lv_global.disp_head; d; d = d->next) {
        for (uint32_t i = 0; i < d->screen_cnt; i++)
            refresh_tree_using(d->screens[i], style);
        // The layers are walked as roots of their own beside the screens, and a null one is
        // skipped.
        lv_obj_t* layers[] = {d->bottom_layer, d->top_layer, d->sys_layer};
        for (lv_obj_t* l : layers)
            if (l)
                refresh_tree_using(l, style);
    }
}

// Looks in four places in turn: the object's own styles, the main part of each ancestor for
// inherited properties, the class default for width and height, then the global default. Each
// ancestor is matched against its own state, not the state of this object.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    lv_style_value_t v;
    if (find_prop(obj, part, prop, &v))
        return v;
    if (lv_style_prop_is_inherited(prop)) {
        for (const lv_obj_t* p = obj->parent; p; p = p->parent)
            if (find_prop(p, LV_PART_MAIN, prop, &v))
                return v;
    }
    if (part == LV_PART_MAIN && (prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT)) {
        for (const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
            int32_t d = prop == LV_STYLE_WIDTH ? c->width_def : c->height_def;
            // Zero means that the class sets no default, so the search goes on to its base. A
            // canvas declares 0 and thus gets the content size of the image class.
            if (d != 0) {
                v.num = d;
                return v;
            }
        }
    }
    return lv_style_prop_get_default(prop);
}

// Passes the single property on to the refresh, so a local colour change redraws without a layout
// pass.
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector) {
    lv_style_set_prop(local_style(obj, selector, true), prop, value);
    lv_obj_refresh_style(obj, selector, prop);
}

// The local record stays attached even when its last property goes; lookups then simply find
// nothing in it. Without a change there is no refresh.
bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop,
                                    lv_style_selector_t selector) {
    lv_style_t* st = local_style(obj, selector, false);
    if (!st || !lv_style_remove_prop(st, prop))
        return false;
    lv_obj_refresh_style(obj, selector, prop);
    return true;
}

// Multiplies the opacity by that of each ancestor: 128 under a parent of 128 gives 128 * 128 / 255
// = 64. The sum is done in 32 bits because the product does not fit an opacity, and the walk stops
// once the result is too faint to matter.
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part) {
    uint32_t opa = lv_obj_get_style_opa(obj, part);
    for (const lv_obj_t* p = obj->parent; p && opa > LV_OPA_MIN; p = p->parent)
        opa = opa * lv_obj_get_style_opa(p, LV_PART_MAIN) / 255;
    return opa < LV_OPA_MIN ? LV_OPA_TRANSP : lv_opa_t(opa);
}

// Each row of the property list yields a setter and a getter. Both use the same type t, so a value
// is read back from the field it was stored in.
#define LV_OBJ_X_STYLE_FN(n, N, k, t, i)                                                         \
    void lv_obj_set_style_##n(lv_obj_t* obj, t value, lv_style_selector_t selector) {            \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##N, lv_style_value_from<t>(value), selector); \
    }                                                                                            \
    t lv_obj_get_style_##n(const lv_obj_t* obj, lv_part_t part) {                                \
        return lv_style_value_to<t>(lv_obj_get_style_prop(obj, part, LV_STYLE_##N));             \
    }
LV_STYLE_PROP_LIST(LV_OBJ_X_STYLE_FN)
#undef LV_OBJ_X_STYLE_FN

void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    // There is no combined padding property: four separate values are stored, each with its own
    // refresh, and a later call for one side replaces just that side.
    lv_obj_set_style_pad_hor(obj, v, sel);
    lv_obj_set_style_pad_ver(obj, v, sel);
}
void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_pad_left(obj, v, sel);
    lv_obj_set_style_pad_right(obj, v, sel);
}
void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_pad_top(obj, v, sel);
    lv_obj_set_style_pad_bottom(obj, v, sel);
}
void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_pad_row(obj, v, sel);
    lv_obj_set_style_pad_column(obj, v, sel);
}
void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_margin_left(obj, v, sel);
    lv_obj_set_style_margin_right(obj, v, sel);
    lv_obj_set_style_margin_top(obj, v, sel);
    lv_obj_set_style_margin_bottom(obj, v, sel);
}
void lv_obj_set_style_size(lv_obj_t* obj, int32_t w, int32_t h, lv_style_selector_t sel) {
    lv_obj_set_style_width(obj, w, sel);
    lv_obj_set_style_height(obj, h, sel);
}

}  // extern "C"
