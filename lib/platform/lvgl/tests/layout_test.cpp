/*
 * Builds small object trees on a 160x80 display and checks the pixel boxes that sizing, alignment,
 * flex placement and scrolling give them. Each case creates objects with plain, sets styles or
 * flags, then reads the result through box, which forces a layout pass and returns display
 * coordinates, not parent-relative ones. The expected values are plain arithmetic, with no
 * reference images. They leave no room for padding, borders or gaps beyond those a case sets.
 */
#include <gtest/gtest.h>

#include "frame_compare.h"

using namespace lvgl_test;

namespace {

struct Box {
    int32_t x, y, w, h;
    bool operator==(const Box&) const = default;
};
// GoogleTest uses this to print a Box when a check fails, for example {5,5 45x40}.
std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "{" << b.x << "," << b.y << " " << b.w << "x" << b.h << "}";
}
Box box(const lv_obj_t* o) {
    // Layout is lazy: without this call the coordinates could still be those from before the
    // latest style, size or flag change.
    lv_obj_update_layout(o);
    return {o->coords.x1, o->coords.y1, lv_obj_get_width(o), lv_obj_get_height(o)};
}

lv_obj_t* plain(lv_obj_t* parent, int32_t w, int32_t h) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_set_size(o, w, h);
    return o;
}

class Layout : public ::testing::Test {
protected:
    // GoogleTest constructs a new fixture for each test, so every case starts with its own
    // display.
    TestDisplay d{160, 80, LV_COLOR_FORMAT_L8};
    lv_obj_t* scr() { return d.screen(); }
};

