/*
 * Lays out the label widget; the base comes first so that toolkit object pointers convert to Label
 * pointers.
 */
#pragma once

#include <font_registry/font_registry.h>

#include <vorn/core/vorn_string.h>

#include "label.h"
#include "widget_i.h"

struct Label {
    Widget base;
    lv_obj_t* label;
    VornString* text;
    FontRegistry* font_registry;
    const lv_font_t* loaded_font;
    lv_anim_t long_content_anim_template;
};

extern const lv_obj_class_t label_class;
