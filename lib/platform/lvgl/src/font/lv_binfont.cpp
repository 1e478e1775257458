// Loader of the binary font format (tables "head", "cmap", "loca", "glyf"); every offset
// and size is checked against the data, so a broken file is refused, never over-read.
#include "lv_private.h"

namespace {

constexpr uint32_t max_font_file = 4u * 1024 * 1024;

struct binfont_t {
    lv_font_t font;
    lv_font_fmt_txt_dsc_t dsc;
    lv_font_fmt_txt_cmap_t* cmaps;
    uint32_t cmap_cnt;
    lv_font_fmt_txt_glyph_dsc_t* glyphs;
    uint8_t* bitmap;
    uint32_t bitmap_size;
};

struct reader {
    const uint8_t* d;
    uint32_t size;
    bool has(uint32_t off, uint32_t n) const { return off <= size && n <= size - off; }
    uint32_t u32(uint32_t o) const {
        return d[o] | d[o + 1] << 8 | d[o + 2] << 16 | uint32_t(d[o + 3]) << 24;
    }
    uint16_t u16(uint32_t o) const { return uint16_t(d[o] | d[o + 1] << 8); }
    int16_t i16(uint32_t o) const { return int16_t(u16(o)); }
    // A table header: its size (including the header) and tag.
    bool table(uint32_t off, const char* tag, uint32_t* len) const {
        if (!has(off, 8))
            return false;
        *len = u32(off);
        return *len >= 8 && has(off, *len) && d[off + 4] == tag[0] && d[off + 5] == tag[1] &&
               d[off + 6] == tag[2] && d[off + 7] == tag[3];
    }
};

struct bits_t {
    const uint8_t* d;
    uint32_t len_bits;
    uint32_t pos = 0;
    bool ok = true;
    uint32_t get(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < n; k++) {
            if (pos >= len_bits) {
                ok = false;
                return 0;
            }
            v = v << 1 | ((d[pos >> 3] >> (7 - (pos & 7))) & 1);
            pos++;
        }
        return v;
    }
    int32_t get_signed(uint32_t n) {
        uint32_t v = get(n);
        if (n && (v & (1u << (n - 1))))
            return int32_t(v) - int32_t(1u << n);
        return int32_t(v);
    }
};

void destroy(binfont_t* f) {
    if (!f)
        return;
    for (uint32_t i = 0; i < f->cmap_cnt; i++) {
        lv_free(const_cast<uint16_t*>(f->cmaps[i].unicode_list));
        lv_free(const_cast<void*>(f->cmaps[i].glyph_id_ofs_list));
    }
    lv_free(f->cmaps);
    lv_free(f->glyphs);
    lv_free(f->bitmap);
    lv_free(f);
}

const void* binfont_bitmap(lv_font_glyph_dsc_t* g, lv_draw_buf_t* buf) {
    auto* f = reinterpret_cast<const binfont_t*>(g->resolved_font);
    const lv_font_fmt_txt_glyph_dsc_t& gd = f->glyphs[g->gid.index];
    if (!buf || buf->data_size < uint32_t(gd.box_w) * gd.box_h)
        return nullptr;
    lv_font_fmt_txt_unpack(&f->dsc, gd.bitmap_index, gd.box_w, gd.box_h,
                           f->bitmap_size - gd.bitmap_index, buf->data);
    return buf->data;
}

