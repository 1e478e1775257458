/*
 * Carries out the stream operations directly on a file of the storage service. The generic calls
 * reach these functions through the table at the end of the namespace, and each one first turns
 * the common pointer back into the full object. The storage file holds the position, so none is
 * kept here. Seeking confines its target to the file, and an edit in the middle is built in a
 * second stream of the same kind.
 */
#include "file_stream.h"

#include <stdlib.h>

#include <vorn/core/check.h>

#include "stream_i.h"

namespace {

constexpr const char* kScratchDir = "/ext";
constexpr const char* kScratchName = ".scratch";
constexpr const char* kScratchExtension = ".pad";
constexpr uint8_t kScratchNameMax = 255;

// `stream_base` stays the first member, because a `Stream*` is cast back to this struct. `storage`
// is borrowed and is not freed with the stream.
struct FileStream {
    Stream stream_base;
    Storage* storage;
    File* file;
};

extern const StreamVTable file_stream_vtable;

// Guards the downcast: a stream of another kind has another table address and stops at the check.
FileStream* file_stream(Stream* stream) {
    vorn_check(stream);
    vorn_check(stream->vtable == &file_stream_vtable);
    return reinterpret_cast<FileStream*>(stream);
}

void fs_free(Stream* stream) {
    FileStream* fs = file_stream(stream);
    storage_file_free(fs->file);
    free(fs);
}

bool fs_eof(Stream* stream) {
    return storage_file_eof(file_stream(stream)->file);
}

// Resolves the offset to an absolute target. A target outside the file returns false but still
// moves: with 6 bytes, -1 from the start lands on 0 and 7 lands on 6. Exactly 6 is accepted.
bool fs_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    FileStream* fs = file_stream(stream);
    int32_t base;
    bool known = true;
    switch (offset_type) {
        case StreamOffsetFromCurrent:
            base = (int32_t)storage_file_tell(fs->file);
            break;
        case StreamOffsetFromStart:
            base = 0;
            break;
        case StreamOffsetFromEnd:
            base = (int32_t)storage_file_size(fs->file);
            break;
        default:
            base = 0;
            known = false;
            break;
    }
    // Added as unsigned, since signed overflow would be undefined.
    const int32_t target = (int32_t)((uint32_t)base + (uint32_t)offset);
    if (!known || target < 0) {
        storage_file_seek(fs->file, 0, true);
        return false;
    }
    const uint64_t size = storage_file_size(fs->file);
    if ((uint64_t)target > size) {
        storage_file_seek(fs->file, (uint32_t)size, true);
        return false;
    }
    return storage_file_seek(fs->file, (uint32_t)target, true);
}

// Truncation cuts at the current position, so the seek to 0 has to come first.
void fs_clean(Stream* stream) {
    fs_seek(stream, 0, StreamOffsetFromStart);
    storage_file_truncate(file_stream(stream)->file);
}

size_t fs_tell(Stream* stream) {
    return (size_t)storage_file_tell(file_stream(stream)->file);
}

size_t fs_size(Stream* stream) {
    return (size_t)storage_file_size(file_stream(stream)->file);
}

size_t fs_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_stream(stream)->file, data, size);
}

size_t fs_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(file_stream(stream)->file, data, size);
}

// Rewrites the file through a scratch file on the card: the bytes before the position,
// the inserted bytes, then the bytes after the deleted ones.
bool fs_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                          const void* ctx) {
    FileStream* fs = file_stream(stream);
    VornString* name = vorn_string_alloc();
    storage_get_next_filename(fs->storage, kScratchDir, kScratchName, kScratchExtension, name,
                              kScratchNameMax);
    VornString* scratch_path = vorn_string_alloc_printf(
        "%s/%s%s", kScratchDir, vorn_string_get_cstr(name), kScratchExtension);
    Stream* scratch = file_stream_alloc(fs->storage);

    bool ok = file_stream_open(scratch, vorn_string_get_cstr(scratch_path), FSAM_READ_WRITE,
                               FSOM_CREATE_NEW);
    if (ok) {
        const size_t position = stream_tell(stream);
        const size_t size = stream_size(stream);
        // Deletion stops at the end of the file: at position 4 of 6, a request for 100 becomes 2
        // and `rest` is 0.
        const size_t to_delete = delete_size < size - position ? delete_size : size - position;
        const size_t rest = size - position - to_delete;

        // This copy leaves the stream at `position` again, which the relative seek past the
        // deleted bytes relies on.
        ok = stream_rewind(stream) && stream_copy(stream, scratch, position) == position;
        if (ok && write_callback)
            ok = write_callback(scratch, ctx);
        size_t new_position = 0;
        if (ok) {
            // Taken before the tail is appended, so it marks the end of the inserted bytes: 4 when
            // "XY" goes in at 2.
            new_position = stream_tell(scratch);
            ok = stream_seek(stream, (int32_t)to_delete, StreamOffsetFromCurrent) &&
                 stream_copy(stream, scratch, rest) == rest;
        }
        if (ok) {
            // The original is not overwritten before this point, so a refused callback leaves its
            // contents alone. Truncating after the copy drops the old tail when the result is
            // shorter.
            const size_t total = stream_size(scratch);
            ok = stream_rewind(scratch) && stream_rewind(stream) &&
                 stream_copy(scratch, stream, total) == total && storage_file_truncate(fs->file) &&
                 stream_seek(stream, (int32_t)new_position, StreamOffsetFromStart);
        }
    }

    // Runs on failure too; the scratch stream is released before its path is removed.
    stream_free(scratch);
    storage_common_remove(fs->storage, vorn_string_get_cstr(scratch_path));
    vorn_string_free(scratch_path);
    vorn_string_free(name);
    return ok;
}

const StreamVTable file_stream_vtable = {
    .free = fs_free,
    .eof = fs_eof,
    .clean = fs_clean,
    .seek = fs_seek,
    .tell = fs_tell,
    .size = fs_size,
    .write = fs_write,
    .read = fs_read,
    .delete_and_insert = fs_delete_and_insert,
};

}  // namespace

Stream* file_stream_alloc(Storage* storage) {
    vorn_check(storage);
    FileStream* fs = static_cast<FileStream*>(calloc(1, sizeof(FileStream)));
    vorn_check(fs);
    fs->stream_base.vtable = &file_stream_vtable;
    fs->storage = storage;
    fs->file = storage_file_alloc(storage);
    return &fs->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                      FS_OpenMode open_mode) {
    return storage_file_open(file_stream(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) {
    return storage_file_close(file_stream(stream)->file);
}

FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(file_stream(stream)->file);
}
