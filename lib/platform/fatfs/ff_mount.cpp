// Finding and checking volumes, mounting, free space and labels.
#include <algorithm>

#include "ff_internal.h"

namespace ff {

// Finds a FAT or exFAT volume on a drive, fills its FATFS object from the boot record, and reads
// or changes its free count and label. `f_mount` puts the caller's object in this table by
// pointer; `mount_volume` later looks it up, initialises the disk and lets `check_fs` choose
// between `init_fat` and `init_exfat`. A nonzero `fs_type` marks an object as mounted, so dropping
// a volume means clearing that field. The sector window `fs->win` is shared by these steps: a
// pointer into it, such as `dj.dir`, holds its entry until `move_window` loads another sector.
FATFS* Volumes[FF_VOLUMES];

namespace {
// Raised by one on each successful mount and copied to `fs->id`, which `validate` compares with
// the id kept in an open object.
WORD MountId;
}

// Classifies the sector at `sect` and leaves it in the window for the init functions. `kind`
// becomes 0 for FAT, 1 for exFAT, 2 for a signed sector that is neither (perhaps a partition
// table) and 3 for one without the 0xAA55 signature. After a disk error `kind` is left as it was.
FRESULT check_fs(FATFS* fs, LBA_t sect, int* kind) {
    // Clearing the dirty flag and the sector number drops whatever the window held, so old
    // contents are not written back and the sector is really read.
    fs->wflag = 0;
    fs->winsect = kNoSector;
    if (move_window(fs, sect) != FR_OK) {
        return FR_DISK_ERR;
    }
    const BYTE* b = fs->win;
    bool sig = ld16(b + 510) == 0xAA55;
    if (memcmp(b + 3, "EXFAT   ", 8) == 0) {
        *kind = sig ? 1 : 3;
        return FR_OK;
    }
    // Sectors per cluster must be a nonzero power of two. For 8, `8 & 7` is 0 and passes; for 6,
    // `6 & 5` is 4 and fails. The zero test also protects the division by `csize` in `init_fat`.
    UINT spc = b[13];
    if (sig && (b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8) && ld16(b + 11) == SS && spc &&
        !(spc & (spc - 1)) && ld16(b + 14) != 0 && (b[16] == 1 || b[16] == 2)) {
        *kind = 0;
    } else {
        *kind = sig ? 2 : 3;
    }
    return FR_OK;
}

// Expects the boot sector in the window, as `check_fs` leaves it. Checks the geometry, then the
// checksum, and only then fills `fs`; a `psize` of 0 means that the size of the partition is
// unknown.
FRESULT init_exfat(FATFS* fs, LBA_t base, DWORD psize) {
    const BYTE* b = fs->win;
    // exFAT keeps the bytes where FAT has its BIOS parameter block at zero, so a nonzero byte here
    // rules the volume out.
    for (UINT i = 11; i < 64; i++) {
        if (b[i]) {
            return FR_NO_FILESYSTEM;
        }
    }
    if (b[105] != 1 || b[108] != 9 || b[109] > 16 || b[110] != 1) {
        return FR_NO_FILESYSTEM;
    }
    // These fields are copied out now because the checksum loop below loads other sectors into the
    // same window.
    QWORD vol_len = ld64(b + 72);
    DWORD fatoff = ld32(b + 80);
    DWORD fatlen = ld32(b + 84);
    DWORD heap = ld32(b + 88);
    DWORD count = ld32(b + 92);
    DWORD root = ld32(b + 96);
    DWORD csize = 1u << b[109];
    // Sums are done in 64 bits so that large on-disk values cannot wrap past a check. The FAT
    // needs 4 bytes per cluster plus two reserved entries: 1000 clusters take 4008 bytes, so 8
    // sectors of 512 bytes pass and 7 do not. Cluster numbers start at 2, hence the range for
    // `root`.
    if (vol_len > 0xFFFFFFFF - base || (psize && vol_len > psize) || count == 0 ||
        count > 0x7FFFFFFD || fatoff < 24 ||
        static_cast<QWORD>(fatlen) * SS < (static_cast<QWORD>(count) + 2) * 4 ||
        heap < static_cast<QWORD>(fatoff) + fatlen ||
        heap + static_cast<QWORD>(count) * csize > vol_len || root < 2 || root >= count + 2) {
        return FR_NO_FILESYSTEM;
    }
    // Boot checksum over sectors 0-10, repeated through sector 11.
    DWORD sum = 0;
    for (UINT i = 0; i < 11; i++) {
        if (move_window(fs, base + i) != FR_OK) {
            return FR_DISK_ERR;
        }
        sum = exfat_boot_sum(sum, fs->win, i);
    }
    if (move_window(fs, base + 11) != FR_OK) {
        return FR_DISK_ERR;
    }
    // Sector 11 holds nothing but copies of the 32-bit sum, and one differing copy rejects the
    // volume.
    for (UINT i = 0; i < SS; i += 4) {
        if (ld32(fs->win + i) != sum) {
            return FR_NO_FILESYSTEM;
        }
    }
    fs->n_fats = 1;
    fs->csize = static_cast<WORD>(csize);
    fs->n_fatent = count + 2;
    fs->fsize = fatlen;
    fs->volbase = base;
    fs->fatbase = base + fatoff;
    fs->database = base + heap;
    fs->dirbase = root;
    // Set before the volume is fully accepted, because the directory and FAT helpers used below
    // work on a volume whose type is known. A failure further down resets it to 0.
    fs->fs_type = FS_EXFAT;
    // The allocation bitmap, found in the root directory, must be one contiguous chain.
    DIR dj;
    set_root(&dj, fs);
    FRESULT res = dir_sdi(&dj, 0);
    DWORD bcl = 0;
    QWORD blen = 0;
    while (res == FR_OK) {
        if ((res = move_window(fs, dj.sect)) != FR_OK) {
            break;
        }
        // A zero type byte ends the directory, so no bitmap entry can follow.
        if (dj.dir[0] == 0) {
            res = FR_NO_FILESYSTEM;
            break;
        }
        // Bit 0 of the flags tells the first allocation bitmap from a second one; the first is
        // wanted.
        if (dj.dir[0] == ET_BITMAP && !(dj.dir[1] & 1)) {
            bcl = ld32(dj.dir + 20);
            blen = ld64(dj.dir + 24);
            break;
        }
        res = dir_next(&dj, false);
    }
    if (res == FR_OK) {
        // Rounds up to whole clusters: 5000 bytes in 4096-byte clusters give 2. The check below
        // also keeps the run of `ncl` clusters inside the volume before the FAT is read for it.
        DWORD ncl = static_cast<DWORD>((blen + cluster_bytes(fs) - 1) / cluster_bytes(fs));
        if (bcl < 2 || bcl >= fs->n_fatent || blen < (count + 7) / 8 || ncl > fs->n_fatent - bcl) {
            res = FR_NO_FILESYSTEM;
        }
        // Each entry but the last must name the next cluster: a bitmap of 3 clusters from 2 needs
        // 2 to hold 3 and 3 to hold 4. `f_getfree` depends on this, since it finds bitmap sectors
        // by adding to `bitbase` without following the chain.
        for (DWORD c = bcl; res == FR_OK && c + 1 < bcl + ncl; c++) {
            DWORD v;
            res = read_fat(fs, c, &v);
            if (res == FR_OK && v != c + 1) {
                res = FR_NO_FILESYSTEM;
            }
        }
        fs->bitbase = clst2sect(fs, bcl);
    }
    // Running off the root directory or meeting a broken chain means the volume is unusable here;
    // disk errors keep their own code.
    if (res == FR_NO_FILE || res == FR_INT_ERR) {
        res = FR_NO_FILESYSTEM;
    }
    if (res != FR_OK) {
        fs->fs_type = 0;
    }
    return res;
}

// Works from the boot sector that `check_fs` left in the window. `fs_type` is set as the last
// step, so a rejected volume is never seen as mounted.
FRESULT init_fat(FATFS* fs, LBA_t base, DWORD psize) {
    const BYTE* b = fs->win;
    // The 16-bit size fields are used when nonzero; otherwise the 32-bit ones hold the value.
    DWORD fasize = ld16(b + 22) ? ld16(b + 22) : ld32(b + 36);
    BYTE nfats = b[16];
    DWORD csize = b[13];
    DWORD nroot = ld16(b + 17);
    DWORD tsect = ld16(b + 19) ? ld16(b + 19) : ld32(b + 32);
    DWORD nrsv = ld16(b + 14);
    // The fixed root directory must fill whole sectors, with 32 bytes per entry: 512 entries take
    // 32 sectors of 512 bytes.
    if (nroot % (SS / 32) || fasize == 0 || (psize && tsect > psize) || tsect > 0xFFFFFFFF - base) {
        return FR_NO_FILESYSTEM;
    }
    QWORD sysect = nrsv + static_cast<QWORD>(fasize) * nfats + nroot / (SS / 32);
    if (tsect < sysect) {
        return FR_NO_FILESYSTEM;
    }
    DWORD nclst = static_cast<DWORD>((tsect - sysect) / csize);
    if (nclst == 0 || nclst > 0x0FFFFFF5) {
        return FR_NO_FILESYSTEM;
    }
    // The cluster count alone decides the type: 4084 clusters are FAT12, 4085 are FAT16 and 65525
    // are FAT32. The type string in the boot sector is not consulted.
    BYTE type = nclst >= 65525 ? FS_FAT32 : nclst >= 4085 ? FS_FAT16 : FS_FAT12;
    fs->n_fatent = nclst + 2;
    fs->volbase = base;
    fs->fatbase = base + nrsv;
    fs->database = base + static_cast<DWORD>(sysect);
    fs->n_fats = nfats;
    fs->csize = static_cast<WORD>(csize);
    fs->fsize = fasize;
    fs->n_rootdir = static_cast<WORD>(nroot);
    QWORD szbfat;
    if (type == FS_FAT32) {
        if (ld16(b + 42) != 0 || nroot != 0) {
            return FR_NO_FILESYSTEM;
        }
        // On FAT32 `dirbase` is a cluster number; in the other branch it is the sector where the
        // fixed root directory starts, right after the FATs.
        fs->dirbase = ld32(b + 44);
        if (fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) {
            return FR_NO_FILESYSTEM;
        }
        szbfat = static_cast<QWORD>(fs->n_fatent) * 4;
    } else {
        if (nroot == 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = fs->fatbase + fasize * nfats;
        // FAT12 packs two entries into three bytes, and an odd count needs one byte more: 5
        // entries take 15 / 2 + 1 = 8 bytes.
        szbfat =
            type == FS_FAT16 ? fs->n_fatent * 2ull : fs->n_fatent * 3ull / 2 + (fs->n_fatent & 1);
    }
    if (static_cast<QWORD>(fasize) * SS < szbfat) {
        return FR_NO_FILESYSTEM;
    }
    fs->fsi_flag = 0x80;
    // The FSInfo sector is optional. If it cannot be read or a signature differs, the flag stays
    // 0x80, the mount still succeeds and the free count is worked out when asked for.
    if (type == FS_FAT32 && ld16(b + 48) == 1 && move_window(fs, base + 1) == FR_OK &&
        ld32(fs->win) == 0x41615252 && ld32(fs->win + 484) == 0x61417272 &&
        ld32(fs->win + 508) == 0xAA550000) {
        fs->fsi_flag = 0;
        DWORD fr = ld32(fs->win + 488);
        DWORD last = ld32(fs->win + 492);
        // Stored hints beyond the volume's range are replaced by 0xFFFFFFFF, which means unknown.
        fs->free_clst = fr <= nclst ? fr : 0xFFFFFFFF;
        fs->last_clst = last < fs->n_fatent ? last : 0xFFFFFFFF;
    }
    fs->fs_type = type;
    return FR_OK;
}

// Makes sure the volume of `path` is mounted; *rfs gets it.
FRESULT mount_volume(const TCHAR** path, FATFS** rfs, BYTE mode) {
    *rfs = nullptr;
    int vol = ff_volume_of(path);
    if (vol < 0) {
        return FR_INVALID_DRIVE;
    }
    FATFS* fs = Volumes[vol];
    if (!fs) {
        return FR_NOT_ENABLED;
    }
    *rfs = fs;
    // Reading is allowed on a protected disk, so just the remaining mode bits count in the
    // protection checks.
    mode &= static_cast<BYTE>(~FA_READ);
    // An already mounted volume costs one status query. If the disk has lost its initialised
    // state, control falls through and the volume is mounted afresh.
    if (fs->fs_type) {
        DSTATUS st = disk_status(fs->pdrv);
        if (!(st & STA_NOINIT)) {
            return (mode && (st & STA_PROTECT)) ? FR_WRITE_PROTECTED : FR_OK;
        }
    }
    fs->fs_type = 0;
    fs->pdrv = VolToPart[vol].pd;
    DSTATUS st = disk_initialize(fs->pdrv);
    if (st & STA_NOINIT) {
        return FR_NOT_READY;
    }
    if (mode && (st & STA_PROTECT)) {
        return FR_WRITE_PROTECTED;
    }
    fs->lfnbuf = LfnBuf;
    fs->dirbuf = DirBuf;
    fs->fwflag = 0;
    fs->fwinsect = kNoSector;
    fs->free_clst = fs->last_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    fs->n_rootdir = 0;
    UINT part = VolToPart[vol].pt;
    LBA_t base = 0;
    DWORD psize = 0;
    int kind;
    FRESULT res;
    if (part > 0) {
        // Called to load sector 0; its verdict is ignored because a partition table is expected
        // there.
        if ((res = check_fs(fs, 0, &kind)) != FR_OK) {
            return res;
        }
        if (part > 4 || ld16(fs->win + 510) != 0xAA55) {
            return FR_NO_FILESYSTEM;
        }
        // The table starts at byte 446 with 16 bytes per entry, so partition 2 is at 462. Bytes 8
        // and 12 of an entry give its first sector and its sector count.
        const BYTE* e = fs->win + 446 + (part - 1) * 16;
        base = ld32(e + 8);
        psize = ld32(e + 12);
        if (e[4] == 0 || base == 0 || psize == 0) {
            return FR_NO_FILESYSTEM;
        }
        res = check_fs(fs, base, &kind);
    } else {
        res = check_fs(fs, 0, &kind);
        if (res == FR_OK && kind == 2) {
            BYTE mbr[64];
            // The table is copied because probing a partition overwrites the window. The first
            // partition with a FAT or exFAT boot sector wins.
            memcpy(mbr, fs->win + 446, 64);
            for (UINT i = 0; i < 4 && res == FR_OK; i++) {
                base = ld32(mbr + i * 16 + 8);
                psize = ld32(mbr + i * 16 + 12);
                if (mbr[i * 16 + 4] && base && psize) {
                    res = check_fs(fs, base, &kind);
                    if (kind <= 1) {
                        break;
                    }
                }
            }
        }
    }
    if (res != FR_OK) {
        return res;
    }
    // The volume must lie on the medium: a partition entry or a boot sector claiming more
    // sectors than it has would have writes land past its end.
    LBA_t media = 0;
    if (disk_ioctl(fs->pdrv, GET_SECTOR_COUNT, &media) == RES_OK && media > 0) {
        if (base >= media || psize > media - base) {
            return FR_NO_FILESYSTEM;
        }
        if (psize == 0) {
            psize = static_cast<DWORD>(std::min<LBA_t>(media - base, 0xFFFFFFFF));
        }
    }
    if (kind == 1) {
        res = init_exfat(fs, base, psize);
    } else if (kind == 0) {
        res = init_fat(fs, base, psize);
    } else {
        res = FR_NO_FILESYSTEM;
    }
    if (res != FR_OK) {
        fs->fs_type = 0;
        return res;
    }
    // A fresh id makes files and directories opened before this mount fail in `validate`.
    fs->id = ++MountId;
    fs->wflag = 0;
    return FR_OK;
}

// Guards calls that take an open object: its volume must still be mounted, under the same mount
// id, on an initialised disk. `rfs` is null on failure.
FRESULT validate(FFOBJID* obj, FATFS** rfs) {
    *rfs = nullptr;
    if (!obj || !obj->fs || !obj->fs->fs_type || obj->fs->id != obj->id ||
        (disk_status(obj->fs->pdrv) & STA_NOINIT)) {
        return FR_INVALID_OBJECT;
    }
    *rfs = obj->fs;
    return FR_OK;
}

}  // namespace ff

using namespace ff;

// Returns the drive number and moves `path` past the prefix: "1:/a" gives 1 and leaves "/a".
// Without a prefix the answer is 0 and the path stays put. A slash ends the search, so "dir/x:y"
// also means volume 0, while "ab:" gives -1.
int ff_volume_of(const TCHAR** path) {
    const TCHAR* p = *path;
    if (!p) {
        return -1;
    }
    const TCHAR* q = p;
    while (*q && *q != ':' && *q != '/' && *q != '\\') {
        q++;
    }
    if (*q != ':') {
        return 0;
    }
    if (q - p != 1 || p[0] < '0' || p[0] >= '0' + FF_VOLUMES) {
        return -1;
    }
    *path = q + 1;
    return p[0] - '0';
}

// Forces a new mount on next use; the object stays registered. `vol` is used as an index
// unchecked, so it must be in range.
void ff_forget_volume(int vol) {
    if (Volumes[vol]) {
        Volumes[vol]->fs_type = 0;
    }
}

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    const TCHAR* p = path ? path : "";
    int vol = ff_volume_of(&p);
    if (vol < 0) {
        return FR_INVALID_DRIVE;
    }
    // Invalidates the object registered before, so files still open on it are refused by
    // `validate`. Nothing is flushed here.
    if (Volumes[vol]) {
        Volumes[vol]->fs_type = 0;
    }
    Volumes[vol] = fs;
    if (!fs) {
        return FR_OK;
    }
    fs->fs_type = 0;
    fs->ldrv = static_cast<BYTE>(vol);
    // Unless `opt` is 1, the disk is not touched until the first call that needs the volume. A
    // failed immediate mount also leaves `fs` registered, so a later call tries again.
    if (opt != 1) {
        return FR_OK;
    }
    FATFS* mfs;
    p = path ? path : "";
    return mount_volume(&p, &mfs, 0);
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res != FR_OK) {
        return res;
    }
    if (fatfs) {
        *fatfs = fs;
    }
    // A count above the number of clusters, such as 0xFFFFFFFF, means unknown and starts a full
    // scan; otherwise the cached count is returned.
    if (fs->free_clst > fs->n_fatent - 2) {
        DWORD nfree = 0;
        for (DWORD c = 2; c < fs->n_fatent && res == FR_OK; c++) {
            if (is_exfat(fs)) {
                DWORD bit = c - 2;
                // Whole bitmap bytes are counted at once while all 8 clusters exist. With 20
                // clusters `n_fatent` is 22: bytes are taken at 2 and 10, and clusters 18 to 21
                // are tested one by one.
                if (bit % 8 == 0 && c + 8 <= fs->n_fatent) {
                    if ((res = move_fwin(fs, fs->bitbase + bit / 8 / SS)) != FR_OK) {
                        break;
                    }
                    BYTE b = fs->fwin[bit / 8 % SS];
                    for (UINT k = 0; k < 8; k++) {
                        nfree += !(b >> k & 1);
                    }
                    // Together with the loop's own increment this steps 8 clusters.
                    c += 7;
                    continue;
                }
                BYTE* p;
                BYTE m;
                if ((res = bitmap_locate(fs, c, &p, &m)) == FR_OK && !(*p & m)) {
                    nfree++;
                }
            } else {
                DWORD v;
                if ((res = read_fat(fs, c, &v)) == FR_OK && v == 0) {
                    nfree++;
                }
            }
        }
        if (res != FR_OK) {
            return res;
        }
        fs->free_clst = nfree;
        fs->fsi_flag |= 1;
    }
    if (nclst) {
        *nclst = fs->free_clst;
    }
    return FR_OK;
}

