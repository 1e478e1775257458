// The GUI service: the toolkit's displays, layers, tick and input dispatch.
#include <stdlib.h>
#include <string.h>

#include <lvgl_addons_fs.h>
#include <lvgl_addons_themes.h>
#include <power/power_client/power_client.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn/core/record.h>
#include <vorn/core/thread.h>

#include "gui_i.h"
#include "modules/widget_i.h"

namespace {

constexpr const char* kTag = "Gui";

const GuiDisplayParameters kParameters[GuiDisplayIdMax] = {
    {GUI_FRONT_WIDTH, GUI_FRONT_HEIGHT, 24, GUI_FRONT_WIDTH* GUI_FRONT_HEIGHT * 3},
    // What the back display service reports (the frame itself is sized from its calls).
    {160, 80, 8, 160 * 80},
};

GuiDisplayParameters back_parameters() {
    const size_t w = back_display_get_width();
    const size_t h = back_display_get_height();
    return {w, h, 8, w * h};
}

void log_printer(lv_log_level_t level, const char* text) {
    const size_t length = strlen(text);
    // The toolkit ends its lines itself; the log adds its own line end.
    char* copy = static_cast<char*>(malloc(length + 1));
    // The copy is needed because the text is const and its last character is cut: abc with a
    // newline, length 4, becomes abc. An empty text has no last character, so the length is
    // checked first.
    memcpy(copy, text, length + 1);
    if (length > 0)
        copy[length - 1] = '\0';
    VornLogLevel vorn_level;
    switch (level) {
        case LV_LOG_LEVEL_INFO:
            vorn_level = VornLogLevelInfo;
            break;
        case LV_LOG_LEVEL_WARN:
            vorn_level = VornLogLevelWarn;
            break;
        case LV_LOG_LEVEL_ERROR:
            vorn_level = VornLogLevelError;
            break;
        default:
            vorn_level = VornLogLevelDebug;
            break;
    }
    // Passing the text as an argument keeps percent signs in it from being read as formats.
    vorn_log_print_format(vorn_level, kTag, "%s", copy);
    free(copy);
}

void flush(lv_display_t* lv_display, const lv_area_t*, uint8_t* px_map) {
    auto* display = static_cast<GuiDisplay*>(lv_display_get_user_data(lv_display));
    vorn_check(display);
    // Direct mode: the toolkit draws straight into our buffer, flushing once per redrawn area;
    // the whole frame is sent once, after the last area of the refresh.
    vorn_check(px_map == display->draw_buffer);
    if (lv_display_flush_is_last(lv_display)) {
        if (display->id == GuiDisplayIdFront) {
            front_display_draw(static_cast<FrontDisplaySrv*>(display->driver),
                               display->draw_buffer);
        } else {
            back_display_draw(static_cast<BackDisplaySrv*>(display->driver), display->draw_buffer);
        }
    }
    // Needed for every area, not only the last, or the toolkit would go on waiting for the buffer.
    // The draw calls have already copied or converted the frame, so drawing into it can go on.
    lv_display_flush_ready(lv_display);
}

void object_created(lv_event_t* e) {
    auto* obj = static_cast<lv_obj_t*>(lv_event_get_param(e));
    const auto display = GuiDisplayId(uintptr_t(lv_event_get_user_data(e)));
    // Only widget objects may be treated as Widget; other toolkit objects are left alone. The
    // display id comes from the user data set in display_alloc.
    if (widget_obj_is_widget(obj))
        widget_style(reinterpret_cast<Widget*>(obj), display);
}

void display_alloc(GuiDisplay* display, GuiDisplayId id) {
    const bool front = id == GuiDisplayIdFront;
    const GuiDisplayParameters params = front ? kParameters[id] : back_parameters();
    display->id = id;
    display->draw_buffer = static_cast<uint8_t*>(malloc(params.buffer_size));
    memset(display->draw_buffer, 0, params.buffer_size);
    display->lv_display = lv_display_create(int32_t(params.width), int32_t(params.height));
    display->driver = vorn_record_open(front ? RECORD_FRONT_DISPLAY : RECORD_BACK_DISPLAY);
    lv_display_t* d = display->lv_display;
    // flush reads the GuiDisplay from here and checks it, so it has to be set before the first
    // refresh.
    lv_display_set_user_data(d, display);
    lv_display_set_flush_cb(d, flush);
    lv_display_set_color_format(d, front ? LV_COLOR_FORMAT_RGB888 : LV_COLOR_FORMAT_L8);
    // Direct mode needs a buffer of full frame size. The toolkit redraws only changed areas in it,
    // so the rest of the last frame has to stay untouched between refreshes.
    lv_display_set_buffers(d, display->draw_buffer, nullptr, uint32_t(params.buffer_size),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    // The first theme waits for the font registry, published once every service has started.
    lv_display_set_theme(d, front ? lv_theme_front_alloc(d) : lv_theme_back_alloc(d));
    lv_display_add_event_cb(d, object_created, LV_EVENT_CREATE,
                            reinterpret_cast<void*>(uintptr_t(id)));
}

lv_obj_t* make_root(GuiDisplay* display, GuiLayerId layer) {
    lv_display_t* d = display->lv_display;
    lv_obj_t* root = nullptr;
    switch (layer) {
        case GuiLayerIdSystem:
            root = lv_display_get_layer_sys(d);
            break;
        case GuiLayerIdTop:
            root = lv_display_get_layer_top(d);
            break;
        case GuiLayerIdMain: {
            lv_obj_t* screen = lv_display_get_screen_active(d);
            if (display->id == GuiDisplayIdFront) {
                root = screen;
            } else {
                // On a 160-column back display this root is 160 - 12 = 148 columns wide. The front
                // display uses its screen directly.
                root = lv_obj_create(screen);
                lv_obj_set_size(root,
                                lv_display_get_horizontal_resolution(d) - GUI_BACK_MAIN_RIGHT_STRIP,
                                lv_display_get_vertical_resolution(d));
            }
            break;
        }
        default:
            root = lv_display_get_layer_bottom(d);
            break;
    }
    lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
    return root;
}

// Widgets come before callbacks, and consuming doesn't stop the round: every widget directly under
// both roots gets the event. Only when none took it do the layer's callbacks run, again every one
// of them.
bool dispatch_layer(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for (lv_obj_t* root : layer->root_objs) {
        for (uint32_t i = 0; i < lv_obj_get_child_count(root); i++) {
            lv_obj_t* child = lv_obj_get_child(root, int32_t(i));
            if (widget_obj_is_widget(child))
                consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
        }
    }
    if (consumed)
        return true;
    for (GuiInputItem* item = layer->input_list; item; item = item->next)
        consumed |= item->callback(event, item->context);
    return consumed;
}

void input_dispatcher(VornEventLoopObject* object, void* context) {
    auto* gui = static_cast<Gui*>(context);
    vorn_check(gui);
    vorn_check(object == gui->input_queue);
    lv_lock();
    InputEvent event;
    // A zero timeout empties the queue without blocking the event loop, and the whole batch is
    // handled under one lock.
    while (vorn_message_queue_get(gui->input_queue, &event, 0) == VornStatusOk)
        gui_dispatch_input(gui, &event);
    lv_unlock();
}

// Runs every GUI_TICK_MS on the service's event loop; due toolkit timers, redraws among them, run
// from here, and a redraw ends up in flush.
void tick(void*) {
    lv_timer_handler();
}

}  // namespace

// The array order is the dispatch order, so an event taken in the system layer never reaches top,
// main or bottom.
bool gui_dispatch_input(Gui* gui, const InputEvent* event) {
    for (GuiLayer& layer : gui->layers)
        if (dispatch_layer(&layer, event))
            return true;
    return false;
}

extern "C" {

// The order matters: lv_init comes before the other toolkit calls, displays before the roots taken
// from them, and the record last, so whoever opens it finds a complete Gui. The zeros from calloc
// are what the root check below relies on.
Gui* gui_alloc(void) {
    auto* gui = static_cast<Gui*>(calloc(1, sizeof(Gui)));
    gui->power = static_cast<Power*>(vorn_record_open(RECORD_POWER));

    gui->event_loop = vorn_event_loop_alloc();
    gui->input_queue = vorn_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    vorn_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, VornEventLoopEventIn,
                                            input_dispatcher, gui);
    vorn_event_loop_tick_set(gui->event_loop, GUI_TICK_MS, tick, gui);

    lv_init();
    lv_storage_driver_init();
    lv_tick_set_cb(vorn_get_tick);
    lv_delay_set_cb(vorn_delay_ms);
    lv_log_register_print_cb(log_printer);

    for (uint8_t id = 0; id < GuiDisplayIdMax; id++)
        display_alloc(&gui->displays[id], GuiDisplayId(id));

    for (uint8_t layer = 0; layer < GuiLayerIdMax; layer++) {
        for (uint8_t id = 0; id < GuiDisplayIdMax; id++) {
            vorn_check(gui->layers[layer].root_objs[id] == nullptr);
            gui->layers[layer].root_objs[id] = make_root(&gui->displays[id], GuiLayerId(layer));
        }
        gui->layers[layer].input_list = nullptr;
    }

    // This changes the calling thread, so gui_alloc has to run on the service's own thread, as it
    // does from gui_srv.
    vorn_thread_set_current_priority(VornThreadPriorityHigh);
    vorn_record_create(RECORD_GUI, gui);
    return gui;
}

int32_t gui_srv(void*) {
    Gui* gui = gui_alloc();
    vorn_event_loop_run(gui->event_loop);
    return 0;
}

// The lock is the toolkit's global one, so it covers both displays; gui is only checked.
void gui_lock(Gui* gui) {
    vorn_check(gui);
    lv_lock();
}

void gui_unlock(Gui* gui) {
    vorn_check(gui);
    lv_unlock();
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer) {
    vorn_check(gui);
    vorn_check(layer < GuiLayerIdMax);
    return &gui->layers[layer];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display) {
    vorn_check(layer);
    vorn_check(display < GuiDisplayIdMax);
    return reinterpret_cast<Widget*>(layer->root_objs[display]);
}

void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    vorn_check(layer && callback);
    auto* item = static_cast<GuiInputItem*>(calloc(1, sizeof(GuiInputItem)));
    item->callback = callback;
    item->context = context;
    // tail points at the link to fill, so an empty list needs no special case. The same callback
    // added twice gives two items.
    GuiInputItem** tail = &layer->input_list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = item;
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    vorn_check(layer && callback);
    // p points at the link that leads to the item, so the head is unlinked like any other. The
    // context is not compared: of two items with one callback, the earlier one goes.
    for (GuiInputItem** p = &layer->input_list; *p; p = &(*p)->next) {
        if ((*p)->callback == callback) {
            GuiInputItem* item = *p;
            *p = item->next;
            free(item);
            return;
        }
    }
    vorn_crash("Input callback is not in this layer");
}

const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display) {
    vorn_check(gui);
    vorn_check(display < GuiDisplayIdMax);
    // This is the live buffer the toolkit draws into, not a copy, so read it under gui_lock for a
    // steady picture.
    return gui->displays[display].draw_buffer;
}

const GuiDisplayParameters* gui_display_get_parameters(GuiDisplayId display) {
    vorn_check(display < GuiDisplayIdMax);
    // Comes from the constant table, so it needs neither the lock nor a Gui.
    return &kParameters[display];
}

VornMessageQueue* gui_get_input_queue(Gui* gui) {
    vorn_check(gui);
    return gui->input_queue;
}

}  // extern "C"
