// Dialog: an optional icon, a title, a one-line sub text and two options to choose from.
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Dialog Dialog;

/** Called with the focused option's index (0 or 1) on Ok or Start. */
typedef void (*DialogCallback)(void* context, uint32_t option);

Dialog* dialog_alloc(Widget* parent);
void dialog_free(Dialog* dialog);
Widget* dialog_get_base(Dialog* dialog);
/** An image path or descriptor; the load-error icon stands in for one that does not load. */
void dialog_set_icon(Dialog* dialog, const char* icon_path);
void dialog_set_text(Dialog* dialog, const char* text);
void dialog_set_sub_text(Dialog* dialog, const char* text);
void dialog_set_options(Dialog* dialog, const char* first, const char* second);
void dialog_set_callback(Dialog* dialog, DialogCallback callback, void* context);
uint32_t dialog_get_focused_option(Dialog* dialog);

#ifdef __cplusplus
}
#endif
