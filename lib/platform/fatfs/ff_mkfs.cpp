// Partitioning (f_fdisk) and formatting (f_mkfs) of exFAT and FAT12/16/32 volumes.
#include "ff_internal.h"

namespace {

constexpr LBA_t kPartAlign = 2048;  // 1 MiB, the usual first-partition start on SD cards

// Target drive and work buffer passed to the writers below. n must be at least 1, because
// write_region advances by at most n sectors per pass and would never finish with 0; f_mkfs checks
// this before any formatting starts.
struct Disk {
    BYTE pdrv;
    BYTE* buf;  // work buffer of n sectors
    UINT n;
};

// Writes `count` sectors from `start`, each filled by gen(index, sector); nullptr = zeros.
template <typename Gen>
FRESULT write_region(const Disk& d, LBA_t start, DWORD count, Gen gen) {
    // Sectors are generated in ascending order, once each, and sent in batches of up to d.n. The
    // generators for the up-case table and the exFAT boot checksum carry state from one sector to
    // the next and depend on that order. With count 0 nothing is written and the result is FR_OK.
    DWORD i = 0;
    while (i < count) {
        UINT batch = count - i < d.n ? static_cast<UINT>(count - i) : d.n;
        for (UINT k = 0; k < batch; k++) {
            BYTE* s = d.buf + k * SS;
            // The buffer still holds the previous batch, so each sector is cleared first;
            // generators then set just the bytes that are not zero.
            memset(s, 0, SS);
            gen(i + k, s);
        }
        if (ff_write(d.pdrv, d.buf, start + i, batch) != FR_OK) {
            return FR_DISK_ERR;
        }
        i += batch;
    }
    return FR_OK;
}

FRESULT write_zeros(const Disk& d, LBA_t start, DWORD count) {
    return write_region(d, start, count, [](DWORD, BYTE*) {});
}

bool pow2(DWORD v) {
    return v && !(v & (v - 1));
}
// Rounds up to a multiple of a, which must not be 0: align_up(4129, 64) is 4160, and a value
// already on a multiple stays as it is.
LBA_t align_up(LBA_t v, DWORD a) {
    return (v + a - 1) / a * a;
}

// Packs a sector address into the three-byte cylinder/head/sector form, assuming 255 heads and 63
// sectors per track. Sector 2048 becomes cylinder 0, head 32, sector 33, stored as 20 21 00 hex.
void chs(BYTE* p, LBA_t lba) {
    DWORD cyl = lba / (255 * 63);
    // The format has 10 bits for the cylinder, so addresses from 1024 * 16065 = 16450560 on get
    // the fixed maximum FE FF FF, and readers must use the 32-bit fields instead.
    if (cyl > 1023) {
        p[0] = 0xFE;
        p[1] = 0xFF;
        p[2] = 0xFF;
        return;
    }
    DWORD head = lba / 63 % 255;
    DWORD sect = lba % 63 + 1;
    p[0] = static_cast<BYTE>(head);
    // Sector numbers start at 1 and need 6 bits; the top two bits of the byte carry bits 8 and 9
    // of the cylinder.
    p[1] = static_cast<BYTE>((cyl >> 2 & 0xC0) | sect);
    p[2] = static_cast<BYTE>(cyl);
}

void mbr_entry(BYTE* e, LBA_t start, DWORD size, BYTE type) {
    e[0] = 0;
    chs(e + 1, start);
    e[4] = type;
    // The end address is inclusive, hence the - 1; size must not be 0.
    chs(e + 5, start + size - 1);
    st32(e + 8, start);
    st32(e + 12, size);
}

DWORD ceil_div(QWORD a, QWORD b) {
    return static_cast<DWORD>((a + b - 1) / b);
}

// Writes the FAT, bitmap, up-case table and root directory first and the boot regions last, so the
// new boot sector appears only once everything it points to has been written. Sizes and au are in
// sectors; au 0 picks a cluster size from the volume size.
FRESULT make_exfat(const Disk& d, LBA_t b_vol, DWORD sz_vol, DWORD au, DWORD align) {
    if (au == 0) {
        au = sz_vol >= 0x4000000 ? 256 : sz_vol >= 0x80000 ? 64 : 8;
    }
    if (sz_vol < 0x1000 || au > 0x10000) {
        return FR_MKFS_ABORTED;
    }
    // The two 12-sector boot regions take sectors 0 to 23 of the volume, which leaves 8 spare
    // sectors before the FAT.
    LBA_t b_fat = b_vol + 32;
    // Dividing the whole volume by au overestimates the cluster count, so the FAT cannot turn out
    // too small once the data area is known. For 0x100000 sectors and au 64: 16384 + 2 entries of
    // 4 bytes need 129 sectors.
    DWORD sz_fat = ceil_div((static_cast<QWORD>(sz_vol) / au + 2) * 4, SS);
    LBA_t b_data = align_up(b_fat + sz_fat, align);
    // Refusing when the metadata takes half the volume or more also keeps the subtraction for
    // n_clst from wrapping.
    if (b_data - b_vol >= sz_vol / 2) {
        return FR_MKFS_ABORTED;
    }
    DWORD n_clst = (sz_vol - (b_data - b_vol)) / au;
    if (n_clst < 16 || n_clst > 0x7FFFFFFD) {
        return FR_MKFS_ABORTED;
    }
    DWORD bcs = au * SS;
    DWORD sz_bit = (n_clst + 7) / 8;
    DWORD clu_bit = ceil_div(sz_bit, bcs);
    DWORD sz_up = UpcaseStream::total_bytes();
    DWORD clu_up = ceil_div(sz_up, bcs);
    // System objects lie back to back from cluster 2: bitmap, up-case table, root. With one
    // cluster for the bitmap and two for the table, cl_up is 3, cl_root is 5 and nsys is 4.
    DWORD cl_up = 2 + clu_bit;
    DWORD cl_root = cl_up + clu_up;
    DWORD nsys = clu_bit + clu_up + 1;
    if (nsys >= n_clst) {
        return FR_MKFS_ABORTED;
    }

    // FAT: media entries, then one chain per system object.
    auto fat_value = [&](DWORD e) -> DWORD {
        if (e == 0) {
            return 0xFFFFFFF8;
        }
        // Entry 1 is reserved; the others listed are the last clusters of the bitmap, the table
        // and the root, so each chain ends there. With cl_up 3 and cl_root 5, entries 2, 4 and 5
        // end a chain and entry 3 links to 4.
        if (e == 1 || e == cl_up - 1 || e == cl_root - 1 || e == cl_root) {
            return 0xFFFFFFFF;
        }
        return e < cl_root ? e + 1 : 0;
    };
    FRESULT res = write_region(d, b_fat, static_cast<DWORD>(b_data - b_fat), [&](DWORD i, BYTE* s) {
        // The region runs up to b_data, so the alignment gap after the FAT is zeroed as well.
        if (i >= sz_fat) {
            return;
        }
        for (DWORD k = 0; k < SS / 4; k++) {
            DWORD e = i * (SS / 4) + k;
            if (e >= n_clst + 2 || e > cl_root) {
                break;
            }
            st32(s + k * 4, fat_value(e));
        }
    });
    if (res != FR_OK) {
        return res;
    }
    auto clst_sect = [&](DWORD c) { return b_data + static_cast<LBA_t>(c - 2) * au; };
    res = write_region(d, clst_sect(2), clu_bit * au, [&](DWORD i, BYTE* s) {
        for (DWORD k = 0; k < SS * 8; k++) {
            // Bit 0 stands for cluster 2. The system clusters are the first nsys bits, so nsys 4
            // gives a first byte of 0x0F and everything after it stays free.
            DWORD bit = i * SS * 8 + k;
            if (bit >= nsys) {
                break;
            }
            s[k / 8] |= static_cast<BYTE>(1u << (k % 8));
        }
    });
    if (res != FR_OK) {
        return res;
    }
    UpcaseStream up;
    DWORD up_sum = 0;
    res = write_region(d, clst_sect(cl_up), clu_up * au, [&](DWORD, BYTE* s) {
        UINT k = 0;
        for (; k < SS && !up.done(); k += 2) {
            st16(s + k, up.next());
        }
        // k is the number of table bytes placed in this sector, so the padding up to the end of
        // the cluster stays out of the checksum.
        up_sum = exfat_table_sum(up_sum, s, k);
    });
    if (res != FR_OK) {
        return res;
    }
    // Must come after the up-case table, because its entry stores up_sum, which is complete only
    // once the whole table has been generated.
    res = write_region(d, clst_sect(cl_root), au, [&](DWORD i, BYTE* s) {
        if (i != 0) {
            return;
        }
        s[0] = 0x83;  // volume label, empty
        s[32] = 0x81;
        st32(s + 32 + 20, 2);
        st64(s + 32 + 24, sz_bit);
        s[64] = 0x82;
        st32(s + 64 + 4, up_sum);
        st32(s + 64 + 20, cl_up);
        st64(s + 64 + 24, sz_up);
    });
    if (res != FR_OK) {
        return res;
    }

    BYTE shift = 0;
    // The boot sector stores the cluster size as a power of two: au 64 gives shift 6.
    while ((1u << shift) < au) {
        shift++;
    }
    DWORD serial = get_fattime();
    DWORD sum = 0;
    for (UINT copy = 0; copy < 2; copy++) {
        // The main region goes to sector 0 and the identical backup to sector 12. The checksum is
        // accumulated over sectors 0 to 10 of the first copy and reused for the second.
        res = write_region(d, b_vol + copy * 12, 12, [&](DWORD i, BYTE* s) {
            if (i == 0) {
                s[0] = 0xEB;
                s[1] = 0x76;
                s[2] = 0x90;
                memcpy(s + 3, "EXFAT   ", 8);
                st64(s + 64, b_vol);
                st64(s + 72, sz_vol);
                st32(s + 80, static_cast<DWORD>(b_fat - b_vol));
                st32(s + 84, sz_fat);
                st32(s + 88, static_cast<DWORD>(b_data - b_vol));
                st32(s + 92, n_clst);
                st32(s + 96, cl_root);
                st32(s + 100, serial);
                st16(s + 104, 0x0100);
                s[108] = 9;
                s[109] = shift;
                s[110] = 1;
                s[111] = 0x80;
                s[112] = static_cast<BYTE>(static_cast<QWORD>(nsys) * 100 / n_clst);
                memset(s + 120, 0xF4, 390);  // boot code: halt
                st16(s + 510, 0xAA55);
            } else if (i <= 8) {
                st16(s + 510, 0xAA55);
            } else if (i == 11) {
                // Sector 11 is the checksum itself, repeated through the sector; returning here
                // keeps it out of the sum.
                for (UINT k = 0; k < SS; k += 4) {
                    st32(s + k, sum);
                }
                return;
            }
            if (copy == 0) {
                sum = exfat_boot_sum(sum, s, i);
            }
        });
        if (res != FR_OK) {
            return res;
        }
    }
    return FR_OK;
}

// Result of plan_fat, meaningful only when that returned true. Sizes are in sectors, while b_fat
// and b_data are absolute drive addresses.
struct FatLayout {
    BYTE type;
    DWORD au, n_clst, sz_fat, sz_rsv, sz_dir;
    LBA_t b_fat, b_data;
};

// Lays out a FAT12/16 (fat32 false) or FAT32 volume; false if the size does not suit it.
bool plan_fat(bool fat32, LBA_t b_vol, DWORD sz_vol, DWORD au_req, UINT n_fat, UINT n_root,
              DWORD align, FatLayout* l) {
    DWORD au = au_req;
    if (au == 0) {
        if (fat32) {
            au = sz_vol <= 0x1000000 ? 8 : sz_vol <= 0x2000000 ? 16 : sz_vol <= 0x4000000 ? 32 : 64;
        } else {
            au = 1;
            // Doubles the cluster until the count fits 16-bit entries with some margin: 1000000
            // sectors give 125000 clusters at au 8 and 62500 at au 16, so 16 is chosen.
            while (au < 128 && sz_vol / au > 65000) {
                au *= 2;
            }
        }
    }
    for (;;) {
        // The FAT size depends on the cluster size, so the whole layout is recomputed on each
        // pass. est ignores the metadata and is therefore an upper bound on the clusters, which
        // keeps the FAT large enough.
        DWORD est = sz_vol / au;
        l->au = au;
        l->sz_rsv = fat32 ? 32 : 1;
        l->sz_dir = fat32 ? 0 : n_root * 32 / SS;
        if (fat32) {
            l->sz_fat = ceil_div((static_cast<QWORD>(est) + 2) * 4, SS);
        } else if (est > 4084) {
            l->sz_fat = ceil_div((static_cast<QWORD>(est) + 2) * 2, SS);
        } else {
            l->sz_fat = ceil_div(((static_cast<QWORD>(est) + 2) * 3 + 1) / 2, SS);
        }
        LBA_t b_data = b_vol + l->sz_rsv + l->sz_fat * n_fat + l->sz_dir;
        DWORD pad = static_cast<DWORD>(align_up(b_data, align) - b_data);
        // The padding goes into the reserved area, so the FATs move up with it and stay directly
        // before the root directory or data. For example, b_vol 2048, 32 reserved sectors and one
        // FAT of 2049 end at 4129; alignment 64 adds 31, giving b_fat 2111 and b_data 4160.
        l->sz_rsv += pad;
        l->b_fat = b_vol + l->sz_rsv;
        l->b_data = b_data + pad;
        if (l->b_data - b_vol >= sz_vol) {
            return false;
        }
        l->n_clst = static_cast<DWORD>((sz_vol - (l->b_data - b_vol)) / au);
        if (fat32) {
            if (l->n_clst >= 65525 && l->n_clst <= 0x0FFFFFF5) {
                l->type = FS_FAT32;
                return true;
            }
            // Too few clusters for FAT32: halving the cluster size raises the count, unless the
            // caller fixed the size or it is already one sector.
            if (au_req || au == 1 || l->n_clst > 0x0FFFFFF5) {
                return false;
            }
            au /= 2;
        } else {
            if (l->n_clst <= 65524 && l->n_clst >= 16) {
                l->type = l->n_clst >= 4085 ? FS_FAT16 : FS_FAT12;
                return true;
            }
            // Larger clusters only lower the count, so fewer than 16 clusters cannot be cured by
            // doubling.
            if (au_req || au >= 128 || l->n_clst < 16) {
                return false;
            }
            au *= 2;
        }
    }
}

FRESULT make_fat(const Disk& d, LBA_t b_vol, DWORD sz_vol, const FatLayout& l, UINT n_fat,
                 UINT n_root) {
    DWORD serial = get_fattime();
    bool fat32 = l.type == FS_FAT32;
    auto boot = [&](DWORD, BYTE* s) {
        s[0] = 0xEB;
        s[1] = fat32 ? 0x58 : 0x3C;
        s[2] = 0x90;
        memcpy(s + 3, "MSDOS5.0", 8);
        st16(s + 11, SS);
        s[13] = static_cast<BYTE>(l.au);
        st16(s + 14, static_cast<WORD>(l.sz_rsv));
        s[16] = static_cast<BYTE>(n_fat);
        st16(s + 17, static_cast<WORD>(fat32 ? 0 : n_root));
        // Just one of the two total-size fields is filled; the other stays 0, which tells readers
        // to use its counterpart.
        if (sz_vol < 0x10000 && !fat32) {
            st16(s + 19, static_cast<WORD>(sz_vol));
        } else {
            st32(s + 32, sz_vol);
        }
        s[21] = 0xF8;
        st16(s + 24, 63);
        st16(s + 26, 255);
        st32(s + 28, b_vol);
        // The closing block (drive number, signature, serial, label, type) has the same shape in
        // both variants but starts at 36, or at 64 after the extra FAT32 fields.
        BYTE* ext = s + 36;
        if (fat32) {
            st32(s + 36, l.sz_fat);
            st32(s + 44, 2);
            st16(s + 48, 1);
            st16(s + 50, 6);
            ext = s + 64;
        } else {
            st16(s + 22, static_cast<WORD>(l.sz_fat));
        }
        ext[0] = 0x80;
        ext[2] = 0x29;
        st32(ext + 3, serial);
        memcpy(ext + 7, "NO NAME    ", 11);
        memcpy(ext + 18, fat32 ? "FAT32   " : l.type == FS_FAT16 ? "FAT16   " : "FAT12   ", 8);
        st16(s + 510, 0xAA55);
    };
    auto fsinfo = [&](DWORD, BYTE* s) {
        st32(s, 0x41615252);
        st32(s + 484, 0x61417272);
        // The root directory already occupies cluster 2, so one cluster fewer than the total is
        // free.
        st32(s + 488, l.n_clst - 1);
        st32(s + 492, 2);
        st32(s + 508, 0xAA550000);
    };
    FRESULT res = write_region(d, b_vol, 1, boot);
    if (res == FR_OK && fat32) {
        // Sectors 6 and 7 hold the backups of the boot and FSInfo sectors, matching the backup
        // sector number stored at offset 50.
        res = write_region(d, b_vol + 6, 1, boot);
        if (res == FR_OK) {
            res = write_region(d, b_vol + 1, 1, fsinfo);
        }
        if (res == FR_OK) {
            res = write_region(d, b_vol + 7, 1, fsinfo);
        }
    }
    for (UINT f = 0; f < n_fat && res == FR_OK; f++) {
        res = write_region(d, l.b_fat + f * l.sz_fat, l.sz_fat, [&](DWORD i, BYTE* s) {
            if (i != 0) {
                return;
            }
            if (fat32) {
                st32(s, 0x0FFFFFF8);
                st32(s + 4, 0x0FFFFFFF);
                st32(s + 8, 0x0FFFFFFF);  // root directory
            } else if (l.type == FS_FAT16) {
                // One 32-bit write covers the two reserved 16-bit entries, 0xFFF8 and 0xFFFF; the
                // FAT12 branch packs its two 12-bit entries into three bytes.
                st32(s, 0xFFFFFFF8);
            } else {
                s[0] = 0xF8;
                s[1] = 0xFF;
                s[2] = 0xFF;
            }
        });
    }
    if (res == FR_OK) {
        LBA_t b_dir = l.b_fat + l.sz_fat * n_fat;
        // For FAT32 sz_dir is 0, so b_dir equals b_data and this clears cluster 2, the root. For
        // FAT12/16 it clears the fixed root area in front of the data.
        res = write_zeros(d, b_dir, fat32 ? l.au : l.sz_dir);
    }
    return res;
}

BYTE partition_type(BYTE fs_type, DWORD sz_vol) {
    switch (fs_type) {
        case FS_FAT12:
            return 0x01;
        case FS_FAT16:
            return sz_vol < 0x10000 ? 0x04 : 0x06;
        case FS_FAT32:
            return 0x0C;
        default:
            return 0x07;
    }
}

}  // namespace

