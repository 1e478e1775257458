// The file and directory API.
#include "ff_internal.h"

using namespace ff;

// Looks up the path, creates or empties the entry if the mode asks for it, then loads size and
// first cluster into the file object. Writing later updates the object, and the entry on the
// medium follows in f_sync or f_truncate.
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (!fp) {
        return FR_INVALID_OBJECT;
    }
    // The file counts as not open until the lookup and the creation have succeeded.
    fp->obj.fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_SEEKEND;
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, mode);
    if (res != FR_OK) {
        return res;
    }
    DIR dj;
    dj.obj.fs = fs;
    UINT len;
    res = follow_path(&dj, path, &len);
    // A path that leads to the root has no entry of its own to open.
    if (res == FR_OK && (dj.fn[11] & NS_NONAME)) {
        res = FR_INVALID_NAME;
    }
    bool created = false;
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res == FR_NO_FILE) {
            res = dir_register(&dj, len);
            created = true;
            // A new entry goes through the same reset as a file to be emptied. An existing file
            // opened with FA_OPEN_ALWAYS does not get this flag and keeps its contents.
            mode |= FA_CREATE_ALWAYS;
        } else if (res == FR_OK) {
            // Tested before FA_CREATE_NEW, so an existing directory or read-only file gives
            // FR_DENIED and not FR_EXIST.
            if (entry_attr(&dj) & (AM_RDO | AM_DIR)) {
                res = FR_DENIED;
            } else if (mode & FA_CREATE_NEW) {
                res = FR_EXIST;
            }
        }
        if (res == FR_OK && (mode & FA_CREATE_ALWAYS)) {
            DWORD tm = get_fattime();
            // Keeps what the entry says about its clusters, because the entry is overwritten
            // before the chain is freed.
            FFOBJID old;
            memset(&old, 0, sizeof(old));
            old.fs = fs;
            if (is_exfat(fs)) {
                old.sclust = ld32(DirBuf + XDIR_FstClus);
                old.objsize = ld64(DirBuf + XDIR_FileSize);
                // This flag marks an exFAT file whose clusters lie in a row without links in the
                // FAT, so it has to go along with the first cluster and the size.
                old.stat = DirBuf[XDIR_GenFlags] & 2;
                set_xtimes(DirBuf, tm, true);
                st16(DirBuf + XDIR_Attr, AM_ARC);
                DirBuf[XDIR_GenFlags] = 1;
                st32(DirBuf + XDIR_FstClus, 0);
                st64(DirBuf + XDIR_FileSize, 0);
                st64(DirBuf + XDIR_ValidFileSize, 0);
                res = store_xdir(&dj);
            } else {
                // dj.dir points into the window, so the entry's sector has to be loaded before the
                // pointer is used.
                if ((res = move_window(fs, dj.sect)) == FR_OK) {
                    BYTE* d = dj.dir;
                    old.sclust = ld_clust(fs, d);
                    st32(d + DIR_CrtTime, tm);
                    st32(d + DIR_ModTime, tm);
                    st16(d + DIR_LstAccDate, static_cast<WORD>(tm >> 16));
                    d[DIR_Attr] = AM_ARC;
                    st_clust(fs, d, 0);
                    st32(d + DIR_FileSize, 0);
                    fs->wflag = 1;
                }
            }
            if (res == FR_OK && !created && old.sclust != 0) {
                // The emptied entry reaches the medium before its clusters are free.
                res = sync_window(fs);
            }
            if (res == FR_OK && !created && old.sclust != 0) {
                res = remove_chain(&old, old.sclust, 0);
                // Free clusters are searched from here next time, so the ones just released are
                // found first.
                fs->last_clst = old.sclust - 1;
            }
        }
    } else if (res == FR_OK) {
        if (entry_attr(&dj) & AM_DIR) {
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (entry_attr(&dj) & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res != FR_OK) {
        return res;
    }
    if (mode & FA_CREATE_ALWAYS) {
        // Makes f_close write the entry and sync the volume even if no data follows.
        mode |= FA_MODIFIED;
    }
    memset(&fp->obj, 0, sizeof(fp->obj));
    fp->obj.fs = fs;
    // The id of the current mount, which lets later calls notice that the volume was mounted again
    // and the object is stale.
    fp->obj.id = fs->id;
    if (is_exfat(fs)) {
        // exFAT finds the entry again through its directory, so the sector and pointer below stay
        // unused.
        set_container(&fp->obj, &dj);
        fp->obj.attr = DirBuf[XDIR_Attr];
        fp->obj.sclust = ld32(DirBuf + XDIR_FstClus);
        fp->obj.objsize = ld64(DirBuf + XDIR_FileSize);
        fp->obj.valid = ld64(DirBuf + XDIR_ValidFileSize);
        fp->obj.stat = DirBuf[XDIR_GenFlags] & 2;
        fp->dir_sect = 0;
        fp->dir_ptr = nullptr;
    } else {
        if ((res = move_window(fs, dj.sect)) != FR_OK) {
            return res;
        }
        fp->obj.attr = dj.dir[DIR_Attr];
        fp->obj.sclust = ld_clust(fs, dj.dir);
        fp->obj.objsize = ld32(dj.dir + DIR_FileSize);
        // A FAT entry has one length, so the whole file counts as written.
        fp->obj.valid = fp->obj.objsize;
        fp->dir_sect = dj.sect;
        // Valid only while the window holds dir_sect, so put_entry loads that sector before it
        // uses the pointer.
        fp->dir_ptr = dj.dir;
    }
    fp->flag = mode;
    fp->err = 0;
    fp->fptr = 0;
    // No cluster and no buffered sector yet. The first access at position 0 starts from
    // obj.sclust.
    fp->clust = 0;
    fp->sect = 0;
    if (mode & FA_SEEKEND) {
        res = f_lseek(fp, fp->obj.objsize);
        if (res != FR_OK) {
            fp->obj.fs = nullptr;
        }
    }
    return res;
}

// What reading and writing both need: a valid open file, no error left on it from an
// earlier call, and the access mode it was opened with.
static FRESULT check_access(FIL* fp, BYTE mode, FATFS** fs) {
    FRESULT res = validate(fp ? &fp->obj : nullptr, fs);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return static_cast<FRESULT>(fp->err);
    }
    return (fp->flag & mode) ? FR_OK : FR_DENIED;
}

