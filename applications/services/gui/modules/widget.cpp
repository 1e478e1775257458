/*
 * Builds the base widget on top of an LVGL object: creation, setters over LVGL styles and flags,
 * key routing and a self-drawn scrollbar. A Widget begins with its lv_obj_t, so the two pointer
 * types are cast into each other once the class chain shows the object is a widget. Keys enter
 * through widget_input, go to the hook of the object's class, then to its children, and last to
 * default scrolling. Scrolling raises LVGL events, which restart the scrollbar's fade, and the
 * post-draw event paints the bar with the opacity the animation has reached.
 */
#include "widget_i.h"

#include <vorn/core/check.h>

namespace {

// The bar stays fully opaque for this long after the last scroll event, then fades over the next
// constant's time.
constexpr uint32_t kScrollbarHoldMs = 2000;
constexpr uint32_t kScrollbarFadeMs = 350;

// LVGL's own scrollbar is switched off because draw_scrollbar paints one instead; leaving it on
// would show two bars.
void widget_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
    reinterpret_cast<Widget*>(obj)->is_scrollbar_enabled = false;
}

// Writes the animated value into the scrollbar part's background opacity, which both the thumb and
// the track read when drawn. The function's address also identifies the animation when
// show_scrollbar deletes it.
void scrollbar_opa_exec(void* var, int32_t value) {
    lv_obj_set_style_bg_opa(static_cast<lv_obj_t*>(var), lv_opa_t(value), LV_PART_SCROLLBAR);
}

void show_scrollbar(lv_obj_t* obj) {
    // A fade still running from an earlier scroll is removed first, or it would keep lowering the
    // opacity that the next line resets.
    lv_anim_delete(obj, scrollbar_opa_exec);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_SCROLLBAR);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, scrollbar_opa_exec);
    lv_anim_set_values(&a, LV_OPA_COVER, LV_OPA_TRANSP);
    lv_anim_set_delay(&a, kScrollbarHoldMs);
    lv_anim_set_duration(&a, kScrollbarFadeMs);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    lv_anim_start(&a);
}

// Reads a class's user_data as widget hooks. That holds only for widget classes, whose records are
// built with this data or null, so callers must not pass a plain LVGL class.
const WidgetClassData* class_data(const lv_obj_class_t* c) {
    return static_cast<const WidgetClassData*>(c->user_data);
}

// Sizes the thumb by the visible share of the content and places it by the scrolled share. With a
// height of 100, a track of 90 and 50 hidden on either side, h is 100 * 90 / 200 = 45 and the
// offset is 50 * 45 / 100 = 22.5, rounded up to 23.
void draw_default_thumb(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track) {
    // An elastic overscroll makes one of these distances negative; clamping to zero keeps the
    // thumb inside the track.
    const int32_t above = LV_MAX(lv_obj_get_scroll_top(obj), 0);
    const int32_t below = LV_MAX(lv_obj_get_scroll_bottom(obj), 0);
    const int32_t total = above + below;
    const int32_t track_h = lv_area_get_height(track);
    const int32_t obj_h = lv_obj_get_height(obj);
    lv_area_t thumb = *track;
    // With nothing hidden the thumb fills the track, and the divisions by total are skipped.
    if (total > 0) {
        int32_t h = int32_t(int64_t(obj_h) * track_h / (total + obj_h));
        // The style's length is the minimum thumb size, so long content still leaves a visible
        // thumb. The track height is applied afterwards and wins when the track is shorter than
        // that minimum.
        h = LV_MAX(h, lv_obj_get_style_length(obj, LV_PART_SCROLLBAR));
        h = LV_MIN(h, track_h);
        const int64_t num = int64_t(above) * (track_h - h);
        // Rounding up moves the thumb off the top as soon as anything is scrolled away. At the
        // very end above equals total, so the offset is exactly track_h - h and the thumb touches
        // the bottom.
        thumb.y1 = track->y1 + int32_t((num + total - 1) / total);
        thumb.y2 = thumb.y1 + h - 1;
    }
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = lv_obj_get_style_bg_color(obj, LV_PART_SCROLLBAR);
    dsc.bg_opa = lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR);
    dsc.radius = lv_obj_get_style_radius(obj, LV_PART_SCROLLBAR);
    lv_draw_rect(layer, &dsc, &thumb);
}

