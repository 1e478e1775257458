// Fuzz entry: the input is a disk image; mount it and walk, read, write and remove on it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diskio.h"
#include "ff.h"

// Pairs of drive and partition, both on drive 0: volume 0 searches for its partition itself,
// volume 1 takes the second one.
PARTITION VolToPart[FF_VOLUMES] = {{0, 0}, {0, 2}};

namespace {

// The whole disk, shared by the disk functions below and filled anew for each input.
std::vector<uint8_t> g_image;

void walk(const std::string& dir, int depth) {
    DIR d;
    // The limits on depth and entries keep the walk finite when a damaged image makes directories
    // contain one another.
    if (depth > 4 || f_opendir(&d, dir.c_str()) != FR_OK) {
        return;
    }
    FILINFO fi;
    for (int n = 0; n < 64 && f_readdir(&d, &fi) == FR_OK && fi.fname[0]; n++) {
        std::string path = dir + "/" + fi.fname;
        if (fi.fattrib & AM_DIR) {
            walk(path, depth + 1);
            continue;
        }
        FIL f;
        if (f_open(&f, path.c_str(), FA_READ | FA_WRITE) == FR_OK) {
            uint8_t buf[1024];
            UINT br;
            for (int k = 0; k < 8 && f_read(&f, buf, sizeof(buf), &br) == FR_OK && br; k++) {
            }
            // Writes 4 bytes in the middle and cuts the file after them: 100 bytes become 54.
            f_lseek(&f, f_size(&f) / 2);
            f_write(&f, "fuzz", 4, &br);
            f_truncate(&f);
            f_close(&f);
        }
    }
    f_closedir(&d);
    // Comes after the subdirectories had their turn. Files are not removed, so a directory that
    // holds some is refused, and the result is ignored.
    f_unlink(dir.c_str());
}

}  // namespace

extern "C" {

DSTATUS disk_initialize(BYTE) {
    return 0;
}
DSTATUS disk_status(BYTE) {
    return 0;
}

DRESULT disk_read(BYTE, BYTE* buff, LBA_t sector, UINT count) {
    // Computed in 64 bits, so a huge sector number from a damaged image cannot wrap around and
    // pass the check.
    uint64_t end = (uint64_t{sector} + count) * 512;
    if (end > g_image.size()) {
        return RES_ERROR;
    }
    memcpy(buff, g_image.data() + uint64_t{sector} * 512, size_t{count} * 512);
    return RES_OK;
}

DRESULT disk_write(BYTE, const BYTE* buff, LBA_t sector, UINT count) {
    uint64_t end = (uint64_t{sector} + count) * 512;
    if (end > g_image.size()) {
        __builtin_trap();  // a write outside the medium
    }
    memcpy(g_image.data() + uint64_t{sector} * 512, buff, size_t{count} * 512);
    return RES_OK;
}

DRESULT disk_ioctl(BYTE, BYTE cmd, void* buff) {
    if (cmd == GET_SECTOR_COUNT) {
        *static_cast<LBA_t*>(buff) = static_cast<LBA_t>(g_image.size() / 512);
    }
    return RES_OK;
}

DWORD get_fattime(void) {
    return 0x5A210000;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input is the start of the image; the rest of a 4 MiB disk reads as zeros.
    g_image.assign(4 * 1024 * 1024, 0);
    // Input beyond the size of the disk is cut off.
    memcpy(g_image.data(), data, size < g_image.size() ? size : g_image.size());
    FATFS fs{};
    if (f_mount(&fs, "0:", 1) == FR_OK) {
        DWORD n;
        FATFS* p;
        f_getfree("0:", &n, &p);
        char label[34];
        f_getlabel("0:", label, &n);
        walk("0:", 0);
        FIL f;
        if (f_open(&f, "0:/new file.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
            UINT bw;
            f_write(&f, data, static_cast<UINT>(size < 4096 ? size : 4096), &bw);
            f_close(&f);
        }
        f_mkdir("0:/d");
        f_rename("0:/new file.txt", "0:/d/moved");
        f_setlabel("0:fuzz");
    }
    // fs is a local variable, so the volume must be unregistered before it goes out of scope.
    f_mount(nullptr, "0:", 0);
    return 0;
}
}