// Each round copies either a run of whole sectors straight to the caller or part of one sector
// through fp->buf. With 512-byte sectors, 1100 bytes from position 500 take 12 from the buffer,
// then two sectors directly, then 64 from the buffer, if the cluster does not end in between.
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    if (!br) {
        return FR_INVALID_PARAMETER;
    }
    *br = 0;
    FATFS* fs;
    FRESULT res = check_access(fp, FA_READ, &fs);
    if (res != FR_OK) {
        return res;
    }
    BYTE* out = static_cast<BYTE*>(buff);
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    // The difference above is unsigned and has wrapped around if the position lies past the end.
    if (fp->fptr > fp->obj.objsize) {
        remain = 0;
    }
    if (btr > remain) {
        btr = static_cast<UINT>(remain);
    }
    // The error stays on the file and blocks later reads, writes, seeks and truncations until
    // f_open sets it back, as position and cluster may no longer match.
    auto fail = [fp](FRESULT r) {
        fp->err = static_cast<BYTE>(r);
        return r;
    };
    while (btr > 0) {
        UINT rcnt;
        // Inside a sector fp->buf already holds the right one: an earlier round or f_lseek loaded
        // it.
        if (fp->fptr % SS == 0) {
            // The sector within the cluster. The mask works because csize is a power of two: with
            // 8 sectors a cluster, position 5120 is sector 10 of the file and sector 2 of its
            // cluster.
            UINT csect = static_cast<UINT>(fp->fptr / SS & (fs->csize - 1u));
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                } else if (fp->fptr / cluster_bytes(fs) >= fs->n_fatent - 2) {
                    return fail(FR_INT_ERR);  // longer than the volume: a loop
                } else if ((res = next_cluster(&fp->obj, fp->clust, &clst)) != FR_OK) {
                    return fail(res);
                }
                // The number comes from the medium. Data clusters run from 2 to n_fatent - 1, and
                // whatever lies outside means a broken chain.
                if (clst < 2 || clst >= fs->n_fatent) {
                    return fail(FR_INT_ERR);
                }
                fp->clust = clst;
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (sect == 0) {
                return fail(FR_INT_ERR);
            }
            sect += csect;
            UINT cc = btr / SS;
            if (cc > 0) {
                // A direct transfer ends with the cluster, since the next one may lie elsewhere.
                if (csect + cc > fs->csize) {
                    cc = fs->csize - csect;
                }
                if (ff_read(fs->pdrv, out, sect, cc) != FR_OK) {
                    return fail(FR_DISK_ERR);
                }
                // The medium is behind the buffer here, so the unwritten sector is laid over what
                // was read. The unsigned difference is below cc just when fp->sect lies within the
                // run, as smaller sectors wrap to huge values.
                if ((fp->flag & FA_DIRTY) && fp->sect - sect < cc) {
                    memcpy(out + (fp->sect - sect) * SS, fp->buf, SS);
                }
                rcnt = SS * cc;
                goto advance;
            }
            if (fp->sect != sect) {
                // The buffer holds one sector, so unwritten bytes must go out before another is
                // loaded.
                if (fp->flag & FA_DIRTY) {
                    if (write_sectors(fs, fp->buf, fp->sect, 1) != FR_OK) {
                        return fail(FR_DISK_ERR);
                    }
                    fp->flag &= static_cast<BYTE>(~FA_DIRTY);
                }
                if (ff_read(fs->pdrv, fp->buf, sect, 1) != FR_OK) {
                    return fail(FR_DISK_ERR);
                }
            }
            fp->sect = sect;
        }
        rcnt = SS - static_cast<UINT>(fp->fptr % SS);
        if (rcnt > btr) {
            rcnt = btr;
        }
        memcpy(out, fp->buf + fp->fptr % SS, rcnt);
    advance:
        // Bytes past the valid length were not written yet and read as zeros. With 1024 bytes read
        // from position 0 and 600 valid, the last 424 are cleared.
        if (fp->fptr + rcnt > fp->obj.valid) {
            FSIZE_t from = fp->fptr >= fp->obj.valid ? 0 : fp->obj.valid - fp->fptr;
            memset(out + from, 0, rcnt - static_cast<UINT>(from));
        }
        out += rcnt;
        fp->fptr += rcnt;
        *br += rcnt;
        btr -= rcnt;
    }
    return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    if (!bw) {
        return FR_INVALID_PARAMETER;
    }
    *bw = 0;
    FATFS* fs;
    FRESULT res = check_access(fp, FA_WRITE, &fs);
    if (res != FR_OK) {
        return res;
    }
    // A FAT file cannot exceed 4 GiB - 1. From position 0xFFFFFF00 at most 255 bytes are taken,
    // and the caller sees that in *bw.
    if (!is_exfat(fs) && fp->fptr + btw > 0xFFFFFFFF) {
        btw = static_cast<UINT>(0xFFFFFFFF - fp->fptr);
    }
    const BYTE* in = static_cast<const BYTE*>(buff);
    auto fail = [fp](FRESULT r) {
        fp->err = static_cast<BYTE>(r);
        return r;
    };
    while (btw > 0) {
        UINT wcnt;
        if (fp->fptr % SS == 0) {
            UINT csect = static_cast<UINT>(fp->fptr / SS & (fs->csize - 1u));
            if (csect == 0) {
                DWORD clst;
                // At position 0 an existing first cluster is reused. Otherwise create_chain starts
                // a chain or goes on from the current cluster, following a link that is already
                // there before it takes a free one.
                if (fp->fptr == 0 && fp->obj.sclust != 0) {
                    clst = fp->obj.sclust;
                } else if ((res = create_chain(&fp->obj, fp->fptr == 0 ? 0 : fp->clust, &clst)) !=
                           FR_OK) {
                    return fail(res);
                }
                // The call still returns FR_OK, so callers have to compare *bw with what they
                // asked for.
                if (clst == 0) {
                    break;  // disk full
                }
                fp->clust = clst;
                if (fp->obj.sclust == 0) {
                    fp->obj.sclust = clst;
                }
                fp->flag |= FA_MODIFIED;
            }
            // The buffer is about to change sectors, or a direct write may cover its sector, so
            // its bytes go out first.
            if (fp->flag & FA_DIRTY) {
                if (write_sectors(fs, fp->buf, fp->sect, 1) != FR_OK) {
                    return fail(FR_DISK_ERR);
                }
                fp->flag &= static_cast<BYTE>(~FA_DIRTY);
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (sect == 0) {
                return fail(FR_INT_ERR);
            }
            sect += csect;
            UINT cc = btw / SS;
            if (cc > 0) {
                // Whole sectors go out in one transfer as far as the clusters they need
                // follow one another on the volume (a file set written in one go does).
                UINT room = fs->csize - csect;
                // Example with 8 sectors a cluster, starting at sector 6 with 20 to write: room is
                // 2 and grows to 10, 18 and 26 while the clusters are adjacent. If just the first
                // follows, cc is cut to 10.
                while (cc > room) {
                    DWORD next;
                    if ((res = create_chain(&fp->obj, fp->clust, &next)) != FR_OK) {
                        return fail(res);
                    }
                    // The cluster elsewhere is already linked. fp->clust stays put, so the next
                    // round's create_chain comes upon it again.
                    if (next != fp->clust + 1) {
                        break;  // elsewhere or none: the next round takes it
                    }
                    // fp->clust must be the cluster of the last byte written. That holds, since a
                    // cluster is added only when the sectors before it are not enough.
                    fp->clust = next;
                    room += fs->csize;
                }
                if (cc > room) {
                    cc = room;
                }
                if (write_sectors(fs, in, sect, cc) != FR_OK) {
                    return fail(FR_DISK_ERR);
                }
                // The buffered sector was just overwritten on the medium, so the buffer is brought
                // up to date, or a later read would return old bytes.
                if (fp->sect - sect < cc) {
                    memcpy(fp->buf, in + (fp->sect - sect) * SS, SS);
                }
                wcnt = SS * cc;
                goto advance;
            }
            // The sector's old contents are needed only inside the file. At its end there is
            // nothing to keep, which saves a read.
            if (fp->sect != sect && fp->fptr < fp->obj.objsize &&
                ff_read(fs->pdrv, fp->buf, sect, 1) != FR_OK) {
                return fail(FR_DISK_ERR);
            }
            fp->sect = sect;
        }
        wcnt = SS - static_cast<UINT>(fp->fptr % SS);
        if (wcnt > btw) {
            wcnt = btw;
        }
        memcpy(fp->buf + fp->fptr % SS, in, wcnt);
        // The bytes stay in the buffer until another sector is needed or the file is synced.
        fp->flag |= FA_DIRTY;
    advance:
        in += wcnt;
        fp->fptr += wcnt;
        *bw += wcnt;
        btw -= wcnt;
        // Size and valid length only grow here, so overwriting the middle of a file leaves both
        // alone.
        if (fp->fptr > fp->obj.objsize) {
            fp->obj.objsize = fp->fptr;
        }
        if (fp->fptr > fp->obj.valid) {
            fp->obj.valid = fp->fptr;
        }
        fp->flag |= FA_MODIFIED;
    }
    return FR_OK;
}

