#pragma once
// The storage service's own state and the backend contract.

#include <vorn/core/event_flag.h>
#include <vorn/core/message_queue.h>
#include <vorn/core/pubsub.h>
#include <vorn/core/vorn_string.h>

#include "storage_message.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,
} StorageType_t;
typedef uint8_t StorageType;

typedef enum {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus_t;
typedef uint8_t StorageStatus;

typedef struct StorageData StorageData;

typedef struct {
    bool (*const open)(void* ctx, File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode);
    bool (*const close)(void* ctx, File* file);
    uint32_t (*const read)(void* ctx, File* file, void* buff, uint32_t bytes_to_read);
    uint32_t (*const write)(void* ctx, File* file, const void* buff, uint32_t bytes_to_write);
    bool (*const seek)(void* ctx, File* file, uint32_t offset, bool from_start);
    uint64_t (*const tell)(void* ctx, File* file);
    bool (*const truncate)(void* ctx, File* file);
    uint64_t (*const size)(void* ctx, File* file);
    bool (*const sync)(void* ctx, File* file);
    bool (*const eof)(void* ctx, File* file);
} FS_File_Api;

typedef struct {
    bool (*const open)(void* ctx, File* file, const char* path);
    bool (*const close)(void* ctx, File* file);
    bool (*const read)(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*const rewind)(void* ctx, File* file);
} FS_Dir_Api;

typedef struct {
    FS_Error (*const stat)(void* ctx, const char* path, FileInfo* fileinfo);
    FS_Error (*const remove)(void* ctx, const char* path);
    FS_Error (*const mkdir)(void* ctx, const char* path);
    FS_Error (*const fs_info)(void* ctx, const char* fs_path, uint64_t* total_space,
                              uint64_t* free_space);
    bool (*const equivalent_path)(const char* path1, const char* path2);
} FS_Common_Api;

typedef struct {
    FS_Error (*const mount)(void* ctx);
    FS_Error (*const unmount)(void* ctx);
    FS_Error (*const format)(void* ctx);
    FS_Error (*const info)(void* ctx, SDInfo* info);
    const char* (*const prefix)(void* ctx);
} FS_Storage_Api;

/** A backend's operations; `ctx` is the StorageData* of the storage. */
typedef struct {
    const FS_File_Api file;
    const FS_Dir_Api dir;
    const FS_Common_Api common;
    const FS_Storage_Api storage;
} FS_Api;

/** One registry entry: a File open on a storage. */
typedef struct StorageFile {
    File* file;
    void* file_data;            // the backend's per-file object
    VornString* path;           // virtual path after alias resolution
    FS_AccessMode access_mode;  // 0 for directories
    struct StorageFile* next;
} StorageFile;

struct StorageData {
    const FS_Api* fs_api;
    void* data;
    StorageStatus status;
    StorageFile* files;  // newest first
    uint32_t timestamp;
    bool read_only;
};

struct Storage {
    VornMessageQueue* message_queue;
    VornEventFlag* shutdown_gate;
    StorageData storage[ST_MAX];
    VornPubSub* pubsub;
    VornString* path_aliased;
    VornString* path_storage;
};

#define STORAGE_GATE_OPEN (1U << 0)

const char* storage_data_status_text(StorageData* storage);

// The registry, for the service and the backends.

/** Registers `file` at the head of the storage's registry; the File gets a fresh id. */
void storage_push_storage_file(File* file, const char* path, FS_AccessMode access_mode,
                               StorageData* storage);
/** Removes the File's entry; false when the storage has none. */
bool storage_pop_storage_file(File* file, StorageData* storage);
StorageFile* storage_get_storage_file(File* file, StorageData* storage);
/** Whether an entry with this path blocks an opening in `access_mode`. */
bool storage_path_already_open(VornString* path, FS_AccessMode access_mode, StorageData* storage);
/** The backend's per-file object of a registered File. */
void storage_set_storage_file_data(File* file, void* file_data, StorageData* storage);
void* storage_get_storage_file_data(File* file, StorageData* storage);

// The service's parts.

/** The service thread body; never returns. */
int32_t storage_srv(void* p);

Storage* storage_app_alloc(void);
void storage_process_message(Storage* app, StorageMessage* message);
StorageType storage_get_type_by_path(VornString* path);
void storage_process_alias(Storage* app, VornString* path, VornThreadId thread_id,
                           bool create_folders);

#ifdef __cplusplus
}
#endif
