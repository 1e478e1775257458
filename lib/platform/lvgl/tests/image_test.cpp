/*
 * Builds small images in memory and checks how the toolkit decodes, refuses and sizes them. The
 * fixture prepares a temporary directory behind drive T and captures log output; put stores bytes
 * there and returns the path the toolkit understands. Pixel checks go through decode, which opens
 * the source for its size and then draws it on a canvas. Several tests feed the same bytes both as
 * a file and as an in-memory descriptor, since both routes should agree.
 */
#include <gtest/gtest.h>

#include <string>

#include "frame_compare.h"
#include "image_writer.h"

using namespace lvgl_test;

namespace {

// The process id keeps test runs going on at the same time from overwriting each other's files.
const std::string tmp_dir = "/tmp/lvgl_image_test_" + std::to_string(getpid());

// The log callback has no user argument, so it reaches the running fixture through this pointer.
// SetUp must refresh it for each test, as the string it points to dies with its fixture.
std::string* logged;
void log_cb(lv_log_level_t, const char* buf) {
    *logged += buf;
}

class Images : public ::testing::Test {
protected:
    std::string log;
    void SetUp() override {
        init_toolkit();
        logged = &log;
        lv_log_register_print_cb(log_cb);
        std::string cmd = "mkdir -p " + tmp_dir;
        ASSERT_EQ(system(cmd.c_str()), 0);
        // The drive stays registered for the whole process while fixtures come and go, so only the
        // first SetUp adds it.
        if (!lv_fs_get_drv('T'))
            register_host_drive('T', tmp_dir, 5120);
    }
    // The slash after the drive letter is needed because tmp_dir does not end in one. An existing
    // file of the same name is replaced.
    std::string put(const std::string& name, const std::vector<uint8_t>& data) {
        write_file(tmp_dir + "/" + name, data);
        return "T:/" + name;
    }
};

// Decodes an image and returns its pixels as 0xAARRGGBB words.
std::vector<uint32_t> decode(const void* src) {
    lv_image_decoder_dsc_t dsc;
    // A refused source gives an empty vector, which then fails the comparison with the expected
    // pixels.
    if (lv_image_decoder_open(&dsc, src, nullptr) != LV_RESULT_OK)
        return {};
    const lv_draw_buf_t* b = dsc.decoded;
    std::vector<uint32_t> out;
    // Draw it onto an ARGB8888 canvas buffer to read the colours the renderer sees.
    uint32_t w = b->header.w, h = b->header.h;
    // Width and height were copied out first, because the decoded buffer must not be used once the
    // descriptor is closed.
    lv_image_decoder_close(&dsc);
    // Starts fully transparent, so transparent source pixels read back as 0.
    std::vector<uint8_t> buf(w * h * 4, 0);
    // A canvas needs a screen to live on. This display is created once and kept for later calls;
    // its own size and format do not affect the result.
    static TestDisplay* disp = new TestDisplay(8, 8, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* canvas = lv_canvas_create(disp->screen());
    lv_canvas_set_buffer(canvas, buf.data(), int32_t(w), int32_t(h), LV_COLOR_FORMAT_ARGB8888);
    lv_layer_t layer;
    lv_canvas_init_layer(canvas, &layer);
    lv_draw_image_dsc_t d;
    lv_draw_image_dsc_init(&d);
    d.src = src;
    lv_draw_image(&layer, &d, &layer.buf_area);
    // Completes the drawing queued on the layer; buf holds the final pixels only after this.
    lv_canvas_finish_layer(canvas, &layer);
    lv_obj_delete(canvas);
    // ARGB8888 is stored blue, green, red, alpha, so bytes 1, 2, 3, 0xFF become 0xFF030201.
    for (uint32_t i = 0; i < w * h; i++)
        out.push_back(uint32_t(buf[i * 4 + 3]) << 24 | buf[i * 4 + 2] << 16 | buf[i * 4 + 1] << 8 |
                      buf[i * 4]);
    return out;
}

TEST_F(Images, FormatsDecodeToTheirPixels) {
    // I1: entry 0 transparent, entry 1 opaque white.
    std::vector<uint8_t> i1 = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    // A '#' selects palette entry 1 and a '.' entry 0, so the first row reads white, clear, white.
    auto rows = bit_rows({"#.#", ".#."}, 1);
    i1.insert(i1.end(), rows.begin(), rows.end());
    // I4 with three palette entries used (16 entries stored).
    std::vector<uint8_t> i4(64, 0);
    i4[4] = 0x18, i4[5] = 0x00, i4[6] = 0xED, i4[7] = 0xFF;    // 1: 0xED0018
    i4[8] = 0xFF, i4[9] = 0xFF, i4[10] = 0xFF, i4[11] = 0xFF;  // 2: white
    i4.insert(i4.end(), {0x12, 0x00});                         // row 0: 1 2 0 0 (stride 2)
    // The rgb and l8 cases carry row padding: two RGB888 pixels fill 6 of 8 stride bytes, and two
    // L8 pixels fill 2 of 4. A decoder that ignored the stride would read the zeros in the second
    // L8 row.
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"i1",
         image_file(LV_COLOR_FORMAT_I1, 3, 2, i1, 1),
         {0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0}},
        {"i4", image_file(LV_COLOR_FORMAT_I4, 3, 1, i4, 2), {0xFFED0018, 0xFFFFFFFF, 0}},
        {"argb",
         image_file(LV_COLOR_FORMAT_ARGB8888, 2, 1, {1, 2, 3, 0xFF, 0x40, 0x50, 0x60, 0xFF}, 8),
         {0xFF030201, 0xFF605040}},
        {"rgb",
         image_file(LV_COLOR_FORMAT_RGB888, 2, 1, {1, 2, 3, 4, 5, 6, 0, 0}, 8),
         {0xFF030201, 0xFF060504}},
        {"l8",
         image_file(LV_COLOR_FORMAT_L8, 2, 2, {0x10, 0x20, 0, 0, 0x30, 0x40, 0, 0}, 4),
         {0xFF101010, 0xFF202020, 0xFF303030, 0xFF404040}},
    };
    for (auto& c : cases) {
        lv_image_dsc_t dsc = image_dsc(c.file);
        EXPECT_EQ(decode(&dsc), c.expected) << c.name << " (descriptor)";
        std::string path = put(std::string(c.name) + ".image", c.file);
        EXPECT_EQ(decode(path.c_str()), c.expected) << c.name << " (file)";
    }
}

