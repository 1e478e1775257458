// Flex layout: tracks along the main axis, placement, grow and gaps.
#include "lv_private.h"

namespace {

// Style values resolved to the main and cross axis, so the code below needn't ask for rows or
// columns each time.
struct flex_t {
    bool row;
    bool wrap;
    bool rev;
    lv_flex_align_t main_place;
    lv_flex_align_t cross_place;
    lv_flex_align_t track_place;
    int32_t gap_main;
    int32_t gap_cross;
};

flex_t flex_of(const lv_obj_t* cont) {
    auto flow = uint32_t(lv_obj_get_style_flex_flow(cont, LV_PART_MAIN));
    flex_t f{};
    // A row is the absence of the column bit, so a flow value of 0 is a plain row.
    f.row = !(flow & LV_FLEX_COLUMN);
    f.wrap = flow & LV_FLEX_WRAP;
    f.rev = flow & LV_FLEX_REVERSE;
    f.main_place = lv_obj_get_style_flex_main_place(cont, LV_PART_MAIN);
    f.cross_place = lv_obj_get_style_flex_cross_place(cont, LV_PART_MAIN);
    f.track_place = lv_obj_get_style_flex_track_place(cont, LV_PART_MAIN);
    int32_t pr = lv_obj_get_style_pad_row(cont, LV_PART_MAIN);
    int32_t pc = lv_obj_get_style_pad_column(cont, LV_PART_MAIN);
    // In a row, neighbours are separated by the column padding and tracks by the row padding; in a
    // column it is the other way round.
    f.gap_main = f.row ? pc : pr;
    f.gap_cross = f.row ? pr : pc;
    return f;
}

// Children left out here take no space, and the layout does not move them.
bool in_layout(const lv_obj_t* c) {
    return !(c->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING));
}

// The flag really selects the horizontal axis: callers pass !f.row to get the margins across the
// main axis.
int32_t margin_start(const lv_obj_t* c, bool main_axis_row) {
    return main_axis_row ? lv_obj_get_style_margin_left(c, 0) : lv_obj_get_style_margin_top(c, 0);
}
int32_t margin_end(const lv_obj_t* c, bool main_axis_row) {
    return main_axis_row ? lv_obj_get_style_margin_right(c, 0)
                         : lv_obj_get_style_margin_bottom(c, 0);
}
int32_t size_along(const lv_obj_t* c, bool hor) {
    return hor ? lv_area_get_width(&c->coords) : lv_area_get_height(&c->coords);
}
// Outer size: the object with its margins.
int32_t outer(const lv_obj_t* c, bool hor) {
    return size_along(c, hor) + margin_start(c, hor) + margin_end(c, hor);
}

// The children in placement order.
uint32_t items_of(lv_obj_t* cont, const flex_t& f, lv_obj_t** out) {
    // out needs room for child_cnt entries. Reversal happens here, before the tracks are formed,
    // so with wrapping the last child opens the first track.
    uint32_t n = 0;
    for (uint32_t i = 0; i < cont->child_cnt; i++) {
        lv_obj_t* c = cont->children[f.rev ? cont->child_cnt - 1 - i : i];
        if (in_layout(c))
            out[n++] = c;
    }
    return n;
}

// A track is a run of neighbouring entries in the item array. grow sums the weights of its growing
// items, whose own size is not yet part of main.
struct track_t {
    uint32_t first;
    uint32_t count;
    int32_t main;   // items and gaps
    int32_t cross;  // largest item
    uint32_t grow;
};

// Splits the items into tracks; returns the number of tracks.
uint32_t make_tracks(lv_obj_t** items, uint32_t n, const flex_t& f, int32_t max_main,
                     track_t* tracks) {
    // Each track gets at least one item, so n entries in tracks are enough. With max_main 100 and
    // gap 10, items of 40, 40 and 30 split after the second: 90 fits, 90 + 10 + 30 = 130 does not.
    uint32_t t = 0;
    for (uint32_t i = 0; i < n; i++) {
        lv_obj_t* c = items[i];
        uint8_t grow = lv_obj_get_style_flex_grow(c, 0);
        // A growing item counts only with its margins, because its size is decided later from the
        // space left over.
        int32_t m = grow ? margin_start(c, f.row) + margin_end(c, f.row) : outer(c, f.row);
        bool new_track =
            t == 0 || (c->flags & LV_OBJ_FLAG_FLEX_IN_NEW_TRACK) ||
            (f.wrap && tracks[t - 1].count && tracks[t - 1].main + f.gap_main + m > max_main);
        if (new_track)
            tracks[t++] = track_t{i, 0, 0, 0, 0};
        track_t& tr = tracks[t - 1];
        tr.main += (tr.count ? f.gap_main : 0) + m;
        tr.cross = LV_MAX(tr.cross, outer(c, !f.row));
        tr.grow += grow;
        tr.count++;
    }
    return t;
}