// Puts the file's size, first cluster and times into its entry in the window.
static FRESULT put_entry(FIL* fp, FATFS* fs) {
    DWORD tm = get_fattime();
    if (is_exfat(fs)) {
        DIR dj;
        // DirBuf is shared with other lookups, so the entry set is loaded again before it is
        // changed.
        FRESULT res = load_obj_xdir(&dj, &fp->obj);
        if (res != FR_OK) {
            return res;
        }
        DirBuf[XDIR_Attr] |= AM_ARC;
        // 1 says that clusters can be allocated. The flag for a contiguous file is dropped when
        // there is no cluster.
        DirBuf[XDIR_GenFlags] = static_cast<BYTE>(1 | (fp->obj.sclust ? fp->obj.stat & 2 : 0));
        st32(DirBuf + XDIR_FstClus, fp->obj.sclust);
        st64(DirBuf + XDIR_FileSize, fp->obj.objsize);
        st64(DirBuf + XDIR_ValidFileSize, fp->obj.valid);
        set_xtimes(DirBuf, tm, false);
        return store_xdir(&dj);
    }
    FRESULT res = move_window(fs, fp->dir_sect);
    if (res != FR_OK) {
        return res;
    }
    BYTE* d = fp->dir_ptr;
    d[DIR_Attr] |= AM_ARC;
    st_clust(fs, d, fp->obj.sclust);
    st32(d + DIR_FileSize, static_cast<DWORD>(fp->obj.objsize));
    st32(d + DIR_ModTime, tm);
    st16(d + DIR_LstAccDate, static_cast<WORD>(tm >> 16));
    // Marks the window as changed without writing it. The caller decides when it reaches the
    // medium.
    fs->wflag = 1;
    return FR_OK;
}

