// Measures laying out and drawing a line of text in a peer font with and without its kerning
// table; not part of the test run.
#include <benchmark/benchmark.h>

#include <string>

#include "frame_compare.h"

using namespace lvgl_test;

namespace {

void draw_text(benchmark::State& state, const char* font_file) {
    init_toolkit();
    // All three benchmarks come through here in one process, and the drive must be registered only
    // once.
    static bool registered = false;
    if (!registered)
        register_host_drive('F', std::string(LVGL_TEST_DATA_DIR) + "/");
    registered = true;
    lv_font_t* font = lv_binfont_create(font_file);
    if (!font) {
        state.SkipWithError("font missing");
        return;
    }
    TestDisplay d(160, 80, LV_COLOR_FORMAT_L8);
    lv_obj_t* label = lv_label_create(d.screen());
    lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_width(label, 160);
    // Both strings hold the same words in a different order, so each pass sets a changed text
    // while the glyphs drawn stay the same.
    const char* texts[] = {"AVATAR Typography: Wo Ta Yo LT", "Ta Yo LT AVATAR Wo Typography:"};
    int i = 0;
    for (auto _ : state) {
        lv_label_set_text(label, texts[i++ & 1]);
        d.render();
    }
    // The label uses the font, so it must be deleted first.
    lv_obj_delete(label);
    lv_binfont_destroy(font);
}

void BM_TextKerningPairs(benchmark::State& s) {
    draw_text(s, "F:serif_16_kern.font");
}
void BM_TextKerningClasses(benchmark::State& s) {
    draw_text(s, "F:serif_16_kern_classes.font");
}
void BM_TextNoKerning(benchmark::State& s) {
    draw_text(s, "F:serif_16_nokern.font");
}
// A fixed count gives the three fonts the same number of passes, so their times can be compared
// directly.
BENCHMARK(BM_TextKerningPairs)->Iterations(20000);
BENCHMARK(BM_TextKerningClasses)->Iterations(20000);
BENCHMARK(BM_TextNoKerning)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
