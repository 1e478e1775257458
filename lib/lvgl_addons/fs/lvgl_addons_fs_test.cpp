/*
 * Runs the storage driver against a temporary card directory, mostly through the toolkit's file,
 * directory and image calls and once through the raw callbacks. Each test fills the card first,
 * then starts the storage service and, inside it, the toolkit with the driver. What was written is
 * checked on the card after the service has returned. The image test also covers the configured
 * file extension and the log messages for compressed images.
 */
#include "lvgl_addons_fs.h"

#include <gtest/gtest.h>
#include <storage/storage_test_fixture.h>

#include <lvgl.h>
#include <string>
#include <vector>

using storage_test::CardDir;
using storage_test::run_with_storage;

namespace {

// The letters repeat every 26 bytes, so data from a wrong offset shows up unless the error is a
// multiple of 26. A slip of one 5120-byte cache block does show, as 5120 leaves a remainder of 24.
std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = char('a' + i % 26);
    return s;
}

// Called inside run_with_storage, since the driver opens the storage record. The toolkit must be
// initialised before the drive is registered.
void start_toolkit() {
    lv_init();
    lv_storage_driver_init();
}

// Reads until a call succeeds with a count of 0, which is how the end of the file appears. A short
// last chunk is kept: 12000 bytes in chunks of 700 end with one of 100.
std::string read_all(lv_fs_file_t* f, uint32_t chunk) {
    std::string out;
    std::vector<char> buf(chunk);
    for (;;) {
        uint32_t br = 0;
        EXPECT_EQ(lv_fs_read(f, buf.data(), chunk, &br), LV_FS_RES_OK);
        if (br == 0)
            return out;
        out.append(buf.data(), br);
    }
}

TEST(StorageDriver, ReadSeekTellOnDefaultDrive) {
    CardDir card;
    const std::string content = pattern(12000);  // more than the read cache holds
    card.put(card.ext("apps_assets/data.bin"), content);
    run_with_storage(card.root(), [&](Storage*) {
        start_toolkit();
        lv_fs_file_t f;
        // No drive prefix: the path goes to the storage as it is.
        ASSERT_EQ(lv_fs_open(&f, "/ext/apps_assets/data.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        // 5120 is not a multiple of 700, so some of these reads straddle the edge of a cache
        // block.
        EXPECT_EQ(read_all(&f, 700), content);

        struct Seek {
            uint32_t pos;
            lv_fs_whence_t whence;
            uint32_t expected;
        };
        // The order matters, as each row starts from the position the previous one left. The first
        // reads one byte at 100 and leaves 101, so 50 further on is 151.
        const Seek seeks[] = {
            {100, LV_FS_SEEK_SET, 100},
            {50, LV_FS_SEEK_CUR, 151},  // after the one byte read at 100
            {10, LV_FS_SEEK_END, 11990},
            {12000, LV_FS_SEEK_END, 0},
            {99999, LV_FS_SEEK_END, 0},  // more than the size: the start
            {11000, LV_FS_SEEK_SET, 11000},
        };
        for (const Seek& s : seeks) {
            ASSERT_EQ(lv_fs_seek(&f, s.pos, s.whence), LV_FS_RES_OK) << s.pos;
            uint32_t pos = 0;
            EXPECT_EQ(lv_fs_tell(&f, &pos), LV_FS_RES_OK);
            EXPECT_EQ(pos, s.expected) << s.pos << " whence " << int(s.whence);
            // This byte shows that the data matches the reported position, and reading it moves
            // the position on for the next row.
            char c = 0;
            uint32_t br = 0;
            EXPECT_EQ(lv_fs_read(&f, &c, 1, &br), LV_FS_RES_OK);
            EXPECT_EQ(c, content[s.expected]);
        }
        EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);

        // The driver itself, without the toolkit's cache in front of it.
        lv_fs_drv_t* drv = lv_fs_get_drv('C');
        ASSERT_NE(drv, nullptr);
        EXPECT_EQ(drv->cache_size, 5120u);
        // A handle from the raw callback bypasses the toolkit's file object, so it must be given
        // back through close_cb.
        void* fd = drv->open_cb(drv, "/ext/apps_assets/data.bin", LV_FS_MODE_RD);
        ASSERT_NE(fd, nullptr);
        uint32_t pos = 0;
        // 20000 is beyond the 12000 bytes of the file, so the driver stops at the start.
        EXPECT_EQ(drv->seek_cb(drv, fd, 20000, LV_FS_SEEK_END), LV_FS_RES_OK);
        EXPECT_EQ(drv->tell_cb(drv, fd, &pos), LV_FS_RES_OK);
        EXPECT_EQ(pos, 0u);
        // Five bytes before the end is 11995; the read asks for ten and gets the five that remain.
        EXPECT_EQ(drv->seek_cb(drv, fd, 5, LV_FS_SEEK_END), LV_FS_RES_OK);
        char tail[10];
        uint32_t br = 0;
        EXPECT_EQ(drv->read_cb(drv, fd, tail, sizeof tail, &br), LV_FS_RES_OK);
        EXPECT_EQ(std::string(tail, br), content.substr(11995));
        EXPECT_EQ(drv->close_cb(drv, fd), LV_FS_RES_OK);
    });
}

TEST(StorageDriver, WriteModeNeedsAnExistingFile) {
    CardDir card;
    card.put(card.ext("note.txt"), "hello world");
    run_with_storage(card.root(), [&](Storage*) {
        start_toolkit();
        lv_fs_file_t f;
        // Both modes must refuse a missing file, and the check after the run confirms that write
        // mode did not create it.
        EXPECT_NE(lv_fs_open(&f, "/ext/missing.txt", LV_FS_MODE_WR), LV_FS_RES_OK);
        EXPECT_NE(lv_fs_open(&f, "/ext/missing.txt", LV_FS_MODE_RD), LV_FS_RES_OK);
        // The toolkit strips the drive prefix, so the driver sees the same kind of path as without
        // one.
        ASSERT_EQ(lv_fs_open(&f, "C:/ext/note.txt", LV_FS_MODE_WR), LV_FS_RES_OK);
        uint32_t bw = 0;
        EXPECT_EQ(lv_fs_write(&f, "HELLO", 5, &bw), LV_FS_RES_OK);
        EXPECT_EQ(bw, 5u);
        // Read and write access: the rest of the file is still readable.
        char rest[16];
        uint32_t br = 0;
        // Reading goes on from where the write stopped, at offset 5.
        EXPECT_EQ(lv_fs_read(&f, rest, sizeof rest, &br), LV_FS_RES_OK);
        EXPECT_EQ(std::string(rest, br), " world");
        EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
    });
    // The tail has survived, so opening for writing does not truncate the file.
    EXPECT_EQ(CardDir::read(card.ext("note.txt")), "HELLO world");
    EXPECT_FALSE(std::filesystem::exists(card.ext("missing.txt")));
}

TEST(StorageDriver, Directories) {
    CardDir card;
    card.put(card.ext("fonts/a.font"), "a");
    card.put(card.ext("fonts/b.font"), "b");
    std::filesystem::create_directories(card.ext("fonts/sub"));
    run_with_storage(card.root(), [&](Storage*) {
        start_toolkit();
        lv_fs_dir_t dir;
        EXPECT_NE(lv_fs_dir_open(&dir, "/ext/nowhere"), LV_FS_RES_OK);
        ASSERT_EQ(lv_fs_dir_open(&dir, "/ext/fonts"), LV_FS_RES_OK);
        std::vector<std::string> names;
        char name[64];
        while (lv_fs_dir_read(&dir, name, sizeof name) == LV_FS_RES_OK && name[0])
            names.emplace_back(name);
        // The order in which a directory lists its entries is not fixed, so the names are sorted
        // before comparing.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.font", "b.font", "sub"}));
        // Past the end the storage reports a failure and the name is empty.
        EXPECT_EQ(lv_fs_dir_read(&dir, name, sizeof name), LV_FS_RES_HW_ERR);
        EXPECT_STREQ(name, "");
        EXPECT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);
    });
}

