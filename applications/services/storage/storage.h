/*
 * Gives an application one File handle type for both files and directories, and a Storage handle
 * for operations that name a path. A File is allocated for a Storage, opened on a path, used
 * through the calls of the matching kind and closed, and it carries the id, kind and last error
 * from one request to the next. Calls that take a File and return a bool or a count leave the
 * reason for a failure in that File, while calls returning FS_Error report it directly. Closings
 * are also announced to subscribers of the pubsub.
 */
#pragma once
// Storage client API: every call is a request to the storage service thread and blocks
// until it has been carried out.

#include <stddef.h>
#include <stdint.h>

#include <vorn/core/pubsub.h>
#include <vorn/core/vorn_string.h>

#include "filesystem_api_defines.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

// "/ext" and "/bkp" select a storage. The service skips exactly four characters to get the path
// inside it, so a root of another length would break that mapping.
#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_INT_PATH_PREFIX "/bkp"
// Aliases that depend on the calling application: for the app id "snake", "/data/a.txt" becomes
// "/ext/apps_data/snake/a.txt" before a storage is chosen.
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

typedef struct Storage Storage;

typedef enum {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType_t;
typedef uint8_t FileType;

typedef struct {
    // Set by the registry on opening and reset to 0 on closing. A File is accepted only while this
    // id and its address both match a live entry.
    uint32_t file_id;
    // Selects the backend's file or directory close, so it must still hold the opened kind when
    // the close request is carried out.
    FileType type;
    FS_Error error_id;
    int32_t internal_error_id;
    Storage* storage;
} File;

typedef enum {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType_t;
typedef uint8_t StorageEventType;

typedef struct {
    StorageEventType type;
} StorageEvent;

#define StorageEventFlagFileClose (1U << 0)

// Files and directories

File* storage_file_alloc(Storage* storage);
void storage_file_free(File* file);
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode);
bool storage_file_close(File* file);
size_t storage_file_read(File* file, void* buff, size_t to_read);
size_t storage_file_write(File* file, const void* buff, size_t to_write);
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
int32_t storage_file_get_internal_error(File* file);

bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);

// Paths

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
FS_Error storage_common_remove(Storage* storage, const char* path);
FS_Error storage_common_mkdir(Storage* storage, const char* path);
// `is_read_only` may be null when the caller doesn't need it.
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space, bool* is_read_only);
/** Rewrites `path` in place with the "/data" and "/assets" aliases resolved. */
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, VornString* path);
// With `check_subdir`, `path2` may also lie below `path1`: "/ext/a" and "/ext/a/b" match, the
// reverse order doesn't.
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2,
                                    bool check_subdir);
void storage_common_shutdown(Storage* storage);

bool storage_file_exists(Storage* storage, const char* path);
bool storage_dir_exists(Storage* storage, const char* path);
bool storage_simply_mkdir(Storage* storage, const char* path);
bool storage_simply_mkpath(Storage* storage, const char* path);
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, VornString* nextfilename,
                               uint8_t max_len);

// Card

FS_Error storage_sd_format(Storage* storage, const char* path);
FS_Error storage_sd_make_partitions(Storage* storage);
FS_Error storage_sd_mount(Storage* storage, const char* path);
FS_Error storage_sd_unmount(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
FS_Error storage_sd_status(Storage* storage, const char* path);
bool storage_backup_set_read_only(Storage* storage, bool readonly);
bool storage_backup_get_read_only(Storage* storage);

VornPubSub* storage_get_pubsub(Storage* storage);
const char* storage_error_get_desc(FS_Error error_id);

#ifdef __cplusplus
}
#endif
