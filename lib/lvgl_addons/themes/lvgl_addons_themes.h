// The front and back display themes: fonts, colours and the styles of every class.
#pragma once

#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The styles of both themes; each theme initialises the ones its display uses. */
typedef struct {
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t disabled;
    lv_style_t inverted;
    lv_style_t transparent;
    lv_style_t transparent_all;
    lv_style_t scrollbar;
    lv_style_t menu;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_icon_animated;
    lv_style_t menu_sublabel;
    lv_style_t menu_arrow;
    lv_style_t submenu;
    lv_style_t submenu_item;
    lv_style_t submenu_cursor;
    lv_style_t var_item;
    lv_style_t var_item_editor;
    lv_style_t dialog;
    lv_style_t dialog_text;
    lv_style_t dialog_text_main;
    lv_style_t dialog_text_sub;
    lv_style_t dialog_option;
    lv_style_t dialog_cursor;
    lv_style_t margin_right;
    lv_style_t title_card;
    lv_style_t title_card_label;
    lv_style_t title_card_container;
    lv_style_t qr_code_card;
    lv_style_t progress_bar;
    lv_style_t progress_bar_fill;
} my_theme_styles_t;

typedef struct {
    lv_theme_t base;
    my_theme_styles_t styles;
} my_theme_t;

/** Themes for the 72 x 16 colour front panel and the 160 x 80 grey back panel. They wait for
 *  the record "font_registry", keep their fonts and are never freed. */
lv_theme_t* lv_theme_front_alloc(lv_display_t* display);
lv_theme_t* lv_theme_back_alloc(lv_display_t* display);

#ifdef __cplusplus
}
#endif
