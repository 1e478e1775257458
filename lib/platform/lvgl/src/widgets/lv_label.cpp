// Labels: text, wrapping, dots, scrolling and circular scrolling.
#include <stdio.h>

#include "lv_private.h"

// The handlers are declared ahead because the class table below refers to them before their bodies
// appear.
static void lv_label_constructor(const lv_obj_class_t*, lv_obj_t* obj);
static void lv_label_destructor(const lv_obj_class_t*, lv_obj_t* obj);
static void lv_label_event(const lv_obj_class_t*, lv_event_t* e);

// A new label takes both its width and its height from its content. Until a width is set,
// wrap_width therefore has to find its limit somewhere other than the label itself.
const lv_obj_class_t lv_label_class = {
    &lv_obj_class,
    lv_label_constructor,
    lv_label_destructor,
    lv_label_event,
    nullptr,
    "label",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_label_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The cast relies on the lv_obj_t being the first member of lv_label_t. Dropping const lets the
// read-only getters share this helper with the setters.
static lv_label_t* as_label(const lv_obj_t* obj) {
    return reinterpret_cast<lv_label_t*>(const_cast<lv_obj_t*>(obj));
}

// These two modes keep the text at its full width and move it through the label, so measuring and
// drawing must both treat it as unwrapped.
static bool expands(const lv_label_t* l) {
    return l->long_mode == LV_LABEL_LONG_SCROLL || l->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
}

// Measuring, dot placement and drawing all take their flags from here. If they differed, the drawn
// lines would no longer match size_cache.
static lv_text_flag_t text_flag(const lv_label_t* l) {
    uint32_t f = LV_TEXT_FLAG_NONE;
    if (l->recolor)
        f |= LV_TEXT_FLAG_RECOLOR;
    if (expands(l))
        f |= LV_TEXT_FLAG_EXPAND;
    return lv_text_flag_t(f);
}

// The width the text wraps at.
static int32_t wrap_width(const lv_obj_t* obj) {
    // A label sized by its content cannot wrap at its own width, because that width is derived
    // from the text. The maximum width is the limit instead, and LV_COORD_MAX means no limit. With
    // a parent content width of 200, a maximum of 50% and paddings of 5 on both sides, the text
    // wraps at 90.
    if (lv_obj_get_style_width(obj, 0) == LV_SIZE_CONTENT && !obj->w_layout) {
        int32_t mw = lv_obj_get_style_max_width(obj, 0);
        if (mw == LV_COORD_MAX)
            return LV_COORD_MAX;
        int32_t pw = obj->parent ? lv_obj_get_content_width(obj->parent) : 0;
        return lv_obj_resolve_coord(mw, pw) - lv_obj_get_style_pad_left(obj, 0) -
               lv_obj_get_style_pad_right(obj, 0);
    }
    return lv_obj_get_content_width(obj);
}

// Measures the full text, never the dotted copy. refr_text and the self-size event both use it, so
// the cached size and the size reported to the layout follow the same rules.
static void text_size(const lv_obj_t* obj, lv_point_t* size) {
    const lv_label_t* l = as_label(obj);
    lv_text_get_size(size, l->text ? l->text : "", lv_obj_get_style_text_font(obj, 0),
                     lv_obj_get_style_text_letter_space(obj, 0),
                     lv_obj_get_style_text_line_space(obj, 0), wrap_width(obj), text_flag(l));
}

// Animation callback for both scrolling modes. Its address together with the object also
// identifies the running animation when refr_text deletes it.
static void set_ofs_x(void* obj, int32_t v) {
    lv_label_t* l = as_label(static_cast<lv_obj_t*>(obj));
    l->offset.x = v;
    lv_obj_invalidate(&l->obj);
}

// Rebuilds the shortened copy that draw_text prefers over the full text. The old copy is dropped
// first, so every early return leaves dot_text null and the full text is drawn.
static void make_dots(lv_obj_t* obj, const lv_point_t& size) {
    lv_label_t* l = as_label(obj);
    lv_free(l->dot_text);
    l->dot_text = nullptr;
    int32_t ch = lv_obj_get_content_height(obj);
    if (l->long_mode != LV_LABEL_LONG_DOT || size.y <= ch || !l->text)
        return;
    const lv_font_t* font = lv_obj_get_style_text_font(obj, 0);
    if (!font)
        return;
    int32_t ls = lv_obj_get_style_text_letter_space(obj, 0);
    int32_t line_sp = lv_obj_get_style_text_line_space(obj, 0);
    int32_t lh = lv_font_get_line_height(font);
    // The last line needs no spacing below it, hence the added line_sp. With a height of 40, a
    // line height of 16 and a spacing of 4, (40 + 4) / 20 gives 2 lines. At least one line is kept
    // even when the label is lower than a line.
    int32_t lines = LV_MAX(1, (ch + line_sp) / LV_MAX(lh + line_sp, 1));
    int32_t cw = lv_obj_get_content_width(obj);
    uint32_t len = uint32_t(lv_strlen(l->text));
    uint32_t pos = 0;
    // Skips the lines above the last visible one with the same wrapping rules as the measurement,
    // leaving pos at the byte where that last line starts.
    for (int32_t i = 0; i + 1 < lines && pos < len; i++)
        pos += lv_text_get_next_line(l->text + pos, len - pos, font, ls, cw, text_flag(l));
    // On the last visible line keep what fits together with the dots.
    int32_t dots_w = (lv_font_get_glyph_width(font, '.', '.') + ls) * LV_LABEL_DOT_NUM;
    uint32_t end = pos;
    int32_t w = 0;
    while (end < len && l->text[end] != '\n') {
        uint32_t i = end;
        uint32_t c = lv_text_utf8_next(l->text, &i);
        int32_t gw = lv_font_get_glyph_width(font, c, 0) + ls;
        // Room for the dots is reserved before a glyph is accepted. With a width of 60, glyphs of
        // 10 and dots of 12, four glyphs stay: the fourth ends at 40 + 12 = 52, while a fifth
        // would need 62. As end moves by whole characters, a UTF-8 sequence is not cut.
        if (w + gw + dots_w > cw)
            break;
        w += gw;
        end = i;
    }
    l->dot_text = static_cast<char*>(lv_malloc(end + LV_LABEL_DOT_NUM + 1));
    lv_memcpy(l->dot_text, l->text, end);
    // The literal's terminator is copied along with its dots, so LV_LABEL_DOT_NUM has to match the
    // three dots written here.
    lv_memcpy(l->dot_text + end, "...", LV_LABEL_DOT_NUM + 1);
}

// Common last step of every change to text, mode, style or size. It measures again, restarts
// scrolling from zero, rebuilds the dots and then reports the new size.
static void refr_text(lv_obj_t* obj) {
    lv_label_t* l = as_label(obj);
    lv_point_t size;
    text_size(obj, &size);
    l->size_cache = size;
    // The old animation has to go before the offset is cleared, otherwise it would keep moving the
    // text towards an end computed for the previous size.
    lv_anim_delete(obj, set_ofs_x);
    l->offset = {0, 0};
    int32_t cw = lv_obj_get_content_width(obj);
    const lv_font_t* font = lv_obj_get_style_text_font(obj, 0);
    if ((l->long_mode == LV_LABEL_LONG_SCROLL || l->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) &&
        size.x > cw && font) {
        const lv_anim_t* tpl = lv_obj_get_style_anim(obj, 0);
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, obj);
        lv_anim_set_exec_cb(&a, set_ofs_x);
        lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
        // Only timing and repetition come from the style's template; the range, duration and
        // callback are worked out here. This must follow the infinite default, which it overrides,
        // and precede the use of repeat_delay as the playback delay.
        if (tpl) {
            a.act_time = tpl->act_time;
            a.repeat_delay = tpl->repeat_delay;
            a.repeat_cnt = tpl->repeat_cnt;
        }
        uint32_t dur = lv_obj_get_style_anim_duration(obj, 0);
        if (l->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
            // One round covers the text plus a gap of spaces. With a text of 120 and a gap of 12
            // it ends at -132, where the second copy from draw_text stands exactly at 0, so the
            // jump back to the start is not visible.
            int32_t end =
                -(size.x + lv_font_get_glyph_width(font, ' ', ' ') * LV_LABEL_WAIT_CHAR_COUNT);
            lv_anim_set_values(&a, 0, end);
            lv_anim_set_duration(
                &a, dur ? dur : lv_anim_speed_to_time(LV_LABEL_DEF_SCROLL_SPEED, 0, end));
        } else {
            // Stops when the right end of the text meets the right edge: a width of 100 and a text
            // of 160 give -60. Playback then brings it back in the same time.
            int32_t end = cw - size.x;
            lv_anim_set_values(&a, 0, end);
            uint32_t t = dur ? dur : lv_anim_speed_to_time(LV_LABEL_DEF_SCROLL_SPEED, 0, end);
            lv_anim_set_duration(&a, t);
            lv_anim_set_playback_duration(&a, t);
            lv_anim_set_playback_delay(&a, a.repeat_delay);
        }
        lv_anim_start(&a);
    }
    make_dots(obj, size);
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

static void lv_label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* l = as_label(obj);
    // lv_label_set_text frees the previous pointer, so it has to be null before the first text is
    // set.
    l->text = nullptr;
    l->long_mode = LV_LABEL_LONG_WRAP;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_label_set_text(obj, "Text");
}

