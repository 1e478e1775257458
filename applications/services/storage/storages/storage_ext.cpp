// The card backend: both storages are exFAT volumes on the partitions of the SD card,
// served by the file system library over the SD host. A host directory standing for the
// card is served by the host backend instead.

#include "storage_ext.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include <diskio.h>
#include <ff.h>
#include <vorn/core/check.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_sdmmc.h>

#include "storage_host.h"

namespace {

// Turns the calls of the fs_api table into file system library calls on one volume and the
// library's results into FS_Error. storage_ext_init gives a StorageData its SDData and the table;
// mounting then registers the FATFS inside it, which file and directory calls depend on. An open
// file or directory is a heap object attached to the File by open and deleted by close. The entry
// points at the end first ask for a host directory and hand over to the host backend when there is
// one.
constexpr const char* kTag = "StorageExt";
// Ten characters, within the eleven that a volume label may have.
constexpr const char* kVolumeLabel = "Vastrel SD";
constexpr LBA_t kBackupSectors = 0x80000;  // 256 MiB
// One sector: f_fdisk is given no length and needs at least that much. A larger buffer would let
// formatting write more sectors per command at the cost of static memory.
constexpr UINT kWorkSize = 512;
// A physical drive number, as disk_ioctl and f_fdisk take it, not the volume number found in
// paths.
constexpr BYTE kSdDrive = 0;

// Work area of partitioning and formatting; only the storage thread uses the library.
BYTE work[kWorkSize];

// The library keeps a pointer to fs from mounting until unmounting, so this object must not move
// or be freed in between.
struct SDData {
    FATFS fs;
    // Room for one digit, ":/" and the terminator, so volume numbers must stay below 10.
    char path[4];  // volume prefix, "0:/" or "1:/"
};

// Valid only for a storage set up by the card branch of storage_ext_init; the cast is unchecked.
SDData* sd_data(void* ctx) {
    return static_cast<SDData*>(static_cast<StorageData*>(ctx)->data);
}

// Null when the card itself is to be used. Each entry point asks again instead of keeping the
// answer.
const char* host_directory() {
    return vorn_hal_sdmmc_get_host_directory();
}

// Several results fold into one error: a missing file, a missing directory and a volume without a
// file system all become FSE_NOT_EXIST. Results not listed, a disk error among them, become
// FSE_INTERNAL. File operations keep the exact result in internal_error_id; the common and storage
// operations return only the mapped one.
FS_Error storage_ext_parse_error(FRESULT result) {
    switch (result) {
        case FR_OK:
            return FSE_OK;
        case FR_NOT_READY:
            return FSE_NOT_READY;
        case FR_NO_FILE:
        case FR_NO_PATH:
        case FR_NO_FILESYSTEM:
            return FSE_NOT_EXIST;
        case FR_INVALID_NAME:
            return FSE_INVALID_NAME;
        case FR_DENIED:
            return FSE_DENIED;
        case FR_EXIST:
            return FSE_EXIST;
        case FR_INVALID_OBJECT:
        case FR_INVALID_PARAMETER:
            return FSE_INVALID_PARAMETER;
        default:
            return FSE_INTERNAL;
    }
}

// Overwrites both error fields on success too, so they describe the latest operation and an old
// error does not linger.
bool set_result(File* file, FRESULT result) {
    file->internal_error_id = result;
    file->error_id = storage_ext_parse_error(result);
    return result == FR_OK;
}

// A volume's root is no entry of its own: the library refuses it by name.
bool is_root(const char* path) {
    // For "0:/" the text after the colon is "/", which strspn skips to the terminator, so it is a
    // root; "0:/a" stops at the 'a' and is not. A path without a colon is judged from its start.
    const char* rest = strchr(path, ':');
    rest = rest ? rest + 1 : path;
    return rest[strspn(rest, "/")] == '\0';
}

// A null info is accepted, for callers that ask only whether an entry exists.
void fill_info(FileInfo* info, const FILINFO& fno) {
    if (!info)
        return;
    info->flags = (fno.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
    info->size = fno.fsize;
}

// Usable only between open, which attaches the object, and close, which clears it. T must be the
// type that open allocated: FIL for files, DIR for directories.
template <typename T>
T* file_object(void* ctx, File* file) {
    return static_cast<T*>(storage_get_storage_file_data(file, static_cast<StorageData*>(ctx)));
}

// file

BYTE open_flags(FS_AccessMode access_mode, FS_OpenMode open_mode) {
    BYTE flags = 0;
    if (access_mode & FSAM_READ)
        flags |= FA_READ;
    if (access_mode & FSAM_WRITE)
        flags |= FA_WRITE;
    // The non-blocking bit has no library counterpart and would keep the cases from matching.
    // FSOM_CREATE_ALWAYS with that bit and FSAM_WRITE thus gives FA_WRITE | FA_CREATE_ALWAYS.
    switch (open_mode & ~FSOM_NONBLOCKING) {
        case FSOM_OPEN_ALWAYS:
            return flags | FA_OPEN_ALWAYS;
        case FSOM_OPEN_APPEND:
            return flags | FA_OPEN_APPEND;
        case FSOM_CREATE_NEW:
            return flags | FA_CREATE_NEW;
        case FSOM_CREATE_ALWAYS:
            return flags | FA_CREATE_ALWAYS;
        // FSOM_OPEN_EXISTING and unknown modes end here, so an odd value cannot create or empty a
        // file.
        default:
            return flags | FA_OPEN_EXISTING;
    }
}

// The FIL is attached before the result is known and stays attached when f_open fails. Later calls
// then reach an object the library rejects instead of a null pointer, and file_close is still
// needed to delete it.
bool file_open(void* ctx, File* file, const char* path, FS_AccessMode access_mode,
               FS_OpenMode open_mode) {
    FIL* fp = new FIL{};
    storage_set_storage_file_data(file, fp, static_cast<StorageData*>(ctx));
    return set_result(file, f_open(fp, path, open_flags(access_mode, open_mode)));
}

// The object is deleted and detached even when f_close fails to write the last data, so a failed
// close cannot be retried.
bool file_close(void* ctx, File* file) {
    FIL* fp = file_object<FIL>(ctx, file);
    bool ok = set_result(file, f_close(fp));
    delete fp;
    storage_set_storage_file_data(file, nullptr, static_cast<StorageData*>(ctx));
    return ok;
}

// The count is returned even when the read fails. A short count with FSE_OK means the end of the
// file, so the two cases are told apart by error_id.
uint32_t file_read(void* ctx, File* file, void* buff, uint32_t bytes_to_read) {
    UINT done = 0;
    set_result(file, f_read(file_object<FIL>(ctx, file), buff, bytes_to_read, &done));
    return done;
}

// The library reports a full volume as a short count with FR_OK, so a caller must compare the
// count as well as look at the error.
uint32_t file_write(void* ctx, File* file, const void* buff, uint32_t bytes_to_write) {
    UINT done = 0;
    set_result(file, f_write(file_object<FIL>(ctx, file), buff, bytes_to_write, &done));
    return done;
}

bool file_seek(void* ctx, File* file, uint32_t offset, bool from_start) {
    FIL* fp = file_object<FIL>(ctx, file);
    // A relative seek only goes forward, since offset is unsigned: from 70000 an offset of 10
    // leads to 70010. Past the end, the library extends a file open for writing and stops at the
    // end in one open only for reading.
    FSIZE_t target = from_start ? offset : f_tell(fp) + offset;
    return set_result(file, f_lseek(fp, target));
}

uint64_t file_tell(void* ctx, File* file) {
    // f_tell merely reads a field and has no result of its own, so success is recorded to replace
    // an earlier error. file_size and file_eof do the same.
    set_result(file, FR_OK);
    return f_tell(file_object<FIL>(ctx, file));
}

// Cuts at the current position, so a caller seeks first.
bool file_truncate(void* ctx, File* file) {
    return set_result(file, f_truncate(file_object<FIL>(ctx, file)));
}

uint64_t file_size(void* ctx, File* file) {
    set_result(file, FR_OK);
    return f_size(file_object<FIL>(ctx, file));
}

// Writes out buffered data and the directory entry while the file stays open.
bool file_sync(void* ctx, File* file) {
    return set_result(file, f_sync(file_object<FIL>(ctx, file)));
}

bool file_eof(void* ctx, File* file) {
    set_result(file, FR_OK);
    return f_eof(file_object<FIL>(ctx, file));
}

// dir

bool dir_open(void* ctx, File* file, const char* path) {
    // Same lifetime as the FIL in file_open: attached before the outcome is known, deleted by
    // dir_close.
    DIR* dp = new DIR{};
    storage_set_storage_file_data(file, dp, static_cast<StorageData*>(ctx));
    return set_result(file, f_opendir(dp, path));
}

bool dir_close(void* ctx, File* file) {
    DIR* dp = file_object<DIR>(ctx, file);
    bool ok = set_result(file, f_closedir(dp));
    delete dp;
    storage_set_storage_file_data(file, nullptr, static_cast<StorageData*>(ctx));
    return ok;
}

bool dir_read(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    FILINFO fno;
    if (!set_result(file, f_readdir(file_object<DIR>(ctx, file), &fno)))
        return false;
    // The library ends a listing with an empty name and FR_OK. Callers see false with
    // FSE_NOT_EXIST instead, while internal_error_id stays FR_OK, which tells the end from a real
    // failure.
    if (fno.fname[0] == '\0') {
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    fill_info(fileinfo, fno);
    // A long name is cut to fit with its terminator: eight bytes receive seven characters. A null
    // name or zero length skips the copy, and the entry still counts as read.
    if (name && name_length)
        snprintf(name, name_length, "%s", fno.fname);
    return true;
}

bool dir_rewind(void* ctx, File* file) {
    // A null FILINFO makes f_readdir return to the first entry instead of reading one.
    return set_result(file, f_readdir(file_object<DIR>(ctx, file), nullptr));
}

// common

FS_Error common_stat(void*, const char* path, FileInfo* fileinfo) {
    // Answered without asking the library, so this succeeds whatever the state of the volume.
    if (is_root(path)) {
        if (fileinfo)
            *fileinfo = FileInfo{FSF_DIRECTORY, 0};
        return FSE_OK;
    }
    FILINFO fno;
    FRESULT result = f_stat(path, &fno);
    if (result == FR_OK)
        fill_info(fileinfo, fno);
    return storage_ext_parse_error(result);
}

FS_Error common_remove(void*, const char* path) {
    // The library refuses a directory that still has entries with FR_DENIED, which callers get as
    // FSE_DENIED.
    return storage_ext_parse_error(f_unlink(path));
}

FS_Error common_mkdir(void*, const char* path) {
    // Gives the same answer as for a directory that is already there.
    if (is_root(path))
        return FSE_EXIST;
    return storage_ext_parse_error(f_mkdir(path));
}

FS_Error common_fs_info(void* ctx, const char*, uint64_t* total_space, uint64_t* free_space) {
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    // The library also hands back the volume's FATFS, whose cluster size both sums need. The first
    // call after mounting may have to scan the allocation data and take longer.
    FRESULT result = f_getfree(sd_data(ctx)->path, &free_clusters, &fs);
    if (result == FR_OK) {
        // n_fatent is the cluster count plus two reserved entries. With 2050 entries and 64
        // sectors per cluster this gives 2048 * 64 * 512 = 67108864 bytes. Widening before the
        // multiplication keeps volumes above 4 GiB from overflowing.
        if (total_space)
            *total_space = uint64_t{fs->n_fatent - 2} * fs->csize * 512;
        if (free_space)
            *free_space = uint64_t{free_clusters} * fs->csize * 512;
    }
    return storage_ext_parse_error(result);
}

// Compares whole paths without regard to letter case, as the file system looks names up; neither
// separators nor prefixes get special treatment.
bool common_equivalent_path(const char* path1, const char* path2) {
    return strcasecmp(path1, path2) == 0;
}

// storage

FS_Error storage_mount(void* ctx) {
    return storage_ext_mount(static_cast<StorageData*>(ctx));
}

FS_Error storage_unmount(void* ctx) {
    return storage_ext_unmount(static_cast<StorageData*>(ctx));
}

// Erases the volume at path. The zeros in parm leave alignment and cluster size to the library.
// The shared work buffer means two calls must not overlap.
FRESULT make_exfat(const char* path) {
    // The library picks exFAT by itself only for very large volumes; the card layout asks
    // for it on both.
    const MKFS_PARM parm = {FM_EXFAT, 0, 0, 0, 0};
    return f_mkfs(path, &parm, work, sizeof(work));
}

FS_Error storage_format(void* ctx) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    SDData* sd = sd_data(ctx);
    // The status moves along with the steps, so a failure leaves it telling how far formatting
    // got: not accessible if f_mkfs fails, no file system if labelling fails, not mounted if the
    // last mount fails. Only storage_ext_mount sets it to OK.
    storage->status = StorageStatusNotAccessible;
    FRESULT result = make_exfat(sd->path);
    if (result != FR_OK)
        return storage_ext_parse_error(result);

    storage->status = StorageStatusNoFS;
    char label[sizeof(sd->path) + 16];
    // "%.2s" takes the drive without its slash, so "1:/" gives "1:Vastrel SD", the form f_setlabel
    // expects. That is 12 characters and a terminator in a buffer of 20.
    snprintf(label, sizeof(label), "%.2s%s", sd->path, kVolumeLabel);
    result = f_setlabel(label);
    if (result != FR_OK)
        return storage_ext_parse_error(result);

    storage->status = StorageStatusNotMounted;
    return storage_ext_mount(storage);
}

SDFsType fs_type(BYTE type) {
    switch (type) {
        case FS_FAT12:
            return FST_FAT12;
        case FS_FAT16:
            return FST_FAT16;
        case FS_FAT32:
            return FST_FAT32;
        case FS_EXFAT:
            return FST_EXFAT;
        default:
            return FST_UNKNOWN;
    }
}

FS_Error storage_info(void* ctx, SDInfo* info) {
    SDData* sd = sd_data(ctx);
    *info = SDInfo{};
    // A volume that cannot be read leaves the file system fields zero, and this result is what the
    // function returns at the end.
    FRESULT result = f_getlabel(sd->path, info->label, nullptr);
    if (result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        result = f_getfree(sd->path, &free_clusters, &fs);
        if (result == FR_OK) {
            info->fs_type = fs_type(fs->fs_type);
            uint64_t data_sectors = uint64_t{fs->n_fatent - 2} * fs->csize;
            uint64_t free_sectors = uint64_t{free_clusters} * fs->csize;
            // Dividing first keeps the product small but rounds down to steps of 512 KiB: 2097152
            // sectors give 2048 * 512 = 1048576 KiB, and a remainder below 1024 sectors is
            // dropped.
            info->kb_total = static_cast<uint32_t>(data_sectors / 1024 * 512);
            info->kb_free = static_cast<uint32_t>(free_sectors / 1024 * 512);
            // Counted in sectors, unlike the byte value of sector_size.
            info->cluster_size = fs->csize;
            info->sector_size = 512;
        }
    }
    // Read even when the volume part failed, so a card without a file system can still be
    // identified. A failure here leaves its fields zero and does not change the returned error.
    VornHalSdInfo card;
    if (vorn_hal_sdmmc_get_card_info(&card) == VornHalSdErrorNone) {
        info->manufacturer_id = card.manufacturer_id;
        memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
        memcpy(info->product_name, card.product_name, sizeof(info->product_name));
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_parse_error(result);
}

const char* storage_prefix(void* ctx) {
    return sd_data(ctx)->path;
}

// Shared by both storages; the ctx handed to each call is what tells one volume from the other.
const FS_Api fs_api = {
    .file =
        {
            .open = file_open,
            .close = file_close,
            .read = file_read,
            .write = file_write,
            .seek = file_seek,
            .tell = file_tell,
            .truncate = file_truncate,
            .size = file_size,
            .sync = file_sync,
            .eof = file_eof,
        },
    .dir =
        {
            .open = dir_open,
            .close = dir_close,
            .read = dir_read,
            .rewind = dir_rewind,
        },
    .common =
        {
            .stat = common_stat,
            .remove = common_remove,
            .mkdir = common_mkdir,
            .fs_info = common_fs_info,
            .equivalent_path = common_equivalent_path,
        },
    .storage =
        {
            .mount = storage_mount,
            .unmount = storage_unmount,
            .format = storage_format,
            .info = storage_info,
            .prefix = storage_prefix,
        },
};

}  // namespace

// Only prepares memory; the card is not touched until storage_ext_init_bsp and storage_ext_mount.
void storage_ext_init(StorageData* storage, size_t logical_unit_number) {
    if (host_directory()) {
        storage_host_init(storage, logical_unit_number, host_directory());
        return;
    }
    // Volumes are numbered in the order they are linked: the logical unit.
    vorn_check(logical_unit_number < FF_VOLUMES);
    SDData* sd = new SDData{};
    // Unit 1 becomes "1:/".
    snprintf(sd->path, sizeof(sd->path), "%u:/", static_cast<unsigned>(logical_unit_number));
    storage->data = sd;
    storage->fs_api = &fs_api;
}

FS_Error storage_ext_init_bsp(void) {
    if (host_directory())
        return storage_host_init_bsp(host_directory());
    // Any card error becomes FSE_NOT_READY; the driver's own code is not passed on.
    return vorn_hal_sdmmc_init_card() == VornHalSdErrorNone ? FSE_OK : FSE_NOT_READY;
}

FS_Error storage_ext_mount(StorageData* storage) {
    if (host_directory())
        return storage_host_mount(storage);
    SDData* sd = static_cast<SDData*>(storage->data);
    // The 1 mounts at once, so an absent card or file system shows here and not at the first file
    // access. On failure the status is left as it was, for the caller to set.
    FS_Error error = storage_ext_parse_error(f_mount(&sd->fs, sd->path, 1));
    if (error == FSE_OK)
        storage->status = StorageStatusOK;
    return error;
}

FS_Error storage_ext_unmount(StorageData* storage) {
    if (host_directory())
        return storage_host_unmount(storage);
    SDData* sd = static_cast<SDData*>(storage->data);
    // A null file system unregisters the volume, after which the library rejects files still open
    // on it.
    FS_Error error = storage_ext_parse_error(f_mount(nullptr, sd->path, 0));
    if (error == FSE_OK)
        storage->status = StorageStatusNotReady;
    return error;
}

FS_Error storage_ext_mk_partititons(void) {
    if (host_directory())
        return storage_host_mk_partitions(host_directory());

    // The layout is the backup volume first and the rest of the card second. A 16 GiB card has
    // 33554432 sectors, so the table asks for 524288 and 33030144.
    LBA_t sectors = 0;
    DRESULT status = disk_ioctl(kSdDrive, GET_SECTOR_COUNT, &sectors);
    if (status != RES_OK) {
        VORN_LOG_E(kTag, "disk_ioctl failed: %d", status);
        return FSE_INTERNAL;
    }
    // A card too small for the backup volume cannot take the layout.
    const LBA_t table[4] = {kBackupSectors, sectors > kBackupSectors ? sectors - kBackupSectors : 0,
                            0, 0};
    // With no room for a second volume the error is made here, before anything on the card is
    // changed.
    FRESULT result = table[1] ? f_fdisk(kSdDrive, table, work) : FR_INVALID_PARAMETER;
    if (result != FR_OK) {
        VORN_LOG_E(kTag, "f_fdisk failed: %d", result);
        return storage_ext_parse_error(result);
    }
    // Stops at the first failure, which can leave a partitioned card with one or both volumes
    // unformatted. Nothing is mounted and no StorageData changes, so the new volumes still have to
    // be mounted.
    for (const char* volume : {"0:/", "1:/"}) {
        result = make_exfat(volume);
        if (result != FR_OK) {
            VORN_LOG_E(kTag, "f_mkfs \"%s\" failed: %d", volume, result);
            return storage_ext_parse_error(result);
        }
    }
    return FSE_OK;
}