// First proves that the unmodified image is accepted, so the refusals that follow come from the
// single thing changed in each variant.
TEST_F(Images, BrokenOrForeignFilesAreRefused) {
    std::vector<uint8_t> good =
        image_file(LV_COLOR_FORMAT_L8, 4, 4, std::vector<uint8_t>(16, 7), 4);
    lv_image_header_t h;
    EXPECT_EQ(lv_image_decoder_get_info(put("good.image", good).c_str(), &h), LV_RESULT_OK);
    EXPECT_EQ(h.w, 4u);
    // Another extension is not this decoder's.
    EXPECT_EQ(lv_image_decoder_get_info(put("good.bin", good).c_str(), &h), LV_RESULT_INVALID);
    std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
    // Four RGB888 pixels need 12 bytes a row, but the header claims 3.
    std::vector<uint8_t> short_stride =
        image_file(LV_COLOR_FORMAT_RGB888, 4, 1, std::vector<uint8_t>(12), 3);
    // 65535 x 65535 pixels at 4 bytes each come to 17179344900 bytes, more than 32 bits can hold,
    // and no pixel data follows.
    std::vector<uint8_t> absurd = image_file(LV_COLOR_FORMAT_ARGB8888, 0xFFFF, 0xFFFF, {}, 0);
    std::vector<uint8_t> bad_magic = good;
    bad_magic[0] = 0x12;
    std::vector<uint8_t> bad_cf = good;
    bad_cf[1] = 0x77;
    // Each variant goes in twice, as a file and as a descriptor, so both loading routes have to
    // check it.
    for (auto* f : {&truncated, &short_stride, &absurd, &bad_magic, &bad_cf}) {
        std::string p = put("bad.image", *f);
        lv_image_decoder_dsc_t dsc;
        EXPECT_EQ(lv_image_decoder_open(&dsc, p.c_str(), nullptr), LV_RESULT_INVALID);
        lv_image_dsc_t var = image_dsc(*f);
        EXPECT_EQ(lv_image_decoder_open(&dsc, &var, nullptr), LV_RESULT_INVALID);
    }
    // The image header is 12 bytes long, so prefixes of 0 to 11 bytes cannot contain a complete
    // one.
    for (size_t n = 0; n < 12; n++) {
        std::vector<uint8_t> head(good.begin(), good.begin() + long(n));
        EXPECT_EQ(lv_image_decoder_get_info(put("head.image", head).c_str(), &h),
                  LV_RESULT_INVALID);
    }
    EXPECT_EQ(lv_image_decoder_get_info("T:/missing.image", &h), LV_RESULT_INVALID);
}

TEST_F(Images, CompressedImagesAreNotDecoded) {
    for (uint8_t method : {uint8_t(1), uint8_t(2)}) {
        // Three little-endian words precede the data: the method (1 for RLE, 2 for LZ4), the
        // packed size 4 and the unpacked size 16, which matches 4x4 pixels of L8.
        std::vector<uint8_t> body = {method, 0, 0, 0, 4, 0, 0, 0, 16, 0, 0, 0, 1, 2, 3, 4};
        std::string p = put("packed.image", image_file(LV_COLOR_FORMAT_L8, 4, 4, body, 4,
                                                       LV_IMAGE_FLAGS_COMPRESSED));
        lv_image_decoder_dsc_t dsc;
        EXPECT_EQ(lv_image_decoder_open(&dsc, p.c_str(), nullptr), LV_RESULT_INVALID);
    }
    // The log gathers output from both passes of the loop, so the two messages can be checked
    // together here.
    EXPECT_NE(log.find("RLE decompress is not enabled"), std::string::npos);
    EXPECT_NE(log.find("LZ4 decompress is not enabled"), std::string::npos);
}

TEST_F(Images, ImageWidgetSizesToItsSourceAndForgetsABadOne) {
    TestDisplay d(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* img = lv_image_create(d.screen());
    std::vector<uint8_t> file =
        image_file(LV_COLOR_FORMAT_L8, 5, 3, std::vector<uint8_t>(15, 9), 5);
    std::string p = put("w.image", file);
    lv_image_set_src(img, p.c_str());
    ASSERT_NE(lv_image_get_src(img), nullptr);
    EXPECT_NE(lv_image_get_src(img), p.c_str());  // the path is copied
    // Sizes are computed lazily; without a layout pass the getters below could return stale
    // values.
    lv_obj_update_layout(img);
    EXPECT_EQ(lv_obj_get_width(img), 5);
    EXPECT_EQ(lv_obj_get_height(img), 3);
    // A source that cannot be read must also drop the previous one: the getter returns null and
    // the width falls from 5 to 0.
    lv_image_set_src(img, "T:/none.image");
    EXPECT_EQ(lv_image_get_src(img), nullptr);
    lv_obj_update_layout(img);
    EXPECT_EQ(lv_obj_get_width(img), 0);
}

}  // namespace
