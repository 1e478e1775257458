/*
 * Opens tar archives on the storage service and unpacks them into a folder, with microtar doing
 * the tar parsing. Opening picks a table of I/O operations: one works directly on the file, the
 * other puts a stream decoder between the file and microtar. Unpacking walks the entries once,
 * lets the owner's callback filter them, and creates folders or copies file data in blocks. An
 * archive has to be opened before it is unpacked, and a compressed one counts as unpacked only
 * after the rest of its stream has been read and checked.
 */
#include "tar_archive.h"

#include <microtar.h>
#include <stdlib.h>
#include <string.h>

#include <toolbox/compress/compress.h>
#include <toolbox/path.h>
#include <vorn/core/check.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>

#define TAG "TarArch"

namespace {

constexpr size_t kCopyBufferSize = 16384;
constexpr uint16_t kHeatshrinkInputSize = 16384;
constexpr int kOpenAttempts = 10;
// Waited after each failed open in the retry loop, so a file that can never be opened costs 10 x
// 25 = 250 ms before extraction gives up.
constexpr uint32_t kOpenRetryDelayMs = 25;

}  // namespace

// The archive owns `stream` for its whole life. The file behind it is closed by the tar's close
// operation, or by open_heatshrink when that fails before the tar is set up.
struct TarArchive {
    Storage* storage;
    File* stream;
    mtar_t tar;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
};

