/*
 * Runs the GUI service against in-memory displays and checks how layers map to screens, how
 * redraws reach the panels, in what order input is offered, how widgets are styled and what gets
 * logged. The tests change widgets under the GUI lock, wait outside it while the GUI thread works,
 * then read the sinks or the recorded names. Probe widgets and Callback contexts append to one
 * shared vector, so its contents show the order of dispatch. The service can start just once in a
 * process, so each test needs a process of its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vorn/core/log.h>

#include "gui_test_support.h"
#include "modules/widget_i.h"

using gui_test::locked;
using gui_test::root;
using gui_test::run_with_gui;
using storage_test::CardDir;

namespace {

// A widget class that records the events offered to it and consumes those it is told to.
struct Probe {
    // Must stay first: a Probe pointer and a pointer to its Widget are cast into each other, which
    // works only while both have the same address.
    Widget base;
    std::vector<std::string>* seen;
    const char* name;
    bool consume;
};

// Records the name before answering, so a probe that consumes the event is listed too.
bool probe_input(Widget* widget, const InputEvent*) {
    auto* probe = reinterpret_cast<Probe*>(widget);
    probe->seen->push_back(probe->name);
    return probe->consume;
}

// Each counter belongs to one slot of the style table and grows only when that slot is called with
// its own display id. A call through the wrong slot adds 0 and shows up as a missing count.
int styled_front = 0;
int styled_back = 0;
const WidgetClassData kProbeData = {
    probe_input,
    {[](Widget*, GuiDisplayId id) { styled_front += id == GuiDisplayIdFront; },
     [](Widget*, GuiDisplayId id) { styled_back += id == GuiDisplayIdBack; }},
    nullptr,
};
// sizeof(Probe) makes the toolkit allocate room for the extra fields. The class has no
// constructor, so make_probe has to fill them in.
const lv_obj_class_t probe_class = widget_make_class(&widget_class, "probe", nullptr, nullptr,
                                                     nullptr, &kProbeData, 10, 10, sizeof(Probe));

// Callers hold the GUI lock, so no event can reach the probe between its creation and the setting
// of its fields.
Probe* make_probe(Widget* parent, std::vector<std::string>* seen, const char* name, bool consume) {
    auto* probe = reinterpret_cast<Probe*>(widget_create_obj(&probe_class, &parent->obj));
    probe->seen = seen;
    probe->name = name;
    probe->consume = consume;
    return probe;
}

// Context for callback_input: every registration uses that one function, and the name tells them
// apart in `seen`.
struct Callback {
    std::vector<std::string>* seen;
    const char* name;
    bool consume;
};

bool callback_input(const InputEvent*, void* context) {
    auto* c = static_cast<Callback*>(context);
    c->seen->push_back(c->name);
    return c->consume;
}

// Uses the service's own input queue, then waits 1 ms for the GUI thread to dispatch the event.
// With a zero timeout a full queue fails at once instead of blocking. A failed ASSERT returns from
// this function alone, so the calling test goes on.
void post(Gui* gui, InputKey key, InputType type) {
    InputEvent event{key, type, 0, 1};
    ASSERT_EQ(vorn_message_queue_put(gui_get_input_queue(gui), &event, 0), VornStatusOk);
    gui_test::settle(1);
}

TEST(Gui, DisplaysAndLayerRoots) {
    CardDir card;
    run_with_gui(card, [](Gui* gui) {
        // The front display takes three bytes a pixel, 72 * 16 * 3 = 3456, the back one a single
        // byte, 160 * 80 = 12800.
        EXPECT_EQ(gui_display_get_parameters(GuiDisplayIdFront)->buffer_size, 72u * 16 * 3);
        EXPECT_EQ(gui_display_get_parameters(GuiDisplayIdBack)->buffer_size, 160u * 80);
        locked(gui, [&] {
            lv_obj_t* front_main = &root(gui, GuiLayerIdMain, GuiDisplayIdFront)->obj;
            lv_obj_t* back_main = &root(gui, GuiLayerIdMain, GuiDisplayIdBack)->obj;
            lv_display_t* back = lv_obj_get_display(back_main);
            // The front main root is the active screen itself. The back one is a child of its
            // screen, so it can be narrower than the display.
            EXPECT_EQ(front_main, lv_display_get_screen_active(lv_obj_get_display(front_main)));
            EXPECT_EQ(lv_obj_get_parent(back_main), lv_display_get_screen_active(back));
            // The system, top and bottom roots are the layers LVGL keeps for each display, which
            // already stack above or below the screen.
            EXPECT_EQ(&root(gui, GuiLayerIdSystem, GuiDisplayIdBack)->obj,
                      lv_display_get_layer_sys(back));
            EXPECT_EQ(&root(gui, GuiLayerIdTop, GuiDisplayIdBack)->obj,
                      lv_display_get_layer_top(back));
            EXPECT_EQ(&root(gui, GuiLayerIdBottom, GuiDisplayIdBack)->obj,
                      lv_display_get_layer_bottom(back));
            for (uint8_t layer = 0; layer < GuiLayerIdMax; layer++)
                for (uint8_t id = 0; id < GuiDisplayIdMax; id++)
                    EXPECT_FALSE(
                        lv_obj_has_flag(&root(gui, GuiLayerId(layer), GuiDisplayId(id))->obj,
                                        LV_OBJ_FLAG_SCROLLABLE));
            // Wider than either screen: the back main layer holds it to 148 columns.
            for (uint8_t id = 0; id < GuiDisplayIdMax; id++) {
                Widget* w = widget_alloc(root(gui, GuiLayerIdMain, GuiDisplayId(id)));
                widget_set_width(w, 400);
                widget_set_background_color(w, Color{0xFF, 0xFF, 0xFF, 0xFF});
            }
        });
        gui_test::settle();
        const uint8_t* back = gui_test::back_sink().frame;
        for (int y = 0; y < 80; y++) {
            // The layer covers columns 0 to 147, so 147 is the last one lit; 148 and 159 sample
            // both ends of the dark strip beside it.
            EXPECT_EQ(back[y * 160 + 147], 0xFF) << y;
            EXPECT_EQ(back[y * 160 + 148], 0x00) << y;
            EXPECT_EQ(back[y * 160 + 159], 0x00) << y;
        }
        const uint8_t* front = gui_test::front_sink().frame;
        // The front layer has no such limit: (y * 72 + 71) * 3 is the first byte of the last pixel
        // in row y, and it must be lit.
        for (int y = 0; y < 16; y++)
            EXPECT_EQ(front[(y * 72 + 71) * 3], 0xFF) << y;
        // The sinks got the service's own frames.
        EXPECT_EQ(memcmp(gui_display_get_frame_buffer(gui, GuiDisplayIdBack), back, 160 * 80), 0);
        EXPECT_GT(gui_test::front_sink().draws, 0);
    });
}

// One redraw of areas far apart flushes each area but sends the panel a single frame, and
// that frame already holds every change.
TEST(Gui, OneRedrawOfSeveralAreasSendsOneFrame) {
    CardDir card;
    run_with_gui(card, [](Gui* gui) {
        Widget* left = nullptr;
        Widget* right = nullptr;
        locked(gui, [&] {
            for (Widget** w : {&left, &right}) {
                *w = widget_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdBack));
                widget_set_size(*w, 4, 4);
                widget_set_background_color(*w, Color{0x40, 0x40, 0x40, 0xFF});
            }
            // The left widget covers (0,0) to (3,3) and this one (140,70) to (143,73), too far
            // apart for LVGL to join them into one area, yet still within the 148 columns.
            widget_set_pos(right, 140, 70);
        });
        // Finishes the first drawing of both widgets, so that the flushes and draws counted below
        // come from the colour change alone.
        gui_test::settle();
        std::vector<int> last_flags;
        lv_display_t* back = nullptr;
        locked(gui, [&] {
            back = lv_obj_get_display(&root(gui, GuiLayerIdMain, GuiDisplayIdBack)->obj);
            lv_display_add_event_cb(
                back,
                [](lv_event_t* e) {
                    static_cast<std::vector<int>*>(lv_event_get_user_data(e))
                        ->push_back(lv_display_flush_is_last(
                            static_cast<lv_display_t*>(lv_event_get_target(e))));
                },
                LV_EVENT_FLUSH_START, &last_flags);
        });
        const int before = gui_test::back_sink().draws;
        // Both changes are made under one hold of the lock, so the GUI thread cannot redraw
        // between them.
        locked(gui, [&] {
            widget_set_background_color(left, Color{0xFF, 0xFF, 0xFF, 0xFF});
            widget_set_background_color(right, Color{0xFF, 0xFF, 0xFF, 0xFF});
        });
        gui_test::settle();
        // Two areas were flushed, and only the second was marked as the last of its redraw; that
        // one sends the frame.
        EXPECT_EQ(last_flags, (std::vector<int>{0, 1}));
        EXPECT_EQ(gui_test::back_sink().draws, before + 1);
        const uint8_t* frame = gui_test::back_sink().frame;
        // The index is y * 160 + x, so these are pixels (1,1) and (141,71), one inside each
        // widget.
        EXPECT_EQ(frame[1 * 160 + 1], 0xFF);
        EXPECT_EQ(frame[71 * 160 + 141], 0xFF);
    });
}

// The order expected is system, main, bottom layer; within a layer the widgets come before the
// callbacks, front before back and parent before child.
TEST(Gui, InputDispatchOrder) {
    struct Case {
        const char* name;
        bool system_widget_consumes;
        bool system_callback_consumes;
        bool main_widget_consumes;
        // In the third case main-child returns true, so bottom-cb is absent; when nobody consumes,
        // the event travels all the way down to it.
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Both widgets of a layer get the event; the layer's callbacks and later layers don't.
        {"system widget", true, false, false, {"sys-front", "sys-back"}},
        {"system callback", false, true, false, {"sys-front", "sys-back", "sys-cb1", "sys-cb2"}},
        {"main widget",
         false,
         false,
         true,
         {"sys-front", "sys-back", "sys-cb1", "sys-cb2", "main-back", "main-child"}},
        {"nobody",
         false,
         false,
         false,
         {"sys-front", "sys-back", "sys-cb1", "sys-cb2", "main-back", "main-child", "bottom-cb"}},
    };
    CardDir card;
    run_with_gui(card, [&](Gui* gui) {
        for (const Case& c : cases) {
            std::vector<std::string> seen;
            // Of the two system callbacks this is the one that may consume, yet sys-cb2 is still
            // expected after it: consuming stops the later layers, not the other callbacks of the
            // same layer.
            Callback cb1{&seen, "sys-cb1", c.system_callback_consumes};
            Callback cb2{&seen, "sys-cb2", false};
            Callback bottom{&seen, "bottom-cb", false};
            std::vector<Widget*> made;
            locked(gui, [&] {
                made.push_back(&make_probe(root(gui, GuiLayerIdSystem, GuiDisplayIdFront), &seen,
                                           "sys-front", c.system_widget_consumes)
                                    ->base);
                made.push_back(&make_probe(root(gui, GuiLayerIdSystem, GuiDisplayIdBack), &seen,
                                           "sys-back", false)
                                    ->base);
                Probe* main = make_probe(root(gui, GuiLayerIdMain, GuiDisplayIdBack), &seen,
                                         "main-back", false);
                made.push_back(&main->base);
                // Left out of `made` because deleting main-back deletes its children too; a second
                // delete would touch freed memory.
                make_probe(&main->base, &seen, "main-child", c.main_widget_consumes);
                // A plain toolkit object is no widget: it gets nothing.
                made.push_back(reinterpret_cast<Widget*>(
                    lv_obj_create(&root(gui, GuiLayerIdMain, GuiDisplayIdBack)->obj)));
                gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdSystem), callback_input,
                                             &cb1);
                gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdSystem), callback_input,
                                             &cb2);
                gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdBottom), callback_input,
                                             &bottom);
            });
            post(gui, InputKeyOk, InputTypeShort);
            EXPECT_EQ(seen, c.expected) << c.name;
            locked(gui, [&] {
                // All of this has to go before the next pass: the probes and callbacks point to
                // `seen`, cb1, cb2 and bottom, which end with this one.
                for (Widget* w : made)
                    lv_obj_delete(&w->obj);
                GuiLayer* system = gui_get_layer(gui, GuiLayerIdSystem);
                // Removal names the function and not the context, so there is one call for each of
                // the two registrations.
                gui_layer_remove_input_callback(system, callback_input);
                gui_layer_remove_input_callback(system, callback_input);
                gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdBottom),
                                                callback_input);
            });
        }
    });
}

TEST(Gui, HiddenWidgetAndRemovedCallbackGetNothing) {
    CardDir card;
    run_with_gui(card, [](Gui* gui) {
        std::vector<std::string> seen;
        Callback cb{&seen, "cb", true};
        locked(gui, [&] {
            Probe* p =
                make_probe(root(gui, GuiLayerIdTop, GuiDisplayIdFront), &seen, "hidden", true);
            // Only the parent is hidden, but the child must be skipped with it. Both probes would
            // consume, so an event offered to either would leave its name in `seen`.
            make_probe(&p->base, &seen, "child-of-hidden", true);
            widget_set_visible(&p->base, false);
            gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdTop), callback_input, &cb);
        });
        post(gui, InputKeyUp, InputTypePress);
        EXPECT_EQ(seen, std::vector<std::string>{"cb"});
        locked(gui, [&] {
            gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdTop), callback_input);
        });
        post(gui, InputKeyUp, InputTypePress);
        EXPECT_EQ(seen.size(), 1u);
    });
}

TEST(Gui, EveryCreatedWidgetIsStyledForItsDisplay) {
    CardDir card;
    run_with_gui(card, [](Gui* gui) {
        // Cleared once the service is up, so that just the three probes below are counted.
        styled_front = styled_back = 0;
        std::vector<std::string> seen;
        locked(gui, [&] {
            make_probe(root(gui, GuiLayerIdMain, GuiDisplayIdFront), &seen, "f", false);
            Probe* b = make_probe(root(gui, GuiLayerIdTop, GuiDisplayIdBack), &seen, "b", false);
            make_probe(&b->base, &seen, "b2", false);
        });
        EXPECT_EQ(styled_front, 1);
        // The second one is b2, which belongs to the back display through its parent.
        EXPECT_EQ(styled_back, 2);
    });
}

TEST(Gui, ToolkitLogLinesLoseTheirLastCharacter) {
    CardDir card;
    run_with_gui(card, [](Gui* gui) {
        // Plain lv_log text comes out at debug level, so the log has to let that level through.
        vorn_log_set_level(VornLogLevelDebug);
        locked(gui, [] {
            // The final character is cut whatever it is: here the newline, which the log replaces
            // with its own "\r\n", and in the next call the d of "end".
            lv_log("user line\n");
            lv_log("no line end");
            lv_log("");
            LV_LOG_ERROR("bad %d", 7);
            LV_LOG_WARN("careful");
            LV_LOG_INFO("fyi");
        });
        const std::string log = vorn_sim_harness_log();
        EXPECT_NE(log.find("[D][Gui] \x1b[0muser line\r\n"), std::string::npos) << log;
        EXPECT_NE(log.find("[D][Gui] \x1b[0mno line en\r\n"), std::string::npos);
        // Toolkit levels have to arrive as the matching log levels: error as E, warn as W, info as
        // I.
        EXPECT_NE(log.find("[E][Gui] \x1b[0m[Error] "), std::string::npos);
        EXPECT_NE(log.find("bad 7\r\n"), std::string::npos);
        EXPECT_NE(log.find("[W][Gui] \x1b[0m[Warn] "), std::string::npos);
        EXPECT_NE(log.find("[I][Gui] \x1b[0m[Info] "), std::string::npos);
    });
}

// EXPECT_EXIT runs its statement in a child process, so each run_with_gui here has a process to
// itself. The exit code and the text on stderr together tell a failed check from any other end.
TEST(GuiDeathTest, MisuseIsAFailedCheck) {
    EXPECT_EXIT(run_with_gui(CardDir(), [](Gui* gui) { gui_get_layer(gui, GuiLayerIdMax); }),
                testing::ExitedWithCode(4), "vorn_check failed");
    EXPECT_EXIT(run_with_gui(CardDir(),
                             [](Gui* gui) {
                                 gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain),
                                                           GuiDisplayIdMax);
                             }),
                testing::ExitedWithCode(4), "vorn_check failed");
    EXPECT_EXIT(run_with_gui(CardDir(), [](Gui*) { gui_lock(nullptr); }),
                testing::ExitedWithCode(4), "vorn_check failed");
}

// The condition is false on purpose. The pattern escapes the plus sign, and (.|\n)* allows other
// lines between the expression and "LVGL Assert".
TEST(GuiDeathTest, ToolkitAssertionStopsTheSystem) {
    EXPECT_EXIT(
        run_with_gui(CardDir(), [](Gui* gui) { locked(gui, [] { LV_ASSERT(1 + 1 == 3); }); }),
        testing::ExitedWithCode(4), "Asserted at expression: 1 \\+ 1 == 3(.|\n)*LVGL Assert");
}

}  // namespace
