// Sector windows, FAT entries, the exFAT allocation bitmap and cluster chains.
#include "ff_internal.h"

namespace ff {

// ---- sector access --------------------------------------------------------------------------

LBA_t volume_end(const FATFS* fs) {
    // The first two FAT entry numbers are reserved, so n_fatent - 2 data clusters follow database.
    // The result is one past the last sector, and the cast makes the product use the width of
    // LBA_t.
    return fs->database + (fs->n_fatent - 2) * static_cast<LBA_t>(fs->csize);
}

// Writes never leave the volume, whatever the on-disk structures claim.
FRESULT write_sectors(FATFS* fs, const BYTE* buf, LBA_t sect, UINT n) {
    // Since volume_end is exclusive, sect + n may equal it. The last test catches a sum that wraps
    // round to a small number and would otherwise pass the upper bound.
    if (sect < fs->volbase || sect + n > volume_end(fs) || sect + n < sect) {
        return FR_INT_ERR;
    }
    return ff_write(fs->pdrv, buf, sect, n);
}

// A directory sector may name clusters just allocated: the FAT and bitmap go to the medium
// first, so a power cut between the two leaves lost clusters, never an entry whose clusters
// are free for the next file to take. (Freeing goes the other way round: the callers write the
// entry before they free its chain.)
FRESULT sync_window(FATFS* fs) {
    if (fs->wflag) {
        FRESULT res = sync_fwin(fs);
        if (res != FR_OK) {
            return res;
        }
        res = write_sectors(fs, fs->win, fs->winsect, 1);
        if (res != FR_OK) {
            return res;
        }
        // The flag drops only once the write has succeeded, so after a failure the window still
        // counts as dirty and a later sync tries again.
        fs->wflag = 0;
    }
    return FR_OK;
}

// Loads `sect` into the directory window, writing out a dirty one first because the read
// overwrites the buffer. If that write fails, the old contents and their sector number stay in
// place.
FRESULT move_window(FATFS* fs, LBA_t sect) {
    if (sect == fs->winsect) {
        return FR_OK;
    }
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    if (ff_read(fs->pdrv, fs->win, sect) != FR_OK) {
        // A failed read may leave the buffer partly overwritten. Forgetting the sector number
        // forces the next call to read again instead of taking the contents as valid.
        fs->winsect = kNoSector;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

// The FAT / bitmap window; a FAT sector goes to every FAT copy.
FRESULT sync_fwin(FATFS* fs) {
    if (!fs->fwflag) {
        return FR_OK;
    }
    FRESULT res = write_sectors(fs, fs->fwin, fs->fwinsect, 1);
    // The FAT and the bitmap share this window, so the range test picks out sectors of the first
    // FAT. Their mirror lies fsize sectors further on; a bitmap sector is written once.
    if (res == FR_OK && fs->n_fats == 2 && fs->fwinsect >= fs->fatbase &&
        fs->fwinsect < fs->fatbase + fs->fsize) {
        res = write_sectors(fs, fs->fwin, fs->fwinsect + fs->fsize, 1);
    }
    if (res == FR_OK) {
        // Cleared after both copies are written: if the second write fails, the next sync repeats
        // the pair.
        fs->fwflag = 0;
    }
    return res;
}

// Pointers into fwin go stale after this call moves the window, so callers fetch or change their
// bytes before asking for another sector.
FRESULT move_fwin(FATFS* fs, LBA_t sect) {
    if (sect == fs->fwinsect) {
        return FR_OK;
    }
    FRESULT res = sync_fwin(fs);
    if (res != FR_OK) {
        return res;
    }
    if (ff_read(fs->pdrv, fs->fwin, sect) != FR_OK) {
        fs->fwinsect = kNoSector;
        return FR_DISK_ERR;
    }
    fs->fwinsect = sect;
    return FR_OK;
}

// Flushes both windows, then the FAT32 FSInfo sector if allocation changed the counters, and
// finally the drive's own cache. sync_fwin is called again because sync_window reaches it only
// when the directory window is dirty.
FRESULT sync_fs(FATFS* fs) {
    FRESULT res = sync_window(fs);
    if (res == FR_OK) {
        res = sync_fwin(fs);
    }
    if (res != FR_OK) {
        return res;
    }
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag == 1) {
        // The directory window serves as the scratch buffer here. That loses nothing, since
        // sync_window has just written it out, but its previous sector must be read again later.
        memset(fs->win, 0, SS);
        st32(fs->win, 0x41615252);
        st32(fs->win + 484, 0x61417272);
        st32(fs->win + 488, fs->free_clst);
        st32(fs->win + 492, fs->last_clst);
        st32(fs->win + 508, 0xAA550000);
        // winsect has to follow the new contents, or move_window would hand out the FSInfo data as
        // the sector that was loaded before.
        fs->winsect = fs->volbase + 1;
        res = write_sectors(fs, fs->win, fs->winsect, 1);
        if (res != FR_OK) {
            return res;
        }
        fs->fsi_flag = 0;
    }
    return disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

LBA_t clst2sect(const FATFS* fs, DWORD clst) {
    // Clusters 0 and 1 wrap to huge values here, so the single comparison below rejects them along
    // with numbers past the end. Cluster 2 maps to database itself; 0 means no valid sector.
    clst -= 2;
    if (clst >= fs->n_fatent - 2) {
        return 0;
    }
    return fs->database + static_cast<LBA_t>(fs->csize) * clst;
}

// ---- FAT and allocation bitmap ---------------------------------------------------------------

FRESULT read_fat(FATFS* fs, DWORD clst, DWORD* val) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    FRESULT res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            // A FAT12 entry takes one and a half bytes: cluster 3 starts at byte 3 + 1 = 4 and
            // uses its upper half plus all of byte 5.
            UINT bc = clst + clst / 2;
            if ((res = move_fwin(fs, fs->fatbase + bc / SS)) != FR_OK) {
                return res;
            }
            // The low byte is copied out before the second move_fwin, which may replace the
            // buffer. With 512-byte sectors, cluster 341 starts at byte 511 and ends in the next
            // sector.
            UINT w = fs->fwin[bc % SS];
            bc++;
            if ((res = move_fwin(fs, fs->fatbase + bc / SS)) != FR_OK) {
                return res;
            }
            w |= static_cast<UINT>(fs->fwin[bc % SS]) << 8;
            *val = (clst & 1) ? (w >> 4) : (w & 0xFFF);
            return FR_OK;
        }
        case FS_FAT16:
            if ((res = move_fwin(fs, fs->fatbase + clst / (SS / 2))) != FR_OK) {
                return res;
            }
            *val = ld16(fs->fwin + clst % (SS / 2) * 2);
            return FR_OK;
        default:
            if ((res = move_fwin(fs, fs->fatbase + clst / (SS / 4))) != FR_OK) {
                return res;
            }
            *val = ld32(fs->fwin + clst % (SS / 4) * 4);
            // A FAT32 entry has 28 significant bits and the top four are reserved; exFAT takes
            // this same path but uses all 32.
            if (fs->fs_type == FS_FAT32) {
                *val &= 0x0FFFFFFF;
            }
            return FR_OK;
    }
}

