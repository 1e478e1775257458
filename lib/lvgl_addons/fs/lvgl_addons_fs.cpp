// Drive 'C' of the toolkit: paths go unchanged to the storage client ("/ext/...").
#include "lvgl_addons_fs.h"

#include <lvgl.h>
#include <storage/storage.h>
#include <vorn/core/check.h>
#include <vorn/core/record.h>

namespace {

// Must equal LV_FS_DEFAULT_DRIVE_LETTER, or paths without a prefix would not reach this driver.
constexpr char kDriveLetter = 'C';
constexpr uint32_t kReadCacheSize = 5120;
// Long enough for any name the card holds (exFAT allows 255 characters).
constexpr uint16_t kNameLength = 256;

// Static because the toolkit keeps the pointer it is given at registration.
lv_fs_drv_t driver;

Storage* storage_of(lv_fs_drv_t* drv) {
    return static_cast<Storage*>(drv->user_data);
}

lv_fs_res_t result_of(bool ok) {
    return ok ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

// The returned File is the toolkit's handle and stays allocated until fs_close frees it; null
// tells the toolkit that opening failed.
void* fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(storage_of(drv));
    // Any mode other than plain reading gets both kinds of access. A missing file is not created
    // in either case.
    FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    if (!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);  // also ends the failed opening
        return nullptr;
    }
    return file;
}

lv_fs_res_t fs_close(lv_fs_drv_t*, void* file_p) {
    File* file = static_cast<File*>(file_p);
    bool ok = storage_file_close(file);
    // Freed even if closing failed, because the toolkit does not use the handle again.
    storage_file_free(file);
    return result_of(ok);
}

lv_fs_res_t fs_read(lv_fs_drv_t*, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    *br = uint32_t(storage_file_read(static_cast<File*>(file_p), buf, btr));
    return LV_FS_RES_OK;
}

lv_fs_res_t fs_write(lv_fs_drv_t*, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    *bw = uint32_t(storage_file_write(static_cast<File*>(file_p), buf, btw));
    return LV_FS_RES_OK;
}

lv_fs_res_t fs_seek(lv_fs_drv_t*, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    File* file = static_cast<File*>(file_p);
    // Held in 64 bits so that it can be checked against the 32-bit offset the client is given.
    uint64_t target = pos;
    if (whence == LV_FS_SEEK_CUR) {
        target = storage_file_tell(file) + pos;
    } else if (whence == LV_FS_SEEK_END) {
        // The offset counts back from the end: in a 12000-byte file 10 gives 11990, while 99999
        // stops at the start instead of wrapping below zero.
        uint64_t size = storage_file_size(file);
        target = size >= pos ? size - pos : 0;
    }
    // Refused rather than cut to 32 bits, which would land at an unrelated place.
    if (target > UINT32_MAX)
        return LV_FS_RES_HW_ERR;
    return result_of(storage_file_seek(file, uint32_t(target), true));
}

lv_fs_res_t fs_tell(lv_fs_drv_t*, void* file_p, uint32_t* pos_p) {
    *pos_p = uint32_t(storage_file_tell(static_cast<File*>(file_p)));
    return LV_FS_RES_OK;
}

void* fs_dir_open(lv_fs_drv_t* drv, const char* path) {
    File* dir = storage_file_alloc(storage_of(drv));
    if (!storage_dir_open(dir, path)) {
        storage_file_free(dir);  // also ends the failed opening
        return nullptr;
    }
    return dir;
}

lv_fs_res_t fs_dir_read(lv_fs_drv_t*, void* dir_p, char* fn, uint32_t fn_len) {
    vorn_check(fn && fn_len > 0);
    FileInfo info;
    // Compared before narrowing: a length of 65536 would become 0 as 16 bits, but here it gives
    // 256, and 64 stays 64.
    uint16_t length = fn_len < kNameLength ? uint16_t(fn_len) : kNameLength;
    if (!storage_dir_read(static_cast<File*>(dir_p), &info, fn, length)) {
        // The end of the directory arrives here too, so a caller must stop on this result or on
        // the empty name.
        fn[0] = '\0';
        return LV_FS_RES_HW_ERR;
    }
    return LV_FS_RES_OK;
}

lv_fs_res_t fs_dir_close(lv_fs_drv_t*, void* dir_p) {
    File* dir = static_cast<File*>(dir_p);
    bool ok = storage_dir_close(dir);
    storage_file_free(dir);
    return result_of(ok);
}

}  // namespace

extern "C" void lv_storage_driver_init(void) {
    vorn_check(!lv_fs_get_drv(kDriveLetter));
    // Resets the whole structure, so it has to come before the fields are set.
    lv_fs_drv_init(&driver);
    driver.letter = kDriveLetter;
    driver.cache_size = kReadCacheSize;
    driver.open_cb = fs_open;
    driver.close_cb = fs_close;
    driver.read_cb = fs_read;
    driver.write_cb = fs_write;
    driver.seek_cb = fs_seek;
    driver.tell_cb = fs_tell;
    driver.dir_open_cb = fs_dir_open;
    driver.dir_read_cb = fs_dir_read;
    driver.dir_close_cb = fs_dir_close;
    // Every open callback takes its storage client from here, so it is set before the drive is
    // registered. The record stays open for as long as the driver is in use.
    driver.user_data = vorn_record_open(RECORD_STORAGE);
    lv_fs_drv_register(&driver);
}
