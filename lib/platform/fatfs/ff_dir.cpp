// Directory entries, names (long, short and exFAT entry sets) and path lookup.
#include "ff_internal.h"

namespace ff {

// Turns paths into directory positions, and reads, creates, rewrites and deletes directory entries
// on FAT and exFAT volumes. follow_path works one segment at a time: create_name puts it in
// LfnBuf, dir_find compares it with what dir_read delivers, and enter_dir moves the DIR into the
// directory found. Results travel in shared buffers as well as in the DIR: LfnBuf holds the name
// wanted, RdName the FAT long name last read, DirBuf the exFAT set last loaded or built, so a
// later lookup overwrites them. dp->dir points into the single sector window, so move_window must
// bring in dp->sect before an entry is touched.
WCHAR LfnBuf[FF_MAX_LFN + 1];
// Filled piece by piece by pick_lfn; it belongs to the current entry only while dp->blk_ofs is not
// 0xFFFFFFFF.
WCHAR RdName[FF_MAX_LFN + 1];
// One whole set, 32 bytes an entry: file entry at 0, stream entry at 32, name entries from 64 on.
// load_xdir refuses sets of more than kMaxSetEntries before copying.
BYTE DirBuf[kMaxSetEntries * 32];

// ---- directory positioning ------------------------------------------------------------------

void set_root(DIR* dp, FATFS* fs) {
    memset(&dp->obj, 0, sizeof(dp->obj));
    dp->obj.fs = fs;
    dp->obj.id = fs->id;
    // The FAT12/16 root is a fixed area and not a cluster chain, so start cluster 0 stands for it.
    dp->obj.sclust = fs->fs_type >= FS_FAT32 ? fs->dirbase : 0;
}

// Positions dp at byte offset `ofs` by walking the chain from the directory's start. It sets the
// sector and the pointer but does not load that sector, so callers follow it with move_window.
FRESULT dir_sdi(DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    if (ofs >= (is_exfat(fs) ? kMaxDirEx : kMaxDir) || ofs % 32) {
        return FR_INT_ERR;
    }
    // Stat bit 2 marks an exFAT directory stored contiguously, without a FAT chain. No
    // end-of-chain mark would stop a walk through it, so its size is held against the cluster
    // count first; cluster numbers start at 2, hence n_fatent - 2.
    if (is_exfat(fs) && (dp->obj.stat & 2) &&
        dp->obj.objsize > static_cast<QWORD>(fs->n_fatent - 2) * cluster_bytes(fs)) {
        return FR_INT_ERR;  // a directory larger than the volume
    }
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    if (clst == 0 && fs->fs_type >= FS_FAT32) {
        clst = fs->dirbase;
    }
    LBA_t sect;
    if (clst == 0) {  // FAT12/16 fixed root
        if (ofs / 32 >= fs->n_rootdir) {
            return FR_INT_ERR;
        }
        sect = fs->dirbase;
    } else {
        DWORD csz = cluster_bytes(fs);
        // With 4096-byte clusters and 512-byte sectors, offset 9024 takes two steps and leaves
        // 832: sector 1 of the third cluster, byte 320 in the window.
        while (ofs >= csz) {
            DWORD next;
            FRESULT res = next_cluster(&dp->obj, clst, &next);
            if (res != FR_OK) {
                return res;
            }
            // The chain ended before the offset asked for, so the position does not exist.
            if (next == 0) {
                return FR_INT_ERR;
            }
            clst = next;
            ofs -= csz;
        }
        sect = clst2sect(fs, clst);
        if (sect == 0) {
            return FR_INT_ERR;
        }
    }
    dp->clust = clst;
    dp->sect = sect + ofs / SS;
    dp->dir = fs->win + ofs % SS;
    return FR_OK;
}

// Zero-fills a new directory cluster; its first sector stays in the window, dirty.
FRESULT dir_clear(FATFS* fs, DWORD clst) {
    // The window is about to serve as the zero buffer, so a pending change in it has to be written
    // first.
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    LBA_t sect = clst2sect(fs, clst);
    if (sect == 0) {
        return FR_INT_ERR;
    }
    memset(fs->win, 0, SS);
    // Starts at 1 because sector 0 stays in the window: its zeros and the first new entries can
    // then go out in one write.
    for (UINT i = 1; i < fs->csize && res == FR_OK; i++) {
        res = write_sectors(fs, fs->win, sect + i, 1);
    }
    fs->winsect = sect;
    fs->wflag = 1;
    return res;
}

// Moves to the next entry; at the end, FR_NO_FILE unless `stretch` grows the directory.
FRESULT dir_next(DIR* dp, bool stretch) {
    FATFS* fs = dp->obj.fs;
    DWORD ofs = dp->dptr + 32;
    // Sector 0 marks a directory that has been read to its end; it also ends the loop in dir_read.
    if (dp->sect == 0) {
        return FR_NO_FILE;
    }
    if (ofs >= (is_exfat(fs) ? kMaxDirEx : kMaxDir)) {
        dp->sect = 0;
        return FR_NO_FILE;
    }
    if (ofs % SS == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (ofs / 32 >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
        } else if ((ofs / SS) % fs->csize == 0) {
            // A chain that loops back has no end of its own, so the clusters passed are counted.
            // On a volume of 100 clusters n_fatent is 102, and stepping into a 101st cluster is an
            // error.
            if (ofs / cluster_bytes(fs) >= fs->n_fatent - 2) {
                return FR_INT_ERR;  // larger than the volume
            }
            DWORD next;
            FRESULT res = next_cluster(&dp->obj, dp->clust, &next);
            if (res != FR_OK) {
                return res;
            }
            if (next == 0) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                if ((res = create_chain(&dp->obj, dp->clust, &next)) != FR_OK) {
                    return res;
                }
                // No cluster could be added. dir_alloc takes FR_DENIED as its cue to retry with a
                // run that may cross a sector boundary.
                if (next == 0) {
                    return FR_DENIED;
                }
                // Old data in the cluster would read as entries. Zeroed, each first byte means end
                // of directory.
                if ((res = dir_clear(fs, next)) != FR_OK) {
                    return res;
                }
                // exFAT keeps a directory's size in its entry in the parent. Flag 4 only records
                // the debt; dir_register settles it through update_dir_entry.
                if (is_exfat(fs)) {
                    dp->obj.objsize += cluster_bytes(fs);
                    dp->obj.stat |= 4;  // the directory's own entry needs its new size
                }
            }
            dp->clust = next;
            dp->sect = clst2sect(fs, next);
            if (dp->sect == 0) {
                return FR_INT_ERR;
            }
        }
    }
    dp->dptr = ofs;
    dp->dir = fs->win + ofs % SS;
    return FR_OK;
}