FRESULT put_fat(FATFS* fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    FRESULT res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            // Each of the two bytes may share a half with a neighbouring entry, which must
            // survive. Writing 0xABC to cluster 3 puts 0xC in the upper half of byte 4 and 0xAB in
            // byte 5.
            UINT bc = clst + clst / 2;
            if ((res = move_fwin(fs, fs->fatbase + bc / SS)) != FR_OK) {
                return res;
            }
            BYTE* p = fs->fwin + bc % SS;
            *p = (clst & 1) ? static_cast<BYTE>((*p & 0x0F) | ((val << 4) & 0xF0))
                            : static_cast<BYTE>(val);
            // Set before the second move_fwin: if the entry straddles two sectors, that call
            // writes out the first one only when it is marked dirty.
            fs->fwflag = 1;
            bc++;
            if ((res = move_fwin(fs, fs->fatbase + bc / SS)) != FR_OK) {
                return res;
            }
            p = fs->fwin + bc % SS;
            *p = (clst & 1) ? static_cast<BYTE>(val >> 4)
                            : static_cast<BYTE>((*p & 0xF0) | ((val >> 8) & 0x0F));
            break;
        }
        case FS_FAT16:
            if ((res = move_fwin(fs, fs->fatbase + clst / (SS / 2))) != FR_OK) {
                return res;
            }
            st16(fs->fwin + clst % (SS / 2) * 2, static_cast<WORD>(val));
            break;
        default: {
            if ((res = move_fwin(fs, fs->fatbase + clst / (SS / 4))) != FR_OK) {
                return res;
            }
            BYTE* p = fs->fwin + clst % (SS / 4) * 4;
            if (fs->fs_type == FS_FAT32) {
                // The reserved top four bits are carried over from the entry already on the
                // medium.
                val = (val & 0x0FFFFFFF) | (ld32(p) & 0xF0000000);
            }
            st32(p, val);
            break;
        }
    }
    fs->fwflag = 1;
    return FR_OK;
}

