// The resources stage: removes what the installed resource set's Manifest lists, then
// unpacks the package's resources archive into /ext.

#include <storage/storage.h>
#include <toolbox/path.h>
#include <toolbox/tar/tar_archive.h>
#include <toolbox/update_lib/resources/resource_manifest.h>
#include <vorn/core/log.h>

#include "update_task_i.h"

#define TAG "UpdExecTask"
#define EXT_PATH "/ext"
// Adjacent literals are joined by the compiler, giving "/ext/Manifest".
#define MANIFEST_PATH EXT_PATH "/Manifest"

namespace {

// Context for the unpack callback, which needs the archive to ask for the read position and the
// task to report it.
struct TarUnpackProgress {
    UpdateExecutorTask* update_task;
    TarArchive* archive;
};

// A failed removal is only logged, so one stubborn entry doesn't stop the update. `path` is a
// buffer owned by the caller and reused for each entry.
void remove_entry(UpdateExecutorTask* task, const ResourceManifestEntry* entry, VornString* path,
                  const char* what) {
    path_concat(EXT_PATH, vorn_string_get_cstr(entry->name), path);
    VORN_LOG_D(TAG, "Removing %s%s", what, vorn_string_get_cstr(path));
    const FS_Error result = storage_common_remove(task->storage, vorn_string_get_cstr(path));
    if (result != FSE_OK && result != FSE_EXIST) {
        VORN_LOG_E(TAG, "%s remove failed, cause %s", vorn_string_get_cstr(path),
                   storage_error_get_desc(result));
    }
}

// `count` must not be 0. Callers pass one more than the real number of entries, so four files
// report 0, 20, 40 and 60 percent.
uint8_t percent_of(uint32_t done, uint32_t count) {
    return static_cast<uint8_t>(done * 100 / count);
}

}  // namespace

// Every entry is extracted; the callback only reports how far the archive has been read.
extern "C" bool update_task_resource_unpack_cb(const char* /*name*/, bool /*is_directory*/,
                                               void* context) {
    auto* progress = static_cast<TarUnpackProgress*>(context);
    uint32_t position = 0;
    uint32_t size = 0;
    tar_archive_get_read_progress(progress->archive, &position, &size);
    // The product is taken in 64 bits because position * 100 passes the 32-bit range at about 43
    // million bytes. Adding 1 to the size avoids a zero divisor and keeps the result below 100:
    // 999 of 999 bytes gives 99.
    const uint8_t percent = static_cast<uint8_t>(static_cast<uint64_t>(position) * 100 /
                                                 (static_cast<uint64_t>(size) + 1));
    update_executor_task_set_progress(progress->update_task, UpdateExecutorTaskStageProgress,
                                      percent);
    return true;
}

// Walks the manifest three times: forward to count, forward to remove files, backward to remove
// folders. By the time a folder comes up, the listed files have already been dealt with. Without a
// manifest there is nothing to remove, which is not a failure.
extern "C" void update_task_cleanup_resources(UpdateExecutorTask* task) {
    VORN_LOG_D(TAG, "Cleaning up old manifest");
    ResourceManifestReader* reader = resource_manifest_reader_alloc(task->storage);
    if (!resource_manifest_reader_open(reader, MANIFEST_PATH)) {
        VORN_LOG_W(TAG, "No existing manifest");
        resource_manifest_reader_free(reader);
        return;
    }
    // Counts start at 1 so that the percent never divides by zero.
    uint32_t n_dirs = 1;
    uint32_t n_files = 1;
    while (const ResourceManifestEntry* entry = resource_manifest_reader_next(reader)) {
        if (entry->type == ResourceManifestEntryTypeDirectory)
            n_dirs++;
        else if (entry->type == ResourceManifestEntryTypeFile)
            n_files++;
    }

    VornString* path = vorn_string_alloc();
    // Counting left the reader at the end, so the file pass would find no entries without this.
    resource_manifest_rewind(reader);
    update_executor_task_set_progress(task, UpdateExecutorTaskStageResourcesFileCleanup, 0);
    uint32_t done = 0;
    while (const ResourceManifestEntry* entry = resource_manifest_reader_next(reader)) {
        if (entry->type != ResourceManifestEntryTypeFile)
            continue;
        // The percent is reported before the removal and `done` grows afterwards, so the first
        // file shows 0.
        update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress,
                                          percent_of(done++, n_files));
        remove_entry(task, entry, path, "");
    }

    // The reader stands at the end: walking back meets folders deepest first.
    update_executor_task_set_progress(task, UpdateExecutorTaskStageResourcesDirCleanup, 0);
    done = 0;
    while (const ResourceManifestEntry* entry = resource_manifest_reader_previous(reader)) {
        if (entry->type != ResourceManifestEntryTypeDirectory)
            continue;
        update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress,
                                          percent_of(done++, n_dirs));
        remove_entry(task, entry, path, "folder ");
    }
    vorn_string_free(path);
    resource_manifest_reader_free(reader);
}

bool update_task_handle_resources(UpdateExecutorTask* task) {
    UpdateManifest* manifest = update_config_get_manifest(task->update_config);
    const char* archive_path =
        vorn_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathResources));
    TarArchive* archive = tar_archive_alloc(task->storage);
    // The archive is opened before the cleanup, so one that cannot be opened leaves the installed
    // resources untouched.
    bool ok = tar_archive_open(archive, archive_path, TarOpenModeRead);
    if (ok) {
        update_task_cleanup_resources(task);
        update_executor_task_set_progress(task, UpdateExecutorTaskStageResourcesFileUnpack, 0);
        // Lives on this stack frame while the archive holds its address, so unpacking must finish
        // within this function.
        TarUnpackProgress progress = {task, archive};
        tar_archive_set_file_callback(archive, update_task_resource_unpack_cb, &progress);
        ok = tar_archive_unpack_to(archive, EXT_PATH, nullptr);
    }
    // Reached whether or not the archive opened, so both outcomes release it.
    tar_archive_free(archive);
    return ok;
}
