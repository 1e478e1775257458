// The GUI service's own state.
#pragma once

#include <lvgl.h>

#include <vorn/core/event_loop.h>
#include <vorn/core/message_queue.h>

#include "gui.h"
#include "gui_display_drivers_i.h"

struct Power;

#define GUI_INPUT_QUEUE_SIZE 16
#define GUI_TICK_MS 8
#define GUI_FRONT_WIDTH 72
#define GUI_FRONT_HEIGHT 16
/** The back main layer leaves this many columns free at the right of the screen. */
#define GUI_BACK_MAIN_RIGHT_STRIP 12

typedef struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    struct GuiInputItem* next;
} GuiInputItem;

struct GuiLayer {
    GuiInputItem* input_list;
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

typedef struct {
    lv_display_t* lv_display;
    uint8_t* draw_buffer;
    void* driver;
    GuiDisplayId id;
} GuiDisplay;

struct Gui {
    struct Power* power;
    VornEventLoop* event_loop;
    VornMessageQueue* input_queue;
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
};

/** Offers one event to the layers in dispatch order; the caller holds the toolkit lock. */
bool gui_dispatch_input(Gui* gui, const InputEvent* event);
