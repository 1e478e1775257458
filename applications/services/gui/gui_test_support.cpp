/*
 * Stands in for the two display drivers and runs the GUI service on top of them. The draw
 * functions copy each frame into a static sink, and compare_frame later turns that sink into RGB
 * and checks it against a PNG. run_with_gui clears the sinks, brings up storage and then the GUI,
 * and passes the opened GUI record to the test body.
 */
#include "gui_test_support.h"

#include <font_registry/font_registry.h>
#include <png.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

struct FrontDisplaySrv {
    gui_test::Sink sink;
};
struct BackDisplaySrv {
    gui_test::Sink sink;
};

namespace {

FrontDisplaySrv front_srv;
BackDisplaySrv back_srv;

}  // namespace

extern "C" {

size_t back_display_get_width(void) {
    return 160;
}

size_t back_display_get_height(void) {
    return 80;
}

// A frame is always 72 * 16 * 3 = 3456 bytes; the rest of the sink's larger buffer stays zero.
void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer) {
    instance->sink.size = 72 * 16 * 3;
    memcpy(instance->sink.frame, frame_buffer, instance->sink.size);
    instance->sink.draws++;
}

void back_display_draw(BackDisplaySrv* instance, const uint8_t* data) {
    instance->sink.size = 160 * 80;
    memcpy(instance->sink.frame, data, instance->sink.size);
    instance->sink.draws++;
}

}  // extern "C"

namespace gui_test {

Sink& front_sink() {
    return front_srv.sink;
}

Sink& back_sink() {
    return back_srv.sink;
}

void run_with_gui(const storage_test::CardDir& card, const std::function<void(Gui*)>& body) {
    static bool started = false;
    if (started) {
        ADD_FAILURE() << "the GUI runs once per process (run each test on its own)";
        return;
    }
    // Set before anything starts, so a second call is refused however the first one ends.
    started = true;
    front_srv = {};
    back_srv = {};
    storage_test::run_with_storage(card.root(), [&](Storage*) {
        start_gui_services();
        auto* gui = static_cast<Gui*>(vorn_record_open(RECORD_GUI));
        // Gives the GUI time for its first drawing before the body looks at the sinks.
        settle();
        body(gui);
        vorn_record_close(RECORD_GUI);
    });
}

void start_gui_services() {
    // Both display records exist before gui_srv is started.
    vorn_record_create(RECORD_FRONT_DISPLAY, &front_srv);
    vorn_record_create(RECORD_BACK_DISPLAY, &back_srv);
    storage_test::start_service("Gui", "gui", 8192, gui_srv);
    // As at start-up: the font registry comes after every service has been started.
    font_registry_startup();
}

// A failed ASSERT in `body` returns from the body alone, so the unlock still runs.
void locked(Gui* gui, const std::function<void()>& body) {
    gui_lock(gui);
    body();
    gui_unlock(gui);
}

void settle(uint32_t ms) {
    vorn_delay_ms(ms);
}

Widget* root(Gui* gui, GuiLayerId layer, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, layer), display);
}

// The back display's single grey byte is repeated for all three channels. The front frame stores
// blue first, so bytes 1, 2, 3 become 3, 2, 1.
static std::vector<uint8_t> to_rgb(GuiDisplayId display, uint32_t* w, uint32_t* h) {
    const Sink& sink = display == GuiDisplayIdFront ? front_sink() : back_sink();
    *w = display == GuiDisplayIdFront ? 72 : 160;
    *h = display == GuiDisplayIdFront ? 16 : 80;
    std::vector<uint8_t> rgb(size_t(*w) * *h * 3);
    for (size_t i = 0; i < size_t(*w) * *h; i++) {
        if (display == GuiDisplayIdBack) {
            rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = sink.frame[i];
        } else {
            rgb[i * 3] = sink.frame[i * 3 + 2];
            rgb[i * 3 + 1] = sink.frame[i * 3 + 1];
            rgb[i * 3 + 2] = sink.frame[i * 3];
        }
    }
    return rgb;
}

std::string compare_frame(GuiDisplayId display, const std::string& name) {
    return compare_frame(display, name, GUI_TEST_DATA_DIR);
}

std::string compare_frame(GuiDisplayId display, const std::string& name, const std::string& dir) {
    uint32_t w, h;
    std::vector<uint8_t> rgb = to_rgb(display, &w, &h);
    const std::string path = dir + "/" + name + ".png";
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGB;
    const char* update = getenv("LVGL_UPDATE_GOLDEN");
    // Only the first character counts. Writing the picture returns an empty string, which callers
    // read as a match.
    if (update && update[0] == '1') {
        png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr);
        return {};
    }
    png_image expected{};
    expected.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&expected, path.c_str()))
        return "cannot read " + path;
    // Set between the two read calls, this makes libpng convert the picture to 8-bit RGB, so
    // `want` is laid out like `rgb`.
    expected.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> want(PNG_IMAGE_SIZE(expected));
    if (!png_image_finish_read(&expected, nullptr, want.data(), 0, nullptr))
        return "cannot decode " + path;
    // Has to come before the loop, which indexes `want` by the size of `rgb`.
    if (expected.width != w || expected.height != h)
        return "size differs from " + path;
    for (size_t i = 0; i < rgb.size(); i++) {
        if (rgb[i] != want[i]) {
            const std::string actual = "/tmp/" + name + ".actual.png";
            png_image_write_to_file(&img, actual.c_str(), 0, rgb.data(), 0, nullptr);
            // Three bytes make a pixel: on the back display byte 485 belongs to pixel 161,
            // reported as (1,1).
            const size_t px = i / 3;
            return "pixel (" + std::to_string(px % w) + "," + std::to_string(px / w) +
                   ") differs from " + path + "; actual frame in " + actual;
        }
    }
    return {};
}

}  // namespace gui_test