bool entry_free(const FATFS* fs, BYTE type) {
    // On exFAT the top bit means in use, so end markers and deleted entries are both free when it
    // is clear. FAT has a separate value for each.
    return is_exfat(fs) ? !(type & 0x80) : (type == kDeleted || type == 0);
}

// The entries before `start` that are still end-of-directory markers (a run left short at
// the end of the sector before) become deleted entries, so a reader goes on to what follows.
// They lie in the sector before `start`, which reaches the medium before the entries that
// `start` begins.
FRESULT open_gap_before(DIR* dp, DWORD start) {
    FATFS* fs = dp->obj.fs;
    // Walks with a copy, so dp stays on the last entry of the run that dir_alloc found.
    DIR h = *dp;
    // `start` must be a nonzero multiple of the sector size; the second condition lets the first
    // step through. From 1024 with 512-byte sectors the offsets run from 992 down to 512 at most.
    for (DWORD ofs = start; ofs % SS != 0 || ofs == start;) {
        ofs -= 32;
        FRESULT res = dir_sdi(&h, ofs);
        if (res == FR_OK) {
            res = move_window(fs, h.sect);
        }
        if (res != FR_OK) {
            return res;
        }
        // End markers sit together at the tail, so the first entry with another value ends the
        // gap.
        if (h.dir[0] != 0) {
            break;
        }
        h.dir[0] = is_exfat(fs) ? static_cast<BYTE>(ET_FILEDIR & 0x7F) : kDeleted;
        fs->wflag = 1;
    }
    return FR_OK;
}

// Finds `n` consecutive free entries; dp ends on the last of them. Entries that fit in one
// sector are kept in one: the set then reaches the medium in a single sector write, so a
// power cut leaves it whole or absent, and closing the file rewrites one sector. Only a
// directory that cannot grow falls back to a run across a sector boundary.
FRESULT dir_alloc(DIR* dp, UINT n) {
    FATFS* fs = dp->obj.fs;
    // The first pass wants the run inside one sector, which 512-byte sectors allow up to 16
    // entries. The second pass drops that wish; larger sets start with it.
    for (bool within = n <= SS / 32;; within = false) {
        FRESULT res = dir_sdi(dp, 0);
        UINT run = 0;
        while (res == FR_OK) {
            if ((res = move_window(fs, dp->sect)) != FR_OK) {
                break;
            }
            // Restarting the count at each sector start keeps a run from spanning two. For n = 5
            // with entries 14 and 15 free, the count restarts at entry 16 and the run becomes 16
            // to 20.
            if (within && dp->dptr % SS == 0) {
                run = 0;
            }
            if (entry_free(fs, dp->dir[0])) {
                if (++run == n) {
                    DWORD start = dp->dptr - (n - 1) * 32;
                    // In that example dptr is 640 and start is 640 - 4 * 32 = 512, so entries 14
                    // and 15 are turned from end markers into deleted ones. This may leave the
                    // window on the earlier sector, so callers must call move_window again before
                    // writing.
                    return start % SS == 0 && start > 0 ? open_gap_before(dp, start) : FR_OK;
                }
            } else {
                run = 0;
            }
            res = dir_next(dp, true);
        }
        // Both codes mean that the directory cannot grow: it is at its size limit or fixed end, or
        // no cluster was to be had. Other errors are passed on at once.
        if (res != FR_NO_FILE && res != FR_DENIED) {
            return res;
        }
        if (!within) {
            return FR_DENIED;
        }
    }
}

DWORD ld_clust(const FATFS* fs, const BYTE* dir) {
    DWORD cl = ld16(dir + DIR_FstClusLO);
    // Only FAT32 has cluster numbers wider than 16 bits; on FAT12/16 the high field is not read
    // here nor written by st_clust.
    if (fs->fs_type == FS_FAT32) {
        cl |= static_cast<DWORD>(ld16(dir + DIR_FstClusHI)) << 16;
    }
    return cl;
}

void st_clust(const FATFS* fs, BYTE* dir, DWORD cl) {
    st16(dir + DIR_FstClusLO, static_cast<WORD>(cl));
    if (fs->fs_type == FS_FAT32) {
        st16(dir + DIR_FstClusHI, static_cast<WORD>(cl >> 16));
    }
}

// ---- exFAT entry sets -----------------------------------------------------------------------

