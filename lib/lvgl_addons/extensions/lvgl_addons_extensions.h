// Small additions to the toolkit's label.
#pragma once

#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Scrolls the label's text at `px_per_min` pixels a minute (not 0), measured over the text
 *  and the gap the circular scroll leaves after it. */
void lv_label_ext_set_anim_speed(lv_obj_t* label, uint32_t px_per_min);

/** Limits the label's height to `max_lines` lines of its font. */
void lv_label_ext_set_max_lines(lv_obj_t* label, uint32_t max_lines);

#ifdef __cplusplus
}
#endif
