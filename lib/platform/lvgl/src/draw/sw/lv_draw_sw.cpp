// The software renderer: fills, borders, gradients, text and images into RGB888, L8,
// ARGB8888 and XRGB8888 buffers, with clipping, opacity and blend modes.
#include <math.h>

#include "lv_private.h"

namespace {

// Where the pixels of one task go. buf_area gives the layer coordinates of the buffer's first
// pixel, so blend_px can turn layer coordinates into buffer offsets. mode starts as the layer's
// blend mode and may be replaced by the task's own.
struct target_t {
    lv_draw_buf_t* buf;
    lv_color_format_t cf;
    lv_area_t buf_area;
    lv_blend_mode_t mode;
};

// Combines one source channel with the destination before opacity comes in; blend_px mixes the
// result back over dst. Sums and differences are done in int and clamped, since 200 + 100 in 8
// bits would wrap to 44 instead of stopping at 255. Normal mode falls to the default and passes
// src through.
uint8_t blend_channel(uint8_t src, uint8_t dst, lv_blend_mode_t mode) {
    switch (mode) {
        case LV_BLEND_MODE_ADDITIVE:
            return uint8_t(LV_MIN(int(src) + dst, 255));
        case LV_BLEND_MODE_SUBTRACTIVE:
            return uint8_t(LV_MAX(int(dst) - src, 0));
        case LV_BLEND_MODE_MULTIPLY:
            return uint8_t(src * dst / 255);
        case LV_BLEND_MODE_DIFFERENCE:
            return uint8_t(LV_ABS(int(dst) - src));
        default:
            return src;
    }
}

// Weighted average of a over b, with opa from 0 to 255. Adding 127 rounds to nearest: 11 over 10
// at opa 128 gives 2678 / 255 = 10.5, stored as 11 where plain division would store 10. Opa 255
// returns exactly a, and opa 0 exactly b.
uint8_t mix(uint8_t a, uint8_t b, uint32_t opa) {
    return uint8_t((a * opa + b * (255 - opa) + 127) / 255);
}

// Writes one pixel. There is no bounds check here: callers loop only over areas cut to
// task->clip_area, which lv_draw_sw_execute has already cut to the buffer. A colour format without
// a case leaves the buffer untouched.
void blend_px(const target_t& t, int32_t x, int32_t y, lv_color_t c, uint32_t opa) {
    if (opa <= LV_OPA_MIN / 2)
        return;
    uint8_t* p = t.buf->data + uint32_t(y - t.buf_area.y1) * t.buf->header.stride;
    int32_t px = x - t.buf_area.x1;
    switch (t.cf) {
        case LV_COLOR_FORMAT_L8: {
            p += px;
            // The colour is reduced to its luminance first, so the blend mode works on grey
            // against grey.
            uint8_t src = blend_channel(lv_color_luminance(c), *p, t.mode);
            *p = mix(src, *p, opa);
            break;
        }
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_XRGB8888: {
            p += px * (t.cf == LV_COLOR_FORMAT_RGB888 ? 3 : 4);
            p[0] = mix(blend_channel(c.blue, p[0], t.mode), p[0], opa);
            p[1] = mix(blend_channel(c.green, p[1], t.mode), p[1], opa);
            p[2] = mix(blend_channel(c.red, p[2], t.mode), p[2], opa);
            // The fourth byte carries no alpha in this format, yet it is set to 0xFF with each
            // write so that it holds a defined, opaque value.
            if (t.cf == LV_COLOR_FORMAT_XRGB8888)
                p[3] = 0xFF;
            break;
        }
        case LV_COLOR_FORMAT_ARGB8888: {
            p += px * 4;
            uint32_t da = p[3];
            // A fully transparent destination has no colour to combine with, so the special modes
            // also fall back to plain compositing there. On other pixels those modes change the
            // colour only and leave the stored alpha as it was.
            if (da == 0 || t.mode == LV_BLEND_MODE_NORMAL) {
                // Plain "over" compositing onto a buffer with alpha.
                uint32_t out_a = opa + da * (255 - opa) / 255;
                if (out_a == 0)
                    return;
                // Colours are stored unmultiplied, so the weighted sum is divided by the resulting
                // alpha. With opa 128 over da 128, dw is 63 and out_a is 191; source 200 over 100
                // gives (25600 + 6300) / 191 = 167.
                uint32_t dw = da * (255 - opa) / 255;
                p[0] = uint8_t((c.blue * opa + p[0] * dw) / out_a);
                p[1] = uint8_t((c.green * opa + p[1] * dw) / out_a);
                p[2] = uint8_t((c.red * opa + p[2] * dw) / out_a);
                p[3] = uint8_t(out_a);
            } else {
                p[0] = mix(blend_channel(c.blue, p[0], t.mode), p[0], opa);
                p[1] = mix(blend_channel(c.green, p[1], t.mode), p[1], opa);
                p[2] = mix(blend_channel(c.red, p[2], t.mode), p[2], opa);
            }
            break;
        }
        default:
            break;
    }
}

// Coverage (0..255) of a pixel by a rectangle with rounded corners.
uint32_t rounded_coverage(const lv_area_t& a, int32_t r, int32_t x, int32_t y) {
    if (x < a.x1 || x > a.x2 || y < a.y1 || y > a.y2)
        return 0;
    if (r <= 0)
        return 255;
    float cx, cy;
    if (x < a.x1 + r)
        cx = float(a.x1 + r);
    else if (x > a.x2 - r)
        cx = float(a.x2 - r + 1);
    else
        return 255;
    if (y < a.y1 + r)
        cy = float(a.y1 + r);
    else if (y > a.y2 - r)
        cy = float(a.y2 - r + 1);
    else
        return 255;
    // Distance is taken from the pixel's centre, and the edge fades over one pixel. With r = 4 and
    // the area starting at 0,0, pixel 0,2 is 3.81 from the centre 4,4, so cov is 4 - 3.81 + 0.5 =
    // 0.69 and the result 176. Pixel 0,0 is 4.95 away and gets 0.
    float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
    float cov = float(r) - sqrtf(dx * dx + dy * dy) + 0.5f;
    if (cov <= 0)
        return 0;
    if (cov >= 1)
        return 255;
    return uint32_t(cov * 255.0f);
}

// Limits the radius to half of the shorter side, so a 10 by 7 area allows at most 3. A very large
// radius thus gives a pill shape, and a negative one becomes 0.
int32_t clamp_radius(const lv_area_t& a, int32_t r) {
    int32_t m = LV_MIN(lv_area_get_width(&a), lv_area_get_height(&a)) / 2;
    return LV_CLAMP(0, r, m);
}

// Finds colour and opacity at pos, on the same 0 to 255 scale as the stops' frac. Stops must be in
// ascending order and at least one must exist. Before the first stop and after the last, the end
// values are held.
void grad_at(const lv_grad_dsc_t& g, int32_t pos, lv_color_t* c, uint32_t* opa) {
    const lv_gradient_stop_t* s = g.stops;
    uint32_t n = g.stops_count;
    if (pos <= s[0].frac) {
        *c = s[0].color;
        *opa = s[0].opa;
        return;
    }
    for (uint32_t i = 0; i + 1 < n; i++) {
        if (pos <= s[i + 1].frac) {
            // The lower bound of 1 keeps the division valid when two stops share a position.
            // Between stops at 50 and 150, pos 75 gives f = 25 * 255 / 100 = 63, so an opacity
            // going from 255 to 0 is 192 there.
            int32_t span = LV_MAX(int32_t(s[i + 1].frac) - s[i].frac, 1);
            uint32_t f = uint32_t((pos - s[i].frac) * 255 / span);
            *c = lv_color_mix(s[i + 1].color, s[i].color, uint8_t(f));
            *opa = uint32_t(s[i].opa + (int32_t(s[i + 1].opa) - s[i].opa) * int32_t(f) / 255);
            return;
        }
    }
    *c = s[n - 1].color;
    *opa = s[n - 1].opa;
}

// Paints background, border and outline in that order, so the border covers the background's edge.
// Each part has its own opacity, scaled by the task's and the layer's; two factors of 128 leave
// 64.
void fill(const target_t& t, const lv_draw_task_t* task) {
    const lv_draw_rect_dsc_t& d = task->rect;
    uint32_t base_opa = uint32_t(d.opa) * task->layer_opa / 255;
    const lv_area_t& a = task->area;
    int32_t r = clamp_radius(a, d.radius);
    lv_area_t clip;
    // A gradient needs two stops to run between; with fewer, the plain bg_color is used.
    bool grad = d.bg_grad.dir != LV_GRAD_DIR_NONE && d.bg_grad.stops_count >= 2;
    if (d.bg_opa > LV_OPA_MIN && lv_area_intersect(&clip, &task->clip_area, &a)) {
        uint32_t opa = base_opa * d.bg_opa / 255;
        int32_t w = lv_area_get_width(&a), h = lv_area_get_height(&a);
        for (int32_t y = clip.y1; y <= clip.y2; y++) {
            for (int32_t x = clip.x1; x <= clip.x2; x++) {
                uint32_t cov = rounded_coverage(a, r, x, y);
                if (!cov)
                    continue;
                lv_color_t c = d.bg_color;
                uint32_t gop = 255;
                if (grad) {
                    // Positions are measured from the full area, not from the clip, so a partial
                    // redraw gives the same colours. Dividing by w - 1 makes the last column land
                    // exactly on 255, and LV_MAX covers an area one pixel wide or high.
                    int32_t pos = d.bg_grad.dir == LV_GRAD_DIR_HOR
                                      ? (x - a.x1) * 255 / LV_MAX(w - 1, 1)
                                      : (y - a.y1) * 255 / LV_MAX(h - 1, 1);
                    grad_at(d.bg_grad, pos, &c, &gop);
                }
                blend_px(t, x, y, c, opa * gop / 255 * cov / 255);
            }
        }
    }
    // Draws the band between two rounded rectangles as outer coverage minus inner coverage. This
    // smooths both edges in one pass: a pixel covered 255 by the outer and 100 by the inner shape
    // gets 155 of the ring's colour.
    auto ring = [&](const lv_area_t& outer, int32_t ro, const lv_area_t& inner, int32_t ri,
                    lv_color_t c, uint32_t opa) {
        lv_area_t cl;
        if (!lv_area_intersect(&cl, &task->clip_area, &outer))
            return;
        for (int32_t y = cl.y1; y <= cl.y2; y++) {
            for (int32_t x = cl.x1; x <= cl.x2; x++) {
                int32_t co = int32_t(rounded_coverage(outer, ro, x, y));
                // A border wider than half the area turns the inner rectangle inside out: 0..9
                // shrunk by 6 becomes 6..3. It then counts as empty and the ring fills the whole
                // outer shape.
                int32_t ci = inner.x1 <= inner.x2 && inner.y1 <= inner.y2
                                 ? int32_t(rounded_coverage(inner, ri, x, y))
                                 : 0;
                if (co > ci)
                    blend_px(t, x, y, c, opa * uint32_t(co - ci) / 255);
            }
        }
    };
    if (d.border_width > 0 && d.border_opa > LV_OPA_MIN) {
        lv_area_t in = a;
        lv_area_increase(&in, -d.border_width, -d.border_width);
        // Taking the width off the radius keeps both arcs around the same centre; radius 8 with a
        // border of 3 leaves 5 inside. Once the border is as wide as the radius, the inner corners
        // are square.
        ring(a, r, in, LV_MAX(r - d.border_width, 0), d.border_color,
             base_opa * d.border_opa / 255);
    }
    if (d.outline_width > 0 && d.outline_opa > LV_OPA_MIN) {
        // The outline lies outside the task's area, so ring clips against the outer rectangle
        // instead of the area. Its radii grow with the padding and the width to stay concentric,
        // except that square corners stay square.
        lv_area_t in = a, out = a;
        lv_area_increase(&in, d.outline_pad, d.outline_pad);
        lv_area_increase(&out, d.outline_pad + d.outline_width, d.outline_pad + d.outline_width);
        int32_t rin = r ? r + d.outline_pad : 0;
        ring(out, r ? rin + d.outline_width : 0, in, rin, d.outline_color,
             base_opa * d.outline_opa / 255);
    }
}

// Reads six hex digits and writes *c only when all of them are valid. The loop stops at the first
// other character, a terminating null included, so a short string is not read past its end.
bool parse_hex_color(const char* s, lv_color_t* c) {
    uint32_t v = 0;
    for (int i = 0; i < 6; i++) {
        char ch = s[i];
        uint32_t d;
        if (ch >= '0' && ch <= '9')
            d = uint32_t(ch - '0');
        else if (ch >= 'a' && ch <= 'f')
            d = uint32_t(ch - 'a' + 10);
        else if (ch >= 'A' && ch <= 'F')
            d = uint32_t(ch - 'A' + 10);
        else
            return false;
        v = v << 4 | d;
    }
    *c = lv_color_hex(v);
    return true;
}

// Draws one letter whose line starts at x, y. The next letter is handed to the glyph lookup
// because kerning can depend on it. Fonts answer with coverage values, which scale the text
// opacity pixel by pixel.
void draw_glyph(const target_t& t, const lv_draw_task_t* task, const lv_font_t* font,
                uint32_t letter, uint32_t next, int32_t x, int32_t y, lv_color_t color,
                uint32_t opa) {
    lv_font_glyph_dsc_t g;
    if (!lv_font_get_glyph_dsc(font, &g, letter, next) || g.box_w == 0 || g.box_h == 0)
        return;
    const lv_font_t* f = g.resolved_font ? g.resolved_font : font;
    int32_t gx = x + g.ofs_x;
    int32_t gy = y + (f->line_height - f->base_line) - g.box_h - g.ofs_y;
    lv_area_t ga = {gx, gy, gx + g.box_w - 1, gy + g.box_h - 1}, cl;
    if (!lv_area_intersect(&cl, &task->clip_area, &ga))
        return;
    // Glyphs of up to 1024 pixels, such as 32 by 32, are rendered on the stack; larger ones take a
    // heap block that must be released at the end, also when rendering fails. Rows are box_w bytes
    // with no padding, which the index in the loop relies on.
    uint8_t stack_buf[1024];
    uint32_t size = uint32_t(g.box_w) * g.box_h;
    uint8_t* a8 = size <= sizeof stack_buf ? stack_buf : static_cast<uint8_t*>(lv_malloc(size));
    lv_draw_buf_t db{};
    lv_draw_buf_init(&db, g.box_w, g.box_h, LV_COLOR_FORMAT_A8, g.box_w, a8, size);
    if (lv_font_get_glyph_bitmap(&g, &db)) {
        for (int32_t yy = cl.y1; yy <= cl.y2; yy++)
            for (int32_t xx = cl.x1; xx <= cl.x2; xx++)
                blend_px(t, xx, yy, color, opa * a8[(yy - gy) * g.box_w + (xx - gx)] / 255);
    }
    if (a8 != stack_buf)
        lv_free(a8);
}

// Breaks the text into lines at the area's width and draws the lines that reach the clip area. pos
// walks through the bytes of the text while y moves down by line height plus line_space.
void label(const target_t& t, const lv_draw_task_t* task) {
    const lv_draw_label_dsc_t& d = task->label;
    const lv_font_t* font = d.font;
    const char* txt = d.text;
    uint32_t opa = uint32_t(d.opa) * task->layer_opa / 255;
    int32_t lh = lv_font_get_line_height(font);
    int32_t max_w = lv_area_get_width(&task->area);
    int32_t y = task->area.y1 + d.ofs_y;
    uint32_t len = uint32_t(lv_strlen(txt));
    uint32_t pos = 0;
    bool recolor = d.flag & LV_TEXT_FLAG_RECOLOR;
    // Colour state sits outside the line loop, so a colour opened on one drawn line goes on into
    // the next drawn one when the text wraps.
    lv_color_t cur = d.color;
    bool in_cmd = false;
    while (pos < len) {
        uint32_t n =
            lv_text_get_next_line(txt + pos, len - pos, font, d.letter_space, max_w, d.flag);
        // A line of zero bytes would leave pos where it is and loop forever.
        if (n == 0)
            break;
        if (y > task->clip_area.y2)
            break;
        if (y + lh >= task->clip_area.y1) {
            int32_t lw = lv_text_get_width(txt + pos, n, font, d.letter_space);
            if (recolor) {
                // Colour commands take no room.
                lv_point_t sz;
                // The size function takes a terminated string, so the line is copied out. Its
                // result replaces lw, so that centred and right-aligned lines are not shifted by
                // the hidden command characters.
                char* tmp = static_cast<char*>(lv_malloc(n + 1));
                lv_memcpy(tmp, txt + pos, n);
                tmp[n] = 0;
                lv_text_get_size(&sz, tmp, font, d.letter_space, 0, LV_COORD_MAX,
                                 lv_text_flag_t(LV_TEXT_FLAG_RECOLOR | LV_TEXT_FLAG_EXPAND));
                lv_free(tmp);
                lw = sz.x;
            }
            int32_t x = task->area.x1 + d.ofs_x;
            if (d.align == LV_TEXT_ALIGN_CENTER)
                x += (max_w - lw) / 2;
            else if (d.align == LV_TEXT_ALIGN_RIGHT)
                x += max_w - lw;
            uint32_t i = 0;
            while (i < n) {
                uint32_t letter = lv_text_utf8_next(txt + pos, &i);
                // Decoding a multi-byte letter can carry i beyond the line; such a letter is
                // dropped.
                if (i > n)
                    break;
                if (letter == '\n' || letter == '\r')
                    continue;
                if (recolor && letter == '#') {
                    // While a colour is open, the next # ends it and restores the label's own
                    // colour. Neither mark is drawn or moves x.
                    if (in_cmd) {
                        in_cmd = false;
                        cur = d.color;
                        continue;
                    }
                    lv_color_t c;
                    // The length test comes first, so the character after the six digits exists
                    // before it is read. In "#ff0000 Hi#", i is 1 after the mark, and adding 7
                    // skips digits and space to reach the H at 8. A # without a valid code is
                    // drawn as a normal letter.
                    if (pos + i + 6 < len && parse_hex_color(txt + pos + i, &c) &&
                        txt[pos + i + 6] == ' ') {
                        cur = c;
                        in_cmd = true;
                        i += 7;
                        continue;
                    }
                }
                uint32_t ni = i;
                uint32_t next = ni < n ? lv_text_utf8_next(txt + pos, &ni) : 0;
                // Letters right of the clip are not drawn, but the loop goes on, as colour
                // commands later in the line still change the state.
                if (x <= task->clip_area.x2)
                    draw_glyph(t, task, font, letter, next, x, y, cur, opa);
                x += lv_font_get_glyph_width(font, letter, next) + d.letter_space;
            }
        }
        pos += n;
        y += lh + d.line_space;
    }
}

// Reads one pixel of a decoded image as blue, green, red and alpha. x and y must lie inside the
// image. Unknown formats give a transparent pixel, which blend_px then drops.
lv_color32_t sample(const lv_draw_buf_t* b, const lv_color32_t* pal, uint32_t pal_size, int32_t x,
                    int32_t y) {
    lv_color_format_t cf = lv_color_format_t(b->header.cf);
    const uint8_t* row = b->data + uint32_t(y) * b->header.stride;
    uint32_t bpp = lv_color_format_get_bpp(cf);
    switch (cf) {
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8: {
            uint32_t bit = uint32_t(x) * bpp;
            // Pixels are packed from the highest bit down. For 4 bits per pixel, x = 3 starts at
            // bit 12: byte 1, shift 0, the low half. An index beyond the palette gives a
            // transparent pixel instead of reading past it.
            uint32_t idx = (row[bit >> 3] >> (8 - bpp - (bit & 7))) & ((1u << bpp) - 1);
            return idx < pal_size ? pal[idx] : lv_color32_t{0, 0, 0, 0};
        }
        case LV_COLOR_FORMAT_A1:
        case LV_COLOR_FORMAT_A2:
        case LV_COLOR_FORMAT_A4:
        case LV_COLOR_FORMAT_A8: {
            uint32_t bit = uint32_t(x) * bpp;
            uint32_t v = (row[bit >> 3] >> (8 - bpp - (bit & 7))) & ((1u << bpp) - 1);
            // Stretches the value to the full range, so the 2-bit steps 0, 1, 2, 3 become 0, 85,
            // 170, 255. The colour stays black here because image puts the recolour in its place.
            return lv_color32_t{0, 0, 0, uint8_t(v * 255 / ((1u << bpp) - 1))};
        }
        case LV_COLOR_FORMAT_L8: {
            uint8_t l = row[x];
            return lv_color32_t{l, l, l, 255};
        }
        case LV_COLOR_FORMAT_AL88:
            return lv_color32_t{row[x * 2], row[x * 2], row[x * 2], row[x * 2 + 1]};
        case LV_COLOR_FORMAT_RGB565: {
            // The low byte comes first, with blue in the lowest five bits. Scaling by 255 / 31 and
            // 255 / 63 makes the largest value full 255, which a plain shift would not reach.
            uint16_t v = uint16_t(row[x * 2] | row[x * 2 + 1] << 8);
            return lv_color32_t{uint8_t((v & 0x1F) * 255 / 31),
                                uint8_t(((v >> 5) & 0x3F) * 255 / 63),
                                uint8_t((v >> 11) * 255 / 31), 255};
        }
        case LV_COLOR_FORMAT_RGB888:
            return lv_color32_t{row[x * 3], row[x * 3 + 1], row[x * 3 + 2], 255};
        case LV_COLOR_FORMAT_XRGB8888:
            return lv_color32_t{row[x * 4], row[x * 4 + 1], row[x * 4 + 2], 255};
        case LV_COLOR_FORMAT_ARGB8888:
            return lv_color32_t{row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
        default:
            return lv_color32_t{0, 0, 0, 0};
    }
}

// Draws the decoded image unscaled from the area's top left corner. A larger image is cut at the
// area, and a smaller one leaves the rest untouched. Once the decoder is open, each path runs to
// the close at the end.
void image(const target_t& t, const lv_draw_task_t* task) {
    const lv_draw_image_dsc_t& d = task->image;
    lv_image_decoder_dsc_t dec;
    if (lv_image_decoder_open(&dec, d.src, nullptr) != LV_RESULT_OK)
        return;
    const lv_draw_buf_t* b = dec.decoded;
    if (b && b->data) {
        lv_area_t ia = {task->area.x1, task->area.y1, task->area.x1 + int32_t(b->header.w) - 1,
                        task->area.y1 + int32_t(b->header.h) - 1};
        lv_area_t cl;
        if (lv_area_intersect(&cl, &task->clip_area, &ia) &&
            lv_area_intersect(&cl, &cl, &task->area)) {
            uint32_t opa = uint32_t(d.opa) * task->layer_opa / 255;
            // This range test relies on the alpha-only formats having consecutive enum values.
            // Such images carry shape but no colour, so the recolour is used in full whatever
            // recolor_opa says.
            bool alpha_only =
                b->header.cf >= LV_COLOR_FORMAT_A1 && b->header.cf <= LV_COLOR_FORMAT_A8;
            for (int32_t y = cl.y1; y <= cl.y2; y++) {
                for (int32_t x = cl.x1; x <= cl.x2; x++) {
                    lv_color32_t c = sample(b, dec.palette, dec.palette_size, x - ia.x1, y - ia.y1);
                    lv_color_t rgb = {c.blue, c.green, c.red};
                    if (alpha_only)
                        rgb = d.recolor;
                    else if (d.recolor_opa > LV_OPA_MIN)
                        rgb = lv_color_mix(d.recolor, rgb, d.recolor_opa);
                    blend_px(t, x, y, rgb, opa * c.alpha / 255);
                }
            }
        }
    }
    lv_image_decoder_close(&dec);
}

}  // namespace

// Entry point for one draw task. It narrows the task's own clip_area to the buffer, so the task is
// changed by the call. The drawing functions depend on this step, because blend_px checks no
// bounds.
void lv_draw_sw_execute(lv_layer_t* layer, lv_draw_task_t* task) {
    target_t t{layer->draw_buf, lv_color_format_t(layer->draw_buf->header.cf), layer->buf_area,
               task->layer_blend};
    // Never draw outside the buffer.
    lv_area_t buf_area = {layer->buf_area.x1, layer->buf_area.y1,
                          layer->buf_area.x1 + int32_t(layer->draw_buf->header.w) - 1,
                          layer->buf_area.y1 + int32_t(layer->draw_buf->header.h) - 1};
    if (!lv_area_intersect(&task->clip_area, &task->clip_area, &buf_area))
        return;
    switch (task->type) {
        case LV_DRAW_TASK_TYPE_FILL:
            // The task's own mode wins over the layer's, but only when it is not normal; a normal
            // task takes on the blend mode of its layer.
            if (task->rect.blend_mode != LV_BLEND_MODE_NORMAL)
                t.mode = task->rect.blend_mode;
            fill(t, task);
            break;
        case LV_DRAW_TASK_TYPE_LABEL:
            if (task->label.blend_mode != LV_BLEND_MODE_NORMAL)
                t.mode = task->label.blend_mode;
            label(t, task);
            break;
        case LV_DRAW_TASK_TYPE_IMAGE:
            if (task->image.blend_mode != LV_BLEND_MODE_NORMAL)
                t.mode = task->image.blend_mode;
            image(t, task);
            break;
    }
}
