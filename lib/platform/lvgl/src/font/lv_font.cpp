// Fonts: glyph look-up and the built-in font format with its bitmap decompression.
#include "lv_private.h"

extern "C" {

// Walks the fallback chain and lets the first font that has the letter fill d. Clearing d once at
// the start leaves resolved_font null for a null font or when no font sets it. The answering font
// also gets letter_next, so kerning comes from that one font even if the next letter is later
// drawn from another.
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* d, uint32_t letter,
                           uint32_t letter_next) {
    lv_memzero(d, sizeof(*d));
    for (const lv_font_t* f = font; f; f = f->fallback) {
        if (f->get_glyph_dsc && f->get_glyph_dsc(f, d, letter, letter_next)) {
            // Glyph ids count within one font, so the bitmap call needs the font that answered,
            // not the one the caller asked for.
            d->resolved_font = f;
            return true;
        }
    }
    return false;
}

// Expects a descriptor that lv_font_get_glyph_dsc has filled; with resolved_font null there is no
// font to ask and the result is null.
const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* g, lv_draw_buf_t* buf) {
    const lv_font_t* f = g->resolved_font;
    return f && f->get_glyph_bitmap ? f->get_glyph_bitmap(g, buf) : nullptr;
}

// The advance includes the kerning towards letter_next. A letter that no font of the chain has
// takes 0 pixels.
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t g;
    if (!font || !lv_font_get_glyph_dsc(font, &g, letter, letter_next))
        return 0;
    return g.adv_w;
}

int32_t lv_font_get_line_height(const lv_font_t* font) {
    return font ? font->line_height : 0;
}

}  // extern "C"

// Maps are tried in order and the first hit wins; 0 stands for "not found". With range_start 32
// and glyph_id_start 1, 'A' (65) gives rcp 33 and, in a tiny format 0 map, glyph 34.
static uint32_t find_glyph(const lv_font_fmt_txt_dsc_t* fd, uint32_t letter) {
    for (uint32_t i = 0; i < fd->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t& c = fd->cmaps[i];
        // The unsigned difference wraps for letters below the range, which is why the next line
        // compares the letter itself as well.
        uint32_t rcp = letter - c.range_start;
        if (letter < c.range_start || rcp >= c.range_length)
            continue;
        switch (c.type) {
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY:
                return c.glyph_id_start + rcp;
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL:
                return c.glyph_id_start + static_cast<const uint8_t*>(c.glyph_id_ofs_list)[rcp];
            case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY:
            case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
                // Lower-bound search: unicode_list must ascend and holds offsets from range_start,
                // not code points. lo ends on the first entry not below rcp, which can be
                // list_length, so the bound is tested before the entry is read.
                uint32_t lo = 0, hi = c.list_length;
                while (lo < hi) {
                    uint32_t mid = (lo + hi) / 2;
                    if (c.unicode_list[mid] < rcp)
                        lo = mid + 1;
                    else
                        hi = mid;
                }
                // The break leaves the switch, not the loop, so a letter missing from a sparse map
                // can still be found in a later map with an overlapping range.
                if (lo >= c.list_length || c.unicode_list[lo] != rcp)
                    break;
                // In the tiny form the list position is itself the glyph offset; the full form
                // looks the offset up in a parallel 16-bit list.
                if (c.type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY)
                    return c.glyph_id_start + lo;
                return c.glyph_id_start + static_cast<const uint16_t*>(c.glyph_id_ofs_list)[lo];
            }
        }
    }
    return 0;
}

namespace {

struct bit_reader {
    const uint8_t* data;
    uint32_t len_bits;
    uint32_t pos;
    bool ok = true;
    // Reads n bits, highest bit first: two get(3) calls on the byte 0xB4 (1011 0100) give 5 and 5.
    // When the data ends, the missing low bits become 0, ok turns false and pos stays put, so
    // later reads return 0 and don't touch memory past the end.
    uint32_t get(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < n; k++) {
            if (pos >= len_bits) {
                ok = false;
                return v << (n - k);
            }
            v = v << 1 | ((data[pos >> 3] >> (7 - (pos & 7))) & 1);
            pos++;
        }
        return v;
    }
};