TEST_F(Layout, SizesInPixelsPercentContentAndLimits) {
    lv_obj_t* parent = plain(scr(), 100, 50);
    lv_obj_set_style_pad_all(parent, 5, 0);
    lv_obj_t* pct = plain(parent, LV_PCT(50), LV_PCT(100));
    // Padding leaves 100 - 2*5 = 90 by 50 - 2*5 = 40 pixels, and percentages count from that: half
    // of 90 is 45.
    EXPECT_EQ(box(pct), (Box{5, 5, 45, 40}));
    lv_obj_t* content = plain(parent, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_pad_left(content, 2, 0);
    lv_obj_t* inner = plain(content, 10, 7);
    lv_obj_set_pos(inner, 3, 1);
    // Width is left padding 2 + offset 3 + child 10 = 15, height is 1 + 7 = 8. The parent has no
    // layout, so this box may overlap pct.
    EXPECT_EQ(box(content), (Box{5, 5, 15, 8}));
    lv_obj_set_style_max_width(content, 12, 0);
    lv_obj_set_style_min_height(content, LV_PCT(50), 0);
    // The maximum cuts 15 to 12; the minimum lifts 8 to 20, half of the parent's 40 pixel content
    // height.
    EXPECT_EQ(box(content), (Box{5, 5, 12, 20}));
    lv_obj_add_flag(inner, LV_OBJ_FLAG_HIDDEN);
    lv_obj_set_style_max_width(content, LV_COORD_MAX, 0);
    // A hidden child adds nothing to the content size, which leaves just the left padding.
    EXPECT_EQ(box(content).w, 2);
}

TEST_F(Layout, AlignmentInsideTheParent) {
    // The free space is 160 - 10 = 150 by 80 - 6 = 74. Middle alignments take half of it (75, 37),
    // right and bottom ones all of it.
    struct Case {
        lv_align_t align;
        Box expected;
    } cases[] = {
        {LV_ALIGN_DEFAULT, {0, 0, 10, 6}},         {LV_ALIGN_TOP_MID, {75, 0, 10, 6}},
        {LV_ALIGN_TOP_RIGHT, {150, 0, 10, 6}},     {LV_ALIGN_LEFT_MID, {0, 37, 10, 6}},
        {LV_ALIGN_CENTER, {75, 37, 10, 6}},        {LV_ALIGN_RIGHT_MID, {150, 37, 10, 6}},
        {LV_ALIGN_BOTTOM_LEFT, {0, 74, 10, 6}},    {LV_ALIGN_BOTTOM_MID, {75, 74, 10, 6}},
        {LV_ALIGN_BOTTOM_RIGHT, {150, 74, 10, 6}},
    };
    lv_obj_t* o = plain(scr(), 10, 6);
    for (const Case& c : cases) {
        lv_obj_align(o, c.align, 0, 0);
        EXPECT_EQ(box(o), c.expected) << int(c.align);
    }
    lv_obj_align(o, LV_ALIGN_BOTTOM_RIGHT, -2, -3);
    EXPECT_EQ(box(o), (Box{148, 71, 10, 6}));
}

TEST_F(Layout, AlignToAnotherObject) {
    lv_obj_t* base = plain(scr(), 20, 10);
    lv_obj_set_pos(base, 50, 30);
    lv_obj_t* o = plain(scr(), 10, 4);
    // The OUT values put the object outside base: left is 50 - 10 = 40, above is 30 - 4 = 26.
    // OUT_BOTTOM_RIGHT lines up the right edges, 50 + 20 - 10 = 60.
    struct Case {
        lv_align_t align;
        int32_t x, y;
    } cases[] = {
        {LV_ALIGN_OUT_LEFT_MID, 40, 33}, {LV_ALIGN_OUT_RIGHT_MID, 70, 33},
        {LV_ALIGN_OUT_TOP_MID, 55, 26},  {LV_ALIGN_OUT_BOTTOM_MID, 55, 40},
        {LV_ALIGN_CENTER, 55, 33},       {LV_ALIGN_OUT_BOTTOM_RIGHT, 60, 40},
    };
    for (const Case& c : cases) {
        lv_obj_align_to(o, base, c.align, 0, 0);
        EXPECT_EQ(box(o), (Box{c.x, c.y, 10, 4})) << int(c.align);
    }
}

TEST_F(Layout, FlexRowMainPlacements) {
    // Three children and two gaps use 34 of 98 pixels, leaving 64. Evenly makes four shares of 16;
    // around makes three of 21 with half a share, 10, in front; between makes two of 32. The set
    // gap of 2 is added to each share between children.
    struct Case {
        lv_flex_align_t place;
        int32_t x0, x1, x2;
    } cases[] = {
        {LV_FLEX_ALIGN_START, 0, 12, 24},         {LV_FLEX_ALIGN_END, 64, 76, 88},
        {LV_FLEX_ALIGN_CENTER, 32, 44, 56},       {LV_FLEX_ALIGN_SPACE_EVENLY, 16, 44, 72},
        {LV_FLEX_ALIGN_SPACE_AROUND, 10, 43, 76}, {LV_FLEX_ALIGN_SPACE_BETWEEN, 0, 44, 88},
    };
    lv_obj_t* row = plain(scr(), 98, 20);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(row, 2, 0);
    lv_obj_t* kids[3];
    for (auto& k : kids)
        k = plain(row, 10, 6);
    for (const Case& c : cases) {
        lv_obj_set_flex_align(row, c.place, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
        EXPECT_EQ(box(kids[0]), (Box{c.x0, 7, 10, 6})) << int(c.place);
        EXPECT_EQ(box(kids[1]).x, c.x1) << int(c.place);
        EXPECT_EQ(box(kids[2]).x, c.x2) << int(c.place);
    }
}

TEST_F(Layout, FlexColumnWithGrowGapsMarginsAndIgnoredChildren) {
    lv_obj_t* col = plain(scr(), 40, 60);
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_row(col, 3, 0);
    lv_obj_set_flex_align(col, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START);
    lv_obj_t* a = plain(col, 10, 10);
    lv_obj_t* grow = plain(col, 20, 5);
    lv_obj_set_flex_grow(grow, 1);
    lv_obj_t* b = plain(col, 30, 10);
    lv_obj_set_style_margin_top(b, 2, 0);
    lv_obj_t* ignored = plain(col, 5, 5);
    lv_obj_add_flag(ignored, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_align(ignored, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
    EXPECT_EQ(box(a), (Box{30, 0, 10, 10}));
    // Growing replaces the set height of 5 with what is left: 60 - 10 - 10 - two gaps of 3 -
    // margin 2 = 32. The next child then starts at 13 + 32 + 3 + 2 = 50.
    EXPECT_EQ(box(grow), (Box{20, 13, 20, 32}));
    EXPECT_EQ(box(b), (Box{10, 50, 30, 10}));
    EXPECT_EQ(box(ignored), (Box{35, 55, 5, 5}));
}

TEST_F(Layout, FlexContentSizeWrapAndReverse) {
    lv_obj_t* row = plain(scr(), LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW_REVERSE);
    lv_obj_set_style_pad_column(row, 4, 0);
    lv_obj_t* a = plain(row, 10, 6);
    lv_obj_t* b = plain(row, 8, 9);
    // Width is 10 + 4 + 8 = 22 and height that of the tallest child. Reversed, the last child
    // comes first, at 0.
    EXPECT_EQ(box(row), (Box{0, 0, 22, 9}));
    EXPECT_EQ(box(b).x, 0);
    EXPECT_EQ(box(a).x, 12);

    lv_obj_t* wrap = plain(scr(), 30, 40);
    lv_obj_set_flex_flow(wrap, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_style_pad_row(wrap, 1, 0);
    lv_obj_t* k[3];
    for (auto& c : k)
        c = plain(wrap, 12, 5);
    // Two children take 24 of 30 pixels; a third would need 36, so it wraps to y = 5 + 1.
    EXPECT_EQ(box(k[1]).y, 0);
    EXPECT_EQ(box(k[2]), (Box{0, 6, 12, 5}));
}

int scroll_events;
void on_scroll(lv_event_t*) {
    scroll_events++;
}

TEST_F(Layout, BoundedScrollStopsAtTheContentAndSnapsToCentre) {
    lv_obj_t* list = plain(scr(), 40, 30);
    lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
    lv_obj_t* items[6];
    for (auto& i : items)
        i = plain(list, 40, 10);
    lv_obj_add_event_cb(list, on_scroll, LV_EVENT_SCROLL, nullptr);
    // The counter is a global, so it has to be cleared before the scrolls that are counted.
    scroll_events = 0;
    lv_obj_update_layout(list);
    EXPECT_EQ(lv_obj_get_scroll_bottom(list), 30);
    lv_obj_scroll_by_bounded(list, 0, -25, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 25);
    // Six items of 10 overflow the 30 pixel list by 30. Only 5 remain after the first scroll, so
    // this one is cut short, as is the later +100. Each of the three calls moves the list and
    // sends one event.
    lv_obj_scroll_by_bounded(list, 0, -25, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 30);
    EXPECT_EQ(box(items[5]).y, 20);
    lv_obj_scroll_by_bounded(list, 0, 100, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
    EXPECT_EQ(scroll_events, 3);

    lv_obj_set_scroll_snap_y(list, LV_SCROLL_SNAP_CENTER);
    lv_obj_scroll_to_view(items[3], LV_ANIM_OFF);
    EXPECT_EQ(box(items[3]).y, 10);  // centred in the 30 pixel high list
    // An animated scroll ends at the same place.
    lv_obj_scroll_to_view(items[0], LV_ANIM_ON);
    // Time moves only through advance, so the loop steps the clock and runs the animations by
    // hand.
    for (int i = 0; i < 50; i++) {
        advance(10);
        lv_anim_refr_now();
    }
    EXPECT_EQ(box(items[0]).y, 10);
}

}  // namespace
