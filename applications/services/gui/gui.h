// The GUI service: owns the toolkit, both displays, four drawing layers per display and the
// key input. Every thread but "Gui" touches toolkit objects only between gui_lock and
// gui_unlock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vorn/core/message_queue.h>

#include "input.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef enum : uint8_t {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayId;

/** In dispatch order. */
typedef enum : uint8_t {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;
typedef struct Widget Widget;

/** Returns true when it consumed the event. */
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

typedef struct {
    size_t width;
    size_t height;
    size_t bits_per_pixel;
    size_t buffer_size;
} GuiDisplayParameters;

/** Thread body of "Gui". */
int32_t gui_srv(void* arg);

/** Builds the service and publishes it as record "gui". */
Gui* gui_alloc(void);

void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer);
/** The root of `layer` on `display`: the parent for the widgets of that layer. */
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display);

/** New callbacks go to the end of the layer's list. */
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
/** Removes the first item with this callback; none is a failed check. */
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

/** The display's frame buffer as last drawn (RGB888 front, L8 back). */
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display);
const GuiDisplayParameters* gui_display_get_parameters(GuiDisplayId display);

/** The queue producers of key events post `InputEvent` messages to. */
VornMessageQueue* gui_get_input_queue(Gui* gui);

#ifdef __cplusplus
}
#endif
