// Test helpers: in-memory displays, a host drive and PNG comparison.
#include "frame_compare.h"

#include <png.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

namespace lvgl_test {

// Tick value handed to the toolkit. It moves only through set_tick and advance, so timers depend
// on what a test asks for and not on real time.
static uint32_t now_ms = 1000;
static uint32_t tick_cb() {
    return now_ms;
}
void set_tick(uint32_t ms) {
    now_ms = ms;
}
void advance(uint32_t ms) {
    now_ms += ms;
}

// The guard lets fixtures and the TestDisplay constructor both call this in whatever order, and
// leaves the current tick alone on later calls.
void init_toolkit() {
    if (lv_is_initialized())
        return;
    lv_init();
    lv_tick_set_cb(tick_cb);
}

// The pixel pointer is ignored because direct mode has already drawn into buf. Areas pile up until
// the flush marked last, then are published together: flushes of (0,0)-(9,9) and (20,0)-(29,9) add
// one to flushes and give last_area (0,0)-(29,9).
static void flush_cb(lv_display_t* disp, const lv_area_t* area, uint8_t*) {
    auto* d = static_cast<TestDisplay*>(lv_display_get_user_data(disp));
    d->frame_areas.push_back(*area);
    d->frame_last_flags.push_back(lv_display_flush_is_last(disp));
    if (lv_display_flush_is_last(disp)) {
        d->flushes++;
        // Seeding the union with this frame's first area keeps the previous frame's rectangle out
        // of it.
        d->last_area = d->frame_areas[0];
        for (const lv_area_t& a : d->frame_areas)
            lv_area_join(&d->last_area, &d->last_area, &a);
        d->last_frame_areas = std::move(d->frame_areas);
        d->last_frame_last_flags = std::move(d->frame_last_flags);
        // A moved-from vector has unspecified contents, so clear both before the next frame
        // appends to them.
        d->frame_areas.clear();
        d->frame_last_flags.clear();
    }
    // Hands the buffer back; without this the toolkit would go on treating the flush as
    // unfinished.
    lv_display_flush_ready(disp);
}

TestDisplay::TestDisplay(int32_t w, int32_t h, lv_color_format_t cf) {
    init_toolkit();
    disp = lv_display_create(w, h);
    lv_display_set_default(disp);
    lv_display_set_color_format(disp, cf);
    // Rows are packed without padding, which to_rgb relies on: 72x16 in RGB888 takes 3456 bytes.
    buf.assign(size_t(w * h) * lv_color_format_get_size(cf), 0);
    // flush_cb finds its object through this pointer, so a TestDisplay must stay at one address;
    // that is why copying is deleted.
    lv_display_set_user_data(disp, this);
    lv_display_set_flush_cb(disp, flush_cb);
    // The toolkit keeps drawing into this storage, so buf must not be resized while the display
    // exists.
    lv_display_set_buffers(disp, buf.data(), nullptr, uint32_t(buf.size()),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
}

void TestDisplay::render() {
    // Only timers due at the new tick run. A test waiting for a longer period has to move the tick
    // itself first.
    advance(1);
    lv_timer_handler();
}

// Handles one-byte grey and three-byte pixels stored blue first; a display in another format would
// be misread. Stored bytes 1, 2, 3 come out as 3, 2, 1.
static std::vector<uint8_t> to_rgb(const TestDisplay& d, int32_t* w, int32_t* h) {
    *w = lv_display_get_horizontal_resolution(d.disp);
    *h = lv_display_get_vertical_resolution(d.disp);
    std::vector<uint8_t> rgb(size_t(*w * *h) * 3);
    bool l8 = lv_display_get_color_format(d.disp) == LV_COLOR_FORMAT_L8;
    for (int32_t i = 0; i < *w * *h; i++) {
        if (l8) {
            rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = d.buf[i];
        } else {
            rgb[i * 3] = d.buf[i * 3 + 2];
            rgb[i * 3 + 1] = d.buf[i * 3 + 1];
            rgb[i * 3 + 2] = d.buf[i * 3];
        }
    }
    return rgb;
}

static bool write_png(const std::string& path, const std::vector<uint8_t>& rgb, int32_t w,
                      int32_t h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = uint32_t(w);
    img.height = uint32_t(h);
    img.format = PNG_FORMAT_RGB;
    // A row stride of 0 tells libpng that the rows are tightly packed.
    return png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

static bool read_png(const std::string& path, std::vector<uint8_t>* rgb, int32_t* w, int32_t* h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    // Has to be set between begin and finish: PNG_IMAGE_SIZE depends on it, and libpng converts
    // whatever the file holds to this layout.
    img.format = PNG_FORMAT_RGB;
    rgb->resize(PNG_IMAGE_SIZE(img));
    *w = int32_t(img.width);
    *h = int32_t(img.height);
    return png_image_finish_read(&img, nullptr, rgb->data(), 0, nullptr) != 0;
}

std::string compare_frame(const TestDisplay& d, const std::string& name, const std::string& dir) {
    int32_t w, h;
    std::vector<uint8_t> rgb = to_rgb(d, &w, &h);
    std::string path = dir + "/" + name + ".png";
    const char* update = getenv("LVGL_UPDATE_GOLDEN");
    if (update && update[0] == '1') {
        write_png(path, rgb, w, h);
        return {};
    }
    std::vector<uint8_t> expected;
    int32_t ew, eh;
    if (!read_png(path, &expected, &ew, &eh))
        return "cannot read " + path;
    // Equal sizes also mean equally long RGB vectors, so the loop below can index both with i.
    if (ew != w || eh != h)
        return "size differs from " + path;
    for (size_t i = 0; i < rgb.size(); i++) {
        if (rgb[i] != expected[i]) {
            write_png("/tmp/" + name + ".actual.png", rgb, w, h);
            // Three bytes make a pixel: at width 72, byte 1000 belongs to pixel 333, reported as
            // (45,4).
            size_t px = i / 3;
            return "pixel (" + std::to_string(px % size_t(w)) + "," +
                   std::to_string(px / size_t(w)) + ") differs from " + path +
                   "; actual frame in /tmp/" + name + ".actual.png";
        }
    }
    return {};
}

// A file that cannot be opened gives an empty vector, so callers should check the size if that
// matters.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

namespace {

struct host_drive {
    // Must stay the first member, because host_open casts the driver pointer back to the whole
    // struct.
    lv_fs_drv_t drv;
    std::string root;
};

void* host_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    auto* hd = reinterpret_cast<host_drive*>(drv);
    // Root and path are joined without a separator, so one of them must supply the slash: root
    // "/data/" with "a.font", or root "/data" with "/a.font".
    std::string full = hd->root + path;
    return fopen(full.c_str(), mode == LV_FS_MODE_WR ? "wb" : "rb");
}
lv_fs_res_t host_close(lv_fs_drv_t*, void* f) {
    return fclose(static_cast<FILE*>(f)) == 0 ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}
lv_fs_res_t host_read(lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
    *br = uint32_t(fread(buf, 1, btr, static_cast<FILE*>(f)));
    // Reaching the end of the file is not an error; the caller sees it as a count below btr.
    return LV_FS_RES_OK;
}
lv_fs_res_t host_seek(lv_fs_drv_t*, void* f, uint32_t pos, lv_fs_whence_t w) {
    int wh = w == LV_FS_SEEK_SET ? SEEK_SET : w == LV_FS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    // From the end, pos counts backwards: 100 in a 20000-byte file lands at 19900.
    long off = w == LV_FS_SEEK_END ? -long(pos) : long(pos);
    return fseek(static_cast<FILE*>(f), off, wh) == 0 ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}
lv_fs_res_t host_tell(lv_fs_drv_t*, void* f, uint32_t* pos) {
    *pos = uint32_t(ftell(static_cast<FILE*>(f)));
    return LV_FS_RES_OK;
}

}  // namespace

void register_host_drive(char letter, const std::string& root, uint32_t cache_size) {
    // Registration stores the pointer, so the drive has to outlive this call and is never deleted.
    auto* hd = new host_drive;
    // Resets the driver fields, so it must come before the assignments below.
    lv_fs_drv_init(&hd->drv);
    hd->root = root;
    hd->drv.letter = letter;
    hd->drv.cache_size = cache_size;
    hd->drv.open_cb = host_open;
    hd->drv.close_cb = host_close;
    hd->drv.read_cb = host_read;
    hd->drv.seek_cb = host_seek;
    hd->drv.tell_cb = host_tell;
    lv_fs_drv_register(&hd->drv);
}

}  // namespace lvgl_test