namespace {

// Finds the volume label entry in the root; dj->sect is 0 when there is none.
FRESULT find_label(DIR* dj, FATFS* fs) {
    set_root(dj, fs);
    FRESULT res = dir_sdi(dj, 0);
    while (res == FR_OK) {
        if ((res = move_window(fs, dj->sect)) != FR_OK) {
            return res;
        }
        BYTE c = dj->dir[0];
        if (c == 0) {
            dj->sect = 0;
            return FR_OK;
        }
        // A cleared exFAT label entry also matches, so `f_setlabel` can reuse its slot;
        // `f_getlabel` filters it out by its 0x03 type. On FAT the attributes must equal the
        // volume bit exactly, which leaves long-name entries out.
        if (is_exfat(fs) ? (c == ET_VLABEL || c == (ET_VLABEL & 0x7F))
                         : (c != kDeleted && (dj->dir[DIR_Attr] & AM_MASK) == AM_VOL)) {
            return FR_OK;
        }
        res = dir_next(dj, false);
    }
    if (res == FR_NO_FILE) {
        dj->sect = 0;
        return FR_OK;
    }
    return res;
}

}  // namespace

FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res != FR_OK) {
        return res;
    }
    if (label) {
        label[0] = 0;
        DIR dj;
        if ((res = find_label(&dj, fs)) != FR_OK) {
            return res;
        }
        if (dj.sect != 0 && dj.dir[0] != 0x03) {
            if (is_exfat(fs)) {
                WCHAR w[12];
                // The length byte comes from the disk, so it is capped to fit `w` with its
                // terminator.
                UINT n = dj.dir[1] > 11 ? 11 : dj.dir[1];
                for (UINT i = 0; i < n; i++) {
                    w[i] = ld16(dj.dir + 2 + i * 2);
                }
                w[n] = 0;
                // Needs a caller buffer of 34 bytes: 11 UTF-16 units take up to 3 bytes each in
                // UTF-8, plus the terminator.
                if (!utf16_to_utf8(w, n, label, 34)) {
                    label[0] = 0;
                }
            } else {
                UINT n = 11;
                while (n > 0 && dj.dir[n - 1] == ' ') {
                    n--;
                }
                for (UINT i = 0; i < n; i++) {
                    BYTE c = dj.dir[i];
                    label[i] = static_cast<TCHAR>(c >= 0x80 ? '_' : c);
                }
                label[n] = 0;
            }
        }
    }
    if (vsn) {
        // Done after the label has been copied, because this replaces the sector that `dj.dir`
        // points into.
        if ((res = move_window(fs, fs->volbase)) != FR_OK) {
            return res;
        }
        UINT off = is_exfat(fs) ? 100 : fs->fs_type == FS_FAT32 ? 67 : 39;
        *vsn = ld32(fs->win + off);
    }
    return FR_OK;
}

FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs;
    // Also moves `label` past a drive prefix, so "1:NAME" names volume 1 and leaves "NAME" to
    // parse.
    FRESULT res = mount_volume(&label, &fs, FA_WRITE);
    if (res != FR_OK) {
        return res;
    }
    WCHAR w[12];
    UINT n;
    const char* bad = is_exfat(fs) ? "\"*/:<>?\\|\x7F" : "\"*+,./:;<=>?[\\]|\x7F";
    const TCHAR* p = label;
    if ((res = parse_name(&p, w, 11, &n, bad)) != FR_OK || *p) {
        return FR_INVALID_NAME;
    }
    // Trailing spaces are dropped, and a label with nothing left removes the existing one.
    while (n > 0 && w[n - 1] == ' ') {
        n--;
    }
    BYTE sfn[11];
    if (!is_exfat(fs)) {
        memset(sfn, ' ', 11);
        for (UINT i = 0; i < n; i++) {
            if (w[i] >= 0x80) {
                return FR_INVALID_NAME;
            }
            sfn[i] = static_cast<BYTE>(w[i] >= 'a' && w[i] <= 'z' ? w[i] - 0x20 : w[i]);
        }
        if (sfn[0] == kDeleted) {
            return FR_INVALID_NAME;
        }
    }
    DIR dj;
    if ((res = find_label(&dj, fs)) != FR_OK) {
        return res;
    }
    if (dj.sect == 0) {
        if (n == 0) {
            return FR_OK;
        }
        set_root(&dj, fs);
        // The new slot's sector is loaded explicitly, because the entry is edited through the
        // window below.
        if ((res = dir_alloc(&dj, 1)) != FR_OK || (res = move_window(fs, dj.sect)) != FR_OK) {
            return res;
        }
    }
    BYTE* d = dj.dir;
    if (is_exfat(fs)) {
        memset(d, 0, 32);
        d[0] = n ? ET_VLABEL : (ET_VLABEL & 0x7F);
        d[1] = static_cast<BYTE>(n);
        for (UINT i = 0; i < n; i++) {
            st16(d + 2 + i * 2, w[i]);
        }
    } else if (n == 0) {
        d[0] = kDeleted;
    } else {
        memset(d, 0, 32);
        memcpy(d, sfn, 11);
        d[DIR_Attr] = AM_VOL;
        st32(d + DIR_ModTime, get_fattime());
    }
    // Must be set before the window moves to the boot record, or the edited directory entry would
    // not be written.
    fs->wflag = 1;
    if (!is_exfat(fs)) {
        // The boot record keeps a copy of the label (and FAT32 a backup boot record).
        UINT off = fs->fs_type == FS_FAT32 ? 71 : 43;
        LBA_t copies[] = {fs->volbase, fs->fs_type == FS_FAT32 ? fs->volbase + 6 : kNoSector};
        for (LBA_t sect : copies) {
            if (sect == kNoSector) {
                continue;
            }
            if ((res = move_window(fs, sect)) != FR_OK) {
                return res;
            }
            // The label field exists when byte 66 (FAT32) or 38 holds 0x29. Checking that and the
            // sector signature keeps a sector that is not a boot record unchanged.
            if (fs->win[off - 5] == 0x29 && ld16(fs->win + 510) == 0xAA55) {
                memcpy(fs->win + off, n ? sfn : reinterpret_cast<const BYTE*>("NO NAME    "), 11);
                fs->wflag = 1;
            }
        }
    }
    return sync_fs(fs);
}
