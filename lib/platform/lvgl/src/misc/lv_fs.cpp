// File-system drivers by drive letter, with an optional read cache per open file.
#include "lv_private.h"

// Routes file and directory calls to the driver registered for a path's drive letter and turns a
// missing driver or callback into an error code. Registration fills a table in lv_global that each
// open searches; the open file or directory then keeps its driver, and later calls go straight to
// that driver's callbacks. When a driver sets a cache size, the file also carries a cached window
// and its own logical position. That position, not the driver's, is then the true one, so cached
// reads and writes first seek the driver to it.
static bool has_letter(const char* path) {
    // "S:/a.txt" passes, while "s:/a.txt" does not and goes whole to the default drive.
    return path[0] >= 'A' && path[0] <= 'Z' && path[1] == ':';
}

extern "C" {

// Must run before the caller fills in the driver: a null callback later reads as not implemented,
// and a zero cache_size as no cache.
void lv_fs_drv_init(lv_fs_drv_t* drv) {
    lv_memzero(drv, sizeof(*drv));
}

// Keeps the pointer, not a copy, so the driver struct must stay alive as long as the table is
// used.
void lv_fs_drv_register(lv_fs_drv_t* drv) {
    lv_global.fs_drv = static_cast<lv_fs_drv_t**>(
        lv_realloc(lv_global.fs_drv, sizeof(lv_fs_drv_t*) * (lv_global.fs_drv_cnt + 1)));
    lv_global.fs_drv[lv_global.fs_drv_cnt++] = drv;
}

lv_fs_drv_t* lv_fs_get_drv(char letter) {
    // The latest registration of a letter wins.
    for (uint32_t i = lv_global.fs_drv_cnt; i > 0; i--)
        if (lv_global.fs_drv[i - 1]->letter == letter)
            return lv_global.fs_drv[i - 1];
    return nullptr;
}

// A driver without a ready_cb counts as ready; an unknown letter does not.
bool lv_fs_is_ready(char letter) {
    lv_fs_drv_t* d = lv_fs_get_drv(letter);
    return d && (!d->ready_cb || d->ready_cb(d));
}

// The file is zeroed before any check, so after a failed open its drv is null and the other calls
// return an error instead of reaching a driver.
lv_fs_res_t lv_fs_open(lv_fs_file_t* f, const char* path, lv_fs_mode_t mode) {
    lv_memzero(f, sizeof(*f));
    if (!path || !path[0])
        return LV_FS_RES_INV_PARAM;
    char letter = LV_FS_DEFAULT_DRIVE_LETTER;
    const char* real = path;
    if (has_letter(path)) {
        letter = path[0];
        real = path + 2;
    }
    lv_fs_drv_t* drv = lv_fs_get_drv(letter);
    if (!drv)
        return LV_FS_RES_NOT_EX;
    if (drv->ready_cb && !drv->ready_cb(drv))
        return LV_FS_RES_HW_ERR;
    if (!drv->open_cb)
        return LV_FS_RES_NOT_IMP;
    // A null handle is the one failure sign from open_cb, so a driver must not hand out 0 as a
    // valid descriptor.
    void* fd = drv->open_cb(drv, real, mode);
    if (!fd)
        return LV_FS_RES_UNKNOWN;
    f->drv = drv;
    f->file_d = fd;
    if (drv->cache_size) {
        f->cache = static_cast<lv_fs_file_cache_t*>(lv_malloc_zeroed(sizeof(lv_fs_file_cache_t)));
        // UINT32_MAX marks the window as empty; file_position starts at 0 from the zeroed
        // allocation, and the buffer waits for the first small read.
        f->cache->start = UINT32_MAX;
    }
    return LV_FS_RES_OK;
}

// The cache is freed and the file zeroed even if the driver reports an error, so a second close
// returns LV_FS_RES_INV_PARAM.
lv_fs_res_t lv_fs_close(lv_fs_file_t* f) {
    if (!f->drv)
        return LV_FS_RES_INV_PARAM;
    lv_fs_res_t res = f->drv->close_cb ? f->drv->close_cb(f->drv, f->file_d) : LV_FS_RES_NOT_IMP;
    if (f->cache) {
        lv_free(f->cache->buffer);
        lv_free(f->cache);
    }
    lv_memzero(f, sizeof(*f));
    return res;
}

// Loops between copying from the window and refilling it. With a 64-byte cache and a 70-byte file,
// a 10-byte read at 0 loads 0 to 63 and copies 10. A 100-byte read then copies 54, refills with
// the last 6, copies those, gets 0 bytes on the next fill and reports 60.
static lv_fs_res_t read_cached(lv_fs_file_t* f, uint8_t* buf, uint32_t btr, uint32_t* br) {
    lv_fs_file_cache_t* c = f->cache;
    lv_fs_drv_t* drv = f->drv;
    uint32_t done = 0;
    while (done < btr) {
        uint32_t pos = c->file_position;
        // The window is half open: end is the first position not cached.
        if (c->start != UINT32_MAX && pos >= c->start && pos < c->end) {
            uint32_t n = LV_MIN(btr - done, c->end - pos);
            lv_memcpy(buf + done, static_cast<uint8_t*>(c->buffer) + (pos - c->start), n);
            done += n;
            c->file_position += n;
            continue;
        }
        uint32_t left = btr - done;
        // A fill leaves the driver ahead of the reader, so it is moved back to the logical
        // position before it reads again.
        if (drv->seek_cb) {
            lv_fs_res_t res = drv->seek_cb(drv, f->file_d, pos, LV_FS_SEEK_SET);
            if (res != LV_FS_RES_OK)
                return res;
        }
        // Large requests go straight into the caller's buffer and leave the window as it was. The
        // driver is asked once, and a short count is taken as the final result.
        if (left >= drv->cache_size) {
            uint32_t n = 0;
            lv_fs_res_t res = drv->read_cb(drv, f->file_d, buf + done, left, &n);
            if (res != LV_FS_RES_OK)
                return res;
            done += n;
            c->file_position += n;
            break;
        }
        if (!c->buffer)
            c->buffer = lv_malloc(drv->cache_size);
        uint32_t n = 0;
        lv_fs_res_t res = drv->read_cb(drv, f->file_d, c->buffer, drv->cache_size, &n);
        if (res != LV_FS_RES_OK)
            return res;
        // Zero bytes means end of file; without this break the loop would never finish.
        if (n == 0)
            break;
        c->start = pos;
        c->end = pos + n;
    }
    *br = done;
    return LV_FS_RES_OK;
}

// The count goes through a local n, so br may be null, and *br is defined on each return path.
lv_fs_res_t lv_fs_read(lv_fs_file_t* f, void* buf, uint32_t btr, uint32_t* br) {
    if (br)
        *br = 0;
    if (!f->drv || !f->drv->read_cb)
        return LV_FS_RES_NOT_IMP;
    uint32_t n = 0;
    lv_fs_res_t res = f->cache ? read_cached(f, static_cast<uint8_t*>(buf), btr, &n)
                               : f->drv->read_cb(f->drv, f->file_d, buf, btr, &n);
    if (br)
        *br = n;
    return res;
}

lv_fs_res_t lv_fs_write(lv_fs_file_t* f, const void* buf, uint32_t btw, uint32_t* bw) {
    if (bw)
        *bw = 0;
    if (!f->drv || !f->drv->write_cb)
        return LV_FS_RES_NOT_IMP;
    // Earlier fills may have moved the driver past the logical position, and the write may change
    // bytes held in the window, so seek first and drop the window.
    if (f->cache) {
        if (f->drv->seek_cb)
            f->drv->seek_cb(f->drv, f->file_d, f->cache->file_position, LV_FS_SEEK_SET);
        f->cache->start = UINT32_MAX;
    }
    uint32_t n = 0;
    lv_fs_res_t res = f->drv->write_cb(f->drv, f->file_d, buf, btw, &n);
    if (f->cache)
        f->cache->file_position += n;
    if (bw)
        *bw = n;
    return res;
}

// With a cache, SET and CUR only change the logical position; the driver hears of it at the next
// read or write that needs it.
lv_fs_res_t lv_fs_seek(lv_fs_file_t* f, uint32_t pos, lv_fs_whence_t whence) {
    if (!f->drv || !f->drv->seek_cb)
        return LV_FS_RES_NOT_IMP;
    if (!f->cache)
        return f->drv->seek_cb(f->drv, f->file_d, pos, whence);
    switch (whence) {
        case LV_FS_SEEK_SET:
            f->cache->file_position = pos;
            return LV_FS_RES_OK;
        case LV_FS_SEEK_CUR:
            // Unsigned addition wraps, so a step back works: 10 plus uint32_t(-4) gives 6.
            f->cache->file_position += pos;
            return LV_FS_RES_OK;
        // Only the driver knows where the file ends, so it seeks there and is asked for the
        // resulting position.
        default: {
            lv_fs_res_t res = f->drv->seek_cb(f->drv, f->file_d, pos, LV_FS_SEEK_END);
            if (res != LV_FS_RES_OK)
                return res;
            uint32_t p = 0;
            res = f->drv->tell_cb ? f->drv->tell_cb(f->drv, f->file_d, &p) : LV_FS_RES_NOT_IMP;
            if (res == LV_FS_RES_OK)
                f->cache->file_position = p;
            return res;
        }
    }
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t* f, uint32_t* pos) {
    if (!f->drv)
        return LV_FS_RES_INV_PARAM;
    if (f->cache) {
        *pos = f->cache->file_position;
        return LV_FS_RES_OK;
    }
    if (!f->drv->tell_cb)
        return LV_FS_RES_NOT_IMP;
    return f->drv->tell_cb(f->drv, f->file_d, pos);
}

// Splits off the drive letter as lv_fs_open does; on failure d stays zeroed, so reading or closing
// it returns LV_FS_RES_NOT_IMP.
lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* d, const char* path) {
    lv_memzero(d, sizeof(*d));
    if (!path)
        return LV_FS_RES_INV_PARAM;
    char letter = LV_FS_DEFAULT_DRIVE_LETTER;
    const char* real = path;
    if (has_letter(path)) {
        letter = path[0];
        real = path + 2;
    }
    lv_fs_drv_t* drv = lv_fs_get_drv(letter);
    if (!drv)
        return LV_FS_RES_NOT_EX;
    if (!drv->dir_open_cb)
        return LV_FS_RES_NOT_IMP;
    void* h = drv->dir_open_cb(drv, real);
    if (!h)
        return LV_FS_RES_UNKNOWN;
    d->drv = drv;
    d->dir_d = h;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* d, char* fn, uint32_t fn_len) {
    if (fn_len)
        fn[0] = '\0';
    if (!d->drv || !d->drv->dir_read_cb)
        return LV_FS_RES_NOT_IMP;
    return d->drv->dir_read_cb(d->drv, d->dir_d, fn, fn_len);
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* d) {
    if (!d->drv || !d->drv->dir_close_cb)
        return LV_FS_RES_NOT_IMP;
    lv_fs_res_t res = d->drv->dir_close_cb(d->drv, d->dir_d);
    lv_memzero(d, sizeof(*d));
    return res;
}

// buf needs room for fs_drv_cnt + 1 characters; a letter registered twice appears twice.
char* lv_fs_get_letters(char* buf) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < lv_global.fs_drv_cnt; i++)
        buf[n++] = lv_global.fs_drv[i]->letter;
    buf[n] = '\0';
    return buf;
}

// Searches backwards and stops at a path separator, so "a.tar.gz" gives "gz" and "dir.d/file"
// gives an empty string. A found extension points into fn and lives only as long as fn does.
const char* lv_fs_get_ext(const char* fn) {
    size_t len = lv_strlen(fn);
    for (size_t i = len; i > 0; i--) {
        if (fn[i - 1] == '.')
            return &fn[i];
        if (fn[i - 1] == '/' || fn[i - 1] == '\\')
            break;
    }
    return "";
}

}  // extern "C"
