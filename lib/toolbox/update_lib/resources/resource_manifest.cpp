#include "resource_manifest.h"

#include <stdlib.h>
#include <string.h>

#include <toolbox/stream/buffered_file_stream.h>
#include <toolbox/strint.h>
#include <vorn/core/check.h>

namespace {

constexpr size_t kHashTextLength = 32;

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parse_hash(const char* text, uint8_t* hash) {
    for (size_t i = 0; i < kHashTextLength / 2; i++) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        hash[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace

struct ResourceManifestReader {
    Storage* storage;
    Stream* stream;
    VornString* linebuf;
    ResourceManifestEntry entry;
};

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage) {
    auto* reader = static_cast<ResourceManifestReader*>(calloc(1, sizeof(ResourceManifestReader)));
    reader->storage = storage;
    reader->stream = buffered_file_stream_alloc(storage);
    reader->linebuf = vorn_string_alloc();
    reader->entry.name = vorn_string_alloc();
    return reader;
}

void resource_manifest_reader_free(ResourceManifestReader* reader) {
    vorn_check(reader);
    vorn_string_free(reader->entry.name);
    vorn_string_free(reader->linebuf);
    buffered_file_stream_close(reader->stream);
    stream_free(reader->stream);
    free(reader);
}

bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* path) {
    vorn_check(reader);
    return buffered_file_stream_open(reader->stream, path, FSAM_READ, FSOM_OPEN_EXISTING);
}

ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader) {
    vorn_check(reader);
    ResourceManifestEntry& entry = reader->entry;
    VornString* line = reader->linebuf;
    entry.type = ResourceManifestEntryTypeUnknown;
    vorn_string_reset(entry.name);
    entry.size = 0;
    memset(entry.hash, 0, sizeof(entry.hash));

    while (stream_read_line(reader->stream, line)) {
        vorn_string_trim(line, " \n\r\t");
        if (vorn_string_empty(line))
            continue;
        switch (vorn_string_get_char(line, 0)) {
            case 'V':
                entry.type = ResourceManifestEntryTypeVersion;
                break;
            case 'T':
                entry.type = ResourceManifestEntryTypeTimestamp;
                break;
            case 'D':
                entry.type = ResourceManifestEntryTypeDirectory;
                break;
            case 'F':
                entry.type = ResourceManifestEntryTypeFile;
                break;
            default:
                continue;
        }
        vorn_string_right(line, 2);
        if (entry.type != ResourceManifestEntryTypeFile) {
            vorn_string_set(entry.name, line);
            return &entry;
        }
        // F:<32 hex digits>:<size>:<path>
        if (vorn_string_search_char(line, ':', 0) != kHashTextLength ||
            !parse_hash(vorn_string_get_cstr(line), entry.hash)) {
            entry.type = ResourceManifestEntryTypeUnknown;
            memset(entry.hash, 0, sizeof(entry.hash));
            continue;
        }
        vorn_string_right(line, kHashTextLength + 1);
        if (strint_to_uint32(vorn_string_get_cstr(line), nullptr, &entry.size, 10) !=
            StrintParseNoError)
            return nullptr;
        const size_t colon = vorn_string_search_char(line, ':', 0);
        vorn_string_right(line, colon == VORN_STRING_FAILURE ? vorn_string_size(line) : colon + 1);
        vorn_string_set(entry.name, line);
        return &entry;
    }
    return nullptr;
}

ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader) {
    vorn_check(reader);
    Stream* stream = reader->stream;
    const size_t start = stream_tell(stream);
    const bool at_end = stream_eof(stream);
    // Back over the newline ending the previous line (when not at the end) and the one
    // ending the line before it; one more for every skipped line met on the way.
    for (int lines = at_end ? 1 : 2;; lines++) {
        stream_seek(stream, static_cast<int32_t>(start), StreamOffsetFromStart);
        int lines_to_pass = lines;
        while (lines_to_pass > 0) {
            if (!stream_seek_to_char(stream, '\n', StreamDirectionBackward))
                break;
            if (stream_tell(stream) + 1 < start)
                lines_to_pass--;
        }
        if (lines_to_pass > 1) {
            stream_seek(stream, static_cast<int32_t>(start), StreamOffsetFromStart);
            return nullptr;
        }
        if (lines_to_pass == 1)
            stream_rewind(stream);
        ResourceManifestEntry* entry = resource_manifest_reader_next(reader);
        // Lines skipped by the read led back to where the walk stood (or to the end): look
        // further back.
        const bool came_back = entry == nullptr || (!at_end && stream_tell(stream) >= start);
        if (came_back) {
            if (lines_to_pass == 0)
                continue;
            stream_seek(stream, static_cast<int32_t>(start), StreamOffsetFromStart);
            return nullptr;
        }
        if (at_end)
            stream_seek(stream, -1, StreamOffsetFromCurrent);
        return entry;
    }
}

void resource_manifest_rewind(ResourceManifestReader* reader) {
    vorn_check(reader);
    stream_rewind(reader->stream);
}