WORD xdir_sum(const BYTE* set) {
    // The length comes from the set itself, so the count must be checked before this is called on
    // data from the medium, as load_xdir does.
    UINT n = (set[XDIR_NumSec] + 1u) * 32;
    WORD sum = 0;
    for (UINT i = 0; i < n; i++) {
        // The checksum cannot cover its own two bytes.
        if (i == XDIR_SetSum || i == XDIR_SetSum + 1) {
            continue;
        }
        // Rotates right by one bit, then adds the byte. A set that begins 0x85, 0x02 gives 0x0085,
        // then 0x8000 + 0x42 + 2 = 0x8044.
        sum = static_cast<WORD>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    return sum;
}

WORD xname_hash(const WCHAR* name) {
    WORD sum = 0;
    for (; *name; name++) {
        // Hashes the upper-case form, low byte first, so names that differ only in case share a
        // hash. For "a" this is 0x0041, then 0x8020.
        WORD c = static_cast<WORD>(ff_wtoupper(*name));
        sum = static_cast<WORD>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (c & 0xFF));
        sum = static_cast<WORD>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (c >> 8));
    }
    return sum;
}

// Loads the entry set whose file entry dp is on into DirBuf; dp ends on its last entry.
FRESULT load_xdir(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = move_window(fs, dp->sect);
    if (res != FR_OK) {
        return res;
    }
    if (dp->dir[0] != ET_FILEDIR) {
        return FR_INT_ERR;
    }
    UINT n = dp->dir[XDIR_NumSec] + 1u;
    // The smallest set is a file entry, a stream entry and one name entry; the upper limit keeps
    // the copy inside DirBuf.
    if (n < 3 || n > kMaxSetEntries) {
        return FR_INT_ERR;
    }
    // Remembers where the set starts, since dp moves on to its last entry; store_xdir and
    // dir_remove go back to this offset.
    dp->blk_ofs = dp->dptr;
    memcpy(DirBuf, dp->dir, 32);
    for (UINT i = 1; i < n; i++) {
        res = dir_next(dp, false);
        // A directory that ends inside a set is damaged. Passing on FR_NO_FILE would make it look
        // like a name that was not found.
        if (res == FR_NO_FILE) {
            return FR_INT_ERR;
        }
        if (res != FR_OK || (res = move_window(fs, dp->sect)) != FR_OK) {
            return res;
        }
        BYTE type = dp->dir[0];
        // Entry 1 must be the stream entry; later ones need the two top bits, in use and
        // secondary. Secondary entries after the names may be of other types.
        if ((i == 1 && type != ET_STREAM) || (i >= 2 && (type & 0xC0) != 0xC0)) {
            return FR_INT_ERR;
        }
        memcpy(DirBuf + i * 32, dp->dir, 32);
    }
    // Each name entry holds 15 characters: a length of 20 needs 2 of them, so the set must have at
    // least 4 entries.
    UINT names = (DirBuf[XDIR_NumName] + 14u) / 15;
    if (DirBuf[XDIR_NumName] == 0 || names + 2 > n) {
        return FR_INT_ERR;
    }
    for (UINT i = 0; i < names; i++) {
        if (DirBuf[(i + 2) * 32] != ET_FILENAME) {
            return FR_INT_ERR;
        }
    }
    if (xdir_sum(DirBuf) != ld16(DirBuf + XDIR_SetSum)) {
        return FR_INT_ERR;
    }
    return FR_OK;
}