// The file's last sector, if it holds bytes not yet written.
static FRESULT flush_buffer(FIL* fp, FATFS* fs) {
    if (fp->flag & FA_DIRTY) {
        if (write_sectors(fs, fp->buf, fp->sect, 1) != FR_OK) {
            return FR_DISK_ERR;
        }
        fp->flag &= static_cast<BYTE>(~FA_DIRTY);
    }
    return FR_OK;
}

FRESULT f_sync(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    // A file without changes is done here, without touching the medium.
    if (res != FR_OK || !(fp->flag & FA_MODIFIED)) {
        return res;
    }
    // Data goes first, then the entry that describes it, then the rest of the volume's state.
    if ((res = flush_buffer(fp, fs)) != FR_OK || (res = put_entry(fp, fs)) != FR_OK ||
        (res = sync_fs(fs)) != FR_OK) {
        return res;
    }
    // Cleared once everything has succeeded, so a failed sync can be repeated.
    fp->flag &= static_cast<BYTE>(~FA_MODIFIED);
    return FR_OK;
}

FRESULT f_close(FIL* fp) {
    FRESULT res = f_sync(fp);
    // After a failed sync the file stays open and the close can be tried again.
    if (res == FR_OK) {
        fp->obj.fs = nullptr;
    }
    return res;
}

