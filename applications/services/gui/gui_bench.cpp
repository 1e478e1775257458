// What the GUI costs on the simulator: the time of a full redraw of each display with a
// typical screen (host time), and the heap the service holds with both displays and a
// menu of 20 items.

#include <benchmark/benchmark.h>

#include <FreeRTOS.h>

#include "gui_test_support.h"
#include "modules/flex_box.h"
#include "modules/flex_layout.h"
#include "modules/image.h"
#include "modules/label.h"
#include "modules/menu.h"
#include "modules/overlap_fader.h"
#include "modules/progress_bar.h"

namespace {

// main fills in these three before the benchmarks run; the benchmark functions only read them.
Gui* gui = nullptr;
size_t heap_gui = 0;
size_t heap_menu = 0;

// The install screen's kind of tree: icon, title, percentage, bar and a fader.
void install_screen(Widget* root, bool back) {
    // The back display stacks the parts in a column; the 16-row front display sets them side by
    // side.
    FlexLayout* layout = flex_layout_alloc(root, back ? FlexLayoutTypeColumn : FlexLayoutTypeRow);
    flex_layout_set_align(layout, FlexLayoutAlignCenter, FlexLayoutAlignCenter,
                          FlexLayoutAlignCenter);
    Image* image = image_alloc(flex_layout_get_base(layout));
    image_set_source(image, reinterpret_cast<const char*>(&I_load_error_9x9));
    FlexBox* box = flex_box_alloc(flex_layout_get_base(layout));
    flex_box_set_flow(box, FlexBoxFlowColumn);
    label_set_text(label_alloc(flex_box_get_base(box)), back ? "Installing firmware" : "Upd");
    label_set_text(label_alloc(flex_box_get_base(box)), "65%");
    ProgressBar* bar = progress_bar_alloc(flex_layout_get_base(layout));
    widget_set_size(progress_bar_get_base(bar), back ? 120 : 24, 6);
    progress_bar_set_value(bar, 65);
    // The fader hangs from the root rather than the layout and is placed against the box's right
    // side.
    OverlapFader* fader = overlap_fader_alloc(root);
    widget_set_size(overlap_fader_get_base(fader), 10, 10);
    overlap_fader_align_to(fader, flex_box_get_base(box), OverlapFaderSideRight);
}

void full_redraw(benchmark::State& state, GuiDisplayId id) {
    lv_display_t* display = gui->displays[id].lv_display;
    for (auto _ : state) {
        // The lock is dropped after each redraw, so the Gui thread can get in between; taking it
        // is part of the measured time.
        gui_lock(gui);
        // Marks the whole screen as dirty; without this lv_refr_now would have no reason to redraw
        // all of it on each pass.
        lv_obj_invalidate(lv_display_get_screen_active(display));
        lv_refr_now(display);
        gui_unlock(gui);
    }
}

void BM_FullRedrawFront(benchmark::State& state) {
    full_redraw(state, GuiDisplayIdFront);
}
// A fixed count, so that whole runs of the two compare.
BENCHMARK(BM_FullRedrawFront)->Unit(benchmark::kMicrosecond)->Iterations(4000);

void BM_FullRedrawBack(benchmark::State& state) {
    full_redraw(state, GuiDisplayIdBack);
}
BENCHMARK(BM_FullRedrawBack)->Unit(benchmark::kMicrosecond)->Iterations(4000);

// The loop is empty because main has already measured the heap; the framework still has to run it,
// and the counters carry the two results.
void BM_GuiHeap(benchmark::State& state) {
    for (auto _ : state) {
    }
    state.counters["gui_bytes"] = double(heap_gui);
    state.counters["menu_20_items_bytes"] = double(heap_menu);
}
BENCHMARK(BM_GuiHeap)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    storage_test::CardDir card;
    storage_test::run_with_storage(card.root(), [&](Storage*) {
        // Taken before the services start, so the difference counts what they keep allocated.
        const size_t before = xPortGetFreeHeapSize();
        gui_test::start_gui_services();
        gui = static_cast<Gui*>(vorn_record_open(RECORD_GUI));
        gui_test::settle();
        heap_gui = before - xPortGetFreeHeapSize();
        gui_lock(gui);
        Menu* menu = menu_alloc(gui_test::root(gui, GuiLayerIdMain, GuiDisplayIdBack));
        for (int i = 0; i < 20; i++)
            menu_add_item(menu, reinterpret_cast<const char*>(&I_load_error_9x9), "Menu item",
                          "sub", nullptr, nullptr);
        gui_unlock(gui);
        gui_test::settle();
        // Subtracts the service's share: with 1000 bytes free at first, 700 after the service and
        // 600 after the menu, heap_gui is 300 and heap_menu 100.
        heap_menu = before - xPortGetFreeHeapSize() - heap_gui;
        gui_lock(gui);
        // The menu has to go before the install screens are built, or the back display's redraw
        // time would include it.
        menu_free(menu);
        install_screen(gui_test::root(gui, GuiLayerIdMain, GuiDisplayIdFront), false);
        install_screen(gui_test::root(gui, GuiLayerIdMain, GuiDisplayIdBack), true);
        gui_unlock(gui);
        gui_test::settle();
        // Runs inside the callback, while storage and the GUI are still up.
        benchmark::RunSpecifiedBenchmarks();
    });
    benchmark::Shutdown();
    return 0;
}