DWORD end_of_chain(const FATFS* fs) {
    switch (fs->fs_type) {
        case FS_FAT12:
            return 0xFFF;
        case FS_FAT16:
            return 0xFFFF;
        case FS_FAT32:
            return 0x0FFFFFFF;
        default:
            return 0xFFFFFFFF;
    }
}

// Clusters held by a contiguous exFAT object.
DWORD object_clusters(const FFOBJID* obj) {
    // Rounds up to whole clusters: 10000 bytes in 4096-byte clusters give 3, and an empty object
    // gives 0. The cap at n_fatent keeps an oversized objsize from being cut off by the cast to
    // DWORD.
    QWORD bcs = cluster_bytes(obj->fs);
    QWORD n = (obj->objsize + bcs - 1) / bcs;
    return n > obj->fs->n_fatent ? obj->fs->n_fatent : static_cast<DWORD>(n);
}

// Next cluster of an object's chain; 0 at the end.
FRESULT next_cluster(FFOBJID* obj, DWORD clst, DWORD* next) {
    FATFS* fs = obj->fs;
    // Bit 2 of stat marks a contiguous exFAT object. Its FAT entries are not consulted: the next
    // cluster is simply the following number, and objsize decides where the chain ends.
    if (is_exfat(fs) && (obj->stat & 2)) {
        if (clst < obj->sclust || clst >= fs->n_fatent) {
            return FR_INT_ERR;
        }
        if (clst - obj->sclust + 1 < object_clusters(obj)) {
            if (clst + 1 >= fs->n_fatent) {
                return FR_INT_ERR;
            }
            *next = clst + 1;
        } else {
            *next = 0;
        }
        return FR_OK;
    }
    DWORD v;
    FRESULT res = read_fat(fs, clst, &v);
    if (res != FR_OK) {
        return res;
    }
    // Inside a chain, 0 (free) and 1 (reserved) are not valid links. Values from n_fatent upwards,
    // which include the end marks, are reported as 0 below.
    if (v < 2) {
        return FR_INT_ERR;
    }
    *next = v >= fs->n_fatent ? 0 : v;
    return FR_OK;
}

