// Loader of the binary font format (tables "head", "cmap", "loca", "glyf", "kern"); every offset
// and size is checked against the data, so a broken file is refused, never over-read.
#include "lv_private.h"

namespace {

// Limit for lv_binfont_create, which reads the whole file into memory at once; an empty file is
// refused there too.
constexpr uint32_t max_font_file = 4u * 1024 * 1024;

// One loaded font with all it owns. font must stay the first member, because callers hold a
// pointer to it that is cast back to binfont_t. The descriptors point into the same block, so it
// must not be copied or moved. kern_data lists the kerning buffers to free: two for pairs, three
// for classes.
struct binfont_t {
    lv_font_t font;
    lv_font_fmt_txt_dsc_t dsc;
    lv_font_fmt_txt_cmap_t* cmaps;
    uint32_t cmap_cnt;
    lv_font_fmt_txt_glyph_dsc_t* glyphs;
    uint8_t* bitmap;
    uint32_t bitmap_size;
    lv_font_fmt_txt_kern_pair_t kern_pairs;
    lv_font_fmt_txt_kern_classes_t kern_classes;
    void* kern_data[3];
};

struct reader {
    const uint8_t* d;
    uint32_t size;
    // Compares n with the bytes left instead of adding off and n, which could wrap around in 32
    // bits. With size 100 and off 90, asking for 20 fails because 20 > 10. The readers below check
    // nothing, so a range must pass this test, or lie in a table that did, before it is read.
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
        // A length below 8 would not even cover the header, and the length checks that subtract
        // from it later rely on that minimum.
        return *len >= 8 && has(off, *len) && d[off + 4] == tag[0] && d[off + 5] == tag[1] &&
               d[off + 6] == tag[2] && d[off + 7] == tag[3];
    }
};

// Reads bit fields from the highest bit down. Reading past the end returns 0 and clears ok, which
// stays cleared, so a caller can read several fields and test ok once afterwards.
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
        // Two's complement of n bits: the 4-bit value 1101 is 13, its top bit is set, and 13 - 16
        // gives -3. A width of 0 gives 0. parse limits widths to 16, well within what the shifts
        // can take.
        if (n && (v & (1u << (n - 1))))
            return int32_t(v) - int32_t(1u << n);
        return int32_t(v);
    }
};

// Also frees a font that is only half loaded. This works because binfont_t and the cmap array are
// allocated zeroed, so whatever was not reached is still null and lv_free is relied on to accept
// it.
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
    for (void* p : f->kern_data)
        lv_free(p);
    lv_free(f);
}

const void* binfont_bitmap(lv_font_glyph_dsc_t* g, lv_draw_buf_t* buf) {
    auto* f = reinterpret_cast<const binfont_t*>(g->resolved_font);
    const lv_font_fmt_txt_glyph_dsc_t& gd = f->glyphs[g->gid.index];
    // The renderer is told how many bytes remain from this glyph's start to the end of all
    // bitmaps. Compressed glyphs have no size that parse could check beforehand, so this is the
    // bound they are decoded against.
    return lv_font_fmt_txt_render(&f->font, &f->dsc, g->gid.index, f->bitmap_size - gd.bitmap_index,
                                  buf);
}

// The kerning table: sorted glyph pairs (format 0) or glyph classes (format 3).
bool load_kern(const reader& r, uint32_t off, uint32_t len, uint32_t glyph_cnt, bool wide_ids,
               binfont_t* f) {
    // Both formats start with 8 bytes: the format, padding, and the count or class sizes.
    if (len < 16)
        return false;
    uint32_t p = off + 8, end = off + len;
    uint8_t format = r.d[p];
    if (format == 0) {
        uint32_t cnt = r.u32(p + 4);
        // An id pair takes 2 or 4 bytes and its value one more, so 100 wide pairs need 500 bytes.
        // The sum is made in 64 bits, and the cap on cnt keeps the 32-bit arithmetic below from
        // wrapping.
        uint64_t ids_size = uint64_t(cnt) * (wide_ids ? 4 : 2);
        if (cnt >= (1u << 30) || ids_size + cnt > end - (p + 8))
            return false;
        auto* ids = static_cast<uint8_t*>(lv_malloc(size_t(ids_size) + 1));
        auto* values = static_cast<int8_t*>(lv_malloc(cnt + 1));
        // Buffers are recorded in f at once, so that destroy finds them if a later step of parse
        // fails.
        f->kern_data[0] = ids;
        f->kern_data[1] = values;
        if (wide_ids) {
            auto* ids16 = reinterpret_cast<uint16_t*>(ids);
            // Wide ids are read one by one, which gives the right values on any byte order;
            // one-byte ids can be copied as they are.
            for (uint32_t k = 0; k < cnt * 2; k++)
                ids16[k] = r.u16(p + 8 + k * 2);
        } else {
            lv_memcpy(ids, r.d + p + 8, size_t(ids_size));
        }
        lv_memcpy(values, r.d + p + 8 + ids_size, cnt);
        f->kern_pairs = {ids, values, cnt, wide_ids ? 1u : 0u};
        f->dsc.kern_dsc = &f->kern_pairs;
        f->dsc.kern_classes = 0;
        return true;
    }
    if (format == 3) {
        uint32_t map_len = r.u16(p + 4);
        uint32_t lcnt = r.d[p + 6], rcnt = r.d[p + 7];
        if (uint64_t(map_len) * 2 + lcnt * rcnt > end - (p + 8))
            return false;
        // Mappings span every glyph id, whatever length the file gives them.
        uint32_t n = LV_MAX(map_len, glyph_cnt);
        auto* left = static_cast<uint8_t*>(lv_malloc_zeroed(n));
        auto* right = static_cast<uint8_t*>(lv_malloc_zeroed(n));
        auto* values = static_cast<int8_t*>(lv_malloc(lcnt * rcnt + 1));
        f->kern_data[0] = left;
        f->kern_data[1] = right;
        f->kern_data[2] = values;
        lv_memcpy(left, r.d + p + 8, map_len);
        lv_memcpy(right, r.d + p + 8 + map_len, map_len);
        lv_memcpy(values, r.d + p + 8 + map_len * 2, lcnt * rcnt);
        f->kern_classes = {values, left, right, uint8_t(lcnt), uint8_t(rcnt)};
        f->dsc.kern_dsc = &f->kern_classes;
        f->dsc.kern_classes = 1;
        return true;
    }
    return false;
}