// A 2x2 grey image in the binary image format, optionally marked compressed.
std::string image_file(uint16_t flags, const std::string& payload) {
    std::string out = {
        0x19, char(LV_COLOR_FORMAT_L8), char(flags), char(flags >> 8), 2, 0, 2, 0, 2, 0, 0, 0};
    return out + payload;
}

// Global because the log callback has no argument for user data. Text is only appended, so it
// holds all messages since the callback was registered.
std::string warnings;
void capture_log(lv_log_level_t, const char* text) {
    warnings += text;
}

TEST(StorageDriver, ImageFilesByExtension) {
    CardDir card;
    const std::string plain = image_file(0, std::string("\x10\x20\x30\x40", 4));
    card.put(card.ext("img/icon.image"), plain);
    card.put(card.ext("img/icon.png"), plain);
    // Compressed payloads start with the method: 1 RLE, 2 LZ4.
    const std::string rle_head("\x01\0\0\0\x04\0\0\0\x04\0\0\0", 12);
    // The two compressed headers differ only in the first byte, so the method alone decides which
    // message is logged.
    std::string lz4_head = rle_head;
    lz4_head[0] = 2;
    card.put(card.ext("img/rle.image"), image_file(LV_IMAGE_FLAGS_COMPRESSED, rle_head + "xxxx"));
    card.put(card.ext("img/lz4.image"), image_file(LV_IMAGE_FLAGS_COMPRESSED, lz4_head + "xxxx"));
    run_with_storage(card.root(), [&](Storage*) {
        start_toolkit();
        lv_log_register_print_cb(capture_log);
        lv_image_header_t header;
        ASSERT_EQ(lv_image_decoder_get_info("/ext/img/icon.image", &header), LV_RESULT_OK);
        EXPECT_EQ(header.w, 2u);
        EXPECT_EQ(header.cf, LV_COLOR_FORMAT_L8);
        lv_image_decoder_dsc_t dsc;
        ASSERT_EQ(lv_image_decoder_open(&dsc, "/ext/img/icon.image", nullptr), LV_RESULT_OK);
        // Pixel (1, 1) of a two-pixel-wide image is at index 1 * 2 + 1 = 3, the last payload byte.
        EXPECT_EQ(dsc.decoded->data[3], 0x40);
        // Closed before the descriptor is used again; the opens below fail and leave nothing to
        // close.
        lv_image_decoder_close(&dsc);

        // The same bytes were accepted under the other name, so the extension alone causes the
        // refusal.
        EXPECT_EQ(lv_image_decoder_get_info("/ext/img/icon.png", &header), LV_RESULT_INVALID);

        EXPECT_EQ(lv_image_decoder_open(&dsc, "/ext/img/rle.image", nullptr), LV_RESULT_INVALID);
        EXPECT_NE(warnings.find("RLE decompress is not enabled"), std::string::npos) << warnings;
        // The log still holds the RLE message, but the search below names LZ4 and cannot match it.
        EXPECT_EQ(lv_image_decoder_open(&dsc, "/ext/img/lz4.image", nullptr), LV_RESULT_INVALID);
        EXPECT_NE(warnings.find("LZ4 decompress is not enabled"), std::string::npos) << warnings;
    });
}

}  // namespace
