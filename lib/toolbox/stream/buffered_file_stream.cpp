/*
 * Puts a cache between the caller's reads and writes and a file stream. One cache serves both
 * directions, and sync_pending tells which one it is used for. A change of direction must first
 * bring the file to the logical position, through flush after writing or unread after reading;
 * tell and size correct for the cache by arithmetic instead.
 */
#include "buffered_file_stream.h"

#include <stdlib.h>

#include <algorithm>

#include <vorn/core/check.h>

#include "file_stream.h"
#include "stream_cache.h"
#include "stream_i.h"

namespace {

// Reading: the cache holds bytes read ahead, so the file stands (size - position) bytes
// beyond the logical position. Writing (sync_pending): the cache holds bytes that belong
// at the file position, which has not moved yet.
struct BufferedFileStream {
    // Must stay the first member: buffered() casts a Stream pointer straight to this struct.
    Stream stream_base;
    Stream* file_stream;
    StreamCache* cache;
    bool sync_pending;
};

// Declared ahead because buffered() compares against its address, while its entries are functions
// defined further down.
extern const StreamVTable buffered_file_stream_vtable;

BufferedFileStream* buffered(Stream* stream) {
    vorn_check(stream);
    vorn_check(stream->vtable == &buffered_file_stream_vtable);
    return reinterpret_cast<BufferedFileStream*>(stream);
}

bool flush(BufferedFileStream* bs) {
    // Taken before the flush, which leaves the file after the last cached byte; a cursor that was
    // moved back needs the difference undone. With 100 bytes cached and the cursor at 30, the file
    // steps back 70.
    const int32_t tail = (int32_t)(stream_cache_size(bs->cache) - stream_cache_pos(bs->cache));
    bool ok = stream_cache_flush(bs->cache, bs->file_stream);
    if (ok && tail > 0)
        ok = stream_seek(bs->file_stream, -tail, StreamOffsetFromCurrent);
    bs->sync_pending = false;
    return ok;
}

// Leaves reading mode: puts the file back at the logical position.
bool unread(BufferedFileStream* bs) {
    if (stream_cache_size(bs->cache) == 0)
        return true;
    bool ok = true;
    // At the cache's end the file already stands at the logical position, so only the cache needs
    // dropping.
    if (!stream_cache_at_end(bs->cache)) {
        const int32_t ahead = (int32_t)(stream_cache_size(bs->cache) - stream_cache_pos(bs->cache));
        ok = stream_seek(bs->file_stream, -ahead, StreamOffsetFromCurrent);
    }
    stream_cache_drop(bs->cache);
    return ok;
}

bool settle(BufferedFileStream* bs) {
    return bs->sync_pending ? flush(bs) : unread(bs);
}

void bfs_free(Stream* stream) {
    BufferedFileStream* bs = buffered(stream);
    // Pending bytes go out while the file stream and the cache still exist.
    buffered_file_stream_sync(stream);
    stream_free(bs->file_stream);
    stream_cache_free(bs->cache);
    free(bs);
}

bool bfs_eof(Stream* stream) {
    BufferedFileStream* bs = buffered(stream);
    if (bs->sync_pending)
        return true;
    // The end of the file alone is not enough, as bytes read ahead may still be waiting in the
    // cache.
    return stream_eof(bs->file_stream) && stream_cache_at_end(bs->cache);
}

void bfs_clean(Stream* stream) {
    BufferedFileStream* bs = buffered(stream);
    // Pending bytes are discarded here, not flushed; left pending, they would be written into the
    // cleaned stream later.
    bs->sync_pending = false;
    stream_cache_drop(bs->cache);
    stream_clean(bs->file_stream);
}

bool bfs_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    BufferedFileStream* bs = buffered(stream);
    if (offset_type == StreamOffsetFromCurrent) {
        // Leaves in offset what the cache could not cover. Reading with the file at 300, 100 bytes
        // cached and the cursor at 30, the position is 230; a seek by -50 moves the cursor back
        // 30, leaving -20, and the next step makes that -120, so the file goes to 180.
        offset -= stream_cache_seek(bs->cache, offset);
        // Reading, the file stands a whole cache beyond the cache's start; writing, the
        // flush below brings it back to the cache's start itself.
        if (offset < 0 && !bs->sync_pending)
            offset -= (int32_t)stream_cache_size(bs->cache);
        if (offset == 0)
            return true;
    }
    if (bs->sync_pending) {
        if (!buffered_file_stream_sync(stream))
            return false;
    } else {
        stream_cache_drop(bs->cache);
    }
    return stream_seek(bs->file_stream, offset, offset_type);
}