// The run-length scheme of the compressed bitmap format: a value, a repeat marker after
// two equal values, single-bit continuation flags, then a 6-bit counter.
struct rle_decoder {
    bit_reader in;
    uint32_t bpp;
    // SINGLE reads plain values, REPEAT reads one flag bit per pixel, and COUNTER returns prev
    // without reading until cnt runs out. The state lives across next() calls, so pixels must be
    // fetched in order from the first one.
    enum { SINGLE, REPEAT, COUNTER } state = SINGLE;
    uint32_t cnt = 0;
    uint32_t prev = 0;
    uint32_t next() {
        uint32_t ret = 0;
        if (state == SINGLE) {
            ret = in.get(bpp);
            // After the very first value pos equals bpp. That value has no predecessor, so it must
            // not count as a repeat, even if it is 0 like the initial prev.
            if (in.pos != bpp && prev == ret) {
                cnt = 0;
                state = REPEAT;
            }
            prev = ret;
        } else if (state == REPEAT) {
            uint32_t v = in.get(1);
            cnt++;
            if (v == 1) {
                ret = prev;
                // Ten set flags repeat the value one pixel each; the eleventh is followed by the
                // counter. With a counter of 5, this call and the next four return prev and the
                // one after reads a new value. A counter of 0 means a new value follows at once.
                if (cnt == 11) {
                    cnt = in.get(6);
                    if (cnt != 0) {
                        state = COUNTER;
                    } else {
                        ret = in.get(bpp);
                        prev = ret;
                        state = SINGLE;
                    }
                }
            } else {
                ret = in.get(bpp);
                prev = ret;
                state = SINGLE;
            }
        } else {
            ret = prev;
            cnt--;
            // The call that takes the counter to 0 already delivers the next plain value, not one
            // more repeat.
            if (cnt == 0) {
                ret = in.get(bpp);
                prev = ret;
                state = SINGLE;
            }
        }
        return ret;
    }
};