bool load_cmaps(const reader& r, uint32_t off, uint32_t len, binfont_t* f) {
    if (len < 12)
        return false;
    uint32_t n = r.u32(off + 8);
    if (n == 0 || n > 511 || uint64_t(n) * 16 > len - 12)
        return false;
    f->cmaps =
        static_cast<lv_font_fmt_txt_cmap_t*>(lv_malloc_zeroed(sizeof(lv_font_fmt_txt_cmap_t) * n));
    f->cmap_cnt = n;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t h = off + 12 + i * 16;
        uint32_t data_off = r.u32(h);
        lv_font_fmt_txt_cmap_t& c = f->cmaps[i];
        c.range_start = r.u32(h + 4);
        c.range_length = r.u16(h + 8);
        c.glyph_id_start = r.u16(h + 10);
        uint16_t entries = r.u16(h + 12);
        uint8_t type = r.d[h + 14];
        if (type > LV_FONT_FMT_TXT_CMAP_SPARSE_TINY)
            return false;
        c.type = lv_font_fmt_txt_cmap_type_t(type);
        c.list_length = entries;
        uint32_t need = type == LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL  ? entries
                        : type == LV_FONT_FMT_TXT_CMAP_SPARSE_FULL ? entries * 4u
                        : type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY ? entries * 2u
                                                                   : 0;
        if (need && (data_off > len || need > len - data_off))
            return false;
        uint32_t p = off + data_off;
        if (type == LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL) {
            if (entries < c.range_length)
                return false;
            auto* ids = static_cast<uint8_t*>(lv_malloc(entries));
            lv_memcpy(ids, r.d + p, entries);
            c.glyph_id_ofs_list = ids;
        } else if (type != LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY) {
            auto* list = static_cast<uint16_t*>(lv_malloc(entries * 2u + 2));
            for (uint32_t k = 0; k < entries; k++)
                list[k] = r.u16(p + k * 2);
            c.unicode_list = list;
            if (type == LV_FONT_FMT_TXT_CMAP_SPARSE_FULL) {
                auto* ids = static_cast<uint16_t*>(lv_malloc(entries * 2u + 2));
                for (uint32_t k = 0; k < entries; k++)
                    ids[k] = r.u16(p + entries * 2u + k * 2);
                c.glyph_id_ofs_list = ids;
            }
        }
    }
    return true;
}

lv_font_t* parse(const uint8_t* data, uint32_t size) {
    reader r{data, size};
    uint32_t head_len;
    if (!r.table(0, "head", &head_len) || head_len < 8 + 40)
        return nullptr;
    uint32_t h = 8;
    int32_t ascent = r.u16(h + 8);
    int32_t descent = r.i16(h + 10);
    uint8_t loc_format = r.d[h + 26];
    uint8_t adv_format = r.d[h + 28];
    uint8_t bpp = r.d[h + 29];
    uint8_t xy_bits = r.d[h + 30];
    uint8_t wh_bits = r.d[h + 31];
    uint8_t adv_bits = r.d[h + 32];
    uint8_t compression = r.d[h + 33];
    int16_t underline_pos = r.i16(h + 36);
    uint16_t underline_thick = r.u16(h + 38);
    if ((bpp != 1 && bpp != 2 && bpp != 3 && bpp != 4 && bpp != 8) || compression > 2 ||
        loc_format > 1 || xy_bits > 16 || wh_bits > 16 || adv_bits > 16 || adv_format > 1)
        return nullptr;

    auto* f = static_cast<binfont_t*>(lv_malloc_zeroed(sizeof(binfont_t)));
    uint32_t off = head_len, len;
    bool ok = r.table(off, "cmap", &len) && load_cmaps(r, off, len, f);
    uint32_t loca_off = off + (ok ? len : 0), loca_len = 0;
    ok = ok && r.table(loca_off, "loca", &loca_len) && loca_len >= 12;
    uint32_t count = ok ? r.u32(loca_off + 8) : 0;
    uint32_t entry = loc_format ? 4 : 2;
    ok = ok && count > 0 && count <= 65536 && uint64_t(count) * entry <= loca_len - 12;
    uint32_t glyf_off = loca_off + loca_len, glyf_len = 0;
    ok = ok && r.table(glyf_off, "glyf", &glyf_len);
    if (!ok) {
        destroy(f);
        return nullptr;
    }
    f->glyphs = static_cast<lv_font_fmt_txt_glyph_dsc_t*>(
        lv_malloc_zeroed(sizeof(lv_font_fmt_txt_glyph_dsc_t) * count));
    // Bitmaps are re-aligned to bytes; never more bytes than the glyph table holds.
    f->bitmap = static_cast<uint8_t*>(lv_malloc_zeroed(glyf_len + 1));
    uint32_t bmp_pos = 0;
    uint32_t header_bits = adv_bits + 2u * xy_bits + 2u * wh_bits;
    for (uint32_t i = 0; i < count && ok; i++) {
        uint32_t start = loc_format ? r.u32(loca_off + 12 + i * 4) : r.u16(loca_off + 12 + i * 2);
        uint32_t end = i + 1 < count ? (loc_format ? r.u32(loca_off + 12 + (i + 1) * 4)
                                                   : r.u16(loca_off + 12 + (i + 1) * 2))
                                     : glyf_len;
        if (i == 0 && start == end)
            continue;
        if (start > end || end > glyf_len || start < 8) {
            ok = false;
            break;
        }
        bits_t b{r.d + glyf_off + start, (end - start) * 8};
        uint32_t adv = b.get(adv_bits);
        if (adv_format == 0)
            adv <<= 4;
        int32_t ox = b.get_signed(xy_bits), oy = b.get_signed(xy_bits);
        uint32_t bw = b.get(wh_bits), bh = b.get(wh_bits);
        if (!b.ok || adv > 0xFFF || bw > 255 || bh > 255 || ox < -128 || ox > 127 || oy < -128 ||
            oy > 127) {
            ok = false;
            break;
        }
        uint32_t bits_left = (end - start) * 8 - header_bits;
        if (compression == 0 && uint64_t(bw) * bh * bpp > bits_left) {
            ok = false;
            break;
        }
        lv_font_fmt_txt_glyph_dsc_t& g = f->glyphs[i];
        g.bitmap_index = bmp_pos;
        g.adv_w = adv;
        g.box_w = uint8_t(bw);
        g.box_h = uint8_t(bh);
        g.ofs_x = int8_t(ox);
        g.ofs_y = int8_t(oy);
        uint32_t nbytes = (bits_left + 7) / 8;
        for (uint32_t k = 0; k < nbytes; k++) {
            uint32_t take = LV_MIN(8u, bits_left - k * 8);
            f->bitmap[bmp_pos + k] = uint8_t(b.get(take) << (8 - take));
        }
        bmp_pos += nbytes;
    }
    if (!ok) {
        destroy(f);
        return nullptr;
    }
    f->bitmap_size = bmp_pos;
    f->dsc.glyph_bitmap = f->bitmap;
    f->dsc.glyph_dsc = f->glyphs;
    f->dsc.cmaps = f->cmaps;
    f->dsc.cmap_num = uint16_t(f->cmap_cnt);
    f->dsc.bpp = bpp;
    f->dsc.bitmap_format = compression;
    // Glyph ids the character maps name must exist.
    for (uint32_t i = 0; i < f->cmap_cnt; i++) {
        const lv_font_fmt_txt_cmap_t& c = f->cmaps[i];
        uint32_t n = c.type == LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY ? c.range_length : c.list_length;
        for (uint32_t k = 0; k < n; k++) {
            uint32_t gid = c.glyph_id_start;
            if (c.type == LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY ||
                c.type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY)
                gid += k;
            else if (c.type == LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL)
                gid += static_cast<const uint8_t*>(c.glyph_id_ofs_list)[k];
            else
                gid += static_cast<const uint16_t*>(c.glyph_id_ofs_list)[k];
            if (gid >= count) {
                destroy(f);
                return nullptr;
            }
        }
    }
    lv_font_t& font = f->font;
    font.get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt;
    font.get_glyph_bitmap = binfont_bitmap;
    font.line_height = ascent - descent;
    font.base_line = -descent;
    font.underline_position = int8_t(underline_pos);
    font.underline_thickness = int8_t(underline_thick);
    font.dsc = &f->dsc;
    return &font;
}

}  // namespace

