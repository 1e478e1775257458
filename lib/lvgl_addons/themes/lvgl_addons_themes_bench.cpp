// Costs of the two themed displays on the simulator: the system heap the toolkit takes for
// both displays with an install-like screen, and the host time of one full frame of each.

#include <benchmark/benchmark.h>
#include <portable.h>
#include <storage/storage_test_fixture.h>

#include <chrono>
#include <font_registry/font_registry.h>
#include <lvgl_addons_fs.h>

#include "lvgl_addons_themes_test_screen.h"

using namespace themes_test;
using storage_test::CardDir;
using storage_test::run_with_storage;

namespace {

// Each pass marks the whole screen dirty before rendering; without that, LVGL would find nothing
// changed after the first frame and the later frames would cost almost nothing. The result is the
// mean over the given number of frames.
double frame_us(TestDisplay& d, int frames) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++) {
        lv_obj_invalidate(d.screen());
        d.render();
    }
    std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / frames;
}

void BM_ThemedDisplays(benchmark::State& state) {
    CardDir card;
    run_with_storage(card.root(), [&](Storage*) {
        size_t before = xPortGetFreeHeapSize();
        lvgl_test::init_toolkit();
        lv_storage_driver_init();
        font_registry_startup();
        size_t after_init = xPortGetFreeHeapSize();
        auto front = std::make_unique<TestDisplay>(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_display_set_theme(front->disp, lv_theme_front_alloc(front->disp));
        themed_screen(*front, LV_FLEX_FLOW_ROW, "Upd", 40);
        auto back = std::make_unique<TestDisplay>(160, 80, LV_COLOR_FORMAT_L8);
        lv_display_set_theme(back->disp, lv_theme_back_alloc(back->disp));
        themed_screen(*back, LV_FLEX_FLOW_COLUMN, "Installing", 65);
        front->render();
        back->render();
        // Both displays are drawn once before this reading, so memory taken by a first draw is
        // counted here and stays out of the timed loop below.
        size_t after_screens = xPortGetFreeHeapSize();
        const double frame_buffers = double(front->buf.size() + back->buf.size());
        double front_us = 0, back_us = 0;
        // Each pass adds one 50-frame mean per display, so dividing the sums by the iteration
        // count gives the mean of those means.
        for (auto _ : state) {
            front_us += frame_us(*front, 50);
            back_us += frame_us(*back, 50);
        }
        state.counters["heap_toolkit_init_bytes"] = double(before - after_init);
        // Free heap falls as memory is taken, so the earlier reading minus the later one is the
        // amount used. The frame buffers are taken off and reported as their own counter.
        state.counters["heap_displays_and_screen_bytes"] =
            double(after_init - after_screens) - frame_buffers;
        state.counters["frame_buffer_bytes"] = frame_buffers;
        state.counters["front_frame_us"] = front_us / double(state.iterations());
        state.counters["back_frame_us"] = back_us / double(state.iterations());
    });
}
// With the count fixed at 20, each display draws 20 x 50 = 1000 timed frames.
BENCHMARK(BM_ThemedDisplays)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