// After the 8-byte header and a 4-byte count come records of 16 bytes, each pointing to its data
// by an offset from the start of the table. On failure the maps built so far stay in f, and parse
// frees them through destroy.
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
        // Bytes of data each kind needs: one id byte per entry, a 2-byte code plus a 2-byte id, a
        // code alone, or none for the tiny consecutive range. A sparse full map with 50 entries
        // therefore needs 200 bytes.
        uint32_t need = type == LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL  ? entries
                        : type == LV_FONT_FMT_TXT_CMAP_SPARSE_FULL ? entries * 4u
                        : type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY ? entries * 2u
                                                                   : 0;
        if (need && (data_off > len || need > len - data_off))
            return false;
        uint32_t p = off + data_off;
        if (type == LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL) {
            // Lookup in this kind of map uses the position within the range as index, so the id
            // list must be at least as long as the range.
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
                // The codes come first and the ids after them as a second block; with 50 entries
                // the ids begin 100 bytes in.
                for (uint32_t k = 0; k < entries; k++)
                    ids[k] = r.u16(p + entries * 2u + k * 2);
                c.glyph_id_ofs_list = ids;
            }
        }
    }
    return true;
}

// Builds a font from the tables, which must follow each other without gaps: head, cmap, loca, glyf
// and possibly kern. Everything needed is copied, so the font keeps no pointer into data and the
// caller may release it afterwards.
lv_font_t* parse(const uint8_t* data, uint32_t size) {
    reader r{data, size};
    uint32_t head_len;
    // The last field read from the header ends 40 bytes after its tag, so this one check covers
    // the fixed offsets below.
    if (!r.table(0, "head", &head_len) || head_len < 8 + 40)
        return nullptr;
    uint32_t h = 8;
    uint32_t tables = r.u16(h + 4);
    int32_t ascent = r.u16(h + 8);
    int32_t descent = r.i16(h + 10);
    uint32_t default_adv = r.u16(h + 22);
    uint16_t kern_scale = r.u16(h + 24);
    uint8_t loc_format = r.d[h + 26];
    uint8_t glyph_id_format = r.d[h + 27];
    uint8_t adv_format = r.d[h + 28];
    uint8_t bpp = r.d[h + 29];
    uint8_t xy_bits = r.d[h + 30];
    uint8_t wh_bits = r.d[h + 31];
    uint8_t adv_bits = r.d[h + 32];
    uint8_t compression = r.d[h + 33];
    uint8_t subpx = r.d[h + 34];
    int16_t underline_pos = r.i16(h + 36);
    uint16_t underline_thick = r.u16(h + 38);
    // Nothing is allocated yet, so a plain return is enough here. The limit of 16 on the bit
    // widths also keeps the reads of the glyph records in range for bits_t.
    if ((bpp != 1 && bpp != 2 && bpp != 3 && bpp != 4 && bpp != 8) || compression > 2 ||
        loc_format > 1 || glyph_id_format > 1 || subpx > LV_FONT_SUBPX_BOTH || xy_bits > 16 ||
        wh_bits > 16 || adv_bits > 16 || adv_format > 1)
        return nullptr;

    auto* f = static_cast<binfont_t*>(lv_malloc_zeroed(sizeof(binfont_t)));
    uint32_t off = head_len, len;
    // Each step runs only if the ones before it succeeded, as each offset is built from the
    // previous table's length. After a failure the remaining offsets mean nothing and are not
    // used.
    bool ok = r.table(off, "cmap", &len) && load_cmaps(r, off, len, f);
    uint32_t loca_off = off + (ok ? len : 0), loca_len = 0;
    ok = ok && r.table(loca_off, "loca", &loca_len) && loca_len >= 12;
    uint32_t count = ok ? r.u32(loca_off + 8) : 0;
    uint32_t entry = loc_format ? 4 : 2;
    // The glyph offsets start 12 bytes into the table, after header and count. 100 glyphs with
    // short entries need 200 bytes there.
    ok = ok && count > 0 && count <= 65536 && uint64_t(count) * entry <= loca_len - 12;
    uint32_t glyf_off = loca_off + loca_len, glyf_len = 0;
    ok = ok && r.table(glyf_off, "glyf", &glyf_len);
    // A fifth table, when the header counts one, is the kerning.
    uint32_t kern_off = glyf_off + glyf_len, kern_len = 0;
    ok = ok && (tables < 4 || (r.table(kern_off, "kern", &kern_len) &&
                               load_kern(r, kern_off, kern_len, count, glyph_id_format == 1, f)));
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
        // Each record ends where the next one starts, so requiring start <= end makes all records
        // follow one another without overlap. The bitmap buffer depends on this: it is sized by
        // the whole table, and overlapping records could add up to more.
        if (start > end || end > glyf_len || (start < 8 && start != end)) {
            ok = false;
            break;
        }
        // Glyph 0 stands for "no glyph": it is empty whatever the file holds there.
        if (i == 0)
            continue;
        bits_t b{r.d + glyf_off + start, (end - start) * 8};
        // Without advance bits every glyph has the default advance (monospace fonts).
        uint32_t adv = adv_bits ? b.get(adv_bits) : default_adv;
        // Advances are kept in sixteenths of a pixel. Format 0 holds whole pixels, so 10 becomes
        // 160; format 1 is already in that unit.
        if (adv_format == 0)
            adv <<= 4;
        int32_t ox = b.get_signed(xy_bits), oy = b.get_signed(xy_bits);
        uint32_t bw = b.get(wh_bits), bh = b.get(wh_bits);
        // The values are checked before they are narrowed into the 8-bit box and offset fields,
        // where larger ones would silently change.
        if (!b.ok || adv > 0xFFF || bw > 255 || bh > 255 || ox < -128 || ox > 127 || oy < -128 ||
            oy > 127) {
            ok = false;
            break;
        }
        // Cannot go below zero, because b.ok has just shown that all header bits were there.
        uint32_t bits_left = (end - start) * 8 - header_bits;
        // Uncompressed bitmaps have a known size: 10 by 12 at 4 bits needs 480 bits.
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
        // The bitmap begins right after the header fields, often in the middle of a byte, and is
        // shifted to start on one. A 10-byte record with 26 header bits leaves 54 bits, so 7
        // bytes: six full ones and a last one with 6 bits moved up by 2.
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
    f->dsc.kern_scale = kern_scale;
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
    // descent is negative below the baseline: ascent 16 and descent -4 give a line height of 20
    // and a base line of 4.
    font.line_height = ascent - descent;
    font.base_line = -descent;
    font.underline_position = int8_t(underline_pos);
    font.underline_thickness = int8_t(underline_thick);
    font.subpx = subpx;
    font.kerning = LV_FONT_KERNING_NORMAL;
    font.dsc = &f->dsc;
    return &font;
}

}  // namespace