// Finds the bitmap bit of a cluster, where bit 0 stands for cluster 2. Cluster 12 is bit 10, hence
// byte 1 with mask 0x04. The returned pointer lies in fwin and holds until the window moves; a
// caller that changes the byte must set fwflag.
FRESULT bitmap_locate(FATFS* fs, DWORD clst, BYTE** byte, BYTE* mask) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    DWORD bit = clst - 2;
    FRESULT res = move_fwin(fs, fs->bitbase + bit / 8 / SS);
    if (res == FR_OK) {
        *byte = fs->fwin + bit / 8 % SS;
        *mask = static_cast<BYTE>(1u << (bit % 8));
    }
    return res;
}

// Marks `n` clusters from `clst` used or free; a bit already in that state is corruption.
FRESULT bitmap_change(FATFS* fs, DWORD clst, DWORD n, bool used) {
    for (DWORD i = 0; i < n; i++) {
        BYTE* p;
        BYTE m;
        FRESULT res = bitmap_locate(fs, clst + i, &p, &m);
        if (res != FR_OK) {
            return res;
        }
        // Once this test has passed, the bit is known to be in the opposite state, so one XOR
        // serves both marking and freeing.
        if (((*p & m) != 0) == used) {
            return FR_INT_ERR;
        }
        *p ^= m;
        fs->fwflag = 1;
    }
    return FR_OK;
}

// First free cluster at or after `start` (wrapping); 0 if the volume is full.
FRESULT find_free(FATFS* fs, DWORD start, DWORD* found) {
    DWORD total = fs->n_fatent - 2;
    // An out-of-range start falls back to cluster 2, which lets create_chain pass last_clst + 1
    // without checking it.
    DWORD c = (start < 2 || start >= fs->n_fatent) ? 2 : start;
    // Counting `total` steps visits each cluster once whatever the start. With n_fatent 10 and
    // start 8 the order is 8, 9, then 2 to 7.
    for (DWORD i = 0; i < total; i++, c = (c + 1 >= fs->n_fatent) ? 2 : c + 1) {
        bool used;
        if (is_exfat(fs)) {
            BYTE* p;
            BYTE m;
            FRESULT res = bitmap_locate(fs, c, &p, &m);
            if (res != FR_OK) {
                return res;
            }
            used = (*p & m) != 0;
        } else {
            DWORD v;
            FRESULT res = read_fat(fs, c, &v);
            if (res != FR_OK) {
                return res;
            }
            used = v != 0;
        }
        if (!used) {
            *found = c;
            return FR_OK;
        }
    }
    *found = 0;
    return FR_OK;
}

// Extends an object's chain after `clst` (0: starts a new chain). *ncl is 0 when full.
// An existing next cluster is answered as it is.
FRESULT create_chain(FFOBJID* obj, DWORD clst, DWORD* ncl) {
    FATFS* fs = obj->fs;
    DWORD scl;
    FRESULT res;
    if (clst == 0) {
        scl = fs->last_clst;
    } else {
        DWORD next;
        if ((res = next_cluster(obj, clst, &next)) != FR_OK) {
            return res;
        }
        if (next != 0) {
            *ncl = next;
            return FR_OK;
        }
        scl = clst;
    }
    *ncl = 0;
    // A known count of zero skips the scan of the whole volume. A full volume is reported as FR_OK
    // with *ncl at 0, so callers must test both.
    if (fs->free_clst == 0) {
        return FR_OK;
    }
    DWORD c;
    // Searching from just behind the tail favours a contiguous chain. If last_clst is 0xFFFFFFFF,
    // the sum wraps to 0 and find_free starts at cluster 2.
    if ((res = find_free(fs, scl + 1, &c)) != FR_OK || c == 0) {
        return res;
    }
    if (is_exfat(fs)) {
        // On exFAT the bitmap decides whether a cluster is in use; FAT links are needed only for
        // fragmented objects. While a contiguous object grows into clst + 1, no FAT entry is
        // written.
        if ((res = bitmap_change(fs, c, 1, true)) != FR_OK) {
            return res;
        }
        if (clst == 0) {
            obj->stat |= 2;  // a new chain starts contiguous
        } else if ((obj->stat & 2) && c != clst + 1) {
            // No longer contiguous: write out the chain so far.
            for (DWORD k = obj->sclust; k < clst && res == FR_OK; k++) {
                // With sclust 5, clst 7 and c 20, this loop links 5 to 6 and 6 to 7; the calls
                // below add 7 to 20 and the end mark at 20.
                res = put_fat(fs, k, k + 1);
            }
            if (res == FR_OK) {
                res = put_fat(fs, clst, c);
            }
            if (res == FR_OK) {
                res = put_fat(fs, c, end_of_chain(fs));
            }
            // From here on next_cluster and remove_chain follow the FAT links for this object.
            obj->stat &= static_cast<BYTE>(~2);
        } else if (!(obj->stat & 2)) {
            res = put_fat(fs, clst, c);
            if (res == FR_OK) {
                res = put_fat(fs, c, end_of_chain(fs));
            }
        }
    } else {
        // The new cluster gets its end mark before the old tail points to it, so an interruption
        // in between leaves a lost cluster, not a link to a free one.
        res = put_fat(fs, c, end_of_chain(fs));
        if (res == FR_OK && clst != 0) {
            res = put_fat(fs, clst, c);
        }
    }
    if (res != FR_OK) {
        return res;
    }
    fs->last_clst = c;
    // A count above the number of data clusters means it is unknown and must not be adjusted.
    if (fs->free_clst <= fs->n_fatent - 2) {
        fs->free_clst--;
    }
    fs->fsi_flag |= 1;
    *ncl = c;
    return FR_OK;
}

