// Rectangles in inclusive coordinates.
#include "lv_private.h"

extern "C" {

// Rectangle arithmetic in which x2 and y2 still belong to the area, so one pixel has x1 == x2 and
// width 1. An area with x2 < x1 or y2 < y1 counts as empty. Intersection and join build their
// result in a local before storing it, so res may point to one of the inputs.
void lv_area_set(lv_area_t* a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    *a = {x1, y1, x2, y2};
}
void lv_area_copy(lv_area_t* dest, const lv_area_t* src) {
    *dest = *src;
}
int32_t lv_area_get_width(const lv_area_t* a) {
    return a->x2 - a->x1 + 1;
}
int32_t lv_area_get_height(const lv_area_t* a) {
    return a->y2 - a->y1 + 1;
}
uint32_t lv_area_get_size(const lv_area_t* a) {
    // Without this test an area of width -1 and height -1 would report a size of 1.
    if (a->x2 < a->x1 || a->y2 < a->y1)
        return 0;
    return uint32_t(lv_area_get_width(a)) * uint32_t(lv_area_get_height(a));
}

// res is written even when the result is false: x 0..4 and 8..9 leave the inverted range 8..4.
bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    lv_area_t r = {LV_MAX(a1->x1, a2->x1), LV_MAX(a1->y1, a2->y1), LV_MIN(a1->x2, a2->x2),
                   LV_MIN(a1->y2, a2->y2)};
    *res = r;
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}

void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    lv_area_t r = {LV_MIN(a1->x1, a2->x1), LV_MIN(a1->y1, a2->y1), LV_MAX(a1->x2, a2->x2),
                   LV_MAX(a1->y2, a2->y2)};
    *res = r;
}

bool lv_area_is_on(const lv_area_t* a1, const lv_area_t* a2) {
    // A shared edge pixel is enough: 0..4 meets 4..9 but not 5..9.
    return a1->x1 <= a2->x2 && a1->x2 >= a2->x1 && a1->y1 <= a2->y2 && a1->y2 >= a2->y1;
}

bool lv_area_is_in(const lv_area_t* ain, const lv_area_t* aholder, int32_t radius) {
    LV_UNUSED(radius);
    return ain->x1 >= aholder->x1 && ain->y1 >= aholder->y1 && ain->x2 <= aholder->x2 &&
           ain->y2 <= aholder->y2;
}

bool lv_area_is_point_on(const lv_area_t* a, const lv_point_t* p, int32_t radius) {
    LV_UNUSED(radius);
    return p->x >= a->x1 && p->x <= a->x2 && p->y >= a->y1 && p->y <= a->y2;
}

void lv_area_move(lv_area_t* a, int32_t x_ofs, int32_t y_ofs) {
    a->x1 += x_ofs;
    a->x2 += x_ofs;
    a->y1 += y_ofs;
    a->y2 += y_ofs;
}

void lv_area_increase(lv_area_t* a, int32_t w_extra, int32_t h_extra) {
    a->x1 -= w_extra;
    a->x2 += w_extra;
    a->y1 -= h_extra;
    a->y2 += h_extra;
}

}  // extern "C"