// Stretches a bpp-wide value so that its maximum becomes 255: 3 * 85 for two bits, 15 * 17 for
// four. Seven does not divide 255 evenly, so three bits use a table of rounded values.
uint8_t to_a8(uint32_t v, uint32_t bpp) {
    static constexpr uint8_t a3[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    switch (bpp) {
        case 1:
            return v ? 255 : 0;
        case 2:
            return uint8_t(v * 85);
        case 3:
            return a3[v & 7];
        case 4:
            return uint8_t(v * 17);
        default:
            return uint8_t(v);
    }
}

// Packs both ids into one number so that a single comparison orders by left, then right: 5 and 7
// become 0x00050007. This needs right ids below 65536. A pair that is not listed has no kerning
// and yields 0.
int32_t kern_pair_value(const lv_font_fmt_txt_kern_pair_t* k, uint32_t left, uint32_t right) {
    // Pairs are sorted by left, then right glyph id.
    uint32_t key = left << 16 | right;
    uint32_t lo = 0, hi = k->pair_cnt;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint32_t l, r;
        // A glyph_ids_size of 0 means 8-bit ids, anything else 16-bit ones; either way two ids in
        // a row form a pair.
        if (k->glyph_ids_size == 0) {
            auto* ids = static_cast<const uint8_t*>(k->glyph_ids);
            l = ids[mid * 2];
            r = ids[mid * 2 + 1];
        } else {
            auto* ids = static_cast<const uint16_t*>(k->glyph_ids);
            l = ids[mid * 2];
            r = ids[mid * 2 + 1];
        }
        uint32_t v = l << 16 | r;
        if (v == key)
            return k->values[mid];
        if (v < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return 0;
}

int32_t kern_class_value(const lv_font_fmt_txt_kern_classes_t* k, uint32_t left, uint32_t right) {
    // The mappings cover the glyph ids 0 .. count - 1 (count = glyphs of the font).
    uint32_t lc = k->left_class_mapping[left], rc = k->right_class_mapping[right];
    // Class 0 means the glyph takes no part in kerning. Real classes count from 1, hence the - 1
    // in the table index below.
    if (lc == 0 || rc == 0 || lc > k->left_class_cnt || rc > k->right_class_cnt)
        return 0;
    // One row per left class: with 5 right classes, left 2 and right 3 read entry 1 * 5 + 2 = 7.
    return k->class_pair_values[(lc - 1) * k->right_class_cnt + (rc - 1)];
}

}  // namespace

void lv_font_fmt_txt_unpack(const lv_font_fmt_txt_dsc_t* fd, uint32_t bitmap_index, uint32_t box_w,
                            uint32_t box_h, uint32_t max_len, uint8_t* out) {
    // Writes one coverage byte per stored sample, so out must hold box_w * box_h bytes. max_len
    // limits the bytes read from bitmap_index on; samples beyond it are built from zero bits.
    uint32_t bpp = fd->bpp;
    uint32_t n = box_w * box_h;
    // The product is taken in 64 bits and then capped at the largest multiple of 8 that fits the
    // reader's 32-bit length.
    uint64_t bits = uint64_t(max_len) * 8;
    bit_reader in{fd->glyph_bitmap + bitmap_index, uint32_t(LV_MIN(bits, uint64_t(0xFFFFFFF8u))),
                  0};
    if (fd->bitmap_format == LV_FONT_FMT_TXT_PLAIN) {
        // Rows follow each other bit by bit, with no padding to a byte at the end of a row.
        for (uint32_t i = 0; i < n; i++)
            out[i] = to_a8(in.get(bpp), bpp);
        return;
    }
    rle_decoder rle{in, bpp};
    for (uint32_t i = 0; i < n; i++)
        out[i] = uint8_t(rle.next());
    // The pre-filter stores each line as the difference to the line above.
    if (fd->bitmap_format == LV_FONT_FMT_TXT_COMPRESSED) {
        // The difference is an XOR, undone from the top down because each row needs the finished
        // row above it: 5 above a stored 3 gives 6. Row 0 is stored as it is.
        for (uint32_t y = 1; y < box_h; y++)
            for (uint32_t x = 0; x < box_w; x++)
                out[y * box_w + x] ^= out[(y - 1) * box_w + x];
    }
    // Scaling comes last, since the XOR above works on the raw bpp-wide values.
    for (uint32_t i = 0; i < n; i++)
        out[i] = to_a8(out[i], bpp);
}

// The glyph's A8 coverage in whole pixels, box_w x box_h as the descriptor reports them.
const void* lv_font_fmt_txt_render(const lv_font_t* font, const lv_font_fmt_txt_dsc_t* fd,
                                   uint32_t gid, uint32_t max_len, lv_draw_buf_t* buf) {
    const lv_font_fmt_txt_glyph_dsc_t& gd = fd->glyph_dsc[gid];
    uint32_t sx = font->subpx == LV_FONT_SUBPX_HOR || font->subpx == LV_FONT_SUBPX_BOTH ? 3 : 1;
    uint32_t sy = font->subpx == LV_FONT_SUBPX_VER || font->subpx == LV_FONT_SUBPX_BOTH ? 3 : 1;
    // Rounds up, matching the size in the descriptor: 7 samples at three per pixel make 3 pixels.
    uint32_t w = (gd.box_w + sx - 1) / sx, h = (gd.box_h + sy - 1) / sy;
    // Rows are written w bytes apart, so w * h bytes are enough.
    if (!buf || !buf->data || buf->data_size < w * h)
        return nullptr;
    if (sx == 1 && sy == 1) {
        lv_font_fmt_txt_unpack(fd, gd.bitmap_index, gd.box_w, gd.box_h, max_len, buf->data);
        return buf->data;
    }
    uint32_t n = uint32_t(gd.box_w) * gd.box_h;
    auto* samples = static_cast<uint8_t*>(lv_malloc(n ? n : 1));
    lv_font_fmt_txt_unpack(fd, gd.bitmap_index, gd.box_w, gd.box_h, max_len, samples);
    // Each pixel's coverage is the mean of its samples (a grey panel has no sub-pixels).
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            // A pixel at the right or bottom edge may have fewer samples, so the divisor is the
            // number actually summed. Samples 255, 255 and 0 give 170.
            uint32_t sum = 0, cnt = 0;
            for (uint32_t v = y * sy; v < LV_MIN(y * sy + sy, uint32_t(gd.box_h)); v++)
                for (uint32_t u = x * sx; u < LV_MIN(x * sx + sx, uint32_t(gd.box_w)); u++) {
                    sum += samples[v * gd.box_w + u];
                    cnt++;
                }
            buf->data[y * w + x] = uint8_t(cnt ? sum / cnt : 0);
        }
    }
    lv_free(samples);
    return buf->data;
}