// Walks the cluster chain to the new position, extending it for a file open for writing, and
// reloads the buffer if the position lies inside a sector.
FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return static_cast<FRESULT>(fp->err);
    }
    if (!is_exfat(fs) && ofs > 0xFFFFFFFF) {
        ofs = 0xFFFFFFFF;
    }
    // A file open just for reading stops at its end, while one open for writing grows to the
    // position.
    if (ofs > fp->obj.objsize && !(fp->flag & FA_WRITE)) {
        ofs = fp->obj.objsize;
    }
    auto fail = [fp](FRESULT r) {
        fp->err = static_cast<BYTE>(r);
        return r;
    };
    FSIZE_t ifptr = fp->fptr;
    fp->fptr = 0;
    LBA_t nsect = 0;
    if (ofs > 0) {
        DWORD bcs = cluster_bytes(fs);
        DWORD clst;
        // Goes on from the current cluster if the target is not before it. With 4096-byte
        // clusters, a seek from 5000 to 9000 starts at 4096 with 4904 to go and takes one step.
        // The - 1 is there because a position on a cluster border still belongs to the cluster
        // before it.
        if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
            fp->fptr = (ifptr - 1) & ~static_cast<FSIZE_t>(bcs - 1);
            ofs -= fp->fptr;
            clst = fp->clust;
        } else {
            clst = fp->obj.sclust;
            if (clst == 0) {
                if ((res = create_chain(&fp->obj, 0, &clst)) != FR_OK) {
                    return fail(res);
                }
                fp->obj.sclust = clst;
            }
            fp->clust = clst;
        }
        // 0 means that no cluster was free for an empty file, and the position stays at 0.
        if (clst != 0) {
            while (ofs > bcs) {
                ofs -= bcs;
                fp->fptr += bcs;
                // More steps than the volume has clusters mean that the chain loops.
                if (fp->fptr / bcs >= fs->n_fatent - 2) {
                    return fail(FR_INT_ERR);
                }
                DWORD next;
                if (fp->flag & FA_WRITE) {
                    if (fp->fptr > fp->obj.objsize) {
                        fp->obj.objsize = fp->fptr;
                        fp->flag |= FA_MODIFIED;
                    }
                    // Follows the chain where it exists and lengthens it where it ends.
                    res = create_chain(&fp->obj, clst, &next);
                    if (res == FR_OK && next == 0) {
                        // The seek returns FR_OK all the same, so the position shows how far it
                        // got.
                        ofs = 0;  // disk full: stop at the end of the last cluster
                        break;
                    }
                } else {
                    res = next_cluster(&fp->obj, clst, &next);
                }
                if (res != FR_OK) {
                    return fail(res);
                }
                if (next < 2 || next >= fs->n_fatent) {
                    return fail(FR_INT_ERR);
                }
                clst = next;
                fp->clust = clst;
            }
            fp->fptr += ofs;
            // On a sector border no buffer is needed, as the next read or write picks its sector
            // itself.
            if (ofs % SS) {
                nsect = clst2sect(fs, clst);
                if (nsect == 0) {
                    return fail(FR_INT_ERR);
                }
                nsect += static_cast<LBA_t>(ofs / SS);
            }
        }
    }
    // The valid length is not raised along with the size, so f_read returns zeros for the part
    // added here.
    if (fp->fptr > fp->obj.objsize) {
        fp->obj.objsize = fp->fptr;
        fp->flag |= FA_MODIFIED;
    }
    // Reads and writes inside a sector expect fp->buf to hold it, so it is exchanged here, after
    // unwritten bytes have gone out.
    if (fp->fptr % SS && nsect != fp->sect) {
        if (fp->flag & FA_DIRTY) {
            if (write_sectors(fs, fp->buf, fp->sect, 1) != FR_OK) {
                return fail(FR_DISK_ERR);
            }
            fp->flag &= static_cast<BYTE>(~FA_DIRTY);
        }
        if (ff_read(fs->pdrv, fp->buf, nsect, 1) != FR_OK) {
            return fail(FR_DISK_ERR);
        }
        fp->sect = nsect;
    }
    return FR_OK;
}

FRESULT f_truncate(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return static_cast<FRESULT>(fp->err);
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    // At or past the end there is nothing to cut.
    if (fp->fptr >= fp->obj.objsize) {
        return FR_OK;
    }
    auto fail = [fp](FRESULT r) {
        fp->err = static_cast<BYTE>(r);
        return r;
    };
    // The clusters past the new end, held by the object as it was.
    FFOBJID old = fp->obj;
    // First cluster to free: the whole chain at position 0, otherwise what follows the current
    // cluster. 0 means that nothing is freed.
    DWORD first = 0;
    if (fp->fptr == 0) {
        first = old.sclust;
    } else if ((res = next_cluster(&fp->obj, fp->clust, &first)) != FR_OK) {
        return fail(res);
    }
    // The entry names the shorter file on the medium before any of them is free: a power cut
    // in between loses clusters, it never leaves an entry over clusters another file may take.
    fp->obj.objsize = fp->fptr;
    if (fp->obj.valid > fp->fptr) {
        fp->obj.valid = fp->fptr;
    }
    // An empty file owns no cluster, and the next write starts a new chain.
    if (fp->fptr == 0) {
        fp->obj.sclust = 0;
    }
    // Stays set although the entry is written here, so f_close still syncs the volume after the
    // chain is freed.
    fp->flag |= FA_MODIFIED;
    if ((res = flush_buffer(fp, fs)) != FR_OK || (res = put_entry(fp, fs)) != FR_OK ||
        (res = sync_window(fs)) != FR_OK) {
        return fail(res);
    }
    // The last argument is the cluster that becomes the end of the chain, or 0 when none is kept.
    if (first != 0 && (res = remove_chain(&old, first, fp->fptr == 0 ? 0 : fp->clust)) != FR_OK) {
        return fail(res);
    }
    return FR_OK;
}

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (!dp) {
        return FR_INVALID_OBJECT;
    }
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res != FR_OK) {
        dp->obj.fs = nullptr;
        return res;
    }
    dp->obj.fs = fs;
    UINT len;
    res = follow_path(dp, path, &len);
    // The root has no entry to check or enter, so for it the lookup alone is enough.
    if (res == FR_OK && !(dp->fn[11] & NS_NONAME)) {
        if (entry_attr(dp) & AM_DIR) {
            enter_dir(dp);
        } else {
            res = FR_NO_PATH;
        }
    }
    if (res == FR_OK) {
        dp->obj.id = fs->id;
        res = dir_sdi(dp, 0);
    }
    // A missing directory is reported as a missing path, also when the last component is the one
    // not found.
    if (res == FR_NO_FILE) {
        res = FR_NO_PATH;
    }
    if (res != FR_OK) {
        dp->obj.fs = nullptr;
    }
    return res;
}

