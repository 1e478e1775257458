// The front and back display themes: fonts, colours and the styles of every class.
#pragma once

#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Themes for the 72 x 16 colour front panel and the 160 x 80 grey back panel. They wait for
 *  the record "font_registry", keep their fonts and are never freed. */
lv_theme_t* lv_theme_front_alloc(lv_display_t* display);
lv_theme_t* lv_theme_back_alloc(lv_display_t* display);

#ifdef __cplusplus
}
#endif
