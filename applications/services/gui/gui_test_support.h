// The GUI service on a running system for tests: display sinks that publish the two display
// records and keep the last frame each was given, and frames compared with PNG files.
#pragma once

#include <storage/storage_test_fixture.h>

#include <functional>
#include <string>

#include "gui.h"
#include "gui_i.h"

namespace gui_test {

struct Sink {
    uint8_t frame[160 * 80 * 3];
    size_t size;
    int draws;
};
Sink& front_sink();
Sink& back_sink();

/** Starts the storage, power and GUI services and the font registry on a board whose card
 *  is `card`, then runs `body` with the GUI. Once per process: the toolkit and its render
 *  thread live as long as the program. */
void run_with_gui(const storage_test::CardDir& card, const std::function<void(Gui*)>& body);

/** Publishes the display sinks, starts "Gui" and the font registry (inside a running
 *  storage service); run_with_gui does this for tests. */
void start_gui_services();

/** Runs `body` under the GUI lock. */
void locked(Gui* gui, const std::function<void()>& body);

/** Lets the GUI thread draw what changed (a few ticks of simulated time). */
void settle(uint32_t ms = 3 * GUI_TICK_MS);

/** Compares the last frame sent to `display` with testdata/<name>.png; with
 *  LVGL_UPDATE_GOLDEN=1 the picture is written instead. Empty when they match. */
std::string compare_frame(GuiDisplayId display, const std::string& name);
/** The same against `dir`/<name>.png, for goldens kept beside other modules. */
std::string compare_frame(GuiDisplayId display, const std::string& name, const std::string& dir);

Widget* root(Gui* gui, GuiLayerId layer, GuiDisplayId display);

}  // namespace gui_test
