/*
 * A requester fills one member of the argument union, points a message at it and at a return
 * union, and waits on the message's lock; the service acts on the command, stores the result and
 * releases the lock. The message carries pointers, so both unions and the buffers they name must
 * outlive the wait. Nothing in a union records which member is live: the command alone decides.
 */
#pragma once
// The request records that cross from a client to the storage service.

#include <vorn/core/thread.h>

#include "api_lock.h"
#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    File* file;
    const char* path;
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    // The service runs in its own thread, so the caller's id has to travel with the path for
    // storage_process_alias.
    VornThreadId thread_id;
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    // One request moves at most 65535 bytes; a count of 70000 would wrap to 4464, so longer
    // transfers need several requests.
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    // Unsigned, so a relative seek only goes forward: from position 100, an offset of 20 leads to
    // 120.
    uint32_t offset;
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    VornThreadId thread_id;
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    // Size of the buffer including the terminator: with 8, the host backend stores at most 7
    // characters and cuts the rest.
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    uint32_t* timestamp;
    VornThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    VornThreadId thread_id;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    bool* is_read_only;
    VornThreadId thread_id;
} SADataCFSInfo;

typedef struct {
    VornString* path;
    VornThreadId thread_id;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    // The backend's equivalent_path takes no such flag and the host's compares whole strings, so a
    // parent and its child count as different there.
    bool check_subdir;
    VornThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    uint32_t id;
} SADataError;

typedef struct {
    const char* path;
    VornThreadId thread_id;
} SADataPath;

typedef struct {
    File* file;
} SADataFile;

typedef struct {
    const char* path;
    SDInfo* info;
    VornThreadId thread_id;
} SAInfo;

typedef struct {
    bool readonly;
} SAReadOnly;

typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataError error;
    SADataPath path;
    SADataFile file;
    SAInfo sdinfo;
    SAReadOnly readonly;
} SAData;

typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

typedef enum {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
    StorageCommandBackupReadOnlyGet = 28,
    StorageCommandCommonShutdown = 29,
} StorageCommand_t;
typedef uint8_t StorageCommand;

typedef struct {
    // Released last: the waiter frees the lock on waking, and its unions may vanish with it.
    VornApiLock lock;
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

#ifdef __cplusplus
}
#endif
