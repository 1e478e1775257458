/*
 * Lays a black gradient strip along one side of a target widget. Aligning stores the target, fills
 * the gradient, places the strip at once and then hooks the nearest ancestor that has a layout, so
 * that the strip is placed again after that layout has run. Two LVGL event hooks carry the fader
 * as user data, and the pointers beside them record which hooks are in place. Those hooks have to
 * come off before the fader's memory goes, which the class destructor sees to.
 */
#include "overlap_fader.h"

#include <vorn/core/check.h>

#include "widget_i.h"

struct OverlapFader {
    // Has to stay first: the casts between lv_obj_t, Widget and OverlapFader pointers rely on a
    // shared address.
    Widget base;
    Widget* target;
    lv_obj_t* layout_parent;
    // Lives in the fader because LVGL styles keep a pointer to the gradient, not a copy.
    lv_grad_dsc_t gradient_dscriptor;
    lv_align_t alignment;
};

namespace {

struct SideConfiguration {
    lv_align_t alignment;
    lv_grad_dir_t grad_dir;
    lv_opa_t opa_start;
    lv_opa_t opa_end;
};

// Indexed by OverlapFaderSide, so the rows follow the enum's order. The opaque end is the one
// touching the target: a strip on the left runs from clear at its left edge to solid at its right
// edge.
constexpr SideConfiguration kSides[OverlapFaderSidesCount] = {
    {LV_ALIGN_OUT_LEFT_MID, LV_GRAD_DIR_HOR, LV_OPA_TRANSP, LV_OPA_COVER},
    {LV_ALIGN_OUT_RIGHT_MID, LV_GRAD_DIR_HOR, LV_OPA_COVER, LV_OPA_TRANSP},
    {LV_ALIGN_OUT_TOP_MID, LV_GRAD_DIR_VER, LV_OPA_TRANSP, LV_OPA_COVER},
    {LV_ALIGN_OUT_BOTTOM_MID, LV_GRAD_DIR_VER, LV_OPA_COVER, LV_OPA_TRANSP},
};

void on_layout_parent_event(lv_event_t* e);
void on_target_deleted(lv_event_t* e);

void drop_layout_hook(OverlapFader* fader) {
    if (!fader->layout_parent)
        return;
    // Matches callback and user data together, so another fader's hook on the same parent stays.
    lv_obj_remove_event_cb_with_user_data(fader->layout_parent, on_layout_parent_event, fader);
    fader->layout_parent = nullptr;
}

void drop_target(OverlapFader* fader) {
    if (!fader->target)
        return;
    lv_obj_remove_event_cb_with_user_data(&fader->target->obj, on_target_deleted, fader);
    fader->target = nullptr;
}

// Places the strip once; it does not follow later moves. The target must not be null.
void align(OverlapFader* fader) {
    lv_obj_align_to(&fader->base.obj, &fader->target->obj, fader->alignment, 0, 0);
}

// One hook on the layout parent, so that it can remove itself while its list is walked. It
// runs once: the layout has placed the target now. The parent may also go before the fader.
void on_layout_parent_event(lv_event_t* e) {
    auto* fader = static_cast<OverlapFader*>(lv_event_get_user_data(e));
    const lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_DELETE) {
        fader->layout_parent = nullptr;
        return;
    }
    if (code != LV_EVENT_LAYOUT_CHANGED)
        return;
    drop_layout_hook(fader);
    // The target may have been deleted while the layout hook was still waiting.
    if (fader->target)
        align(fader);
}

// The fader may outlive its target: forget it when it goes.
void on_target_deleted(lv_event_t* e) {
    auto* fader = static_cast<OverlapFader*>(lv_event_get_user_data(e));
    fader->target = nullptr;
}

void fader_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* fader = reinterpret_cast<OverlapFader*>(obj);
    // Null here means no hook is in place, which the drop functions test.
    fader->target = nullptr;
    fader->layout_parent = nullptr;
    fader->alignment = LV_ALIGN_DEFAULT;
    // Floating keeps the parent's layout from moving the strip away from its aligned place.
    lv_obj_add_flag(obj, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
}

void fader_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* fader = reinterpret_cast<OverlapFader*>(obj);
    drop_layout_hook(fader);
    drop_target(fader);
}

const lv_obj_class_t overlap_fader_class =
    widget_make_class(&widget_class, "overlap-fader", fader_constructor, fader_destructor, nullptr,
                      nullptr, LV_PCT(100), LV_PCT(100), sizeof(OverlapFader));

OverlapFader* checked(OverlapFader* fader) {
    vorn_check(fader);
    return fader;
}

}  // namespace

extern "C" {

OverlapFader* overlap_fader_alloc(Widget* parent) {
    vorn_check(parent);
    return reinterpret_cast<OverlapFader*>(widget_create_obj(&overlap_fader_class, &parent->obj));
}

void overlap_fader_free(OverlapFader* fader) {
    lv_obj_delete(&checked(fader)->base.obj);
}

Widget* overlap_fader_get_base(OverlapFader* fader) {
    return &checked(fader)->base;
}

void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side) {
    checked(fader);
    vorn_check(target);
    vorn_check(side < OverlapFaderSidesCount);
    // Old hooks go first, while the old pointers are still known; aligning twice therefore leaves
    // no duplicates.
    drop_layout_hook(fader);
    drop_target(fader);

    const SideConfiguration& config = kSides[side];
    fader->target = target;
    lv_obj_add_event_cb(&target->obj, on_target_deleted, LV_EVENT_DELETE, fader);
    fader->alignment = config.alignment;

    lv_grad_dsc_t& grad = fader->gradient_dscriptor;
    grad = lv_grad_dsc_t{};
    grad.stops[0] = {lv_color_black(), config.opa_start, 0};
    grad.stops[1] = {lv_color_black(), config.opa_end, 255};
    grad.stops_count = 2;
    grad.dir = config.grad_dir;
    lv_obj_set_style_bg_grad(&fader->base.obj, &grad, LV_PART_MAIN);

    align(fader);

    // With no laid-out ancestor, the placement above is the only one.
    for (lv_obj_t* p = lv_obj_get_parent(&target->obj); p; p = lv_obj_get_parent(p)) {
        if (lv_obj_get_style_layout(p, LV_PART_MAIN) != LV_LAYOUT_NONE) {
            fader->layout_parent = p;
            // One registration for all events, as the callback needs both the layout change and
            // the deletion.
            lv_obj_add_event_cb(p, on_layout_parent_event, LV_EVENT_ALL, fader);
            break;
        }
    }
}

// For a target that has moved since. The check fails if no target was set or it has been deleted.
void overlap_fader_realign(OverlapFader* fader) {
    checked(fader);
    vorn_check(fader->target);
    align(fader);
}

}  // extern "C"
