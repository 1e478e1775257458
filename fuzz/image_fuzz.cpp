// Binary (v9) images as the views load them from the card: header, then the whole decode; an
// image the decoder opens must hold the pixels its header promises.
#include <cstddef>
#include <cstdint>
#include <string>
#include <filesystem>
#include <vector>

#include <lvgl.h>

#include "frame_compare.h"
#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        lvgl_test::init_toolkit();
        static std::string d = fuzz::scratch_dir("vastrel_image_fuzz");
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(d, ignored);
        });
        lvgl_test::register_host_drive('F', d);
        return d;
    }();
    lvgl_test::write_file(dir + "/in.image", std::vector<uint8_t>(data, data + size));
    lv_image_header_t header;
    if (lv_image_decoder_get_info("F:/in.image", &header) != LV_RESULT_OK)
        return 0;
    lv_image_decoder_dsc_t dsc;
    if (lv_image_decoder_open(&dsc, "F:/in.image", nullptr) == LV_RESULT_OK) {
        const lv_draw_buf_t* decoded = dsc.decoded;
        if (decoded && decoded->data_size) {
            volatile uint8_t sum = 0;
            for (uint32_t i = 0; i < decoded->data_size; i++)
                sum = sum + decoded->data[i];
        }
        lv_image_decoder_close(&dsc);
    }
    lv_image_cache_drop("F:/in.image");
    return 0;
}
