// Client side of the storage service: each call is one or more requests on the service's
// queue, answered while the caller waits on its lock.

#include "storage.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

#include <vorn/core/check.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_memory.h>

#include "storage_i.h"

#define TAG "StorageApi"

namespace {

// Read and write requests carry their length and their answer in 16 bits, so longer transfers are
// cut into pieces of at most 65535 bytes.
constexpr size_t kMaxChunk = UINT16_MAX;

// Addresses are shown relative to the start of RAM, so that logs of one run compare with
// another's (and with the device's).
const void* trace_address(uintptr_t address) {
    return (const void*)(address - (uintptr_t)vorn_hal_memory_get_region(0)->start);
}

const void* trace_address(const void* object) {
    return trace_address((uintptr_t)object);
}

// A File's id is already relative to the heap start.
const void* trace_id(const File* file) {
    return (const void*)(uintptr_t)file->file_id;
}

// Every request to the service goes through here. The message holds pointers to the caller's data
// and to ret on this stack, so the function must not return before the service has released the
// lock. The result is zeroed first, so a value the service does not set reads as 0. The thread
// that serves the queue must not call this, because it would wait for itself.
SAReturn storage_request(Storage* storage, StorageCommand command, SAData* data) {
    vorn_check(storage);
    SAReturn ret;
    memset(&ret, 0, sizeof(ret));
    StorageMessage message = {api_lock_alloc_locked(), command, data, &ret};
    // A full queue makes the caller wait instead of failing.
    vorn_check(vorn_message_queue_put(storage->message_queue, &message, VornWaitForever) ==
               VornStatusOk);
    // Waits for the answer and then frees the lock, so neither side may touch the lock after this.
    api_lock_wait_unlock_and_free(message.lock);
    return ret;
}

// Clears the whole object, so fields that a request does not fill in reach the service as zero.
SAData empty_data() {
    SAData data;
    memset(&data, 0, sizeof(data));
    return data;
}

// Some callers use this only for its checks and ignore the result.
Storage* file_storage(File* file) {
    vorn_check(file);
    vorn_check(file->storage);
    return file->storage;
}

// Serves the commands that need nothing beyond the file itself; the caller picks the member of the
// result that fits the command.
SAReturn file_request(File* file, StorageCommand command) {
    Storage* storage = file_storage(file);
    SAData data = empty_data();
    data.file.file = file;
    return storage_request(storage, command, &data);
}

SAReturn path_request(Storage* storage, StorageCommand command, const char* path) {
    vorn_check(path);
    SAData data = empty_data();
    data.path.path = path;
    // The id has to be read here, in the caller's thread, because the service runs in a thread of
    // its own and would only find its own id.
    data.path.thread_id = vorn_thread_get_current_id();
    return storage_request(storage, command, &data);
}

// The context is the waiting caller's event flag. File and directory closes set the same bit,
// since either can free the path that is being waited for.
void storage_event_callback(const void* message, void* context) {
    const StorageEvent* event = static_cast<const StorageEvent*>(message);
    if (event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        vorn_event_flag_set(static_cast<VornEventFlag*>(context), StorageEventFlagFileClose);
    }
}

// Sends an open request again after every close while the path is busy.
template <typename Send>
bool open_waiting(File* file, Send send) {
    // The subscription is made before the first attempt. A close that happens between a refused
    // open and the wait then has already set the flag, and the wait returns at once instead of
    // missing it.
    Storage* storage = file_storage(file);
    VornEventFlag* flag = vorn_event_flag_alloc();
    VornPubSubSubscription* subscription =
        vorn_pubsub_subscribe(storage_get_pubsub(storage), storage_event_callback, flag);
    bool result;
    // Only FSE_ALREADY_OPEN leads to another attempt; success or a different error ends the loop.
    // A close of some unrelated path also wakes the caller, which costs one more refused request
    // before it waits again. There is no time limit.
    while (!(result = send()) && file->error_id == FSE_ALREADY_OPEN) {
        vorn_event_flag_wait(flag, StorageEventFlagFileClose, VornFlagWaitAny, VornWaitForever);
    }
    // The callback writes to the flag, so the subscription has to end before the flag is freed.
    vorn_pubsub_unsubscribe(storage_get_pubsub(storage), subscription);
    vorn_event_flag_free(flag);
    return result;
}

bool send_file_open(File* file, const char* path, FS_AccessMode access_mode,
                    FS_OpenMode open_mode) {
    SAData data = empty_data();
    data.fopen = {file, path, access_mode, open_mode, vorn_thread_get_current_id()};
    // Set before the request goes out, so the service finds a file handle and not a directory
    // handle while it handles the open.
    file->type = FileTypeOpenFile;
    return storage_request(file->storage, StorageCommandFileOpen, &data).bool_value;
}

bool send_dir_open(File* file, const char* path) {
    SAData data = empty_data();
    data.dopen = {file, path, vorn_thread_get_current_id()};
    file->type = FileTypeOpenDir;
    return storage_request(file->storage, StorageCommandDirOpen, &data).bool_value;
}

}  // namespace