// Frees the chain from `clst`; `pclst` (if not 0) becomes the new end of the object.
FRESULT remove_chain(FFOBJID* obj, DWORD clst, DWORD pclst) {
    FATFS* fs = obj->fs;
    if (clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    FRESULT res = FR_OK;
    DWORD freed = 0;
    if (is_exfat(fs) && (obj->stat & 2)) {
        // The length comes from objsize, so that must still hold the old size when this is called.
        // For sclust 10, six clusters and clst 13, first is 3 and clusters 13 to 15 are freed.
        // pclst plays no part here, as a contiguous object has no end mark.
        DWORD held = object_clusters(obj);
        DWORD first = clst - obj->sclust;
        if (clst < obj->sclust || first >= held || clst + (held - first) > fs->n_fatent) {
            return FR_INT_ERR;
        }
        freed = held - first;
        res = bitmap_change(fs, clst, freed, false);
    } else {
        // The kept part is terminated before anything is freed, so it does not lead into free
        // clusters if a later step fails.
        if (pclst != 0 && (res = put_fat(fs, pclst, end_of_chain(fs))) != FR_OK) {
            return res;
        }
        for (;;) {
            if (freed >= fs->n_fatent) {
                return FR_INT_ERR;  // a loop
            }
            DWORD next;
            // The link must be read before the cluster is freed, since on FAT volumes freeing
            // overwrites that entry with 0. On exFAT just the bitmap bit is cleared and the old
            // link stays.
            if ((res = read_fat(fs, clst, &next)) != FR_OK) {
                return res;
            }
            if (next == 1) {
                return FR_INT_ERR;
            }
            res = is_exfat(fs) ? bitmap_change(fs, clst, 1, false) : put_fat(fs, clst, 0);
            if (res != FR_OK) {
                return res;
            }
            freed++;
            if (next == 0 || next >= fs->n_fatent) {
                break;
            }
            clst = next;
        }
    }
    if (fs->free_clst <= fs->n_fatent - 2) {
        fs->free_clst += freed;
        // A sum larger than the volume shows that the count was wrong, so it becomes unknown, and
        // create_chain then leaves it alone.
        if (fs->free_clst > fs->n_fatent - 2) {
            fs->free_clst = 0xFFFFFFFF;
        }
    }
    fs->fsi_flag |= 1;
    return res;
}

}  // namespace ff