extern "C" {

// The buffer stays the caller's and is only read during the call. Returns null for a null buffer
// or refused data; a font that is returned must be released with lv_binfont_destroy.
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
    // The size is found by seeking to the end and asking for the position, so the file must be
    // wound back before it is read.
    if (lv_fs_seek(&file, 0, LV_FS_SEEK_END) == LV_FS_RES_OK &&
        lv_fs_tell(&file, &size) == LV_FS_RES_OK && size > 0 && size <= max_font_file &&
        lv_fs_seek(&file, 0, LV_FS_SEEK_SET) == LV_FS_RES_OK) {
        auto* data = static_cast<uint8_t*>(lv_malloc(size));
        uint32_t br = 0;
        // A short read counts as a failure, since parse would otherwise see uninitialised bytes at
        // the end of the block.
        if (lv_fs_read(&file, data, size, &br) == LV_FS_RES_OK && br == size)
            font = parse(data, size);
        lv_free(data);
    }
    lv_fs_close(&file);
    if (!font)
        LV_LOG_WARN("failed to load font %s", path);
    return font;
}

// Takes only fonts made by this loader, as the cast back to binfont_t is not checked. Null is
// accepted and does nothing.
void lv_binfont_destroy(lv_font_t* font) {
    destroy(reinterpret_cast<binfont_t*>(font));
}

}  // extern "C"