void draw_scrollbar(lv_obj_t* obj, lv_layer_t* layer) {
    // Content that fits entirely gets neither track nor thumb.
    if (lv_obj_get_scroll_top(obj) < 1 && lv_obj_get_scroll_bottom(obj) < 1)
        return;
    lv_area_t track;
    track.x2 = obj->coords.x2 - lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    // Area coordinates are inclusive, hence the + 1: a right edge of 97 and a width of 4 give 94
    // to 97.
    track.x1 = track.x2 - lv_obj_get_style_width(obj, LV_PART_SCROLLBAR) + 1;
    track.y1 = obj->coords.y1 + lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    track.y2 = obj->coords.y2 - lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    // Padding larger than the object, or a zero width, leaves an inverted area, which must not
    // reach the drawing calls.
    if (track.x2 < track.x1 || track.y2 < track.y1)
        return;
    // The track goes first so that the thumb lies on top of it.
    widget_draw_scrollbar_track_fill(obj, layer, &track);
    // Looks from the object's class towards the base for the nearest thumb hook, so derived
    // classes inherit it. Only that one hook is asked: if it returns false, the default thumb is
    // drawn and hooks further down the chain are not tried.
    for (const lv_obj_class_t* c = lv_obj_get_class(obj); c; c = c->base_class) {
        const WidgetClassData* data = class_data(c);
        if (data && data->draw_scrollbar_thumb) {
            if (data->draw_scrollbar_thumb(obj, layer, &track))
                return;
            break;
        }
        // Classes below widget_class belong to LVGL and their user_data is not WidgetClassData, so
        // the walk must end here.
        if (c == &widget_class)
            break;
    }
    draw_default_thumb(obj, layer, &track);
}

// The widget's own handling comes first; the plain object's runs after it for every event.
void widget_event(const lv_obj_class_t*, lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    auto* widget = reinterpret_cast<Widget*>(obj);
    switch (lv_event_get_code(e)) {
        case LV_EVENT_SCROLL_BEGIN:
        case LV_EVENT_SCROLL:
            if (widget->is_scrollbar_enabled)
                show_scrollbar(obj);
            break;
        // LVGL sends this event after the children are drawn, which puts the scrollbar above the
        // content.
        case LV_EVENT_DRAW_POST:
            if (widget->is_scrollbar_enabled)
                draw_scrollbar(obj, lv_event_get_layer(e));
            break;
        default:
            break;
    }
    // The class passed is widget_class, not the object's own: the base lookup starts from its
    // parent. Passing a derived class would lead back into this handler.
    widget_event_base(&widget_class, e);
}

// Scrolls by one eighth of the display height on a short Up or Down press, for example 30 pixels
// on a display 240 high. It reports the key as consumed even when the content is already at its
// end, so an enclosing widget does not scroll instead.
bool default_input(Widget* widget, const InputEvent* event) {
    if (!widget->is_scrollbar_enabled || event->type != InputTypeShort)
        return false;
    if (event->key != InputKeyUp && event->key != InputKeyDown)
        return false;
    lv_obj_t* obj = &widget->obj;
    lv_display_t* display = lv_obj_get_display(obj);
    const int32_t step = lv_display_get_vertical_resolution(display) / 8;
    // The toolkit's scroll moves the content: a positive amount brings the top into view.
    lv_obj_scroll_by_bounded(obj, 0, event->key == InputKeyUp ? step : -step, LV_ANIM_ON);
    return true;
}

constexpr lv_opa_t to_opa(uint8_t v) {
    return lv_opa_t(v);
}

}  // namespace

// The instance size must cover the whole Widget, since LVGL allocates the object by it; derived
// classes need a size for their own larger struct.
const lv_obj_class_t widget_class =
    widget_make_class(&lv_obj_class, "widget", widget_constructor, nullptr, widget_event, nullptr,
                      LV_PCT(100), LV_PCT(100), sizeof(Widget));

// An invalid result means the object was deleted during the event, so the caller must not touch it
// after false.
bool widget_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    return lv_obj_event_base(class_p, e) == LV_RESULT_OK;
}

bool widget_class_is_widget(const lv_obj_class_t* class_p) {
    for (const lv_obj_class_t* c = class_p; c; c = c->base_class)
        if (c == &widget_class)
            return true;
    return false;
}

// Accepts null, and is the test to make before casting an arbitrary LVGL child to Widget.
bool widget_obj_is_widget(const lv_obj_t* obj) {
    return obj && widget_class_is_widget(lv_obj_get_class(obj));
}

lv_obj_t* widget_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    // LVGL treats a null parent as a request for a new screen, so it is rejected here.
    vorn_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    // Creation only allocates and links the object; this second step runs the constructors, base
    // class first, so fields are not set before it.
    lv_obj_class_init_obj(obj);
    return obj;
}

void widget_draw_scrollbar_track_fill(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track) {
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = lv_obj_get_style_outline_color(obj, LV_PART_SCROLLBAR);
    // The track's own opacity is scaled by the thumb's, so both fade together: a thumb at 128 and
    // an outline opacity of 100 give 12800 / 256 = 50.
    dsc.bg_opa = lv_opa_t((uint32_t(lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR)) *
                           lv_obj_get_style_outline_opa(obj, LV_PART_SCROLLBAR)) /
                          256);
    lv_draw_rect(layer, &dsc, track);
}

