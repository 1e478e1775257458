/*
 * Builds a formatted, mounted volume on a temporary image and wraps file access for tests. make
 * must come first; the helpers then open, transfer and close within one call, so no file stays
 * open between them.
 */
#include "fs_fixture.h"

#include <algorithm>

namespace fatfs_test {

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        // The generator depends on the seed alone, so a test can recreate the expected bytes. Bits
        // 16 to 23 are used because the low bits of such a generator repeat quickly.
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

void VolumeFixture::make(BYTE fmt, uint32_t sectors, DWORD au, BYTE n_fat) {
    map_volumes(0);
    disk = std::make_unique<DiskImage>(tmp.file("vol.img"), sectors);
    MKFS_PARM opt{static_cast<BYTE>(fmt | FM_SFD), n_fat, 0, 0, au};
    BYTE work[512];
    ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof(work)), FR_OK);
    // Option 1 mounts at once, so a bad format shows here. A failed ASSERT leaves just this
    // function, not the calling test.
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
}

void VolumeFixture::remount() {
    unmount();
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
}

void VolumeFixture::unmount() {
    f_mount(nullptr, "0:", 0);
}

FRESULT VolumeFixture::write_file(const std::string& path, const std::vector<uint8_t>& data,
                                  BYTE mode) {
    FIL f;
    FRESULT res = f_open(&f, path.c_str(), mode);
    if (res != FR_OK) {
        return res;
    }
    UINT bw = 0;
    res = f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw);
    // A full volume shows up as FR_OK with a short count.
    if (res == FR_OK && bw != data.size()) {
        res = FR_DENIED;
    }
    // Close even after a failed write; the earlier error wins.
    FRESULT cr = f_close(&f);
    return res != FR_OK ? res : cr;
}

FRESULT VolumeFixture::read_file(const std::string& path, std::vector<uint8_t>* data) {
    FIL f;
    FRESULT res = f_open(&f, path.c_str(), FA_READ);
    if (res != FR_OK) {
        return res;
    }
    data->assign(static_cast<size_t>(f_size(&f)), 0);
    UINT br = 0;
    res = f_read(&f, data->data(), static_cast<UINT>(data->size()), &br);
    if (res == FR_OK && br != data->size()) {
        res = FR_INT_ERR;
    }
    f_close(&f);
    return res;
}

std::vector<std::string> VolumeFixture::list(const std::string& dir) {
    std::vector<std::string> names;
    DIR d;
    if (f_opendir(&d, dir.c_str()) != FR_OK) {
        return names;
    }
    FILINFO fi;
    // An empty name marks the end of the directory.
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        names.push_back(fi.fname);
    }
    f_closedir(&d);
    std::sort(names.begin(), names.end());
    return names;
}

DWORD VolumeFixture::free_clusters() {
    DWORD n = 0;
    FATFS* f;
    EXPECT_EQ(f_getfree("0:", &n, &f), FR_OK);
    return n;
}

}  // namespace fatfs_test