extern "C" {

// Returns false before touching d when the glyph is missing, so the caller can go on with the
// fallback font.
bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* d, uint32_t letter,
                                   uint32_t letter_next) {
    auto* fd = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    // A tab borrows the glyph of the space and gets twice its advance further down.
    bool is_tab = letter == '\t';
    if (is_tab)
        letter = ' ';
    uint32_t gid = find_glyph(fd, letter);
    if (!gid)
        return false;
    const lv_font_fmt_txt_glyph_dsc_t& g = fd->glyph_dsc[gid];
    int32_t kv = 0;
    // A letter_next of 0 marks the end of the text, and a next letter without a glyph here adds no
    // kerning.
    if (fd->kern_dsc && letter_next && font->kerning == LV_FONT_KERNING_NORMAL) {
        uint32_t gid_next = find_glyph(fd, letter_next);
        if (gid_next) {
            int32_t v =
                fd->kern_classes
                    ? kern_class_value(
                          static_cast<const lv_font_fmt_txt_kern_classes_t*>(fd->kern_dsc), gid,
                          gid_next)
                    : kern_pair_value(static_cast<const lv_font_fmt_txt_kern_pair_t*>(fd->kern_dsc),
                                      gid, gid_next);
            // Both the advance and the scaled value are in 1/16 pixels.
            kv = (v * int32_t(fd->kern_scale)) >> 4;
        }
    }
    int32_t adv = g.adv_w;
    if (is_tab)
        adv *= 2;
    // Adding 8 before the shift rounds to the nearest pixel: an advance of 130 with kerning -10
    // gives 128 >> 4 = 8.
    adv = (adv + kv + 8) >> 4;
    // Strong negative kerning could push the sum below 0, which would wrap in the unsigned field.
    d->adv_w = uint16_t(LV_MAX(adv, 0));
    d->box_w = g.box_w;
    d->box_h = g.box_h;
    // Sub-pixel glyphs are stored three samples per pixel; they are drawn as whole pixels.
    if (font->subpx == LV_FONT_SUBPX_HOR || font->subpx == LV_FONT_SUBPX_BOTH)
        d->box_w = uint16_t((g.box_w + 2) / 3);
    if (font->subpx == LV_FONT_SUBPX_VER || font->subpx == LV_FONT_SUBPX_BOTH)
        d->box_h = uint16_t((g.box_h + 2) / 3);
    d->ofs_x = g.ofs_x;
    d->ofs_y = g.ofs_y;
    d->format = lv_font_glyph_format_t(fd->bpp == 3 ? 8 : fd->bpp);
    d->is_placeholder = 0;
    d->gid.index = gid;
    d->resolved_font = font;
    return true;
}

const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* g, lv_draw_buf_t* buf) {
    auto* fd = static_cast<const lv_font_fmt_txt_dsc_t*>(g->resolved_font->dsc);
    // The limit is the largest byte count whose bit count fits 32 bits, so the glyph's box decides
    // how much is read.
    return lv_font_fmt_txt_render(g->resolved_font, fd, g->gid.index, 0xFFFFFFFFu / 8, buf);
}

}  // extern "C"
