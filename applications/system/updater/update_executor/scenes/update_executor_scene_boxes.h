#pragma once
// Building blocks of the failure, success and reboot scenes: an icon and a title in a row on
// the front, in a centred column on the back.

#include <gui/modules/flex_box.h>
#include <gui/modules/label.h>

/** A row box under `parent`, at its left middle, spacing 2. */
FlexBox* update_executor_front_box(Widget* parent);
/** A column box under `parent`, centred, with `spacing` between its children. */
FlexBox* update_executor_back_box(Widget* parent, int32_t spacing);
Label* update_executor_label(Widget* parent, const char* text, const char* font);
/** The icon padding of the back screens: left 2, right 3, top 2, bottom 3. */
void update_executor_pad_back_icon(Widget* icon);