// Turns free space into an offset before the first item and an extra gap on top of the normal one.
// With 60 free and 3 items, evenly gives 15 and 15, around gives 10 and 20, between gives 0 and
// 30. Around divides by count, which must not be 0. Negative free space moves END and CENTER items
// out past the start edge.
void place(lv_flex_align_t a, int32_t free, uint32_t count, int32_t* start, int32_t* gap) {
    *start = 0;
    *gap = 0;
    switch (a) {
        case LV_FLEX_ALIGN_END:
            *start = free;
            break;
        case LV_FLEX_ALIGN_CENTER:
            *start = free / 2;
            break;
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            *gap = free / int32_t(count + 1);
            *start = *gap;
            break;
        case LV_FLEX_ALIGN_SPACE_AROUND:
            *gap = free / int32_t(count);
            *start = *gap / 2;
            break;
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
            *gap = count > 1 ? free / int32_t(count - 1) : 0;
            break;
        default:
            break;
    }
}

// Work arrays for one layout pass, freed on every return path. Tracks are sized like items, as
// each child may form its own track; the + 1 avoids a request for 0 bytes.
struct items_buf {
    lv_obj_t** items;
    track_t* tracks;
    explicit items_buf(uint32_t n)
        : items(static_cast<lv_obj_t**>(lv_malloc(sizeof(lv_obj_t*) * (n + 1)))),
          tracks(static_cast<track_t*>(lv_malloc(sizeof(track_t) * (n + 1)))) {}
    ~items_buf() {
        lv_free(items);
        lv_free(tracks);
    }
};

}  // namespace

// Measures without moving anything: the longest track along the main axis and the sum of all
// tracks across it. The container's own padding is not included.
void lv_flex_content_size(lv_obj_t* cont, int32_t* w, int32_t* h) {
    flex_t f = flex_of(cont);
    items_buf b(cont->child_cnt);
    uint32_t n = items_of(cont, f, b.items);
    bool main_content =
        lv_obj_get_style_prop(cont, LV_PART_MAIN, f.row ? LV_STYLE_WIDTH : LV_STYLE_HEIGHT).num ==
        LV_SIZE_CONTENT;
    // A main size that follows the content gives no width to wrap at, so only children flagged for
    // a new track start one.
    int32_t max_main =
        main_content ? LV_COORD_MAX
                     : (f.row ? lv_obj_get_content_width(cont) : lv_obj_get_content_height(cont));
    uint32_t nt = make_tracks(b.items, n, f, max_main, b.tracks);
    int32_t main = 0, cross = 0;
    for (uint32_t t = 0; t < nt; t++) {
        main = LV_MAX(main, b.tracks[t].main);
        cross += b.tracks[t].cross + (t ? f.gap_cross : 0);
    }
    *w = f.row ? main : cross;
    *h = f.row ? cross : main;
}

