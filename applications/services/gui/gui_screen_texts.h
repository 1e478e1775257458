// What a display shows as text: the texts of its visible labels, in the toolkit's tree order
// (the layers from the bottom one up, each depth first). For run reports and checks of what a
// screen says; the caller holds the GUI lock.
#pragma once

#include "gui.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*GuiScreenTextCallback)(const char* text, void* context);

/** Calls `callback` once for each visible label with a non-empty text; returns the count. */
size_t gui_display_get_visible_texts(Gui* gui, GuiDisplayId display, GuiScreenTextCallback callback,
                                     void* context);

#ifdef __cplusplus
}
#endif
