// File system with long names, exFAT and FAT12/16/32 on block devices (see diskio.h).
#pragma once

#include <stdint.h>

#include "ffconf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef WORD WCHAR;
typedef char TCHAR;
typedef QWORD FSIZE_t;
typedef DWORD LBA_t;

#define _T(x) x
#define _TEXT(x) x

// Volume to physical drive / partition, supplied by the application.
typedef struct {
    BYTE pd;  // physical drive
    BYTE pt;  // partition: 0 = auto (first found), 1-4 = MBR partition
} PARTITION;
extern PARTITION VolToPart[];

// Object identifier shared by files and directories.
typedef struct {
    struct FATFS_* fs;
    WORD id;       // mount id of the volume when the object was opened
    BYTE attr;     // object attributes
    BYTE stat;     // exFAT: 2 = contiguous (no FAT chain), 0 = FAT chain valid
    DWORD sclust;  // first cluster (0 = none)
    FSIZE_t objsize;
    FSIZE_t valid;  // exFAT: bytes with defined content; beyond that reads as zeros
    DWORD c_scl;    // exFAT: first cluster of the containing directory
    DWORD c_size;   // exFAT: size of the containing directory
    BYTE c_stat;    // exFAT: chain status of the containing directory
    DWORD c_ofs;    // exFAT: offset of the entry set in the containing directory
} FFOBJID;

typedef struct FATFS_ {
    BYTE fs_type;  // 0 = not mounted, FS_FAT12 .. FS_EXFAT
    BYTE pdrv;
    BYTE ldrv;
    BYTE n_fats;
    BYTE wflag;     // win is dirty
    BYTE fsi_flag;  // bit 0: FSInfo needs writing, bit 7: FSInfo disabled
    WORD id;
    WORD n_rootdir;
    WORD csize;  // sectors per cluster
    WCHAR* lfnbuf;
    BYTE* dirbuf;
    DWORD last_clst;
    DWORD free_clst;
    DWORD n_fatent;  // clusters + 2
    DWORD fsize;     // sectors per FAT
    LBA_t volbase;
    LBA_t fatbase;
    LBA_t dirbase;  // FAT12/16: root sector; FAT32/exFAT: root cluster
    LBA_t database;
    LBA_t bitbase;  // exFAT: allocation bitmap sector
    LBA_t winsect;
    BYTE win[FF_MAX_SS];  // directory and boot sectors
    BYTE fwflag;          // fwin is dirty
    LBA_t fwinsect;
    BYTE fwin[FF_MAX_SS];  // FAT and allocation bitmap sectors
} FATFS;

typedef struct {
    FFOBJID obj;
    BYTE flag;
    BYTE err;
    FSIZE_t fptr;
    DWORD clust;  // cluster of fptr
    LBA_t sect;   // sector held in buf
    LBA_t dir_sect;
    BYTE* dir_ptr;
    BYTE buf[FF_MAX_SS];
} FIL;

typedef struct {
    FFOBJID obj;
    DWORD dptr;     // offset of the current entry
    DWORD clust;    // cluster of dptr
    LBA_t sect;     // sector of dptr (0 = end of directory)
    BYTE* dir;      // current entry in win
    BYTE fn[12];    // short name + status flags
    DWORD blk_ofs;  // offset of the first entry of the current name block
} DIR;

typedef struct {
    FSIZE_t fsize;
    WORD fdate;
    WORD ftime;
    BYTE fattrib;
    TCHAR altname[FF_SFN_BUF + 1];
    TCHAR fname[FF_LFN_BUF + 1];
} FILINFO;

typedef struct {
    BYTE fmt;       // FM_FAT, FM_FAT32, FM_EXFAT, FM_ANY, optionally | FM_SFD
    BYTE n_fat;     // number of FATs (1 or 2; exFAT uses 1)
    UINT align;     // data area alignment in sectors (0 = from the device)
    UINT n_root;    // FAT12/16 root directory entries (0 = 512)
    DWORD au_size;  // cluster size in bytes (0 = by volume size)
} MKFS_PARM;

typedef enum {
    FR_OK = 0,
    FR_DISK_ERR,
    FR_INT_ERR,
    FR_NOT_READY,
    FR_NO_FILE,
    FR_NO_PATH,
    FR_INVALID_NAME,
    FR_DENIED,
    FR_EXIST,
    FR_INVALID_OBJECT,
    FR_WRITE_PROTECTED,
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,
    FR_NO_FILESYSTEM,
    FR_MKFS_ABORTED,
    FR_TIMEOUT,
    FR_LOCKED,
    FR_NOT_ENOUGH_CORE,
    FR_TOO_MANY_OPEN_FILES,
    FR_INVALID_PARAMETER,
} FRESULT;

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new);
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn);
FRESULT f_setlabel(const TCHAR* label);
FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len);
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work);

#define f_eof(fp) ((int)((fp)->fptr == (fp)->obj.objsize))
#define f_error(fp) ((fp)->err)
#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->obj.objsize)
#define f_rewind(fp) f_lseek((fp), 0)
#define f_rewinddir(dp) f_readdir((dp), 0)
#define f_unmount(path) f_mount(0, path, 0)

// Supplied by the application.
DWORD get_fattime(void);

// Memory for the library (f_mkfs without a work buffer).
void* ff_memalloc(UINT msize);
void ff_memfree(void* mblock);

// Unicode upper-case conversion used for name comparison (exFAT standard up-case table).
DWORD ff_wtoupper(DWORD uni);

#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08

#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

#ifdef __cplusplus
}
#endif