static void lv_label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* l = as_label(obj);
    // Static text belongs to the caller, while the dotted copy is always the label's own
    // allocation.
    if (!l->static_txt)
        lv_free(l->text);
    lv_free(l->dot_text);
    l->text = nullptr;
}

static void draw_text(lv_obj_t* obj, lv_layer_t* layer) {
    lv_label_t* l = as_label(obj);
    lv_draw_label_dsc_t d;
    lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &d);
    d.text = l->dot_text ? l->dot_text : l->text;
    d.flag = text_flag(l);
    d.ofs_x = l->offset.x;
    d.ofs_y = l->offset.y;
    lv_area_t a;
    lv_obj_get_content_coords(obj, &a);
    // Text wider than the label is laid out in its own width.
    if (expands(l) || lv_area_get_width(&a) < l->size_cache.x) {
        // A content area from 10 to 59 with a text of 120 is widened to end at 129. Scrolling text
        // is also forced to the left, since its offset counts from the left edge; other modes keep
        // their alignment.
        if (l->size_cache.x > lv_area_get_width(&a)) {
            if (expands(l))
                d.align = LV_TEXT_ALIGN_LEFT;
            a.x2 = a.x1 + l->size_cache.x - 1;
        }
    }
    lv_area_t clip_save = layer->_clip_area;
    lv_area_t content;
    // Read again because the first area may have been widened, and the check for the second copy
    // needs the real content width.
    lv_obj_get_content_coords(obj, &content);
    // The widened area can reach past the label, so drawing is clipped to the object's own
    // coordinates. The layer's clip is put back afterwards for whatever is drawn next.
    if (lv_area_intersect(&layer->_clip_area, &clip_save, &obj->coords)) {
        lv_draw_label(layer, &d, &a);
        if (l->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR &&
            l->size_cache.x > lv_area_get_width(&content)) {
            // The distance must equal the length of the circular animation in refr_text, or the
            // text would jump at each repeat.
            d.ofs_x += l->size_cache.x +
                       lv_font_get_glyph_width(d.font, ' ', ' ') * LV_LABEL_WAIT_CHAR_COUNT;
            lv_draw_label(layer, &d, &a);
        }
    }
    layer->_clip_area = clip_save;
}

