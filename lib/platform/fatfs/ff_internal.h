// Shared internals of the file system: byte access, checksums, volume lookup.
#pragma once

#include <string.h>

#include "diskio.h"
#include "ff.h"

constexpr UINT SS = FF_MAX_SS;

inline WORD ld16(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
inline DWORD ld32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
           static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[3]) << 24;
}
inline QWORD ld64(const BYTE* p) {
    return ld32(p) | static_cast<QWORD>(ld32(p + 4)) << 32;
}
inline void st16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void st32(BYTE* p, DWORD v) {
    st16(p, static_cast<WORD>(v));
    st16(p + 2, static_cast<WORD>(v >> 16));
}
inline void st64(BYTE* p, QWORD v) {
    st32(p, static_cast<DWORD>(v));
    st32(p + 4, static_cast<DWORD>(v >> 32));
}

// exFAT boot region checksum, fed one sector at a time (sector 0 skips the volatile fields).
inline DWORD exfat_boot_sum(DWORD sum, const BYTE* sector, UINT index) {
    for (UINT i = 0; i < SS; i++) {
        if (index == 0 && (i == 106 || i == 107 || i == 112)) {
            continue;
        }
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + sector[i];
    }
    return sum;
}

// exFAT up-case table checksum over `len` bytes.
inline DWORD exfat_table_sum(DWORD sum, const BYTE* data, UINT len) {
    for (UINT i = 0; i < len; i++) {
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + data[i];
    }
    return sum;
}

// The compressed standard up-case table as a stream of 16-bit words.
class UpcaseStream {
public:
    bool done() const { return pos_ >= 0x10000 && !has_pending_; }
    WORD next();
    static UINT total_bytes();

private:
    DWORD pos_ = 0;
    bool has_pending_ = false;
    WORD pending_ = 0;
};

// Volume number from an optional "N:" prefix; advances *path past it. -1 if invalid.
int ff_volume_of(const TCHAR** path);

// Forgets the registered volume object of `vol` (before formatting it).
void ff_forget_volume(int vol);