// Creates only the handle and sends nothing to the service. The memory is zeroed, so the error
// starts as FSE_OK. The storage is stored in the handle, which is why later calls on the file need
// no Storage argument. The caller owns the handle until storage_file_free().
File* storage_file_alloc(Storage* storage) {
    vorn_check(storage);
    File* file = static_cast<File*>(calloc(1, sizeof(File)));
    vorn_check(file);
    file->type = FileTypeClosed;
    file->storage = storage;
    VORN_LOG_T(TAG, "File/Dir %p alloc", trace_address(file));
    return file;
}

void storage_file_free(File* file) {
    file_storage(file);
    // An open handle is closed first, with the command that matches its type, so that the service
    // does not keep a reference to freed memory.
    if (storage_file_is_open(file)) {
        if (storage_file_is_dir(file)) {
            storage_dir_close(file);
        } else {
            storage_file_close(file);
        }
    }
    VORN_LOG_T(TAG, "File/Dir %p free", trace_address(file));
    free(file);
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode) {
    file_storage(file);
    vorn_check(path);
    bool result;
    // With FSOM_NONBLOCKING a busy path returns false at once and leaves FSE_ALREADY_OPEN in the
    // file's error. Without it the call blocks until the path is released.
    if (open_mode & FSOM_NONBLOCKING) {
        result = send_file_open(file, path, access_mode, open_mode);
    } else {
        result =
            open_waiting(file, [&] { return send_file_open(file, path, access_mode, open_mode); });
    }
    VORN_LOG_T(TAG, "File %p - %p open (%s)", trace_address(file), trace_id(file), path);
    return result;
}

bool storage_file_close(File* file) {
    // Read before the request, so that the log line shows the id the file had while it was open.
    const void* id = trace_id(file);
    bool result = file_request(file, StorageCommandFileClose).bool_value;
    VORN_LOG_T(TAG, "File %p - %p closed", trace_address(file), id);
    return result;
}

// Returns the number of bytes actually read, which can be less than asked for. A short count alone
// does not tell the end of the file from a failure; storage_file_get_error() does.
size_t storage_file_read(File* file, void* buff, size_t to_read) {
    Storage* storage = file_storage(file);
    // A request for nothing is answered without the service, so the file's error keeps its earlier
    // value and buff may be null.
    if (to_read == 0)
        return 0;
    vorn_check(buff);
    size_t done = 0;
    size_t chunk;
    size_t answer;
    do {
        // Reading 70000 bytes takes two requests, of 65535 and 4465. The loop ends early on an
        // error or when a piece comes back short, and since it also ends when done reaches
        // to_read, no empty piece is ever sent.
        chunk = std::min(to_read - done, kMaxChunk);
        SAData data = empty_data();
        data.fread = {file, static_cast<uint8_t*>(buff) + done, (uint16_t)chunk};
        answer = storage_request(storage, StorageCommandFileRead, &data).uint16_value;
        done += answer;
    } while (file->error_id == FSE_OK && answer == chunk && done != to_read);
    return done;
}

