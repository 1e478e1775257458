// Test helpers: displays that render into memory, and frames compared with PNG files.
#pragma once

#include <string>
#include <vector>

#include "lvgl.h"

namespace lvgl_test {

// A display with a direct-mode frame buffer and a flush callback that counts frames (a
// frame ends with the last flush of a refresh) and keeps the areas of the last frame.
struct TestDisplay {
    lv_display_t* disp = nullptr;
    std::vector<uint8_t> buf;
    int flushes = 0;
    lv_area_t last_area{};  // the union of the last frame's areas
    std::vector<lv_area_t> frame_areas, last_frame_areas;
    std::vector<bool> frame_last_flags, last_frame_last_flags;
    TestDisplay(int32_t w, int32_t h, lv_color_format_t cf);
    ~TestDisplay() { lv_display_delete(disp); }
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;
    lv_obj_t* screen() const { return lv_display_get_screen_active(disp); }
    // Runs the timers once at the given tick.
    void render();
};

void set_tick(uint32_t ms);
void advance(uint32_t ms);
// "name/priority/stack;" of every thread the toolkit started.
std::string started_threads();

// Initialises the toolkit with a controllable tick (once per process).
void init_toolkit();

// Compares the display's frame with <dir>/<name>.png. With LVGL_UPDATE_GOLDEN=1 in the
// environment the picture is written instead. Returns an empty string when they match.
std::string compare_frame(const TestDisplay& d, const std::string& name,
                          const std::string& dir = LVGL_TEST_DATA_DIR);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& data);

// A drive letter over host files rooted at a directory (no cache unless asked).
void register_host_drive(char letter, const std::string& root, uint32_t cache_size = 0);

}  // namespace lvgl_test
