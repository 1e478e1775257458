// The fonts built into the program.
#pragma once

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_font_t lv_font_zarn_regular_5;
extern const lv_font_t lv_font_zarn_regular_7;
extern const lv_font_t lv_font_zarn_regular_9;

#ifdef __cplusplus
}
#endif