// ptbl lists up to four partitions and ends early at a 0. Values up to 100 are percentages of the
// whole drive, larger ones sector counts. A given work buffer must hold at least one sector; with
// nullptr one is allocated.
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
    if (!ptbl) {
        return FR_INVALID_PARAMETER;
    }
    DSTATUS st = disk_initialize(pdrv);
    if (st & STA_NOINIT) {
        return FR_NOT_READY;
    }
    if (st & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    DWORD sz_drv;
    if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_drv) != RES_OK) {
        return FR_DISK_ERR;
    }
    BYTE* buf = static_cast<BYTE*>(work ? work : ff_memalloc(SS));
    if (!buf) {
        return FR_NOT_ENOUGH_CORE;
    }
    memset(buf, 0, SS);
    LBA_t next = kPartAlign;
    for (UINT i = 0; i < 4 && ptbl[i] && next < sz_drv; i++) {
        LBA_t sz = ptbl[i] <= 100 ? static_cast<LBA_t>(static_cast<QWORD>(sz_drv) * ptbl[i] / 100)
                                  : ptbl[i];
        // Clips to what is left. With 1000000 sectors and {50, 50}, the first partition takes
        // 500000 from 2048, the second starts at the aligned 503808 and shrinks to 496192.
        if (sz > sz_drv - next) {
            sz = sz_drv - next;
        }
        if (sz == 0) {
            break;
        }
        mbr_entry(buf + 446 + i * 16, next, sz, 0x07);
        next = align_up(next + sz, kPartAlign);
    }
    st16(buf + 510, 0xAA55);
    FRESULT res = ff_write(pdrv, buf, 0);
    if (res == FR_OK && disk_ioctl(pdrv, CTRL_SYNC, nullptr) != RES_OK) {
        res = FR_DISK_ERR;
    }
    if (!work) {
        ff_memfree(buf);
    }
    return res;
}

FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len) {
    static const MKFS_PARM kDefault = {FM_ANY, 0, 0, 0, 0};
    int vol = ff_volume_of(&path);
    if (vol < 0) {
        return FR_INVALID_DRIVE;
    }
    // Happens before the remaining checks, so the volume is forgotten even when formatting then
    // fails.
    ff_forget_volume(vol);
    BYTE pdrv = VolToPart[vol].pd;
    UINT ipart = VolToPart[vol].pt;
    DSTATUS st = disk_initialize(pdrv);
    if (st & STA_NOINIT) {
        return FR_NOT_READY;
    }
    if (st & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    if (!opt) {
        opt = &kDefault;
    }
    DWORD sz_blk = opt->align;
    // With no alignment given, the drive's block size is used, and 1 if the drive gives no usable
    // answer. A value from the caller that is not a power of two is rejected instead.
    if (sz_blk == 0 &&
        (disk_ioctl(pdrv, GET_BLOCK_SIZE, &sz_blk) != RES_OK || !pow2(sz_blk) || sz_blk > 32768)) {
        sz_blk = 1;
    }
    if (!pow2(sz_blk)) {
        return FR_INVALID_PARAMETER;
    }
    BYTE fmt = opt->fmt & FM_ANY;
    if (fmt == 0) {
        fmt = FM_ANY;
    }
    UINT n_fat = opt->n_fat ? opt->n_fat : 1;
    UINT n_root = opt->n_root ? opt->n_root : 512;
    DWORD au = opt->au_size / SS;
    // The root entry count must fill whole sectors, 16 entries each at 512 bytes, because plan_fat
    // divides it into sectors without rounding up.
    if (n_fat > 2 || (opt->au_size && (!pow2(opt->au_size) || opt->au_size < SS)) ||
        n_root % (SS / 32) || n_root > 32768) {
        return FR_INVALID_PARAMETER;
    }
    bool own = work == nullptr;
    if (own) {
        len = SS;
        work = ff_memalloc(len);
        if (!work) {
            return FR_NOT_ENOUGH_CORE;
        }
    }
    Disk d{pdrv, static_cast<BYTE*>(work), len / SS};
    // From here on errors are collected in res rather than returned, so that a buffer allocated
    // above is freed at the end.
    FRESULT res = FR_OK;
    LBA_t b_vol = 0;
    DWORD sz_vol = 0;
    bool new_mbr = false;
    if (d.n == 0) {
        res = FR_NOT_ENOUGH_CORE;
    } else if (ipart > 0) {
        if (ipart > 4 || ff_read(pdrv, d.buf, 0) != FR_OK) {
            res = ipart > 4 ? FR_MKFS_ABORTED : FR_DISK_ERR;
        } else if (ld16(d.buf + 510) != 0xAA55) {
            res = FR_MKFS_ABORTED;
        } else {
            b_vol = ld32(d.buf + 446 + (ipart - 1) * 16 + 8);
            sz_vol = ld32(d.buf + 446 + (ipart - 1) * 16 + 12);
            DWORD sz_drv;
            if (b_vol == 0 || sz_vol == 0 ||
                (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_drv) == RES_OK &&
                 static_cast<QWORD>(b_vol) + sz_vol > sz_drv)) {
                res = FR_MKFS_ABORTED;  // no partition, or one that leaves the drive
            }
        }
    } else {
        DWORD sz_drv;
        if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_drv) != RES_OK) {
            res = FR_DISK_ERR;
        } else if (opt->fmt & FM_SFD) {
            sz_vol = sz_drv;
        } else if (sz_drv > kPartAlign) {
            b_vol = kPartAlign;
            sz_vol = sz_drv - kPartAlign;
            new_mbr = true;
        } else {
            res = FR_MKFS_ABORTED;
        }
    }
    BYTE type = 0;
    if (res == FR_OK) {
        if ((fmt & FM_EXFAT) &&
            (fmt == FM_EXFAT || sz_vol >= 0x4000000 || !(fmt & (FM_FAT | FM_FAT32)))) {
            type = FS_EXFAT;
            res = au > 0x10000 ? FR_INVALID_PARAMETER : make_exfat(d, b_vol, sz_vol, au, sz_blk);
        } else {
            FatLayout l{};
            bool ok = false;
            if (au > 128) {
                res = FR_INVALID_PARAMETER;
            } else {
                // FAT32 is tried first from 0x100000 sectors or when FAT12/16 is not allowed; each
                // kind is the other's fallback if both are allowed. A volume of 0x80000 sectors
                // becomes FAT16 with automatic clusters, but with one-sector clusters it has too
                // many for FAT16 and ends up as FAT32.
                bool want32 = (fmt & FM_FAT32) && (!(fmt & FM_FAT) || sz_vol >= 0x100000);
                ok = want32 && plan_fat(true, b_vol, sz_vol, au, n_fat, n_root, sz_blk, &l);
                if (!ok && (fmt & FM_FAT)) {
                    ok = plan_fat(false, b_vol, sz_vol, au, n_fat, n_root, sz_blk, &l);
                }
                if (!ok && (fmt & FM_FAT32) && !want32) {
                    ok = plan_fat(true, b_vol, sz_vol, au, n_fat, n_root, sz_blk, &l);
                }
                res = ok ? make_fat(d, b_vol, sz_vol, l, n_fat, n_root) : FR_MKFS_ABORTED;
                type = l.type;
            }
        }
    }
    if (res == FR_OK && (ipart > 0 || new_mbr)) {
        // Formatting reused the buffer, so sector 0 is read again to keep the other partition
        // entries while the type byte changes. An FM_SFD volume skips this block, since sector 0
        // is its boot sector.
        if (ff_read(pdrv, d.buf, 0) != FR_OK) {
            res = FR_DISK_ERR;
        } else {
            if (new_mbr) {
                memset(d.buf, 0, SS);
                // The type 0 is a placeholder; the shared line below sets the real one for new and
                // existing partitions alike.
                mbr_entry(d.buf + 446, b_vol, sz_vol, 0);
                st16(d.buf + 510, 0xAA55);
                ipart = 1;
            }
            d.buf[446 + (ipart - 1) * 16 + 4] = partition_type(type, sz_vol);
            res = ff_write(pdrv, d.buf, 0);
        }
    }
    if (res == FR_OK && disk_ioctl(pdrv, CTRL_SYNC, nullptr) != RES_OK) {
        res = FR_DISK_ERR;
    }
    if (own) {
        ff_memfree(work);
    }
    return res;
}