inline FRESULT ff_read(BYTE pdrv, BYTE* buf, LBA_t sect, UINT n = 1) {
    return disk_read(pdrv, buf, sect, n) == RES_OK ? FR_OK : FR_DISK_ERR;
}
inline FRESULT ff_write(BYTE pdrv, const BYTE* buf, LBA_t sect, UINT n = 1) {
    return disk_write(pdrv, buf, sect, n) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// ---- internals shared by the library's files ------------------------------------------------

namespace ff {

// Limits of a directory (FAT: 65536 entries; exFAT: 256 MiB).
constexpr DWORD kMaxDir = 0x200000;
constexpr DWORD kMaxDirEx = 0x10000000;

// Short-name status flags in DIR::fn[11].
constexpr BYTE NS_LOSS = 0x01;
constexpr BYTE NS_LFN = 0x02;
constexpr BYTE NS_LAST = 0x04;
constexpr BYTE NS_BODY = 0x08;
constexpr BYTE NS_EXT = 0x10;
constexpr BYTE NS_NONAME = 0x80;

constexpr BYTE AM_VOL = 0x08;
constexpr BYTE AM_LFN = 0x0F;
constexpr BYTE AM_MASK = 0x3F;

// FIL::flag bits beyond the mode bits.
constexpr BYTE FA_SEEKEND = 0x20;
constexpr BYTE FA_MODIFIED = 0x40;
constexpr BYTE FA_DIRTY = 0x80;

// FAT entry fields.
constexpr UINT DIR_Attr = 11;
constexpr UINT DIR_NTres = 12;
constexpr UINT DIR_CrtTime = 14;
constexpr UINT DIR_LstAccDate = 18;
constexpr UINT DIR_FstClusHI = 20;
constexpr UINT DIR_ModTime = 22;
constexpr UINT DIR_FstClusLO = 26;
constexpr UINT DIR_FileSize = 28;
constexpr UINT LDIR_Chksum = 13;
constexpr BYTE kDeleted = 0xE5;

// exFAT entry set fields (file entry, then stream extension at +32).
constexpr BYTE ET_FILEDIR = 0x85;
constexpr BYTE ET_STREAM = 0xC0;
constexpr BYTE ET_FILENAME = 0xC1;
constexpr BYTE ET_BITMAP = 0x81;
constexpr BYTE ET_VLABEL = 0x83;
constexpr UINT XDIR_NumSec = 1;
constexpr UINT XDIR_SetSum = 2;
constexpr UINT XDIR_Attr = 4;
constexpr UINT XDIR_CrtTime = 8;
constexpr UINT XDIR_ModTime = 12;
constexpr UINT XDIR_AccTime = 16;
constexpr UINT XDIR_GenFlags = 33;
constexpr UINT XDIR_NumName = 35;
constexpr UINT XDIR_NameHash = 36;
constexpr UINT XDIR_ValidFileSize = 40;
constexpr UINT XDIR_FstClus = 52;
constexpr UINT XDIR_FileSize = 56;
constexpr UINT kMaxSetEntries = 19;  // file + stream + 17 names

constexpr BYTE kLfnOffsets[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr LBA_t kNoSector = 0xFFFFFFFF;

extern FATFS* Volumes[FF_VOLUMES];
extern WCHAR LfnBuf[FF_MAX_LFN + 1];  // name being looked up or created
extern WCHAR RdName[FF_MAX_LFN + 1];  // long name of the entry last read (FAT)
extern BYTE DirBuf[kMaxSetEntries * 32];

inline bool is_exfat(const FATFS* fs) {
    return fs->fs_type == FS_EXFAT;
}
inline DWORD cluster_bytes(const FATFS* fs) {
    return static_cast<DWORD>(fs->csize) * SS;
}

// Sector windows (ff_alloc.cpp): `win` for directories and boot sectors, `fwin` for FAT and
// bitmap sectors; each dirty sector is written once when it leaves or on sync_fs.
FRESULT write_sectors(FATFS* fs, const BYTE* buf, LBA_t sect, UINT n);
FRESULT sync_window(FATFS* fs);
FRESULT move_window(FATFS* fs, LBA_t sect);
FRESULT move_fwin(FATFS* fs, LBA_t sect);
FRESULT sync_fwin(FATFS* fs);
FRESULT sync_fs(FATFS* fs);
LBA_t clst2sect(const FATFS* fs, DWORD clst);

// Clusters (ff_alloc.cpp).
FRESULT read_fat(FATFS* fs, DWORD clst, DWORD* val);
FRESULT bitmap_locate(FATFS* fs, DWORD clst, BYTE** byte, BYTE* mask);
FRESULT next_cluster(FFOBJID* obj, DWORD clst, DWORD* next);
FRESULT create_chain(FFOBJID* obj, DWORD clst, DWORD* ncl);
FRESULT remove_chain(FFOBJID* obj, DWORD clst, DWORD pclst);

// Directories and names (ff_dir.cpp).
void set_root(DIR* dp, FATFS* fs);
FRESULT dir_sdi(DIR* dp, DWORD ofs);
FRESULT dir_clear(FATFS* fs, DWORD clst);
FRESULT dir_next(DIR* dp, bool stretch);
FRESULT dir_alloc(DIR* dp, UINT n);
DWORD ld_clust(const FATFS* fs, const BYTE* dir);
void st_clust(const FATFS* fs, BYTE* dir, DWORD cl);
FRESULT load_xdir(DIR* dp);
FRESULT store_xdir(DIR* dp);
void init_xdir(UINT len);
FRESULT store_new_xdir(DIR* dp);
FRESULT update_dir_entry(DIR* dp);
FRESULT parse_name(const TCHAR** path, WCHAR* buf, UINT max, UINT* len, const char* bad);
bool utf16_to_utf8(const WCHAR* in, UINT n, TCHAR* out, UINT size);
FRESULT dir_read(DIR* dp);
FRESULT dir_find(DIR* dp, UINT len, bool sfn_only = false);
FRESULT dir_register(DIR* dp, UINT len);
FRESULT dir_remove(DIR* dp, UINT n);
void get_fileinfo(const DIR* dp, FILINFO* fno);
void enter_dir(DIR* dp);
BYTE entry_attr(const DIR* dp);
FRESULT follow_path(DIR* dp, const TCHAR* path, UINT* len);
void set_container(FFOBJID* obj, const DIR* dp);
FRESULT load_obj_xdir(DIR* dp, const FFOBJID* obj);
void set_xtimes(BYTE* set, DWORD tm, bool created);

// Volumes (ff_mount.cpp).
FRESULT mount_volume(const TCHAR** path, FATFS** rfs, BYTE mode);
FRESULT validate(FFOBJID* obj, FATFS** rfs);

}  // namespace ff