FRESULT f_closedir(DIR* dp) {
    FATFS* fs;
    FRESULT res = validate(dp ? &dp->obj : nullptr, &fs);
    if (res == FR_OK) {
        dp->obj.fs = nullptr;
    }
    return res;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = validate(dp ? &dp->obj : nullptr, &fs);
    if (res != FR_OK) {
        return res;
    }
    // A null fno rewinds the directory.
    if (!fno) {
        return dir_sdi(dp, 0);
    }
    res = dir_read(dp);
    // The end is reported as FR_OK with an empty name, which is what callers have to test for.
    if (res == FR_NO_FILE) {
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        return FR_OK;
    }
    if (res != FR_OK) {
        return res;
    }
    get_fileinfo(dp, fno);
    // Moves on after the entry is copied. Running off the end here is not an error, since fno is
    // filled, and the next call reports the end.
    res = dir_next(dp, false);
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res != FR_OK) {
        return res;
    }
    DIR dj;
    dj.obj.fs = fs;
    UINT len;
    res = follow_path(&dj, path, &len);
    if (res == FR_OK) {
        if (dj.fn[11] & NS_NONAME) {
            return FR_INVALID_NAME;
        }
        // With a null fno the call just tests whether the path exists.
        if (fno) {
            get_fileinfo(&dj, fno);
        }
    }
    return res;
}

FRESULT f_unlink(const TCHAR* path) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, FA_WRITE);
    if (res != FR_OK) {
        return res;
    }
    DIR dj;
    dj.obj.fs = fs;
    UINT len;
    if ((res = follow_path(&dj, path, &len)) != FR_OK) {
        return res;
    }
    if (dj.fn[11] & NS_NONAME) {
        return FR_INVALID_NAME;
    }
    BYTE attr = entry_attr(&dj);
    if (attr & AM_RDO) {
        return FR_DENIED;
    }
    // What the entry says is copied first, because removing it takes that information away.
    FFOBJID obj;
    memset(&obj, 0, sizeof(obj));
    obj.fs = fs;
    UINT nent = 1;
    if (is_exfat(fs)) {
        obj.sclust = ld32(DirBuf + XDIR_FstClus);
        obj.objsize = ld64(DirBuf + XDIR_FileSize);
        obj.stat = DirBuf[XDIR_GenFlags] & 2;
        // An exFAT entry set is one file entry plus the secondary entries it counts.
        nent = DirBuf[XDIR_NumSec] + 1u;
    } else {
        obj.sclust = ld_clust(fs, dj.dir);
    }
    if (attr & AM_DIR) {
        // A directory without a cluster, or one that claims the root's, is damage. Going on would
        // free the root directory.
        if (obj.sclust == 0 || (fs->fs_type >= FS_FAT32 && obj.sclust == fs->dirbase)) {
            return FR_INT_ERR;
        }
        DIR sdj;
        memset(&sdj, 0, sizeof(sdj));
        sdj.obj = obj;
        if ((res = dir_sdi(&sdj, 0)) != FR_OK) {
            return res;
        }
        // FR_NO_FILE is the good case: the directory is empty. An entry found means FR_DENIED.
        res = dir_read(&sdj);
        if (res == FR_OK) {
            return FR_DENIED;
        }
        if (res != FR_NO_FILE) {
            return res;
        }
    }
    // The entry leaves the medium before its clusters are free.
    if ((res = dir_remove(&dj, nent)) != FR_OK || (res = sync_window(fs)) != FR_OK) {
        return res;
    }
    // An empty file has no chain to free.
    if (obj.sclust != 0 && (res = remove_chain(&obj, obj.sclust, 0)) != FR_OK) {
        return res;
    }
    return sync_fs(fs);
}