size_t bfs_tell(Stream* stream) {
    BufferedFileStream* bs = buffered(stream);
    size_t position = stream_tell(bs->file_stream) + stream_cache_pos(bs->cache);
    if (!bs->sync_pending)
        position -= stream_cache_size(bs->cache);
    return position;
}

size_t bfs_size(Stream* stream) {
    BufferedFileStream* bs = buffered(stream);
    const size_t size = stream_size(bs->file_stream);
    if (!bs->sync_pending)
        return size;
    // Pending bytes may overwrite or extend: a 100-byte file standing at 90 with 30 cached bytes
    // counts as 120, with 5 still as 100.
    return std::max(size, stream_tell(bs->file_stream) + stream_cache_size(bs->cache));
}

size_t bfs_write(Stream* stream, const uint8_t* data, size_t size) {
    BufferedFileStream* bs = buffered(stream);
    if (!bs->sync_pending && !unread(bs))
        return 0;
    size_t done = 0;
    while (done < size) {
        // Set on each pass, since flush clears it and the next chunk makes the cache pending
        // again.
        bs->sync_pending = true;
        done += stream_cache_write(bs->cache, data + done, size - done);
        if (done < size && !flush(bs))
            break;
    }
    return done;
}

size_t bfs_read(Stream* stream, uint8_t* data, size_t size) {
    BufferedFileStream* bs = buffered(stream);
    size_t done = 0;
    while (done < size) {
        done += stream_cache_read(bs->cache, data + done, size - done);
        if (done == size)
            break;
        if (bs->sync_pending && !flush(bs))
            break;
        // The cache is used up and pending bytes are written by now, so the file stands at the
        // logical position for the next fill. A fill of zero bytes ends the read with a short
        // count.
        if (stream_cache_fill(bs->cache, bs->file_stream) == 0)
            break;
    }
    return done;
}

bool bfs_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                           const void* ctx) {
    BufferedFileStream* bs = buffered(stream);
    // The file stream edits at its own position, so that has to match the logical one first.
    if (!settle(bs))
        return false;
    return stream_delete_and_insert(bs->file_stream, delete_size, write_callback, ctx);
}

const StreamVTable buffered_file_stream_vtable = {
    .free = bfs_free,
    .eof = bfs_eof,
    .clean = bfs_clean,
    .seek = bfs_seek,
    .tell = bfs_tell,
    .size = bfs_size,
    .write = bfs_write,
    .read = bfs_read,
    .delete_and_insert = bfs_delete_and_insert,
};

}  // namespace

Stream* buffered_file_stream_alloc(Storage* storage) {
    BufferedFileStream* bs =
        static_cast<BufferedFileStream*>(calloc(1, sizeof(BufferedFileStream)));
    vorn_check(bs);
    bs->stream_base.vtable = &buffered_file_stream_vtable;
    bs->file_stream = file_stream_alloc(storage);
    bs->cache = stream_cache_alloc();
    bs->sync_pending = false;
    return &bs->stream_base;
}

bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                               FS_OpenMode open_mode) {
    return file_stream_open(buffered(stream)->file_stream, path, access_mode, open_mode);
}

bool buffered_file_stream_sync(Stream* stream) {
    BufferedFileStream* bs = buffered(stream);
    // With nothing pending the read cache is kept, unlike in settle, and the file stays ahead of
    // the logical position.
    return bs->sync_pending ? flush(bs) : true;
}

bool buffered_file_stream_close(Stream* stream) {
    BufferedFileStream* bs = buffered(stream);
    if (!settle(bs))
        return false;
    return file_stream_close(bs->file_stream);
}

FS_Error buffered_file_stream_get_error(Stream* stream) {
    return file_stream_get_error(buffered(stream)->file_stream);
}