// Splits the data as storage_file_read() does. Bytes accepted before an error still count, so
// success means that the result equals to_write.
size_t storage_file_write(File* file, const void* buff, size_t to_write) {
    Storage* storage = file_storage(file);
    if (to_write == 0)
        return 0;
    vorn_check(buff);
    size_t done = 0;
    size_t chunk;
    size_t answer;
    do {
        chunk = std::min(to_write - done, kMaxChunk);
        SAData data = empty_data();
        data.fwrite = {file, static_cast<const uint8_t*>(buff) + done, (uint16_t)chunk};
        answer = storage_request(storage, StorageCommandFileWrite, &data).uint16_value;
        done += answer;
    } while (file->error_id == FSE_OK && answer == chunk && done != to_write);
    return done;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    Storage* storage = file_storage(file);
    SAData data = empty_data();
    data.fseek = {file, offset, from_start};
    return storage_request(storage, StorageCommandFileSeek, &data).bool_value;
}

uint64_t storage_file_tell(File* file) {
    return file_request(file, StorageCommandFileTell).uint64_value;
}

bool storage_file_truncate(File* file) {
    return file_request(file, StorageCommandFileTruncate).bool_value;
}

uint64_t storage_file_size(File* file) {
    return file_request(file, StorageCommandFileSize).uint64_value;
}

bool storage_file_sync(File* file) {
    return file_request(file, StorageCommandFileSync).bool_value;
}

bool storage_file_eof(File* file) {
    return file_request(file, StorageCommandFileEof).bool_value;
}

// Answered from the handle alone, without a request to the service; the same holds for the
// directory test and the two error getters below.
bool storage_file_is_open(File* file) {
    vorn_check(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    vorn_check(file);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    vorn_check(file);
    return file->error_id;
}

int32_t storage_file_get_internal_error(File* file) {
    vorn_check(file);
    return file->internal_error_id;
}

bool storage_dir_open(File* file, const char* path) {
    file_storage(file);
    vorn_check(path);
    // Directories have no non-blocking mode, so a busy path always makes the caller wait.
    bool result = open_waiting(file, [&] { return send_dir_open(file, path); });
    VORN_LOG_T(TAG, "Dir %p - %p open (%s)", trace_address(file), trace_id(file), path);
    return result;
}

bool storage_dir_close(File* file) {
    const void* id = trace_id(file);
    bool result = file_request(file, StorageCommandDirClose).bool_value;
    VORN_LOG_T(TAG, "Dir %p - %p closed", trace_address(file), id);
    return result;
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    Storage* storage = file_storage(file);
    SAData data = empty_data();
    data.dread = {file, fileinfo, name, name_length};
    return storage_request(storage, StorageCommandDirRead, &data).bool_value;
}

bool storage_dir_rewind(File* file) {
    return file_request(file, StorageCommandDirRewind).bool_value;
}

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    vorn_check(path && timestamp);
    SAData data = empty_data();
    data.ctimestamp = {path, timestamp, vorn_thread_get_current_id()};
    return storage_request(storage, StorageCommandCommonTimestamp, &data).error_value;
}

// fileinfo is not checked, because a null pointer is allowed when only the existence of the path
// matters; storage_get_next_filename() calls it that way.
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    vorn_check(path);
    SAData data = empty_data();
    data.cstat = {path, fileinfo, vorn_thread_get_current_id()};
    return storage_request(storage, StorageCommandCommonStat, &data).error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonRemove, path).error_value;
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonMkDir, path).error_value;
}

FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space, bool* is_read_only) {
    vorn_check(fs_path);
    bool read_only = false;
    SAData data = empty_data();
    // The caller may pass null for is_read_only. A local variable then takes its place, and it
    // stays valid because the request is finished before this function returns.
    data.cfsinfo = {fs_path, total_space, free_space, is_read_only ? is_read_only : &read_only,
                    vorn_thread_get_current_id()};
    return storage_request(storage, StorageCommandCommonFSInfo, &data).error_value;
}

void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, VornString* path) {
    vorn_check(path);
    SAData data = empty_data();
    data.cresolvepath = {path, vorn_thread_get_current_id()};
    // The result is dropped, so the string itself is the only way for the resolved path to come
    // back.
    storage_request(storage, StorageCommandCommonResolvePath, &data);
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2,
                                    bool check_subdir) {
    vorn_check(path1 && path2);
    SAData data = empty_data();
    data.cequivpath = {path1, path2, check_subdir, vorn_thread_get_current_id()};
    return storage_request(storage, StorageCommandCommonEquivalentPath, &data).bool_value;
}

void storage_common_shutdown(Storage* storage) {
    SAData data = empty_data();
    storage_request(storage, StorageCommandCommonShutdown, &data);
}