FRESULT f_mkdir(const TCHAR* path) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, FA_WRITE);
    if (res != FR_OK) {
        return res;
    }
    DIR dj;
    dj.obj.fs = fs;
    UINT len;
    res = follow_path(&dj, path, &len);
    if (res == FR_OK) {
        return (dj.fn[11] & NS_NONAME) ? FR_INVALID_NAME : FR_EXIST;
    }
    // FR_NO_FILE is the wanted result: the parent exists and the name is free.
    if (res != FR_NO_FILE) {
        return res;
    }
    FFOBJID sobj;
    memset(&sobj, 0, sizeof(sobj));
    sobj.fs = fs;
    DWORD dcl;
    // The cluster is taken and filled before an entry refers to it, so the entry does not lead to
    // a directory with stale contents.
    if ((res = create_chain(&sobj, 0, &dcl)) != FR_OK) {
        return res;
    }
    if (dcl == 0) {
        return FR_DENIED;
    }
    DWORD tm = get_fattime();
    if ((res = dir_clear(fs, dcl)) != FR_OK) {
        return res;
    }
    if (!is_exfat(fs)) {
        // Relies on dir_clear leaving the window on the first sector of the new cluster.
        BYTE* d = fs->win;
        memset(d, ' ', 11);
        d[0] = '.';
        d[DIR_Attr] = AM_DIR;
        st32(d + DIR_ModTime, tm);
        st_clust(fs, d, dcl);
        // The ".." entry starts as a copy of "." and gets its second dot and the parent's cluster
        // below.
        memcpy(d + 32, d, 32);
        d[33] = '.';
        // FAT32 stores a parent that is the root as 0 and not by its real cluster number.
        DWORD pcl = dj.obj.sclust == fs->dirbase && fs->fs_type == FS_FAT32 ? 0 : dj.obj.sclust;
        st_clust(fs, d + 32, pcl);
        fs->wflag = 1;
    }
    res = dir_register(&dj, len);
    if (res == FR_OK) {
        if (is_exfat(fs)) {
            set_xtimes(DirBuf, tm, true);
            st16(DirBuf + XDIR_Attr, AM_DIR);
            // Allocation possible and contiguous, which a single cluster is by nature.
            DirBuf[XDIR_GenFlags] = 3;
            st32(DirBuf + XDIR_FstClus, dcl);
            st64(DirBuf + XDIR_FileSize, cluster_bytes(fs));
            st64(DirBuf + XDIR_ValidFileSize, cluster_bytes(fs));
            res = store_xdir(&dj);
        } else if ((res = move_window(fs, dj.sect)) == FR_OK) {
            BYTE* d = dj.dir;
            st32(d + DIR_CrtTime, tm);
            st32(d + DIR_ModTime, tm);
            st16(d + DIR_LstAccDate, static_cast<WORD>(tm >> 16));
            d[DIR_Attr] = AM_DIR;
            st_clust(fs, d, dcl);
            fs->wflag = 1;
        }
    }
    if (res == FR_OK) {
        return sync_fs(fs);
    }
    // No entry could be completed, so the cluster is given back. The first error is returned, not
    // the result of this call.
    remove_chain(&sobj, dcl, 0);
    return res;
}

// Sector of the entry at `ofs` in the directory of `dp`; 0 if there is none.
static LBA_t entry_sector(const DIR* dp, DWORD ofs) {
    // Works on a copy, so the caller's position stays where it was.
    DIR d = *dp;
    return dir_sdi(&d, ofs) == FR_OK ? d.sect : 0;
}

// exFAT: the new entry set takes the old one's place when it fits there, or else the first
// free run of the new directory. When both sets lie in one sector, the rename is a single
// sector write: a power cut leaves one name or the other. Otherwise the old set leaves the
// medium before the new one reaches it, so a cut in between leaves neither name and the
// clusters lost (a state the checkers call clean and a repeated rename or copy mends), never
// two entries over one chain, which would free the clusters of the other when one goes.
// `saved` holds the file and stream entries of the old set.
static FRESULT rename_xdir(FATFS* fs, DIR* djo, DIR* djn, UINT len, const BYTE* saved) {
    const UINT nent = saved[XDIR_NumSec] + 1u;
    // A name entry holds 15 characters, and two more entries precede the names. A name of 20
    // characters needs 34 / 15 = 2, plus 2, so 4 entries.
    const UINT nnew = (len + 14) / 15 + 2;
    const DWORD old_ofs = djo->blk_ofs;
    const LBA_t old_first = entry_sector(djo, old_ofs);
    const LBA_t old_last = entry_sector(djo, old_ofs + (nent - 1) * 32);
    const bool same_dir = djn->obj.sclust == djo->obj.sclust;
    FRESULT res;
    DWORD new_ofs;
    if (same_dir && nnew <= nent && old_first == old_last) {
        new_ofs = old_ofs;
    } else {
        // Space for the new set is found before the old one goes, so a full directory fails with
        // the old name intact.
        if ((res = dir_alloc(djn, nnew)) != FR_OK) {
            return res;
        }
        // dir_alloc stops at the last entry it found. With 4 entries and an offset of 224, the set
        // starts at 128.
        new_ofs = djn->dptr - (nnew - 1) * 32;
    }
    // The test against 0 is needed because failed lookups give 0 as well and would look like one
    // shared sector.
    const bool one_sector = old_first != 0 && old_first == old_last &&
                            entry_sector(djn, new_ofs) == old_first &&
                            entry_sector(djn, new_ofs + (nnew - 1) * 32) == old_first;
    if ((res = dir_remove(djo, nent)) != FR_OK) {
        return res;
    }
    if (!one_sector && (res = sync_window(fs)) != FR_OK) {
        return res;
    }
    djn->blk_ofs = new_ofs;
    if ((res = update_dir_entry(djn)) != FR_OK) {
        return res;
    }
    init_xdir(len);
    // Takes attributes and times from the old file entry, but leaves its type, entry count and
    // checksum, which belong to the new name.
    memcpy(DirBuf + 4, saved + 4, 28);
    DirBuf[XDIR_GenFlags] = saved[XDIR_GenFlags];
    // From byte 40 to 63: valid length, first cluster and size. The name's length and hash lie
    // before that and stay new.
    memcpy(DirBuf + XDIR_ValidFileSize, saved + XDIR_ValidFileSize, 24);
    return store_new_xdir(djn);
}