// Forms the tracks, sizes the growing items, then places the tracks and the items in them. Growing
// must come before placing, because it uses up the free space that the alignment would otherwise
// spread.
void lv_flex_update(lv_obj_t* cont) {
    flex_t f = flex_of(cont);
    items_buf b(cont->child_cnt);
    uint32_t n = items_of(cont, f, b.items);
    // Also guarantees at least one track, so place() below is not called with a count of 0.
    if (n == 0)
        return;
    lv_area_t content;
    lv_obj_get_content_coords(cont, &content);
    int32_t max_main = f.row ? lv_area_get_width(&content) : lv_area_get_height(&content);
    int32_t max_cross = f.row ? lv_area_get_height(&content) : lv_area_get_width(&content);
    bool main_content =
        lv_obj_get_style_prop(cont, LV_PART_MAIN, f.row ? LV_STYLE_WIDTH : LV_STYLE_HEIGHT).num ==
        LV_SIZE_CONTENT;
    uint32_t nt = make_tracks(b.items, n, f, main_content ? LV_COORD_MAX : max_main, b.tracks);

    // Grow: share the free main space between the growing items of each track.
    for (uint32_t t = 0; t < nt; t++) {
        track_t& tr = b.tracks[t];
        int32_t free = max_main - tr.main;
        int32_t grow_left = int32_t(tr.grow);
        for (uint32_t i = tr.first; i < tr.first + tr.count; i++) {
            lv_obj_t* c = b.items[i];
            uint8_t g = lv_obj_get_style_flex_grow(c, 0);
            // Clears the mark of an earlier pass, so an item that no longer grows isn't still
            // treated as sized by the layout.
            if (f.row)
                c->w_layout = 0;
            else
                c->h_layout = 0;
            // A container sized by its content has no spare space to share, so growing items keep
            // the size they have.
            if (!g || main_content)
                continue;
            // Each share is taken from what remains, so rounding loses no pixel: 100 among three
            // equal items gives 33, 33 and 34. If the track is already too long, growing items get
            // 0.
            int32_t s = grow_left ? LV_MAX(free, 0) * g / grow_left : 0;
            free -= s;
            grow_left -= g;
            if (f.row) {
                c->w_layout = 1;
                lv_obj_set_coords_size(c, s, lv_obj_get_height(c));
            } else {
                c->h_layout = 1;
                lv_obj_set_coords_size(c, lv_obj_get_width(c), s);
            }
            // Keeps the track length true, so the alignment below sees only space that is still
            // free.
            tr.main += s;
        }
    }

    int32_t total_cross = 0;
    for (uint32_t t = 0; t < nt; t++)
        total_cross += b.tracks[t].cross + (t ? f.gap_cross : 0);
    // One track without wrapping spans the whole cross size.
    if (!f.wrap && nt == 1)
        b.tracks[0].cross = LV_MAX(b.tracks[0].cross, max_cross), total_cross = b.tracks[0].cross;
    int32_t tstart, tgap;
    // Without wrapping, tracks are packed from the start; track_place applies only to wrapping
    // containers.
    place(f.wrap ? f.track_place : LV_FLEX_ALIGN_START, max_cross - total_cross, nt, &tstart,
          &tgap);
    int32_t cross_pos = tstart;
    for (uint32_t t = 0; t < nt; t++) {
        track_t& tr = b.tracks[t];
        int32_t start, gap;
        place(main_content ? LV_FLEX_ALIGN_START : f.main_place, max_main - tr.main, tr.count,
              &start, &gap);
        int32_t main_pos = start;
        for (uint32_t i = tr.first; i < tr.first + tr.count; i++) {
            lv_obj_t* c = b.items[i];
            main_pos += margin_start(c, f.row);
            int32_t cs = size_along(c, !f.row);
            int32_t cm0 = margin_start(c, !f.row), cm1 = margin_end(c, !f.row);
            // The start position is the default for any other cross placement. In a track of 100
            // with an item of 40 and an end margin of 5, END gives 55 and CENTER 30; centring
            // leaves the margins out.
            int32_t cpos = cm0;
            if (f.cross_place == LV_FLEX_ALIGN_END)
                cpos = tr.cross - cs - cm1;
            else if (f.cross_place == LV_FLEX_ALIGN_CENTER)
                cpos = (tr.cross - cs) / 2;
            // Subtracting the scroll offset keeps the children at their scrolled position when the
            // layout runs again.
            int32_t x = content.x1 + (f.row ? main_pos : cross_pos + cpos) - cont->scroll.x;
            int32_t y = content.y1 + (f.row ? cross_pos + cpos : main_pos) - cont->scroll.y;
            lv_obj_set_coords_pos(c, x, y);
            // The start margin was added before placing, so only the size, end margin and both
            // gaps remain.
            main_pos += size_along(c, f.row) + margin_end(c, f.row) + f.gap_main + gap;
        }
        cross_pos += tr.cross + f.gap_cross + tgap;
    }
}
