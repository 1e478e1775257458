// The open-file registry of a storage and the status texts.

#include <stdint.h>

#include <new>

#include <vorn/core/check.h>
#include <vorn_hal/vorn_hal_memory.h>

#include "storage_i.h"

namespace {

// An entry's address relative to the heap start: unique among live entries, never 0, and
// small enough for the 32-bit id on any board.
uint32_t file_id_of(const StorageFile* entry) {
    // With the heap starting at 0x20001000 and an entry at 0x20001450, the id is 0x450.
    const uintptr_t base = (uintptr_t)vorn_hal_memory_get_region(0)->start;
    return (uint32_t)((uintptr_t)entry - base);
}

}  // namespace

const char* storage_data_status_text(StorageData* storage) {
    switch (storage->status) {
        case StorageStatusOK:
            return "ok";
        case StorageStatusNotReady:
            return "not ready";
        case StorageStatusNotMounted:
            return "not mounted";
        case StorageStatusNoFS:
            return "no filesystem";
        case StorageStatusNotAccessible:
            return "not accessible";
        case StorageStatusErrorInternal:
            return "internal";
        default:
            return "unknown";
    }
}

// The entry keeps the path in a string of its own, because the service passes the text of a buffer
// that the next request overwrites. Conflicts aren't looked for here: storage_path_already_open
// has to run first.
void storage_push_storage_file(File* file, const char* path, FS_AccessMode access_mode,
                               StorageData* storage) {
    vorn_check(file && path && storage);
    StorageFile* entry = new StorageFile{file, nullptr, vorn_string_alloc_set_str(path),
                                         access_mode, storage->files};
    storage->files = entry;
    file->file_id = file_id_of(entry);
}

StorageFile* storage_get_storage_file(File* file, StorageData* storage) {
    if (file->file_id == 0)
        return nullptr;
    for (StorageFile* entry = storage->files; entry; entry = entry->next) {
        // A later File can get the address of an earlier one, so the address alone doesn't prove
        // ownership; the id has to match as well.
        if (entry->file == file && file_id_of(entry) == file->file_id)
            return entry;
    }
    return nullptr;
}

// Walking the links instead of the entries lets the head be unlinked like any other entry.
// `file_data` isn't freed, so the backend's close has to deal with it before this runs.
bool storage_pop_storage_file(File* file, StorageData* storage) {
    for (StorageFile** link = &storage->files; *link; link = &(*link)->next) {
        StorageFile* entry = *link;
        if (entry->file == file && file_id_of(entry) == file->file_id) {
            *link = entry->next;
            vorn_string_free(entry->path);
            delete entry;
            file->file_id = 0;
            return true;
        }
    }
    return false;
}

// Only readers share a path: a second FSAM_READ opening passes, while a writer, an open directory
// or a request with mode 0 conflicts with any entry for the same path.
bool storage_path_already_open(VornString* path, FS_AccessMode access_mode, StorageData* storage) {
    for (StorageFile* entry = storage->files; entry; entry = entry->next) {
        if (vorn_string_cmp(entry->path, path) != 0)
            continue;
        if (entry->access_mode != FSAM_READ || access_mode != FSAM_READ)
            return true;
    }
    return false;
}

// The File must already be registered, which is why openings push the entry before they call the
// backend.
void storage_set_storage_file_data(File* file, void* file_data, StorageData* storage) {
    StorageFile* entry = storage_get_storage_file(file, storage);
    vorn_check(entry);
    entry->file_data = file_data;
}

void* storage_get_storage_file_data(File* file, StorageData* storage) {
    StorageFile* entry = storage_get_storage_file(file, storage);
    vorn_check(entry);
    return entry->file_data;
}