// False covers every failure of the stat, not just a missing path. The order of the two conditions
// matters, because info has no defined content unless the stat succeeded.
bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info;
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_dir_exists(Storage* storage, const char* path) {
    FileInfo info;
    return storage_common_stat(storage, path, &info) == FSE_OK && file_info_is_dir(&info);
}

// An entry that already exists counts as success, which lets storage_simply_mkpath() step over
// levels that are already there.
bool storage_simply_mkdir(Storage* storage, const char* path) {
    FS_Error error = storage_common_mkdir(storage, path);
    return error == FSE_OK || error == FSE_EXIST;
}

// Tries the full path first, which needs a single request when the parent exists. Otherwise it
// creates one level after the other and stops at the first that fails. For "/ext/a/b" the levels
// are "/ext", "/ext/a" and "/ext/a/b".
bool storage_simply_mkpath(Storage* storage, const char* path) {
    vorn_check(path);
    if (storage_simply_mkdir(storage, path))
        return true;
    VornString* prefix = vorn_string_alloc_set_str(path);
    VornString* level = vorn_string_alloc();
    const size_t size = vorn_string_size(prefix);
    bool result = true;
    // The leading "/" is no separator.
    for (size_t index = 1; result && index <= size;) {
        // After a trailing slash index equals size. The search is skipped then, and the whole path
        // is taken as the last level.
        size_t slash =
            index < size ? vorn_string_search_char(prefix, '/', index) : (size_t)0xFFFFFFFF;
        const size_t end = slash == (size_t)0xFFFFFFFF ? size : slash;
        vorn_string_set_strn(level, path, end);
        result = storage_simply_mkdir(storage, vorn_string_get_cstr(level));
        index = end + 1;
    }
    vorn_string_free(level);
    vorn_string_free(prefix);
    return result;
}

// Counts upwards until a name is free. If "log.txt" and "log1.txt" exist, the result is "log2",
// without directory or extension, so the caller has to add both again. The name is not reserved:
// another thread can create the file before the caller does.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, VornString* nextfilename,
                               uint8_t max_len) {
    vorn_check(dirname && filename && fileextension && nextfilename);
    VornString* candidate = vorn_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t n = 0;
    // Any answer other than FSE_OK ends the search, so a failing stat is taken as a free name as
    // well.
    while (storage_common_stat(storage, vorn_string_get_cstr(candidate), nullptr) == FSE_OK) {
        n++;
        vorn_string_printf(candidate, "%s/%s%d%s", dirname, filename, n, fileextension);
    }
    if (n == 0 || max_len <= strlen(filename)) {
        vorn_string_printf(nextfilename, "%s", filename);
    } else {
        vorn_string_printf(nextfilename, "%s%d", filename, n);
    }
    vorn_string_free(candidate);
}

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDFormat, path).error_value;
}

FS_Error storage_sd_make_partitions(Storage* storage) {
    // The command takes no path from the caller, but path_request() insists on one, so the root is
    // passed.
    return path_request(storage, StorageCommandSDMakePartitions, "/").error_value;
}

FS_Error storage_sd_mount(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDMount, path).error_value;
}

FS_Error storage_sd_unmount(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDUnmount, path).error_value;
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    vorn_check(path && info);
    SAData data = empty_data();
    data.sdinfo = {path, info, vorn_thread_get_current_id()};
    return storage_request(storage, StorageCommandSDInfo, &data).error_value;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDStatus, path).error_value;
}

bool storage_backup_set_read_only(Storage* storage, bool readonly) {
    SAData data = empty_data();
    data.readonly.readonly = readonly;
    return storage_request(storage, StorageCommandBackupReadOnly, &data).bool_value;
}

bool storage_backup_get_read_only(Storage* storage) {
    SAData data = empty_data();
    return storage_request(storage, StorageCommandBackupReadOnlyGet, &data).bool_value;
}

// Hands out the storage's own object without a request, so the caller must not free it.
// Subscribers have to unsubscribe themselves, as open_waiting() does.
VornPubSub* storage_get_pubsub(Storage* storage) {
    vorn_check(storage);
    return storage->pubsub;
}

const char* storage_error_get_desc(FS_Error error_id) {
    return filesystem_api_error_get_desc(error_id);
}
