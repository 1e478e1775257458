// Carrying out one request on the service thread.

#include <string.h>

#include <vorn/core/check.h>
#include <vorn/core/log.h>
#include <vorn/core/thread.h>
#include <vorn_hal/vorn_hal_rtc.h>

#include "storage_i.h"
#include "storages/storage_ext.h"

#define TAG "StorageProcessing"

namespace {

// Length of "/ext" and "/bkp".
constexpr size_t kStorageRootLength = 4;

// Marks the storage as changed for clients that poll storage_common_timestamp. Writing requests
// call it before the backend, so the timestamp moves even when the backend then fails.
void refresh_timestamp(StorageData* storage) {
    storage->timestamp = vorn_hal_rtc_get_timestamp();
}

// Chooses the storage by the root of a path whose aliases are already resolved. An unknown root
// gives FSE_INVALID_NAME and leaves `*storage` untouched; a known root whose storage isn't in
// StorageStatusOK gives FSE_NOT_READY.
FS_Error storage_get_data(Storage* app, VornString* path, StorageData** storage) {
    StorageType type = storage_get_type_by_path(path);
    if (type == ST_MAX)
        return FSE_INVALID_NAME;
    *storage = &app->storage[type];
    return (*storage)->status == StorageStatusOK ? FSE_OK : FSE_NOT_READY;
}

// Backend path of a virtual path: the storage's prefix and the part after the root.
const char* cstr_storage_path(Storage* app, StorageData* storage, VornString* path) {
    // The result lives in `app->path_storage`, which every call overwrites, so it has to be used
    // before the next path is translated. For "/ext/apps/a.bin" the part appended to the prefix is
    // "/apps/a.bin".
    vorn_string_set_str(app->path_storage, storage->fs_api->storage.prefix(storage));
    const char* virtual_path = vorn_string_get_cstr(path);
    // A bare root such as "/ext" has nothing to append and maps to the prefix alone.
    if (vorn_string_size(path) > kStorageRootLength) {
        vorn_string_cat_str(app->path_storage, virtual_path + kStorageRootLength);
    }
    return vorn_string_get_cstr(app->path_storage);
}

// The storage holding a registered File, or null (the File's error is set then).
StorageData* storage_find_file(Storage* app, File* file) {
    // The search goes by File, not by path, and ignores the storage's status. A File opened
    // earlier can therefore still be closed and its entry released after the storage has stopped
    // being ready.
    for (StorageData& storage : app->storage) {
        if (storage_get_storage_file(file, &storage))
            return &storage;
    }
    file->error_id = FSE_INVALID_PARAMETER;
    return nullptr;
}

// Gate for requests that change an open file. The read-only flag is looked at on each request, so
// a file that was opened for writing gets FSE_DENIED as soon as its storage is switched to
// read-only.
StorageData* storage_find_writable_file(Storage* app, File* file) {
    StorageData* storage = storage_find_file(app, file);
    if (!storage)
        return nullptr;
    if (storage->read_only) {
        file->error_id = FSE_DENIED;
        return nullptr;
    }
    refresh_timestamp(storage);
    return storage;
}

// Works on `app->path_aliased`, which storage_process_message has filled with the resolved path. A
// refusal leaves its reason in `file->error_id` and registers nothing.
bool storage_process_file_open(Storage* app, SADataFOpen* data) {
    File* file = data->file;
    StorageData* storage = nullptr;
    file->error_id = storage_get_data(app, app->path_aliased, &storage);
    if (file->error_id != FSE_OK)
        return false;
    // This has to come before the File is registered: an opening for writing would otherwise find
    // its own entry and refuse itself.
    if (storage_path_already_open(app->path_aliased, data->access_mode, storage)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    // The mode is a bit mask, so read-write openings come through here too. An opening just for
    // reading is allowed on a read-only storage and leaves the timestamp alone.
    if (data->access_mode & FSAM_WRITE) {
        if (storage->read_only) {
            file->error_id = FSE_DENIED;
            return false;
        }
        refresh_timestamp(storage);
    }
    // The entry has to exist before the backend runs, since the backend attaches its per-file
    // object to it. A failed opening doesn't take the entry out again; that is left to the close
    // request.
    storage_push_storage_file(file, vorn_string_get_cstr(app->path_aliased), data->access_mode,
                              storage);
    const char* backend_path = cstr_storage_path(app, storage, app->path_aliased);
    return storage->fs_api->file.open(storage, file, backend_path, data->access_mode,
                                      data->open_mode);
}

// Registers with mode 0, which conflicts even with another 0, so a directory can be open through
// just one File at a time.
bool storage_process_dir_open(Storage* app, SADataDOpen* data) {
    File* file = data->file;
    StorageData* storage = nullptr;
    file->error_id = storage_get_data(app, app->path_aliased, &storage);
    if (file->error_id != FSE_OK)
        return false;
    if (storage_path_already_open(app->path_aliased, 0, storage)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    storage_push_storage_file(file, vorn_string_get_cstr(app->path_aliased), 0, storage);
    return storage->fs_api->dir.open(storage, file,
                                     cstr_storage_path(app, storage, app->path_aliased));
}

// Serves both close commands: the File's own type, not the command, picks the backend call and the
// event.
bool storage_process_close(Storage* app, File* file) {
    StorageData* storage = storage_find_file(app, file);
    if (!storage)
        return false;
    bool result = false;
    StorageEvent event;
    if (file->type == FileTypeOpenDir) {
        result = storage->fs_api->dir.close(storage, file);
        event.type = StorageEventTypeDirClose;
    } else if (file->type == FileTypeOpenFile) {
        result = storage->fs_api->file.close(storage, file);
        event.type = StorageEventTypeFileClose;
    } else {
        // Refused before the registry is touched, and no event is sent.
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    // The order matters. The backend's close comes first because its per-file object hangs on the
    // entry, and the entry is gone before the event goes out, so the path is no longer blocked
    // when subscribers hear of it. The entry is removed even if the backend reported a failure,
    // which keeps a failed close from blocking the path.
    storage_pop_storage_file(file, storage);
    vorn_pubsub_publish(app->pubsub, &event);
    file->type = FileTypeClosed;
    return result;
}

// Counts as a change, so it is denied on a read-only storage and moves the timestamp. Shutdown
// uses it too.
bool storage_process_file_sync(Storage* app, File* file) {
    StorageData* storage = storage_find_writable_file(app, file);
    return storage ? storage->fs_api->file.sync(storage, file) : false;
}

FS_Error storage_process_common_remove(Storage* app) {
    StorageData* storage = nullptr;
    FS_Error error = storage_get_data(app, app->path_aliased, &storage);
    if (error != FSE_OK)
        return error;
    // Mode 0 conflicts with every opening of the path.
    if (storage_path_already_open(app->path_aliased, 0, storage))
        return FSE_ALREADY_OPEN;
    if (storage->read_only)
        return FSE_DENIED;
    refresh_timestamp(storage);
    return storage->fs_api->common.remove(storage,
                                          cstr_storage_path(app, storage, app->path_aliased));
}

// Takes the path as an argument because storage_process_alias also calls it to create an app's
// folders, at a time when `app->path_aliased` holds the path of the request itself.
FS_Error storage_process_common_mkdir(Storage* app, VornString* path) {
    StorageData* storage = nullptr;
    FS_Error error = storage_get_data(app, path, &storage);
    if (error != FSE_OK)
        return error;
    if (storage->read_only)
        return FSE_DENIED;
    refresh_timestamp(storage);
    return storage->fs_api->common.mkdir(storage, cstr_storage_path(app, storage, path));
}

// `fileinfo` may be null: storage_process_alias passes null to ask only whether a folder exists,
// so a backend's stat has to accept that.
FS_Error storage_process_common_stat(Storage* app, VornString* path, FileInfo* fileinfo) {
    StorageData* storage = nullptr;
    FS_Error error = storage_get_data(app, path, &storage);
    if (error != FSE_OK)
        return error;
    return storage->fs_api->common.stat(storage, cstr_storage_path(app, storage, path), fileinfo);
}

FS_Error storage_process_common_fs_info(Storage* app, SADataCFSInfo* data) {
    StorageData* storage = nullptr;
    FS_Error error = storage_get_data(app, app->path_aliased, &storage);
    if (error != FSE_OK)
        return error;
    // Answered from the service's own flag, as the backend call has no such parameter. It is
    // filled in even if the backend then fails.
    if (data->is_read_only)
        *data->is_read_only = storage->read_only;
    return storage->fs_api->common.fs_info(storage,
                                           cstr_storage_path(app, storage, app->path_aliased),
                                           data->total_space, data->free_space);
}

FS_Error storage_process_sd(Storage* app, StorageCommand command) {
    StorageData* storage = nullptr;
    FS_Error error = storage_get_data(app, app->path_aliased, &storage);
    if (error != FSE_OK)
        return error;
    if (storage->read_only)
        return FSE_DENIED;
    const FS_Storage_Api& api = storage->fs_api->storage;
    if (command == StorageCommandSDFormat) {
        error = api.format(storage);
    } else if (command == StorageCommandSDMount) {
        error = api.mount(storage);
    } else {
        // The dispatcher sends just three commands here, so what remains is the unmount. A new
        // command routed to this function would need its own branch.
        error = api.unmount(storage);
    }
    // Done whatever the backend returned, so a failed attempt also shows up as a change.
    refresh_timestamp(storage);
    return error;
}

FS_Error storage_process_make_partitions(Storage* app) {
    // Partitioning concerns the card as a whole, so the request must name exactly "/" and not one
    // of the storage roots.
    if (vorn_string_cmp_str(app->path_aliased, "/") != 0)
        return FSE_INVALID_NAME;
    // Every storage is checked before the card is touched: one read-only storage is enough to
    // block the operation.
    for (StorageData& storage : app->storage) {
        if (storage.read_only)
            return FSE_DENIED;
    }
    FS_Error error = storage_ext_mk_partititons();
    for (StorageData& storage : app->storage)
        refresh_timestamp(&storage);
    return error;
}

// "/ext/a//" becomes "/ext/a". A path of slashes alone becomes empty, which
// storage_get_type_by_path then answers with ST_MAX.
void strip_trailing_slashes(VornString* path) {
    size_t size = vorn_string_size(path);
    while (size > 0 && vorn_string_get_char(path, size - 1) == '/')
        size--;
    vorn_string_left(path, size);
}

// The request carries two paths, so request_path doesn't handle it and the aliases are resolved
// here, on private copies. Folder creation is off because a comparison must not change the
// storage.
bool storage_process_equivalent_path(Storage* app, SADataCEquivPath* data) {
    VornString* path1 = vorn_string_alloc_set_str(data->path1);
    VornString* path2 = vorn_string_alloc_set_str(data->path2);
    // Without this, the slash appended below would turn "/ext/a/" into "/ext/a//", which no longer
    // lines up with "/ext/a/".
    strip_trailing_slashes(path1);
    strip_trailing_slashes(path2);
    storage_process_alias(app, path1, data->thread_id, false);
    storage_process_alias(app, path2, data->thread_id, false);
    // Cutting `path2` to the length of `path1` turns the subfolder test into a test for equality.
    // For "/ext/a" and "/ext/a/b", "/ext/a/b/" is cut to seven characters, "/ext/a/", and matches.
    // The added slash keeps siblings apart: "/ext/ab/" is cut to "/ext/ab", which differs from
    // "/ext/a/".
    if (data->check_subdir) {
        vorn_string_push_back(path1, '/');
        vorn_string_push_back(path2, '/');
        vorn_string_left(path2, vorn_string_size(path1));
    }
    bool result = false;
    // Paths on different storages are never equivalent, so one backend can judge both. It gets the
    // virtual paths including the root, unlike the other path calls, which get a backend path. A
    // storage that isn't ready yields false.
    StorageType type = storage_get_type_by_path(path1);
    if (type != ST_MAX && type == storage_get_type_by_path(path2) &&
        app->storage[type].status == StorageStatusOK) {
        result = app->storage[type].fs_api->common.equivalent_path(vorn_string_get_cstr(path1),
                                                                   vorn_string_get_cstr(path2));
    }
    vorn_string_free(path1);
    vorn_string_free(path2);
    return result;
}

void storage_process_shutdown(Storage* app) {
    for (StorageData& storage : app->storage) {
        if (storage.read_only)
            continue;
        // Directories have mode 0 and readers lack the write bit, so both are passed over. The
        // synced files stay open and registered.
        for (StorageFile* entry = storage.files; entry; entry = entry->next) {
            if (entry->access_mode & FSAM_WRITE)
                storage_process_file_sync(app, entry->file);
        }
    }
    // Cleared after the loop, so the gate stays open until the syncs have been carried out.
    vorn_event_flag_clear(app->shutdown_gate, STORAGE_GATE_OPEN);
    VORN_LOG_I(TAG, "Storage shutdown done");
}

// The path a command addresses, or null for commands without one.
const char* request_path(StorageCommand command, SAData* data, VornThreadId* thread_id,
                         bool* create_folders) {
    *create_folders = false;
    // The id of the requesting thread travels in the request, because the aliases depend on the
    // client's app id while this code runs on the service thread. Openings and mkdir ask for the
    // app's folder to be created; the other commands, such as stat or remove, leave it absent if
    // it doesn't exist.
    switch (command) {
        case StorageCommandFileOpen:
            *create_folders = true;
            *thread_id = data->fopen.thread_id;
            return data->fopen.path;
        case StorageCommandDirOpen:
            *create_folders = true;
            *thread_id = data->dopen.thread_id;
            return data->dopen.path;
        case StorageCommandCommonTimestamp:
            *thread_id = data->ctimestamp.thread_id;
            return data->ctimestamp.path;
        case StorageCommandCommonStat:
            *thread_id = data->cstat.thread_id;
            return data->cstat.path;
        case StorageCommandCommonFSInfo:
            *thread_id = data->cfsinfo.thread_id;
            return data->cfsinfo.fs_path;
        case StorageCommandSDInfo:
            *thread_id = data->sdinfo.thread_id;
            return data->sdinfo.path;
        case StorageCommandCommonMkDir:
            *create_folders = true;
            [[fallthrough]];
        case StorageCommandCommonRemove:
        case StorageCommandSDFormat:
        case StorageCommandSDMakePartitions:
        case StorageCommandSDUnmount:
        case StorageCommandSDStatus:
        case StorageCommandSDMount:
            *thread_id = data->path.thread_id;
            return data->path.path;
        // Commands on an open File, the read-only switch and shutdown have no path. The resolve
        // and equivalent-path commands do, but handle their own strings in their cases.
        default:
            return nullptr;
    }
}

}  // namespace

// The root must be followed by a slash or the end of the path: "/ext" and "/ext/a" give ST_EXT,
// while "/extra" has an "r" at index 4 and gives ST_MAX.
StorageType storage_get_type_by_path(VornString* path) {
    const size_t size = vorn_string_size(path);
    const char* text = vorn_string_get_cstr(path);
    if (size <= kStorageRootLength || text[kStorageRootLength] == '/') {
        if (strncmp(text, STORAGE_EXT_PATH_PREFIX, kStorageRootLength) == 0)
            return ST_EXT;
        if (strncmp(text, STORAGE_INT_PATH_PREFIX, kStorageRootLength) == 0)
            return ST_BKP;
    }
    return ST_MAX;
}

// Rewrites `path` in place and leaves a path without an alias unchanged. `thread_id` has to be the
// client's thread, since its app id names the folder.
void storage_process_alias(Storage* app, VornString* path, VornThreadId thread_id,
                           bool create_folders) {
    const char* appid = vorn_thread_get_appid(thread_id);
    if (vorn_string_start_with_str(path, STORAGE_APP_DATA_PATH_PREFIX)) {
        VornString* folder =
            vorn_string_alloc_printf(STORAGE_EXT_PATH_PREFIX "/apps_data/%s", appid);
        vorn_string_replace_at(path, 0, strlen(STORAGE_APP_DATA_PATH_PREFIX),
                               vorn_string_get_cstr(folder));
        // The parent is created first because the app's folder goes inside it. Both results are
        // ignored: the parent may well exist already, and if the folder can't be created, the
        // request that follows meets the problem itself. These calls overwrite
        // `app->path_storage`, so alias resolution has to finish before a request builds its
        // backend path.
        if (create_folders && storage_process_common_stat(app, folder, nullptr) != FSE_OK) {
            VornString* parent = vorn_string_alloc_set_str(STORAGE_EXT_PATH_PREFIX "/apps_data");
            storage_process_common_mkdir(app, parent);
            storage_process_common_mkdir(app, folder);
            vorn_string_free(parent);
        }
        vorn_string_free(folder);
    } else if (vorn_string_start_with_str(path, STORAGE_APP_ASSETS_PATH_PREFIX)) {
        // `create_folders` has no effect on this alias: the assets folder is not created here.
        VornString* folder =
            vorn_string_alloc_printf(STORAGE_EXT_PATH_PREFIX "/apps_assets/%s", appid);
        vorn_string_replace_at(path, 0, strlen(STORAGE_APP_ASSETS_PATH_PREFIX),
                               vorn_string_get_cstr(folder));
        vorn_string_free(folder);
    }
}

// Carries out one request from start to finish: the path is resolved, the command's case writes
// its result into the member of `return_data` that belongs to it, and the client is released. The
// cases share the scratch strings in `app`, so requests have to be processed one at a time.
void storage_process_message(Storage* app, StorageMessage* message) {
    vorn_check(app && message);
    SAData* data = message->data;
    SAReturn* ret = message->return_data;

    VornThreadId thread_id = nullptr;
    bool create_folders = false;
    // Resolving here, ahead of the switch, lets the path cases read `app->path_aliased` without
    // caring about aliases.
    if (const char* path = request_path(message->command, data, &thread_id, &create_folders)) {
        vorn_string_set_str(app->path_aliased, path);
        storage_process_alias(app, app->path_aliased, thread_id, create_folders);
    }

    StorageData* storage = nullptr;
    switch (message->command) {
        case StorageCommandFileOpen:
            ret->bool_value = storage_process_file_open(app, &data->fopen);
            break;
        case StorageCommandFileClose:
        case StorageCommandDirClose:
            ret->bool_value = storage_process_close(app, data->file.file);
            break;
        case StorageCommandFileRead:
            storage = storage_find_file(app, data->fread.file);
            // The count goes back in 16 bits, so one request can report at most 65,535 bytes;
            // 65,536 would come back as 0. Longer transfers have to be split into several
            // requests. An unregistered File also yields 0, with the reason in its `error_id`.
            ret->uint16_value = storage ? (uint16_t)storage->fs_api->file.read(
                                              storage, data->fread.file, data->fread.buff,
                                              data->fread.bytes_to_read)
                                        : 0;
            break;
        case StorageCommandFileWrite:
            // Unlike a read, a write goes through the writable lookup, so a refusal shows as 0
            // bytes with FSE_DENIED in the File.
            storage = storage_find_writable_file(app, data->fwrite.file);
            ret->uint16_value = storage ? (uint16_t)storage->fs_api->file.write(
                                              storage, data->fwrite.file, data->fwrite.buff,
                                              data->fwrite.bytes_to_write)
                                        : 0;
            break;
        case StorageCommandFileSeek:
            storage = storage_find_file(app, data->fseek.file);
            ret->bool_value =
                storage && storage->fs_api->file.seek(storage, data->fseek.file, data->fseek.offset,
                                                      data->fseek.from_start);
            break;
        case StorageCommandFileTell:
            storage = storage_find_file(app, data->file.file);
            ret->uint64_value = storage ? storage->fs_api->file.tell(storage, data->file.file) : 0;
            break;
        case StorageCommandFileTruncate:
            storage = storage_find_writable_file(app, data->file.file);
            ret->bool_value = storage && storage->fs_api->file.truncate(storage, data->file.file);
            break;
        case StorageCommandFileSize:
            storage = storage_find_file(app, data->file.file);
            ret->uint64_value = storage ? storage->fs_api->file.size(storage, data->file.file) : 0;
            break;
        case StorageCommandFileSync:
            ret->bool_value = storage_process_file_sync(app, data->file.file);
            break;
        case StorageCommandFileEof:
            storage = storage_find_file(app, data->file.file);
            ret->bool_value = storage && storage->fs_api->file.eof(storage, data->file.file);
            break;
        case StorageCommandDirOpen:
            ret->bool_value = storage_process_dir_open(app, &data->dopen);
            break;
        case StorageCommandDirRead:
            storage = storage_find_file(app, data->dread.file);
            ret->bool_value = storage && storage->fs_api->dir.read(
                                             storage, data->dread.file, data->dread.fileinfo,
                                             data->dread.name, data->dread.name_length);
            break;
        case StorageCommandDirRewind:
            storage = storage_find_file(app, data->file.file);
            ret->bool_value = storage && storage->fs_api->dir.rewind(storage, data->file.file);
            break;
        case StorageCommandCommonTimestamp:
            ret->error_value = storage_get_data(app, app->path_aliased, &storage);
            // The client's variable is written only on success and keeps its old value otherwise.
            if (ret->error_value == FSE_OK)
                *data->ctimestamp.timestamp = storage->timestamp;
            break;
        case StorageCommandCommonStat:
            ret->error_value =
                storage_process_common_stat(app, app->path_aliased, data->cstat.fileinfo);
            break;
        case StorageCommandCommonRemove:
            ret->error_value = storage_process_common_remove(app);
            break;
        case StorageCommandCommonMkDir:
            ret->error_value = storage_process_common_mkdir(app, app->path_aliased);
            break;
        case StorageCommandCommonFSInfo:
            ret->error_value = storage_process_common_fs_info(app, &data->cfsinfo);
            break;
        case StorageCommandSDFormat:
        case StorageCommandSDMount:
        case StorageCommandSDUnmount:
            ret->error_value = storage_process_sd(app, message->command);
            break;
        case StorageCommandSDMakePartitions:
            ret->error_value = storage_process_make_partitions(app);
            break;
        case StorageCommandSDInfo:
            ret->error_value = storage_get_data(app, app->path_aliased, &storage);
            if (ret->error_value == FSE_OK) {
                ret->error_value = storage->fs_api->storage.info(storage, data->sdinfo.info);
                refresh_timestamp(storage);
            }
            break;
        case StorageCommandSDStatus:
            // The lookup is the whole answer: the error tells a ready storage from one that isn't
            // and from an unknown root, without calling the backend.
            ret->error_value = storage_get_data(app, app->path_aliased, &storage);
            break;
        case StorageCommandCommonResolvePath:
            // Works directly on the string in the request, so the result needs no return value.
            // Folder creation is on, which is how the app's data folder gets made for a client
            // that only asks for the path.
            storage_process_alias(app, data->cresolvepath.path, data->cresolvepath.thread_id, true);
            break;
        case StorageCommandCommonEquivalentPath:
            ret->bool_value = storage_process_equivalent_path(app, &data->cequivpath);
            break;
        case StorageCommandBackupReadOnly:
            // Applies to "/bkp" alone. Files already open there are affected too, because the flag
            // is read again on each write, truncate and sync.
            app->storage[ST_BKP].read_only = data->readonly.readonly;
            ret->bool_value = true;
            break;
        case StorageCommandBackupReadOnlyGet:
            ret->bool_value = app->storage[ST_BKP].read_only;
            break;
        case StorageCommandCommonShutdown:
            storage_process_shutdown(app);
            break;
        default:
            // A command without a case stops the system here, so a new command needs its case in
            // this switch, and one in request_path if it carries a path to resolve.
            vorn_crash("unknown storage command");
    }

    vorn_string_set_str(app->path_aliased, "");
    vorn_string_set_str(app->path_storage, "");
    // This has to be the last step. It releases the waiting client, after which the message, its
    // data and its return value may no longer exist, so nothing may touch them from here on.
    api_lock_unlock(message->lock);
}
