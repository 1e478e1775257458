#include "resource_manifest.h"

#include <stdlib.h>
#include <string.h>

#include <toolbox/stream/buffered_file_stream.h>
#include <toolbox/strint.h>
#include <vorn/core/check.h>

namespace {

constexpr size_t kHashTextLength = 32;
// The backward walk reads the file in windows of this size ending where it stands.
constexpr size_t kBackWindowSize = 512;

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
    // Where the line of the last returned entry starts; the backward walk steps back from
    // there, so no line is read twice however many are skipped.
    size_t entry_start;
    bool has_entry;
    // Bytes [window_start, window_start + window_size) of the file, read by the backward walk.
    uint8_t window[kBackWindowSize];
    size_t window_start;
    size_t window_size;
};

namespace {

enum class LineKind { Entry, Skipped, End };

void clear_entry(ResourceManifestEntry& entry) {
    entry.type = ResourceManifestEntryTypeUnknown;
    vorn_string_reset(entry.name);
    entry.size = 0;
    memset(entry.hash, 0, sizeof(entry.hash));
}

// Fills the reader's entry from one line; End for a file size that does not parse.
LineKind parse_line(ResourceManifestReader* reader, VornString* line) {
    ResourceManifestEntry& entry = reader->entry;
    clear_entry(entry);
    vorn_string_trim(line, " \n\r\t");
    if (vorn_string_empty(line))
        return LineKind::Skipped;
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
            return LineKind::Skipped;
    }
    vorn_string_right(line, 2);
    if (entry.type != ResourceManifestEntryTypeFile) {
        vorn_string_set(entry.name, line);
        return LineKind::Entry;
    }
    // F:<32 hex digits>:<size>:<path>
    if (vorn_string_search_char(line, ':', 0) != kHashTextLength ||
        !parse_hash(vorn_string_get_cstr(line), entry.hash)) {
        clear_entry(entry);
        return LineKind::Skipped;
    }
    vorn_string_right(line, kHashTextLength + 1);
    if (strint_to_uint32(vorn_string_get_cstr(line), nullptr, &entry.size, 10) !=
        StrintParseNoError) {
        clear_entry(entry);
        return LineKind::End;
    }
    const size_t colon = vorn_string_search_char(line, ':', 0);
    vorn_string_right(line, colon == VORN_STRING_FAILURE ? vorn_string_size(line) : colon + 1);
    vorn_string_set(entry.name, line);
    return LineKind::Entry;
}

}  // namespace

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
    reader->has_entry = false;
    reader->window_size = 0;
    return buffered_file_stream_open(reader->stream, path, FSAM_READ, FSOM_OPEN_EXISTING);
}

namespace {

// As stream_read_line, and counts the bytes it consumed (carriage returns included), so that
// line positions follow without asking the file where it stands.
bool read_line_counted(Stream* stream, VornString* line, size_t* consumed) {
    vorn_string_reset(line);
    *consumed = 0;
    uint8_t piece[64];
    for (;;) {
        const size_t got = stream_read(stream, piece, sizeof(piece));
        if (got == 0)
            break;
        for (size_t i = 0; i < got; i++) {
            if (piece[i] == '\r')
                continue;
            if (piece[i] != '\n') {
                vorn_string_push_back(line, static_cast<char>(piece[i]));
                continue;
            }
            *consumed += i + 1;
            if (stream_seek(stream, static_cast<int32_t>(i + 1) - static_cast<int32_t>(got),
                            StreamOffsetFromCurrent))
                vorn_string_push_back(line, '\n');
            return true;
        }
        *consumed += got;
    }
    return *consumed > 0;
}

}  // namespace

ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader) {
    vorn_check(reader);
    reader->has_entry = false;
    clear_entry(reader->entry);
    size_t line_start = stream_tell(reader->stream);
    size_t consumed = 0;
    for (;; line_start += consumed) {
        if (!read_line_counted(reader->stream, reader->linebuf, &consumed))
            return nullptr;
        switch (parse_line(reader, reader->linebuf)) {
            case LineKind::Entry:
                reader->entry_start = line_start;
                reader->has_entry = true;
                return &reader->entry;
            case LineKind::End:
                return nullptr;
            case LineKind::Skipped:
                break;
        }
    }
}

namespace {

bool window_holds(const ResourceManifestReader* reader, size_t position) {
    return position >= reader->window_start &&
           position < reader->window_start + reader->window_size;
}

// Reads the window that ends just after `position`.
bool window_load(ResourceManifestReader* reader, size_t position) {
    const size_t end = position + 1;
    const size_t start = end > kBackWindowSize ? end - kBackWindowSize : 0;
    reader->window_size = 0;
    if (!stream_seek(reader->stream, static_cast<int32_t>(start), StreamOffsetFromStart))
        return false;
    reader->window_start = start;
    reader->window_size = stream_read(reader->stream, reader->window, end - start);
    return window_holds(reader, position);
}

// Start of the line that ends just before `boundary` (a line start, or the end of the file).
bool line_start_before(ResourceManifestReader* reader, size_t boundary, size_t* line_start) {
    // The byte before the boundary ends the line (its newline, or its last byte at the end).
    for (size_t position = boundary - 1; position > 0; position--) {
        if (!window_holds(reader, position - 1) && !window_load(reader, position - 1))
            return false;
        if (reader->window[position - 1 - reader->window_start] == '\n') {
            *line_start = position;
            return true;
        }
    }
    *line_start = 0;
    return true;
}

// The line [start, end) into the line buffer, from the window when it holds it.
bool line_read(ResourceManifestReader* reader, size_t start, size_t end) {
    VornString* line = reader->linebuf;
    if (window_holds(reader, start) && window_holds(reader, end - 1)) {
        vorn_string_reset(line);
        for (size_t i = start; i < end; i++) {
            const char c = static_cast<char>(reader->window[i - reader->window_start]);
            if (c != '\r')
                vorn_string_push_back(line, c);
        }
        return true;
    }
    return stream_seek(reader->stream, static_cast<int32_t>(start), StreamOffsetFromStart) &&
           stream_read_line(reader->stream, line);
}

}  // namespace

ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader) {
    vorn_check(reader);
    Stream* stream = reader->stream;
    const size_t start = stream_tell(stream);
    // From the line of the last entry returned, or, after the end of a walk, from where the
    // walk stopped. Each step passes one line once: runs of skipped lines cost their length.
    size_t boundary = reader->has_entry ? reader->entry_start : start;
    while (boundary > 0) {
        size_t line_start = 0;
        if (!line_start_before(reader, boundary, &line_start) ||
            !line_read(reader, line_start, boundary))
            break;
        if (parse_line(reader, reader->linebuf) == LineKind::Entry) {
            reader->entry_start = line_start;
            reader->has_entry = true;
            // Behind the entry's line, where a forward read of it would stand.
            stream_seek(stream, static_cast<int32_t>(boundary), StreamOffsetFromStart);
            return &reader->entry;
        }
        // A skipped line, or a file line whose size does not parse: step over it.
        boundary = line_start;
    }
    clear_entry(reader->entry);
    stream_seek(stream, static_cast<int32_t>(start), StreamOffsetFromStart);
    return nullptr;
}

void resource_manifest_rewind(ResourceManifestReader* reader) {
    vorn_check(reader);
    reader->has_entry = false;
    stream_rewind(reader->stream);
}
