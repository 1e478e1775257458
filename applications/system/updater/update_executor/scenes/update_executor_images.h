#pragma once
// The executor's built-in icons; the checkmarks and spinners come from the card.

#include <lvgl.h>

extern const lv_image_dsc_t I_install_back_12x12;
extern const lv_image_dsc_t I_error_back_11x11;
extern const lv_image_dsc_t I_error_front_8x8;
