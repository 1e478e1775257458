// UTF-8 decoding, line breaking and text measuring.
#include "lv_private.h"

// Continuation bytes have the form 10xxxxxx. The terminating zero does not, which is what stops
// the decoder at the end of a text.
static bool is_cont(uint8_t c) {
    return (c & 0xC0) == 0x80;
}

// Next code point; a broken sequence yields U+FFFD and consumes one byte, so a hostile
// text never makes the reader skip its terminating zero.
uint32_t lv_text_utf8_next(const char* txt, uint32_t* i) {
    // *i is a byte offset and moves past what was consumed. A zero byte also counts as one
    // consumed byte and returns 0, so callers test txt[*i] before calling.
    auto* s = reinterpret_cast<const uint8_t*>(txt) + *i;
    uint8_t c = s[0];
    if (c < 0x80) {
        (*i)++;
        return c;
    }
    uint32_t n, cp;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        (*i)++;
        return 0xFFFD;
    }
    // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 << 6 | 0x29 = 0xE9.
    for (uint32_t k = 1; k < n; k++) {
        if (!is_cont(s[k])) {
            (*i)++;
            return 0xFFFD;
        }
        cp = cp << 6 | (s[k] & 0x3F);
    }
    *i += n;
    return cp;
}

// The break character itself stays on the line it ends.
static bool is_break_char(uint32_t c) {
    return c == ' ' || c == ',' || c == '.' || c == ';' || c == '-' || c == '_';
}

// Skips a "#RRGGBB " colour command or a closing '#'; returns its length or 0.
static uint32_t recolor_cmd_len(const char* txt, uint32_t i, uint32_t len, bool* in_cmd) {
    // in_cmd carries the state between calls: the first '#' after an opened command closes it. In
    // "#ff0000 red#" the caller skips 8 bytes, measures "red", then skips 1. A '#' without six hex
    // digits and a space is ordinary text.
    if (txt[i] != '#')
        return 0;
    if (*in_cmd) {
        *in_cmd = false;
        return 1;
    }
    if (i + 7 < len + 1 && i + 7 <= len) {
        // The loop stops at the first character that is not a hex digit, a terminating zero
        // included, so txt[i + 7] is read only after six digits.
        for (uint32_t k = 1; k <= 6; k++) {
            char c = txt[i + k];
            bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex)
                return 0;
        }
        if (txt[i + 7] == ' ') {
            *in_cmd = true;
            return 8;
        }
    }
    return 0;
}

// Adds glyph advances up to length bytes or the terminating zero. Line breaks add no width.
int32_t lv_text_get_width_flag(const char* txt, uint32_t length, const lv_font_t* font,
                               int32_t letter_space, bool recolor) {
    if (!font)
        return 0;
    int32_t w = 0;
    uint32_t i = 0;
    bool in_cmd = false;
    bool any = false;
    while (i < length && txt[i]) {
        if (recolor) {
            uint32_t skip = recolor_cmd_len(txt, i, length, &in_cmd);
            if (skip) {
                i += skip;
                continue;
            }
        }
        uint32_t c = lv_text_utf8_next(txt, &i);
        if (c == '\n' || c == '\r')
            continue;
        // Peeks at the next letter for kerning through a copy of the offset, so i stays on the
        // letter still to be measured.
        uint32_t ni = i;
        uint32_t next = i < length ? lv_text_utf8_next(txt, &ni) : 0;
        w += lv_font_get_glyph_width(font, c, next) + letter_space;
        any = true;
    }
    // Spacing is added after each glyph and removed once at the end: three glyphs of 10 with
    // spacing 2 give 36 - 2 = 34. Without the any test, an empty text would come out as
    // -letter_space.
    return any ? w - letter_space : 0;
}

// Returns how many bytes the line takes, its line break or break character included, so the caller
// can add the result to its position. With letters 10 wide and max_width 50, "ab cdef" overflows
// at 'e' and yields 3, the length of "ab ".
uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font,
                               int32_t letter_space, int32_t max_width, lv_text_flag_t flag) {
    if (!font || len == 0)
        return 0;
    // With an unlimited width, in practice only '\n' and '\r' end a line.
    if (flag & LV_TEXT_FLAG_EXPAND)
        max_width = LV_COORD_MAX;
    int32_t w = 0;
    uint32_t i = 0;
    uint32_t last_break = 0;
    bool in_cmd = false;
    bool recolor = flag & LV_TEXT_FLAG_RECOLOR;
    while (i < len && txt[i]) {
        if (recolor) {
            uint32_t skip = recolor_cmd_len(txt, i, len, &in_cmd);
            if (skip) {
                i += skip;
                continue;
            }
        }
        uint32_t start = i;
        uint32_t c = lv_text_utf8_next(txt, &i);
        if (c == '\n')
            return i;
        if (c == '\r') {
            // "\r\n" counts as one line break, not two.
            if (i < len && txt[i] == '\n')
                i++;
            return i;
        }
        uint32_t ni = i;
        uint32_t next = i < len ? lv_text_utf8_next(txt, &ni) : 0;
        int32_t cw = lv_font_get_glyph_width(font, c, next);
        // The start > 0 test accepts the first character even if it is too wide, so a caller's
        // loop moves on in a very narrow area.
        if (w + cw > max_width && start > 0) {
            // Break after the last break character, else before this letter.
            return last_break ? last_break : start;
        }
        w += cw + letter_space;
        if (is_break_char(c))
            last_break = i;
    }
    return i;
}

extern "C" {

int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font,
                          int32_t letter_space) {
    return lv_text_get_width_flag(txt, length, font, letter_space, false);
}

// Splits the text with lv_text_get_next_line, then measures each piece with the same recolor
// setting, so that both passes skip the same commands. The width is that of the widest line.
void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font,
                      int32_t letter_space, int32_t line_space, int32_t max_width,
                      lv_text_flag_t flag) {
    size_res->x = 0;
    size_res->y = 0;
    if (!text || !font)
        return;
    int32_t lh = lv_font_get_line_height(font);
    uint32_t len = uint32_t(lv_strlen(text));
    uint32_t pos = 0;
    int32_t lines = 0;
    while (pos < len) {
        uint32_t n =
            lv_text_get_next_line(text + pos, len - pos, font, letter_space, max_width, flag);
        // A line of 0 bytes would not move pos and the loop would not end.
        if (n == 0)
            break;
        int32_t w =
            lv_text_get_width_flag(text + pos, n, font, letter_space, flag & LV_TEXT_FLAG_RECOLOR);
        size_res->x = LV_MAX(size_res->x, w);
        lines++;
        pos += n;
    }
    // An empty text or one ending in a line break still has a last (empty) line.
    if (lines == 0 || (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')))
        lines++;
    // Line space goes only between lines: "ab\n" has 2 lines, so a height of 20 with space 4 gives
    // 44.
    size_res->y = lines * lh + (lines - 1) * line_space;
}

}  // extern "C"