namespace {

// --- plain file input ---

int plain_read(void* stream, void* data, unsigned size) {
    // For a plain file a short read is an error, since microtar asks for an exact number of bytes;
    // a truncated archive therefore fails here.
    const size_t got = storage_file_read(static_cast<File*>(stream), data, size);
    return got == size ? static_cast<int>(got) : MTAR_EREADFAIL;
}

int plain_write(void* stream, const void* data, unsigned size) {
    const size_t put = storage_file_write(static_cast<File*>(stream), data, size);
    return put == size ? static_cast<int>(put) : MTAR_EWRITEFAIL;
}

int plain_seek(void* stream, unsigned offset) {
    return storage_file_seek(static_cast<File*>(stream), offset, true) ? MTAR_ESUCCESS
                                                                       : MTAR_ESEEKFAIL;
}

int plain_close(void* stream) {
    storage_file_close(static_cast<File*>(stream));
    return MTAR_ESUCCESS;
}

const mtar_ops_t kPlainOps = {plain_read, plain_write, plain_seek, plain_close};

// --- compressed input ---

struct CompressStream {
    File* file;
    CompressStreamDecoder* decoder;
    // Bytes ahead of the compressed data: 7 for heatshrink, the size of its packed header, and 0
    // for gzip, whose own header is part of what the decoder reads.
    uint32_t header_skip;
};

int32_t compressed_file_read(void* context, uint8_t* buffer, size_t size) {
    return static_cast<int32_t>(storage_file_read(static_cast<File*>(context), buffer, size));
}

int compressed_read(void* stream, void* data, unsigned size) {
    auto* cs = static_cast<CompressStream*>(stream);
    const int32_t got =
        compress_stream_decoder_read(cs->decoder, static_cast<uint8_t*>(data), size);
    // Unlike plain_read, this passes a short count on to the caller; only a negative result
    // becomes an error.
    return got < 0 ? MTAR_EREADFAIL : static_cast<int>(got);
}

int compressed_seek(void* stream, unsigned offset) {
    auto* cs = static_cast<CompressStream*>(stream);
    bool ok;
    // The decoder can only move forward, so going back to the start means starting over. The file
    // must be back at the first compressed byte before the reset, because the decoder takes its
    // next input from wherever the file stands. Other offsets are decompressed positions and must
    // not lie behind the current one.
    if (offset == 0) {
        ok = storage_file_seek(cs->file, cs->header_skip, true) &&
             compress_stream_decoder_reset(cs->decoder);
    } else {
        ok = compress_stream_decoder_seek(cs->decoder, offset);
    }
    return ok ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

int compressed_close(void* stream) {
    auto* cs = static_cast<CompressStream*>(stream);
    if (cs->decoder)
        compress_stream_decoder_free(cs->decoder);
    storage_file_close(cs->file);
    free(cs);
    return MTAR_ESUCCESS;
}

// There is no write operation: the compressed modes are opened for reading only.
const mtar_ops_t kCompressedOps = {compressed_read, nullptr, compressed_seek, compressed_close};

CompressStream* compress_stream_alloc(File* file, CompressType type, const void* config,
                                      uint32_t header_skip) {
    auto* cs = static_cast<CompressStream*>(calloc(1, sizeof(CompressStream)));
    cs->file = file;
    cs->header_skip = header_skip;
    // The decoder may come back null, for example for heatshrink sizes out of range; the stream
    // object is returned even then, with the file still open.
    cs->decoder = compress_stream_decoder_alloc(type, config, compressed_file_read, file);
    return cs;
}

// --- format recognition ---

TarOpenMode recognise(Storage* storage, const char* path, bool* opened) {
    static constexpr uint8_t kGzipMagic[] = {0x1F, 0x8B, 0x08};
    // An octal escape takes at most three digits, so \000 is the NUL and the last two zeros are
    // characters.
    static constexpr char kUstarMagic[] = "ustar\00000";  // "ustar", NUL, "00"
    constexpr uint32_t kUstarOffset = 257;

    File* file = storage_file_alloc(storage);
    *opened = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    TarOpenMode mode = TarOpenModeRead;
    if (!*opened) {
        VORN_LOG_E(TAG, "Cannot open file: %s", path);
    } else {
        // Zero-filled, and `got` is checked below, so a file shorter than a magic cannot match it.
        uint8_t head[4] = {};
        const size_t got = storage_file_read(file, head, sizeof(head));
        char ustar[8] = {};
        // A file that ends before byte 265 (257 + 8) fails the seek or the read and simply has no
        // ustar mark. That is not an error: the mode stays plain tar, as it does for tars with
        // another magic.
        const bool has_ustar = storage_file_seek(file, kUstarOffset, true) &&
                               storage_file_read(file, ustar, sizeof(ustar)) == sizeof(ustar) &&
                               memcmp(ustar, kUstarMagic, sizeof(ustar)) == 0;
        if (got == 4 && memcmp(head, "HSDS", 4) == 0) {
            VORN_LOG_D(TAG, "Heatshrink detected");
            mode = TarOpenModeReadHeatshrink;
        } else if (got >= 3 && memcmp(head, kGzipMagic, 3) == 0) {
            VORN_LOG_D(TAG, "Gzip detected");
            mode = TarOpenModeReadGzip;
        } else if (has_ustar) {
            VORN_LOG_D(TAG, "Tarball detected");
        } else {
            VORN_LOG_W(TAG, "File format cannot be recognized, assuming TAR");
        }
        storage_file_close(file);
    }
    storage_file_free(file);
    return mode;
}

bool open_heatshrink(TarArchive* archive) {
    CompressHeaderHeatshrink header;
    // Reading the header also leaves the file at byte 7, where the compressed data starts and the
    // decoder begins. The magic is tested again because a caller can ask for heatshrink mode
    // without going through recognise.
    if (storage_file_read(archive->stream, &header, sizeof(header)) != sizeof(header) ||
        header.magic != COMPRESS_HEATSHRINK_MAGIC) {
        storage_file_close(archive->stream);
        return false;
    }
    const CompressConfigHeatshrink config = {header.window_sz2, header.lookahead_sz2,
                                             kHeatshrinkInputSize};
    CompressStream* cs =
        compress_stream_alloc(archive->stream, CompressTypeHeatshrink, &config, sizeof(header));
    // The tar is not set up yet, so its close operation will not run for this stream; both the
    // stream object and the file have to be released here.
    if (!cs->decoder) {
        // Sizes from the file that the decoder cannot work with.
        free(cs);
        storage_file_close(archive->stream);
        return false;
    }
    mtar_init(&archive->tar, MTAR_READ, &kCompressedOps, cs);
    return true;
}

// --- unpacking ---

struct UnpackContext {
    TarArchive* archive;
    const char* destination;
    TarArchiveNameConverter converter;
    VornString* path;
    VornString* name;
    VornString* made_parent;  // the folder made for the last file extracted, or null
};

// No ".." component: an entry must stay inside the destination.
bool name_stays_inside(const char* name) {
    if (name[0] == '/')
        return false;
    for (const char* part = name; *part;) {
        const char* end = strchr(part, '/');
        const size_t len = end ? static_cast<size_t>(end - part) : strlen(part);
        // Only a component of exactly two dots counts: "a/../b" is refused, while "a..b" and "..."
        // pass.
        if (len == 2 && part[0] == '.' && part[1] == '.')
            return false;
        // Steps over the slash, but not over the NUL after the last component, which ends the
        // loop.
        part += len + (end ? 1 : 0);
    }
    return true;
}

bool copy_entry(mtar_t* tar, File* out) {
    uint8_t* buffer = static_cast<uint8_t*>(malloc(kCopyBufferSize));
    bool ok = true;
    // An entry of 40000 bytes takes three rounds: 16384, 16384 and 7232. An empty one takes none
    // and succeeds. A read that gives 0 before the entry's end counts as failure, which also keeps
    // a truncated archive from looping forever.
    while (ok && !mtar_eof_data(tar)) {
        const int got = mtar_read_data(tar, buffer, kCopyBufferSize);
        ok = got > 0 && storage_file_write(out, buffer, static_cast<size_t>(got)) > 0;
    }
    free(buffer);
    return ok;
}

bool extract_file(UnpackContext* ctx, const char* path) {
    TarArchive* archive = ctx->archive;
    VornString* parent = vorn_string_alloc();
    path_extract_dirname(path, parent);
    File* out = storage_file_alloc(archive->storage);
    // Files of one folder follow one another in an archive: when the folder made for the
    // file before is this one's, the file is opened in it at once, without asking for the
    // folder again. Should that fail (the folder went away), the attempts below run as for
    // any other file.
    bool opened = false;
    // path_extract_dirname builds both strings the same way, so equal folders compare equal as
    // text.
    if (ctx->made_parent && vorn_string_cmp(parent, ctx->made_parent) == 0) {
        opened = storage_file_open(out, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
        if (!opened)
            storage_file_close(out);
    }
    for (int attempts_left = kOpenAttempts - 1; attempts_left >= 0 && !opened; attempts_left--) {
        if (!storage_simply_mkpath(archive->storage, vorn_string_get_cstr(parent))) {
            VORN_LOG_W(TAG, "Failed to create parent path '%s', retries: %d",
                       vorn_string_get_cstr(parent), attempts_left);
            continue;
        }
        opened = storage_file_open(out, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
        if (!opened) {
            VORN_LOG_W(TAG, "Failed to open '%s', retries: %d", path, attempts_left);
            storage_file_close(out);
            vorn_delay_ms(kOpenRetryDelayMs);
        }
    }
    // The folder is there once a file could be opened in it; one string is kept, never two.
    if (ctx->made_parent)
        vorn_string_free(ctx->made_parent);
    // After a failed open no folder is remembered, so the next file creates its parent again.
    // After a successful one `parent` passes to the context and must not be freed here;
    // tar_archive_unpack_to frees the last one.
    ctx->made_parent = nullptr;
    if (opened)
        ctx->made_parent = parent;
    else
        vorn_string_free(parent);
    const bool ok = opened && copy_entry(&archive->tar, out);
    storage_file_close(out);
    storage_file_free(out);
    return ok;
}

// Called by mtar_foreach for each entry. Skipped entries also return MTAR_ESUCCESS so that they do
// not fail the unpack; only a folder or file that could not be made returns MTAR_EFAILURE.
int unpack_entry(mtar_t* /*tar*/, const mtar_header_t* header, void* param) {
    auto* ctx = static_cast<UnpackContext*>(param);
    TarArchive* archive = ctx->archive;
    // Old writers (v7) store folders as regular entries whose name ends in "/".
    const size_t name_length = strlen(header->name);
    const bool is_dir =
        header->type == MTAR_TDIR ||
        (header->type == MTAR_TREG && name_length > 0 && header->name[name_length - 1] == '/');
    // The callback runs first and so sees every entry, with the name as stored in the archive,
    // even those that are skipped further down.
    if (archive->unpack_cb &&
        !archive->unpack_cb(header->name, is_dir, archive->unpack_cb_context)) {
        VORN_LOG_W(TAG, "filter: skipping entry \"%s\"", header->name);
        return MTAR_ESUCCESS;
    }
    // This entry is the destination itself. It has to be caught before name_stays_inside, which
    // would refuse it for its leading slash and log a warning.
    if (is_dir && strcmp(header->name, "/") == 0)
        return MTAR_ESUCCESS;
    if ((is_dir || header->type == MTAR_TREG) && !name_stays_inside(header->name)) {
        VORN_LOG_W(TAG, "skipping entry outside destination \"%s\"", header->name);
        return MTAR_ESUCCESS;
    }
    if (is_dir) {
        path_concat(ctx->destination, header->name, ctx->path);
        return storage_simply_mkpath(archive->storage, vorn_string_get_cstr(ctx->path))
                   ? MTAR_ESUCCESS
                   : MTAR_EFAILURE;
    }
    if (header->type == MTAR_TREG) {
        VORN_LOG_D(TAG, "Extracting %u bytes to '%s'", header->size, header->name);
        // The header is const, so the converter edits a copy. Folder entries do not pass through
        // it; a file's parent folder is made from the converted name.
        vorn_string_set_str(ctx->name, header->name);
        if (ctx->converter)
            ctx->converter(ctx->name);
        path_concat(ctx->destination, vorn_string_get_cstr(ctx->name), ctx->path);
        return extract_file(ctx, vorn_string_get_cstr(ctx->path)) ? MTAR_ESUCCESS : MTAR_EFAILURE;
    }
    VORN_LOG_W(TAG, "not extracting unsupported type \"%s\"", header->name);
    return MTAR_ESUCCESS;
}

}  // namespace

TarArchive* tar_archive_alloc(Storage* storage) {
    // Zeroed memory means no filter callback until one is set, and a tar that has not been opened.
    auto* archive = static_cast<TarArchive*>(calloc(1, sizeof(TarArchive)));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    return archive;
}

void tar_archive_free(TarArchive* archive) {
    vorn_check(archive);
    // Closing comes before the file object is freed because the close operation still uses it; for
    // compressed archives it also frees the decoder.
    if (mtar_is_open(&archive->tar))
        mtar_close(&archive->tar);
    storage_file_free(archive->stream);
    free(archive);
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    vorn_check(archive);
    if (mode == TarOpenModeReadAuto) {
        bool opened = false;
        mode = recognise(archive->storage, path, &opened);
        if (!opened)
            return false;
    }
    const bool reading =
        mode == TarOpenModeRead || mode == TarOpenModeReadHeatshrink || mode == TarOpenModeReadGzip;
    // Unknown modes are turned away before any file is touched, since opening for writing replaces
    // an existing file.
    if (!reading && mode != TarOpenModeWrite)
        return false;
    const bool opened =
        reading ? storage_file_open(archive->stream, path, FSAM_READ, FSOM_OPEN_EXISTING)
                : storage_file_open(archive->stream, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    if (!opened)
        return false;
    switch (mode) {
        case TarOpenModeRead:
            mtar_init(&archive->tar, MTAR_READ, &kPlainOps, archive->stream);
            return true;
        case TarOpenModeWrite:
            mtar_init(&archive->tar, MTAR_WRITE, &kPlainOps, archive->stream);
            return true;
        case TarOpenModeReadGzip:
            mtar_init(&archive->tar, MTAR_READ, &kCompressedOps,
                      compress_stream_alloc(archive->stream, CompressTypeGzip, nullptr, 0));
            return true;
        // Only heatshrink is left here: automatic mode was replaced by a recognised one and other
        // values were refused above.
        default:
            return open_heatshrink(archive);
    }
}

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback,
                                   void* context) {
    vorn_check(archive);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

bool tar_archive_get_read_progress(TarArchive* archive, uint32_t* processed, uint32_t* total) {
    vorn_check(archive);
    if (mtar_access_mode(&archive->tar) != MTAR_READ)
        return false;
    // This is the file's own position, not the tar's. A decoder fetches its input in blocks, so
    // for compressed archives the figure can run ahead of what has been unpacked.
    if (processed)
        *processed = static_cast<uint32_t>(storage_file_tell(archive->stream));
    if (total)
        *total = static_cast<uint32_t>(storage_file_size(archive->stream));
    return true;
}

// Files already written stay in the destination when this returns false, whether an entry or the
// final check failed.
bool tar_archive_unpack_to(TarArchive* archive, const char* destination,
                           TarArchiveNameConverter converter) {
    vorn_check(archive);
    VORN_LOG_I(TAG, "Restoring '%s'", destination);
    UnpackContext ctx = {archive, destination, converter, vorn_string_alloc(), vorn_string_alloc(),
                         nullptr};
    const int result = mtar_foreach(&archive->tar, unpack_entry, &ctx);
    if (ctx.made_parent)
        vorn_string_free(ctx.made_parent);
    vorn_string_free(ctx.name);
    vorn_string_free(ctx.path);
    if (result != MTAR_ESUCCESS)
        return false;
    // The tar ends before the compressed stream does: its check comes after.
    if (archive->tar.ops == &kCompressedOps) {
        auto* cs = static_cast<CompressStream*>(archive->tar.stream);
        if (!compress_stream_decoder_finish(cs->decoder)) {
            VORN_LOG_E(TAG, "Compressed archive fails its integrity check");
            return false;
        }
    }
    return true;
}
