/*
 * Opens the panel sinks the options ask for, gathers them in one list and hands that list to the
 * panels in a single call. A picture file or window that cannot be opened fails the whole call,
 * while an unusable live preview only warns and the run goes on without it.
 */
#include "panel_viewers.h"

#include <cstdio>

#include <sim/vorn_hal/sim_board.h>
#include "viewers/viewers.h"

namespace sim {

bool panel_viewers_start(const Options& options) {
    // They live for the whole run; the end of the run (any exit) finishes them.
    std::vector<PanelSink*> sinks;
    // Shared by the sinks that can fail; each failure is printed before returning, so the caller
    // only needs the false.
    std::string error;
    if (!options.frames_dir.empty()) {
        auto* frames = new FramesWriter(options.frames_dir);
        if (!frames->open(error)) {
            fprintf(stderr, "vastrel-sim: --frames: %s\n", error.c_str());
            return false;
        }
        sinks.push_back(frames);
    }
    if (!options.record_gif.empty()) {
        auto* gif = new GifRecorder(options.record_gif);
        if (!gif->open(error)) {
            fprintf(stderr, "vastrel-sim: --record: %s\n", error.c_str());
            return false;
        }
        sinks.push_back(gif);
    }
    if (options.live) {
        std::string why;
        if (!LiveView::available())
            fprintf(stderr, "vastrel-sim: --live: standard output is not a terminal; no preview\n");
        else if (!LiveView::fits(why))
            fprintf(stderr, "vastrel-sim: --live: %s; no preview\n", why.c_str());
        else
            sinks.push_back(new LiveView);
    }
    if (options.window) {
        auto* window = new WindowView;
        if (!window->open(error)) {
            fprintf(stderr, "vastrel-sim: --window: %s\n", error.c_str());
            return false;
        }
        sinks.push_back(window);
    }
    // With no sink there is nothing to finish, so neither the watch nor the end handler is set.
    if (sinks.empty())
        return true;
    panels_watch(sinks);
    board_set_end_handler([](int) { panels_finish(); });
    return true;
}

}  // namespace sim