// FAT: the old entries go first (in the same sector write when nothing moves the window in
// between), then the new ones; a moved directory's ".." names its new parent last.
static FRESULT rename_fat(FATFS* fs, DIR* djo, DIR* djn, UINT len) {
    BYTE saved[32];
    // djo->dir points into the window, which the calls below may move or change.
    memcpy(saved, djo->dir, 32);
    FRESULT res = dir_remove(djo, 1);
    if (res != FR_OK || (res = dir_register(djn, len)) != FR_OK ||
        (res = move_window(fs, djn->sect)) != FR_OK) {
        return res;
    }
    // The first 11 bytes are the short name that dir_register made. The other 21, with attributes,
    // times, cluster and size, come from the old entry.
    memcpy(djn->dir + 11, saved + 11, 21);
    fs->wflag = 1;
    DWORD dcl = ld_clust(fs, saved);
    if ((saved[DIR_Attr] & AM_DIR) && djn->obj.sclust != djo->obj.sclust && dcl) {
        LBA_t sect = clst2sect(fs, dcl);
        if (sect == 0) {
            return FR_INT_ERR;
        }
        // Changes the second entry only if it really is "..".
        if ((res = move_window(fs, sect)) == FR_OK && fs->win[32] == '.' && fs->win[33] == '.') {
            DWORD pcl =
                djn->obj.sclust == fs->dirbase && fs->fs_type == FS_FAT32 ? 0 : djn->obj.sclust;
            st_clust(fs, fs->win + 32, pcl);
            fs->wflag = 1;
        }
    }
    return res;
}

FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new) {
    FATFS* fs;
    FRESULT res = mount_volume(&path_old, &fs, FA_WRITE);
    if (res != FR_OK) {
        return res;
    }
    int vol_new = ff_volume_of(&path_new);
    if (vol_new < 0) {
        return FR_INVALID_DRIVE;
    }
    // Moving between volumes would mean copying data, so both paths must lead to the same one.
    if (Volumes[vol_new] != fs) {
        return FR_INVALID_DRIVE;
    }
    DIR djo;
    djo.obj.fs = fs;
    UINT len;
    if ((res = follow_path(&djo, path_old, &len)) != FR_OK) {
        return res;
    }
    if (djo.fn[11] & NS_NONAME) {
        return FR_INVALID_NAME;
    }
    // Looking up the new name overwrites the entry buffer: keep what the old set says.
    BYTE saved[64];
    memcpy(saved, DirBuf, sizeof(saved));
    const DWORD old_ofs = djo.blk_ofs;
    const DWORD old_ptr = djo.dptr;
    DIR djn;
    djn.obj.fs = fs;
    res = follow_path(&djn, path_new, &len);
    if (res == FR_OK) {
        // The new name may find the entry being renamed itself, as when just the letter case
        // changes. That counts as a free name.
        bool same = djn.obj.sclust == djo.obj.sclust &&
                    (is_exfat(fs) ? djn.blk_ofs == old_ofs : djn.dptr == old_ptr);
        res = same ? FR_NO_FILE : FR_EXIST;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    djo.blk_ofs = old_ofs;
    djo.dptr = old_ptr;
    if (is_exfat(fs)) {
        res = rename_xdir(fs, &djo, &djn, len, saved);
    } else {
        // The window may have moved: the old entry is read again where it lies.
        if ((res = dir_sdi(&djo, old_ptr)) == FR_OK && (res = move_window(fs, djo.sect)) == FR_OK) {
            res = rename_fat(fs, &djo, &djn, len);
        }
    }
    return res == FR_OK ? sync_fs(fs) : res;
}