// Writes DirBuf back at dp->blk_ofs with a fresh checksum.
FRESULT store_xdir(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    // Callers change DirBuf freely and leave the checksum to this line.
    st16(DirBuf + XDIR_SetSum, xdir_sum(DirBuf));
    UINT n = DirBuf[XDIR_NumSec] + 1u;
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    // Stops without stepping past the last entry: store_new_xdir counts on dp standing there. The
    // last sector stays dirty in the window.
    for (UINT i = 0; res == FR_OK; i++) {
        if ((res = move_window(fs, dp->sect)) != FR_OK) {
            break;
        }
        memcpy(dp->dir, DirBuf + i * 32, 32);
        fs->wflag = 1;
        if (i + 1 == n) {
            break;
        }
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Stores a new entry set. Fewer than three entries left free after it in its sector can never
// hold a set within the sector: they become deleted entries in the same sector write, so the
// next set, which starts the sector after, does not have to write this one again.
FRESULT store_new_xdir(DIR* dp) {
    FRESULT res = store_xdir(dp);
    if (res != FR_OK) {
        return res;
    }
    // Counts the entries behind dp in its sector: with 512-byte sectors and dptr 448 that is (512
    // - 448) / 32 - 1 = 1.
    UINT left = (SS - dp->dptr % SS) / 32 - 1;
    if (left == 0 || left >= 3) {
        return FR_OK;
    }
    // Only end markers are changed; the first entry with another value ends the loop.
    for (BYTE* e = dp->dir + 32; left > 0 && e[0] == 0; e += 32, left--) {
        e[0] = static_cast<BYTE>(ET_FILEDIR & 0x7F);
        dp->obj.fs->wflag = 1;
    }
    return FR_OK;
}

// Entry set of a new file named LfnBuf.
void init_xdir(UINT len) {
    // The same count as in dir_register, which reserved the space: 20 characters give 2 name
    // entries and 4 in all. Attributes, times, cluster and sizes stay zero.
    UINT n = (len + 14) / 15 + 2;
    memset(DirBuf, 0, n * 32);
    DirBuf[0] = ET_FILEDIR;
    DirBuf[XDIR_NumSec] = static_cast<BYTE>(n - 1);
    DirBuf[32] = ET_STREAM;
    // Bit 1 says that the entry may own clusters; bit 2 stays clear, so they are to be found
    // through the FAT.
    DirBuf[XDIR_GenFlags] = 1;
    DirBuf[XDIR_NumName] = static_cast<BYTE>(len);
    st16(DirBuf + XDIR_NameHash, xname_hash(LfnBuf));
    for (UINT i = 0; i < len; i++) {
        // Character 17 goes into entry 2 + 1 = 3 at byte 2 + 2 * 2 = 6.
        BYTE* e = DirBuf + (2 + i / 15) * 32;
        e[0] = ET_FILENAME;
        st16(e + 2 + (i % 15) * 2, LfnBuf[i]);
    }
}

// Rewrites the entry of directory dp (size and chain state) in its parent.
FRESULT update_dir_entry(DIR* dp) {
    if (!(dp->obj.stat & 4)) {
        return FR_OK;
    }
    dp->obj.stat &= static_cast<BYTE>(~4);
    if (dp->obj.sclust == dp->obj.fs->dirbase && dp->obj.c_scl == 0) {
        return FR_OK;  // the root has no entry
    }
    // Builds a position in the parent from the c_ fields that enter_dir saved.
    DIR pj;
    memset(&pj, 0, sizeof(pj));
    pj.obj.fs = dp->obj.fs;
    pj.obj.sclust = dp->obj.c_scl;
    pj.obj.objsize = dp->obj.c_size;
    pj.obj.stat = dp->obj.c_stat;
    FRESULT res = dir_sdi(&pj, dp->obj.c_ofs);
    if (res == FR_OK) {
        // This replaces the content of DirBuf, so a caller must not have a set of its own waiting
        // there.
        res = load_xdir(&pj);
    }
    if (res != FR_OK) {
        return res;
    }
    // A directory has no unwritten tail, as dir_clear zeroes its clusters, so both sizes are
    // equal.
    st64(DirBuf + XDIR_FileSize, dp->obj.objsize);
    st64(DirBuf + XDIR_ValidFileSize, dp->obj.objsize);
    DirBuf[XDIR_GenFlags] = static_cast<BYTE>(1 | (dp->obj.stat & 2));
    return store_xdir(&pj);
}

// ---- names -----------------------------------------------------------------------------------

// One UTF-8 character from *p; 0xFFFFFFFF if malformed.
DWORD utf8_decode(const TCHAR** p) {
    // Works on a copy of the pointer; *p advances only when the character is valid.
    const BYTE* s = reinterpret_cast<const BYTE*>(*p);
    DWORD c = *s++;
    UINT extra = c < 0x80             ? 0
                 : (c & 0xE0) == 0xC0 ? 1
                 : (c & 0xF0) == 0xE0 ? 2
                 : (c & 0xF8) == 0xF0 ? 3
                                      : 9;
    if (extra == 9) {
        return 0xFFFFFFFF;
    }
    if (extra) {
        // Keeps the payload bits of the lead byte. For E2 82 AC, 0xE2 leaves 2, and the next two
        // bytes make it 0x82 and then 0x20AC.
        c &= 0x3F >> extra;
    }
    for (UINT i = 0; i < extra; i++, s++) {
        // The terminating zero fails this test too, so a sequence cut short does not read past the
        // string.
        if ((*s & 0xC0) != 0x80) {
            return 0xFFFFFFFF;
        }
        c = c << 6 | (*s & 0x3F);
    }
    static const DWORD kMin[] = {0, 0x80, 0x800, 0x10000};
    // Refuses characters written longer than needed, and surrogates. C0 AF would otherwise decode
    // to '/', which parse_name has to see as a separator.
    if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
        return 0xFFFFFFFF;
    }
    *p = reinterpret_cast<const TCHAR*>(s);
    return c;
}

// UTF-16 to UTF-8 into out[size]; false if it does not fit or is malformed.
bool utf16_to_utf8(const WCHAR* in, UINT n, TCHAR* out, UINT size) {
    UINT o = 0;
    for (UINT i = 0; i < n && in[i]; i++) {
        DWORD c = in[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A
            // lone half is refused below.
            c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            return false;
        }
        BYTE b[4];
        UINT k;
        if (c < 0x80) {
            b[0] = static_cast<BYTE>(c);
            k = 1;
        } else if (c < 0x800) {
            b[0] = static_cast<BYTE>(0xC0 | c >> 6);
            b[1] = static_cast<BYTE>(0x80 | (c & 0x3F));
            k = 2;
        } else if (c < 0x10000) {
            b[0] = static_cast<BYTE>(0xE0 | c >> 12);
            b[1] = static_cast<BYTE>(0x80 | (c >> 6 & 0x3F));
            b[2] = static_cast<BYTE>(0x80 | (c & 0x3F));
            k = 3;
        } else {
            b[0] = static_cast<BYTE>(0xF0 | c >> 18);
            b[1] = static_cast<BYTE>(0x80 | (c >> 12 & 0x3F));
            b[2] = static_cast<BYTE>(0x80 | (c >> 6 & 0x3F));
            b[3] = static_cast<BYTE>(0x80 | (c & 0x3F));
            k = 4;
        }
        // `>=` keeps one byte for the terminator: size 4 takes 3 bytes of text. After a false
        // return `out` may lack a terminator.
        if (o + k >= size) {
            return false;
        }
        memcpy(out + o, b, k);
        o += k;
    }
    out[o] = 0;
    return true;
}

// Reads a UTF-8 text into UTF-16 buf[max]; *len gets its length. Stops at '/', '\' or end.
FRESULT parse_name(const TCHAR** path, WCHAR* buf, UINT max, UINT* len, const char* bad) {
    const TCHAR* p = *path;
    UINT n = 0;
    // Comparing single bytes is enough, because UTF-8 has no ASCII values inside longer sequences.
    while (*p && *p != '/' && *p != '\\') {
        DWORD c = utf8_decode(&p);
        if (c == 0xFFFFFFFF || c < 0x20 || (c < 0x80 && strchr(bad, static_cast<int>(c)))) {
            return FR_INVALID_NAME;
        }
        UINT need = c >= 0x10000 ? 2 : 1;
        // `max` counts UTF-16 units without the terminator, so buf needs max + 1; a character
        // above 0xFFFF takes two.
        if (n + need > max) {
            return FR_INVALID_NAME;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            buf[n++] = static_cast<WCHAR>(0xD800 + (c >> 10));
            buf[n++] = static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
        } else {
            buf[n++] = static_cast<WCHAR>(c);
        }
    }
    buf[n] = 0;
    *len = n;
    *path = p;
    return FR_OK;
}

BYTE sfn_sum(const BYTE* name) {
    BYTE sum = 0;
    for (UINT i = 0; i < 11; i++) {
        // An 8-bit rotate and add over the 11 name bytes. Each long-name entry stores it, which
        // lets dir_read tell whether it belongs to the short entry that follows.
        sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    }
    return sum;
}

// Short name of LfnBuf into dp->fn with NS_* flags.
void make_sfn(DIR* dp, UINT len) {
    BYTE* fn = dp->fn;
    memset(fn, ' ', 11);
    BYTE flags = 0;
    UINT si = 0;
    while (si < len && (LfnBuf[si] == ' ' || LfnBuf[si] == '.')) {
        si++;
    }
    if (si > 0) {
        flags |= NS_LOSS | NS_LFN;
    }
    int dot = -1;
    // The last dot starts the extension; earlier ones are dropped as a loss. "a.b.txt" becomes
    // body AB, extension TXT.
    for (int i = static_cast<int>(len) - 1; i >= static_cast<int>(si); i--) {
        if (LfnBuf[i] == '.') {
            dot = i;
            break;
        }
    }
    BYTE cases = 0;  // bit 0/1: body lower/upper, bit 2/3: ext lower/upper
    UINT di = 0;
    UINT limit = 8;
    bool in_ext = false;
    for (UINT i = si; i < len; i++) {
        WCHAR c = LfnBuf[i];
        if (static_cast<int>(i) == dot) {
            in_ext = true;
            di = 8;
            limit = 11;
            continue;
        }
        if (c == ' ' || c == '.') {
            flags |= NS_LOSS | NS_LFN;
            continue;
        }
        // The part is full. With a dot in the name the loop goes on to reach the extension;
        // without one nothing more can be used.
        if (di >= limit) {
            flags |= NS_LOSS | NS_LFN;
            if (!in_ext && dot < 0) {
                break;
            }
            continue;
        }
        BYTE b;
        // These characters are allowed in long names but not in short ones.
        if (c >= 0x80 || strchr("+,;=[]", c)) {
            b = '_';
            flags |= NS_LOSS | NS_LFN;
        } else if (c >= 'a' && c <= 'z') {
            b = static_cast<BYTE>(c - 0x20);
            cases |= in_ext ? 4 : 1;
        } else {
            b = static_cast<BYTE>(c);
            if (c >= 'A' && c <= 'Z') {
                cases |= in_ext ? 8 : 2;
            }
        }
        fn[di++] = b;
    }
    if (fn[0] == ' ') {  // nothing usable in the body
        fn[0] = '_';
        flags |= NS_LOSS | NS_LFN;
    }
    if (fn[0] == kDeleted) {
        fn[0] = 0x05;
    }
    // Two flag bits can record one case per part, so mixed case within a part, as in "ReadMe",
    // needs a long name.
    if ((cases & 3) == 3 || (cases & 12) == 12) {
        flags |= NS_LFN;
    }
    // "readme.TXT" does without long entries: README.TXT is stored with NS_BODY set.
    if (!(flags & NS_LFN)) {
        if (cases & 1) {
            flags |= NS_BODY;
        }
        if (cases & 4) {
            flags |= NS_EXT;
        }
    }
    fn[11] = flags;
}

// Next path segment into LfnBuf (and dp->fn on FAT).
FRESULT create_name(DIR* dp, const TCHAR** path, UINT* len) {
    FRESULT res = parse_name(path, LfnBuf, FF_MAX_LFN, len, "\"*:<>?|\x7F");
    if (res != FR_OK) {
        return res;
    }
    // Trailing spaces and dots do not count: "dir." means "dir". The segments "." and ".." end up
    // empty and are refused.
    while (*len > 0 && (LfnBuf[*len - 1] == ' ' || LfnBuf[*len - 1] == '.')) {
        LfnBuf[--*len] = 0;
    }
    if (*len == 0) {
        return FR_INVALID_NAME;
    }
    // Skips separators before testing for the end, so in "dir/" the segment "dir" still gets
    // NS_LAST.
    while (**path == '/' || **path == '\\') {
        (*path)++;
    }
    if (is_exfat(dp->obj.fs)) {
        dp->fn[11] = 0;
    } else {
        make_sfn(dp, *len);
    }
    if (**path == 0) {
        dp->fn[11] |= NS_LAST;
    }
    return FR_OK;
}

bool same_name(const WCHAR* a, const WCHAR* b) {
    for (; *a && *b; a++, b++) {
        if (ff_wtoupper(*a) != ff_wtoupper(*b)) {
            return false;
        }
    }
    // Equal only if both strings ended together, so a prefix does not match.
    return *a == *b;
}

bool pick_lfn(const BYTE* dir) {
    if (ld16(dir + DIR_FstClusLO) != 0) {
        return false;
    }
    // Parts are numbered from 1 and hold 13 characters each, so part 2 starts at index 13.
    UINT i = ((dir[0] & 0x3Fu) - 1) * 13;
    WCHAR wc = 1;
    for (BYTE off : kLfnOffsets) {
        WCHAR uc = ld16(dir + off);
        if (wc != 0) {
            if (i > FF_MAX_LFN) {
                return false;
            }
            // After the terminating zero only 0xFFFF padding is accepted.
            RdName[i++] = wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // The part marked 0x40 is the end of the name. A name of 13 or 26 characters fills its parts
    // without a stored zero, so it is terminated here.
    if ((dir[0] & 0x40) && wc != 0) {
        if (i > FF_MAX_LFN) {
            return false;
        }
        RdName[i] = 0;
    }
    return true;
}

// Reads the next file or directory entry (FAT: long name into RdName; exFAT: set into DirBuf).
FRESULT dir_read(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = FR_NO_FILE;
    // 0xFF means that no intact run of long-name parts is in progress.
    BYTE ord = 0xFF;
    BYTE sum = 0xFF;
    while (dp->sect) {
        if ((res = move_window(fs, dp->sect)) != FR_OK) {
            return res;
        }
        BYTE c = dp->dir[0];
        if (c == 0) {
            dp->sect = 0;
            return FR_NO_FILE;
        }
        if (is_exfat(fs)) {
            if (c == ET_FILEDIR) {
                return load_xdir(dp);
            }
        } else {
            BYTE a = dp->dir[DIR_Attr] & AM_MASK;
            if (c == kDeleted || c == '.' || (a != AM_LFN && (a & AM_VOL))) {
                ord = 0xFF;
            } else if (a == AM_LFN) {
                // The last part is stored first and opens a run; its offset is kept as the start
                // of the entry's block.
                if (c & 0x40) {
                    sum = dp->dir[LDIR_Chksum];
                    c &= static_cast<BYTE>(~0x40);
                    ord = c;
                    dp->blk_ofs = dp->dptr;
                }
                // Each part must carry the expected number and the same checksum. A three-part
                // name reads 0x43, 2, 1, and ord goes 2, 1, 0; a break resets it to 0xFF.
                ord = (c == ord && sum == dp->dir[LDIR_Chksum] && c != 0 && pick_lfn(dp->dir))
                          ? static_cast<BYTE>(ord - 1)
                          : 0xFF;
            } else {
                // The long name counts only if all parts were seen and the checksum fits this
                // short name. Otherwise blk_ofs is set to say that the short entry stands alone.
                if (ord != 0 || sum != sfn_sum(dp->dir)) {
                    dp->blk_ofs = 0xFFFFFFFF;
                }
                return FR_OK;
            }
        }
        res = dir_next(dp, false);
        if (res != FR_OK) {
            return res;
        }
    }
    return res;
}

// Finds LfnBuf (len characters) in directory dp; `sfn_only` matches short names alone.
FRESULT dir_find(DIR* dp, UINT len, bool sfn_only) {
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    WORD hash = is_exfat(dp->obj.fs) ? xname_hash(LfnBuf) : 0;
    for (;;) {
        if ((res = dir_read(dp)) != FR_OK) {
            return res;
        }
        if (is_exfat(dp->obj.fs)) {
            // Hash and length sort out most entries cheaply; different names can share a hash, so
            // the characters are compared as well.
            if (ld16(DirBuf + XDIR_NameHash) == hash && DirBuf[XDIR_NumName] == len) {
                UINT i = 0;
                for (; i < len; i++) {
                    WCHAR c = ld16(DirBuf + (2 + i / 15) * 32 + 2 + (i % 15) * 2);
                    if (ff_wtoupper(c) != ff_wtoupper(LfnBuf[i])) {
                        break;
                    }
                }
                if (i == len) {
                    return FR_OK;
                }
            }
        } else {
            if (!sfn_only && dp->blk_ofs != 0xFFFFFFFF && same_name(RdName, LfnBuf)) {
                return FR_OK;
            }
            // A short name that lost something is not the name asked for: "a+b" and "a_b" both
            // give A_B, and a match could hit the wrong file.
            if (!(dp->fn[11] & NS_LOSS) && memcmp(dp->dir, dp->fn, 11) == 0) {
                return FR_OK;
            }
        }
        // dir_read returns with dp still on the entry found, so the step to the next one is made
        // here.
        if ((res = dir_next(dp, false)) != FR_OK) {
            return res;
        }
    }
}

// Numbered short name "BODY~N"; past 4 tries N is a hex number mixed from the long name.
void numbered_sfn(BYTE* dst, const BYTE* base, UINT seq) {
    memcpy(dst, base, 11);
    DWORD num = seq;
    DWORD radix = 10;
    if (seq > 4) {
        DWORD h = 0;
        // Mixing in the long name spreads files with the same beginning over many numbers, which
        // saves searches of the directory.
        for (const WCHAR* p = LfnBuf; *p; p++) {
            h = (h * 31 + *p) & 0xFFFF;
        }
        num = (h ^ (seq * 0x9E37)) & 0xFFFF;
        radix = 16;
    }
    char tail[8];
    UINT n = 8;
    // Writes digits from the right end of `tail`; a 16-bit number needs at most four in hex.
    do {
        UINT d = num % radix;
        tail[--n] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        num /= radix;
    } while (num && n > 2);
    tail[--n] = '~';
    UINT tl = 8 - n;
    UINT j = 0;
    // The tail follows the body, or overwrites its end if there is no room: LONGFILE with 2 gives
    // LONGFI~2, AB with 1 gives AB~1. The extension stays.
    while (j < 8 - tl && dst[j] != ' ') {
        j++;
    }
    memcpy(dst + j, tail + n, tl);
    for (j += tl; j < 8; j++) {
        dst[j] = ' ';
    }
}

// Creates the entries for LfnBuf in dp; dp ends on the SFN / file entry.
FRESULT dir_register(DIR* dp, UINT len) {
    FATFS* fs = dp->obj.fs;
    FRESULT res;
    if (is_exfat(fs)) {
        UINT n = (len + 14) / 15 + 2;
        if ((res = dir_alloc(dp, n)) != FR_OK) {
            return res;
        }
        dp->blk_ofs = dp->dptr - (n - 1) * 32;
        // Must come before init_xdir, because it may load the directory's own set into DirBuf.
        if ((res = update_dir_entry(dp)) != FR_OK) {
            return res;
        }
        init_xdir(len);
        return store_new_xdir(dp);
    }
    BYTE sn[12];
    // Keeps the unnumbered name, as each try rebuilds dp->fn from it.
    memcpy(sn, dp->fn, 12);
    if (sn[11] & NS_LOSS) {
        UINT seq = 1;
        for (; seq < 100; seq++) {
            numbered_sfn(dp->fn, sn, seq);
            // With NS_LOSS cleared dir_find compares the short name; FR_NO_FILE then means that
            // the number is free.
            dp->fn[11] = 0;
            res = dir_find(dp, len, true);
            if (res == FR_NO_FILE) {
                break;
            }
            if (res != FR_OK) {
                return res;
            }
        }
        if (seq == 100) {
            return FR_DENIED;
        }
    }
    dp->fn[11] = sn[11];
    // One entry per 13 characters plus the short one: 20 characters need (20 + 12) / 13 + 1 = 3.
    UINT n = (sn[11] & NS_LFN) ? (len + 12) / 13 + 1 : 1;
    if ((res = dir_alloc(dp, n)) != FR_OK) {
        return res;
    }
    if (n > 1) {
        // Taken after numbering, since it must match the short name that is stored.
        BYTE sum = sfn_sum(dp->fn);
        dp->blk_ofs = dp->dptr - (n - 1) * 32;
        if ((res = dir_sdi(dp, dp->blk_ofs)) != FR_OK) {
            return res;
        }
        for (UINT ord = n - 1; ord > 0; ord--) {
            if ((res = move_window(fs, dp->sect)) != FR_OK) {
                return res;
            }
            BYTE* d = dp->dir;
            memset(d, 0, 32);
            d[0] = static_cast<BYTE>(ord | (ord == n - 1 ? 0x40 : 0));
            d[DIR_Attr] = AM_LFN;
            d[LDIR_Chksum] = sum;
            UINT i = (ord - 1) * 13;
            for (BYTE off : kLfnOffsets) {
                // With 20 characters, part 2 covers indexes 13 to 25: characters up to 19, a zero
                // at 20, then 0xFFFF.
                WCHAR wc = i < len ? LfnBuf[i] : (i == len ? 0 : 0xFFFF);
                st16(d + off, wc);
                i++;
            }
            fs->wflag = 1;
            if ((res = dir_next(dp, false)) != FR_OK) {
                return res;
            }
        }
    } else {
        dp->blk_ofs = 0xFFFFFFFF;
    }
    if ((res = move_window(fs, dp->sect)) != FR_OK) {
        return res;
    }
    // Cluster, size, attributes and times stay zero here.
    memset(dp->dir, 0, 32);
    memcpy(dp->dir, dp->fn, 11);
    dp->dir[DIR_NTres] = dp->fn[11] & (NS_BODY | NS_EXT);
    fs->wflag = 1;
    return FR_OK;
}

// Marks the entries of the object dp is on as deleted (`n` entries on exFAT).
FRESULT dir_remove(DIR* dp, UINT n) {
    FATFS* fs = dp->obj.fs;
    // Worked out before dir_sdi moves dp: on FAT dp stands on the short entry, the last of its
    // block.
    DWORD last = is_exfat(fs) ? dp->blk_ofs + (n - 1) * 32 : dp->dptr;
    DWORD first = dp->blk_ofs == 0xFFFFFFFF ? dp->dptr : dp->blk_ofs;
    FRESULT res = dir_sdi(dp, first);
    while (res == FR_OK) {
        if ((res = move_window(fs, dp->sect)) != FR_OK) {
            break;
        }
        if (is_exfat(fs)) {
            // Clears the in-use bit and keeps the rest of the type.
            dp->dir[0] &= 0x7F;
        } else {
            dp->dir[0] = kDeleted;
        }
        fs->wflag = 1;
        if (dp->dptr >= last) {
            break;
        }
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

void get_fileinfo(const DIR* dp, FILINFO* fno) {
    const FATFS* fs = dp->obj.fs;
    fno->altname[0] = 0;
    if (is_exfat(fs)) {
        WCHAR name[FF_MAX_LFN + 1];
        UINT len = DirBuf[XDIR_NumName];
        for (UINT i = 0; i < len; i++) {
            name[i] = ld16(DirBuf + (2 + i / 15) * 32 + 2 + (i % 15) * 2);
        }
        name[len] = 0;
        // A name that cannot be converted is shown as "?", so the entry still appears in a
        // listing.
        if (!utf16_to_utf8(name, len, fno->fname, sizeof(fno->fname)) || !fno->fname[0]) {
            strcpy(fno->fname, "?");
        }
        fno->fattrib = DirBuf[XDIR_Attr] & AM_MASK;
        fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld64(DirBuf + XDIR_FileSize);
        // The low half holds the time, the high half the date.
        DWORD t = ld32(DirBuf + XDIR_ModTime);
        fno->ftime = static_cast<WORD>(t);
        fno->fdate = static_cast<WORD>(t >> 16);
        return;
    }
    const BYTE* d = dp->dir;
    char sfn[13];
    UINT j = 0;
    BYTE nt = d[DIR_NTres];
    for (UINT i = 0; i < 11; i++) {
        BYTE c = d[i];
        if (c == ' ') {
            continue;
        }
        // The dot is not stored; it goes in only when the extension has a first character.
        if (i == 8) {
            sfn[j++] = '.';
        }
        if (i == 0 && c == 0x05) {
            c = kDeleted;
        }
        sfn[j++] = static_cast<char>(c >= 0x80 ? '_' : c);
    }
    sfn[j] = 0;
    strcpy(fno->altname, sfn);
    // Without a usable long name the short one is shown, with the case flags applied: README.TXT
    // with NS_BODY becomes "readme.TXT".
    if (dp->blk_ofs == 0xFFFFFFFF ||
        !utf16_to_utf8(RdName, FF_MAX_LFN, fno->fname, sizeof(fno->fname))) {
        bool ext = false;
        for (UINT i = 0; sfn[i]; i++) {
            char c = sfn[i];
            if (c == '.') {
                ext = true;
            }
            if (c >= 'A' && c <= 'Z' && (nt & (ext ? NS_EXT : NS_BODY))) {
                c = static_cast<char>(c + 0x20);
            }
            fno->fname[i] = c;
        }
        fno->fname[j] = 0;
        // The short name is already in fname, so it is not repeated as an alternative.
        if (dp->blk_ofs == 0xFFFFFFFF) {
            fno->altname[0] = 0;
        }
    }
    fno->fattrib = d[DIR_Attr] & AM_MASK;
    fno->fsize = ld32(d + DIR_FileSize);
    fno->ftime = ld16(d + DIR_ModTime);
    fno->fdate = ld16(d + DIR_ModTime + 2);
}

// Enters the directory whose entry dp is on.
void enter_dir(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    if (is_exfat(fs)) {
        // The current directory becomes the container, so its position is saved before the fields
        // are overwritten; update_dir_entry needs it to find this directory's entry.
        dp->obj.c_scl = dp->obj.sclust;
        dp->obj.c_size = static_cast<DWORD>(dp->obj.objsize);
        dp->obj.c_stat = dp->obj.stat;
        dp->obj.c_ofs = dp->blk_ofs;
        dp->obj.sclust = ld32(DirBuf + XDIR_FstClus);
        dp->obj.objsize = ld64(DirBuf + XDIR_FileSize);
        dp->obj.stat = DirBuf[XDIR_GenFlags] & 2;
    } else {
        dp->obj.sclust = ld_clust(fs, dp->dir);
        // On FAT32 a start cluster of 0 in an entry refers to the root.
        if (dp->obj.sclust == 0 && fs->fs_type == FS_FAT32) {
            dp->obj.sclust = fs->dirbase;
        }
    }
}

BYTE entry_attr(const DIR* dp) {
    return is_exfat(dp->obj.fs) ? DirBuf[XDIR_Attr] : dp->dir[DIR_Attr];
}

// Follows `path`; on FR_OK or FR_NO_FILE (last segment) dp is in the containing directory.
FRESULT follow_path(DIR* dp, const TCHAR* path, UINT* len) {
    FATFS* fs = dp->obj.fs;
    while (*path == '/' || *path == '\\') {
        path++;
    }
    set_root(dp, fs);
    *len = 0;
    // An empty path means the root itself, which has no entry; NS_NONAME tells the caller so.
    if (*path == 0) {
        dp->fn[11] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    for (;;) {
        FRESULT res = create_name(dp, &path, len);
        if (res != FR_OK) {
            return res;
        }
        res = dir_find(dp, *len);
        BYTE ns = dp->fn[11];
        if (res != FR_OK) {
            // Only a missing last segment is FR_NO_FILE. LfnBuf and dp->fn then still hold its
            // name, ready for dir_register.
            return (res == FR_NO_FILE && !(ns & NS_LAST)) ? FR_NO_PATH : res;
        }
        if (ns & NS_LAST) {
            return FR_OK;
        }
        if (!(entry_attr(dp) & AM_DIR)) {
            return FR_NO_PATH;
        }
        enter_dir(dp);
    }
}

// Parent-directory reference of an exFAT object opened from dp.
void set_container(FFOBJID* obj, const DIR* dp) {
    // dp must still be in the directory that holds the object, not inside the object;
    // load_obj_xdir later uses these fields to find the set again.
    obj->c_scl = dp->obj.sclust;
    obj->c_size = static_cast<DWORD>(dp->obj.objsize);
    obj->c_stat = dp->obj.stat;
    obj->c_ofs = dp->blk_ofs;
}

// Loads the entry set of an exFAT object from its parent directory.
FRESULT load_obj_xdir(DIR* dp, const FFOBJID* obj) {
    memset(dp, 0, sizeof(*dp));
    dp->obj.fs = obj->fs;
    dp->obj.sclust = obj->c_scl;
    dp->obj.objsize = obj->c_size;
    dp->obj.stat = obj->c_stat;
    FRESULT res = dir_sdi(dp, obj->c_ofs);
    return res == FR_OK ? load_xdir(dp) : res;
}

void set_xtimes(BYTE* set, DWORD tm, bool created) {
    if (created) {
        st32(set + XDIR_CrtTime, tm);
    }
    st32(set + XDIR_ModTime, tm);
    st32(set + XDIR_AccTime, tm);
    // In an exFAT file entry bytes 20 and 21 are the 10 ms parts and 22 to 24 the UTC offsets;
    // zero means no extra time and no stated offset. The set's checksum is stale until store_xdir
    // runs.
    set[20] = set[21] = 0;
    set[22] = set[23] = set[24] = 0;
}

}  // namespace ff