static void lv_label_event(const lv_obj_class_t* c, lv_event_t* e) {
    if (lv_obj_event_base(c, e) != LV_RESULT_OK)
        return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    switch (e->code) {
        case LV_EVENT_STYLE_CHANGED:
            refr_text(obj);
            break;
        case LV_EVENT_SIZE_CHANGED: {
            auto* old = static_cast<lv_area_t*>(e->param);
            // A change of position alone leaves the wrapping as it is, so the text is measured
            // again only when the width or height differs, or when no old area is given.
            if (!old || lv_area_get_width(old) != lv_obj_get_width(obj) ||
                lv_area_get_height(old) != lv_obj_get_height(obj))
                refr_text(obj);
            break;
        }
        case LV_EVENT_GET_SELF_SIZE: {
            auto* p = static_cast<lv_point_t*>(e->param);
            lv_point_t size;
            text_size(obj, &size);
            p->x = LV_MAX(p->x, size.x);
            p->y = LV_MAX(p->y, size.y);
            break;
        }
        case LV_EVENT_DRAW_MAIN:
            draw_text(obj, lv_event_get_layer(e));
            break;
        default:
            break;
    }
}

extern "C" {

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t* obj, const char* text) {
    lv_label_t* l = as_label(obj);
    // Null keeps the current text and only measures and draws it again.
    if (text == nullptr) {
        refr_text(obj);
        return;
    }
    // Passing back the label's own buffer needs no copy, which allows editing it in place. Static
    // text is copied even when the pointer is the same, because the label owns its text from here
    // on.
    if (text != l->text || l->static_txt) {
        // Copied before the old buffer is freed, since the argument may point into it.
        char* copy = lv_strdup(text);
        if (!l->static_txt)
            lv_free(l->text);
        l->text = copy;
    }
    l->static_txt = 0;
    refr_text(obj);
}

void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) {
    va_list va;
    va_start(va, fmt);
    // The first pass only counts the characters and uses up its argument list, so the second pass
    // needs its own copy.
    va_list va2;
    va_copy(va2, va);
    int n = vsnprintf(nullptr, 0, fmt, va);
    va_end(va);
    char* buf = static_cast<char*>(lv_malloc(size_t(n > 0 ? n : 0) + 1));
    vsnprintf(buf, size_t(n > 0 ? n : 0) + 1, fmt, va2);
    va_end(va2);
    lv_label_t* l = as_label(obj);
    // The old text is freed only after formatting, so the arguments may include the label's
    // current text.
    if (!l->static_txt)
        lv_free(l->text);
    l->text = buf;
    l->static_txt = 0;
    refr_text(obj);
}

// Keeps the caller's pointer without copying, so that memory must stay valid until another text is
// set or the label is deleted. Null becomes an empty string.
void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    lv_label_t* l = as_label(obj);
    if (!l->static_txt)
        lv_free(l->text);
    l->text = const_cast<char*>(text ? text : "");
    l->static_txt = 1;
    refr_text(obj);
}

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode) {
    lv_label_t* l = as_label(obj);
    l->long_mode = long_mode;
    refr_text(obj);
}
void lv_label_set_recolor(lv_obj_t* obj, bool en) {
    as_label(obj)->recolor = en;
    refr_text(obj);
}
// Returns the full text even while dots are shown. Setting another text can free the buffer behind
// this pointer.
char* lv_label_get_text(const lv_obj_t* obj) {
    return as_label(obj)->text;
}
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) {
    return as_label(obj)->long_mode;
}
bool lv_label_get_recolor(const lv_obj_t* obj) {
    return as_label(obj)->recolor;
}

}  // extern "C"