extern "C" {

lv_font_t* lv_binfont_create_from_buffer(void* buffer, uint32_t size) {
    if (!buffer)
        return nullptr;
    return parse(static_cast<const uint8_t*>(buffer), size);
}

lv_font_t* lv_binfont_create(const char* path) {
    lv_fs_file_t file;
    if (!path || lv_fs_open(&file, path, LV_FS_MODE_RD) != LV_FS_RES_OK)
        return nullptr;
    uint32_t size = 0;
    lv_font_t* font = nullptr;
    if (lv_fs_seek(&file, 0, LV_FS_SEEK_END) == LV_FS_RES_OK &&
        lv_fs_tell(&file, &size) == LV_FS_RES_OK && size > 0 && size <= max_font_file &&
        lv_fs_seek(&file, 0, LV_FS_SEEK_SET) == LV_FS_RES_OK) {
        auto* data = static_cast<uint8_t*>(lv_malloc(size));
        uint32_t br = 0;
        if (lv_fs_read(&file, data, size, &br) == LV_FS_RES_OK && br == size)
            font = parse(data, size);
        lv_free(data);
    }
    lv_fs_close(&file);
    if (!font)
        LV_LOG_WARN("failed to load font %s", path);
    return font;
}

void lv_binfont_destroy(lv_font_t* font) {
    destroy(reinterpret_cast<binfont_t*>(font));
}

}  // extern "C"
