/*
 * Checks how the toolkit's file layer routes paths to drives and whether its read cache stays
 * faithful to the file. The routing test registers a drive that only records the path it receives.
 * The cache test writes a patterned file, reads it back through a cached host drive with
 * pseudo-random seeks and lengths, and compares bytes and position after each read.
 */
#include <gtest/gtest.h>

#include <string>

#include "frame_compare.h"

using namespace lvgl_test;

namespace {

std::string last_path;
// Returning null makes the open fail, yet the path has already been recorded for the test to
// inspect.
void* rec_open(lv_fs_drv_t*, const char* path, lv_fs_mode_t) {
    last_path = path;
    return nullptr;
}

TEST(Fs, DefaultDriveTakesPathsWithoutALetterUnchanged) {
    init_toolkit();
    // Static because the toolkit keeps the registered pointer after the test returns.
    static lv_fs_drv_t drv;
    lv_fs_drv_init(&drv);
    drv.letter = 'C';
    drv.open_cb = rec_open;
    lv_fs_drv_register(&drv);
    lv_fs_file_t f;
    EXPECT_NE(lv_fs_open(&f, "/ext/apps_assets/shared/images/x.image", LV_FS_MODE_RD),
              LV_FS_RES_OK);
    EXPECT_EQ(last_path, "/ext/apps_assets/shared/images/x.image");
    lv_fs_open(&f, "C:/ext/a.font", LV_FS_MODE_RD);
    EXPECT_EQ(last_path, "/ext/a.font");
    EXPECT_EQ(lv_fs_open(&f, "Q:/nothing", LV_FS_MODE_RD), LV_FS_RES_NOT_EX);
    EXPECT_STREQ(lv_fs_get_ext("/a/b.c/name.image"), "image");
    EXPECT_STREQ(lv_fs_get_ext("/a/b.c/name"), "");
}

// Reads through the cache give the same bytes as direct reads, whatever the seeks.
TEST(Fs, CachedReadsMatchTheFile) {
    init_toolkit();
    std::string dir = "/tmp/lvgl_fs_test_" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    std::vector<uint8_t> data(20000);
    // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0, byte 256 is 1 and byte
    // 512 is 2, so data from a wrong cache block shows up.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 7 + i / 251);
    write_file(dir + "/f.bin", data);
    register_host_drive('K', dir, 512);
    lv_fs_file_t f;
    ASSERT_EQ(lv_fs_open(&f, "K:/f.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    uint32_t pos = 0;
    uint32_t seed = 1;
    for (int step = 0; step < 400; step++) {
        // The fixed starting seed repeats the same sequence on each run, so a failing step can be
        // reproduced.
        seed = seed * 1103515245 + 12345;
        // Lengths run from 0 to 1499, on both sides of the 512-byte cache.
        uint32_t len = (seed >> 8) % 1500;
        // The four reads after each seek continue from where the last one stopped.
        if (step % 5 == 0) {
            pos = (seed >> 4) % uint32_t(data.size());
            ASSERT_EQ(lv_fs_seek(&f, pos, LV_FS_SEEK_SET), LV_FS_RES_OK);
        }
        std::vector<uint8_t> buf(len);
        uint32_t br = 0;
        ASSERT_EQ(lv_fs_read(&f, buf.data(), len, &br), LV_FS_RES_OK);
        // Reads are cut at the end of the file: 1000 bytes asked at 19500 give 500.
        uint32_t want = std::min<uint32_t>(len, uint32_t(data.size()) - pos);
        ASSERT_EQ(br, want) << step;
        ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + br, data.begin() + pos)) << step;
        pos += br;
        uint32_t t = 0;
        lv_fs_tell(&f, &t);
        ASSERT_EQ(t, pos);
    }
    ASSERT_EQ(lv_fs_seek(&f, 100, LV_FS_SEEK_END), LV_FS_RES_OK);
    uint32_t t = 0;
    lv_fs_tell(&f, &t);
    EXPECT_EQ(t, data.size() - 100);
    EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
}

}  // namespace