extern "C" {

Widget* widget_alloc(Widget* parent) {
    vorn_check(parent);
    return reinterpret_cast<Widget*>(widget_create_obj(&widget_class, &parent->obj));
}

// Deletes the LVGL children along with the object, so pointers to child widgets are invalid
// afterwards.
void widget_free(Widget* widget) {
    vorn_check(widget);
    lv_obj_delete(&widget->obj);
}

void widget_set_width(Widget* widget, int32_t width) {
    vorn_check(widget);
    lv_obj_set_width(&widget->obj, width);
}

void widget_set_height(Widget* widget, int32_t height) {
    vorn_check(widget);
    lv_obj_set_height(&widget->obj, height);
}

void widget_set_size(Widget* widget, int32_t width, int32_t height) {
    vorn_check(widget);
    lv_obj_set_size(&widget->obj, width, height);
}

void widget_set_size_content(Widget* widget) {
    widget_set_size(widget, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
}

void widget_set_width_content(Widget* widget) {
    widget_set_width(widget, LV_SIZE_CONTENT);
}

void widget_set_height_content(Widget* widget) {
    widget_set_height(widget, LV_SIZE_CONTENT);
}

void widget_set_max_width(Widget* widget, int32_t width) {
    vorn_check(widget);
    lv_obj_set_style_max_width(&widget->obj, width, LV_PART_MAIN);
}

void widget_set_max_height(Widget* widget, int32_t height) {
    vorn_check(widget);
    lv_obj_set_style_max_height(&widget->obj, height, LV_PART_MAIN);
}

void widget_set_max_size(Widget* widget, int32_t width, int32_t height) {
    widget_set_max_width(widget, width);
    widget_set_max_height(widget, height);
}

int32_t widget_get_width(Widget* widget) {
    vorn_check(widget);
    // LVGL defers size changes to its next layout pass; without this update the getter could
    // return the size from before a recent setter or content change.
    lv_obj_update_layout(&widget->obj);
    return lv_obj_get_width(&widget->obj);
}

int32_t widget_get_height(Widget* widget) {
    vorn_check(widget);
    lv_obj_update_layout(&widget->obj);
    return lv_obj_get_height(&widget->obj);
}

int32_t widget_get_max_width(Widget* widget) {
    vorn_check(widget);
    // Returns the style value and not a measured size, so no layout update is needed; a percentage
    // comes back in LVGL's encoded form.
    return lv_obj_get_style_max_width(&widget->obj, LV_PART_MAIN);
}

int32_t widget_get_max_height(Widget* widget) {
    vorn_check(widget);
    return lv_obj_get_style_max_height(&widget->obj, LV_PART_MAIN);
}

void widget_set_pos(Widget* widget, int32_t x, int32_t y) {
    vorn_check(widget);
    lv_obj_set_pos(&widget->obj, x, y);
}

void widget_set_pos_x(Widget* widget, int32_t x) {
    vorn_check(widget);
    lv_obj_set_x(&widget->obj, x);
}

void widget_set_pos_y(Widget* widget, int32_t y) {
    vorn_check(widget);
    lv_obj_set_y(&widget->obj, y);
}

void widget_set_align(Widget* widget, Align align) {
    vorn_check(widget);
    // The cast relies on Align having the same numbers as lv_align_t. The limit keeps out AlignMax
    // and LVGL's further values for alignment outside the parent.
    vorn_check(align <= AlignCenter);
    lv_obj_set_align(&widget->obj, lv_align_t(align));
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    vorn_check(widget);
    lv_obj_t* obj = &widget->obj;
    lv_obj_set_style_pad_left(obj, left, LV_PART_MAIN);
    lv_obj_set_style_pad_right(obj, right, LV_PART_MAIN);
    lv_obj_set_style_pad_top(obj, top, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(obj, bottom, LV_PART_MAIN);
}

void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    vorn_check(widget);
    lv_obj_t* obj = &widget->obj;
    lv_obj_set_style_margin_left(obj, left, LV_PART_MAIN);
    lv_obj_set_style_margin_right(obj, right, LV_PART_MAIN);
    lv_obj_set_style_margin_top(obj, top, LV_PART_MAIN);
    lv_obj_set_style_margin_bottom(obj, bottom, LV_PART_MAIN);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    vorn_check(widget);
    lv_obj_update_flag(&widget->obj, LV_OBJ_FLAG_IGNORE_LAYOUT, ignore);
}

bool widget_does_ignore_layout(Widget* widget) {
    vorn_check(widget);
    return lv_obj_has_flag(&widget->obj, LV_OBJ_FLAG_IGNORE_LAYOUT);
}

void widget_set_visible(Widget* widget, bool visible) {
    vorn_check(widget);
    // The LVGL flag means hidden, so the argument is inverted. A hidden widget also receives no
    // keys, as widget_input tests the same flag.
    lv_obj_update_flag(&widget->obj, LV_OBJ_FLAG_HIDDEN, !visible);
}

bool widget_is_visible(Widget* widget) {
    vorn_check(widget);
    return !lv_obj_has_flag(&widget->obj, LV_OBJ_FLAG_HIDDEN);
}

void widget_move_to_foreground(Widget* widget) {
    vorn_check(widget);
    lv_obj_move_foreground(&widget->obj);
}

void widget_move_to_background(Widget* widget) {
    vorn_check(widget);
    lv_obj_move_background(&widget->obj);
}

void widget_set_opacity(Widget* widget, uint8_t opacity) {
    vorn_check(widget);
    lv_obj_set_style_opa(&widget->obj, to_opa(opacity), LV_PART_MAIN);
}

void widget_set_background_color(Widget* widget, Color color) {
    vorn_check(widget);
    // Alpha is not part of an LVGL colour, so it goes into the separate background opacity; an
    // alpha of 0 makes the background invisible.
    lv_obj_set_style_bg_color(&widget->obj, lv_color_make(color.r, color.g, color.b), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(&widget->obj, to_opa(color.a), LV_PART_MAIN);
}

void widget_set_scrollbar_enabled(Widget* widget, bool enabled) {
    vorn_check(widget);
    widget->is_scrollbar_enabled = enabled;
    // The flag is no LVGL style, so LVGL would not redraw by itself. Enabling does not start a
    // fade; that begins with the next scroll event.
    lv_obj_invalidate(&widget->obj);
}

void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode) {
    vorn_check(widget);
    // The enum is passed on by number in both directions, so its order must stay that of
    // lv_blend_mode_t.
    vorn_check(mode <= WidgetBlendModeDifference);
    lv_obj_set_style_blend_mode(&widget->obj, lv_blend_mode_t(mode), LV_PART_MAIN);
}

WidgetBlendMode widget_get_blend_mode(Widget* widget) {
    vorn_check(widget);
    return WidgetBlendMode(lv_obj_get_style_blend_mode(&widget->obj, LV_PART_MAIN));
}

AlignBitmask widget_align_to_bitmask(Align align) {
    vorn_check(align < AlignMax);
    // Indexed by Align, so the rows must follow the enum's order. Each row joins one horizontal
    // and one vertical bit: AlignRightMid is 8 and gives 4 | 16 = 20.
    constexpr uint8_t kMasks[AlignMax] = {
        AlignBitmaskLeft | AlignBitmaskTop,             // default: top left
        AlignBitmaskLeft | AlignBitmaskTop,             // top left
        AlignBitmaskHorCenter | AlignBitmaskTop,        // top mid
        AlignBitmaskRight | AlignBitmaskTop,            // top right
        AlignBitmaskLeft | AlignBitmaskBottom,          // bottom left
        AlignBitmaskHorCenter | AlignBitmaskBottom,     // bottom mid
        AlignBitmaskRight | AlignBitmaskBottom,         // bottom right
        AlignBitmaskLeft | AlignBitmaskVerCenter,       // left mid
        AlignBitmaskRight | AlignBitmaskVerCenter,      // right mid
        AlignBitmaskHorCenter | AlignBitmaskVerCenter,  // centre
    };
    return AlignBitmask(kMasks[align]);
}

bool widget_input(Widget* widget, const InputEvent* event) {
    vorn_check(widget && event);
    lv_obj_t* obj = &widget->obj;
    // Hiding a widget cuts off its whole subtree, because the children are reached only through
    // this call.
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN))
        return false;
    // Only the object's exact class is asked. Unlike the thumb hook, an input hook of a base class
    // is not inherited, so a derived class must name it in its own data.
    const WidgetClassData* data = class_data(lv_obj_get_class(obj));
    if (data && data->input_callback && data->input_callback(widget, event))
        return true;
    bool consumed = false;
    // A callback may delete children: walk by index and re-read the count.
    for (uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        lv_obj_t* child = lv_obj_get_child(obj, int32_t(i));
        // The call is made even after an earlier child consumed the key, so siblings all get it.
        // Plain LVGL children are skipped together with anything nested in them.
        if (widget_obj_is_widget(child))
            consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
    }
    // A child that took the key, perhaps by scrolling itself, prevents this widget from scrolling
    // as well.
    if (consumed)
        return true;
    return default_input(widget, event);
}

void widget_style(Widget* widget, GuiDisplayId display) {
    vorn_check(widget);
    vorn_check(display < GuiDisplayIdMax);
    // A class without a hook for this display is left as it is. The call does not descend, so
    // children need their own widget_style call.
    const WidgetClassData* data = class_data(lv_obj_get_class(&widget->obj));
    if (data && data->style_callbacks[display])
        data->style_callbacks[display](widget, display);
}

}  // extern "C"
