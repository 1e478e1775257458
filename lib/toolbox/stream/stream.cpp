/*
 * Passes calls on a common stream to the functions of its kind, and builds shared helpers on top
 * of them. The dispatchers check the stream and its table before each call. Line reading and
 * forward search read ahead in pieces and then seek back to the exact byte, so they need a stream
 * that can seek. Copying moves both streams forward piece by piece.
 */
#include "stream.h"

#include <stdlib.h>

#include <algorithm>

#include <vorn/core/check.h>

#include "stream_i.h"

namespace {

// Line reading and character search work in small stack pieces.
constexpr size_t kPieceSize = 32;
constexpr size_t kCopyBufferSize = 512;

const StreamVTable* vtable(Stream* stream) {
    vorn_check(stream);
    vorn_check(stream->vtable);
    return stream->vtable;
}

// Steps over the current byte first, so a match already under the position is not found again.
bool seek_to_char_forward(Stream* stream, char c) {
    if (!stream_seek(stream, 1, StreamOffsetFromCurrent))
        return false;
    uint8_t piece[kPieceSize];
    for (;;) {
        const size_t got = stream_read(stream, piece, kPieceSize);
        for (size_t i = 0; i < got; i++) {
            if (piece[i] == (uint8_t)c) {
                // The read left the position `got` bytes past the start of the piece, so a match
                // at index 5 of 32 moves back 27.
                return stream_seek(stream, (int32_t)i - (int32_t)got, StreamOffsetFromCurrent);
            }
        }
        if (got < kPieceSize)
            return false;
    }
}

// Searches the bytes before `area_end` in pieces towards 0, each scanned from its last byte so
// that the nearest match wins. From 141, the pieces start at 109, 77 and 45.
bool seek_to_char_backward(Stream* stream, char c, size_t area_end) {
    uint8_t piece[kPieceSize];
    while (area_end > 0) {
        const size_t want = std::min(kPieceSize, area_end);
        const size_t start = area_end - want;
        vorn_check(stream_seek(stream, (int32_t)start, StreamOffsetFromStart));
        const size_t got = stream_read(stream, piece, want);
        for (size_t i = got; i > 0; i--) {
            if (piece[i - 1] == (uint8_t)c) {
                vorn_check(stream_seek(stream, (int32_t)(start + i - 1), StreamOffsetFromStart));
                return true;
            }
        }
        if (got < kPieceSize)
            return false;
        area_end = start;
    }
    return false;
}

}  // namespace

void stream_free(Stream* stream) {
    vtable(stream)->free(stream);
}

bool stream_eof(Stream* stream) {
    return vtable(stream)->eof(stream);
}

void stream_clean(Stream* stream) {
    vtable(stream)->clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    return vtable(stream)->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    return vtable(stream)->tell(stream);
}

size_t stream_size(Stream* stream) {
    return vtable(stream)->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    // A null buffer is accepted only together with a size of 0.
    vorn_check(data || size == 0);
    return vtable(stream)->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    vorn_check(data || size == 0);
    return vtable(stream)->read(stream, data, size);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                              const void* ctx) {
    return vtable(stream)->delete_and_insert(stream, delete_size, write_callback, ctx);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

bool stream_read_line(Stream* stream, VornString* str_result) {
    vorn_check(str_result);
    // Cleared first, so a call at the end gives an empty string and false.
    vorn_string_set_str(str_result, "");
    uint8_t piece[kPieceSize];
    for (;;) {
        const size_t got = stream_read(stream, piece, kPieceSize);
        if (got == 0)
            break;
        for (size_t i = 0; i < got; i++) {
            // Carriage returns are dropped anywhere in the line, not just before the line feed.
            if (piece[i] == '\r')
                continue;
            if (piece[i] != '\n') {
                vorn_string_push_back(str_result, (char)piece[i]);
                continue;
            }
            // Stand just after the line feed for the next line.
            if (stream_seek(stream, (int32_t)(i + 1) - (int32_t)got, StreamOffsetFromCurrent)) {
                vorn_string_push_back(str_result, '\n');
            }
            return !vorn_string_empty(str_result);
        }
    }
    // A last line without a line feed still counts as read.
    return !vorn_string_empty(str_result);
}

bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction) {
    const size_t start = stream_tell(stream);
    bool found = false;
    if (direction == StreamDirectionForward) {
        found = seek_to_char_forward(stream, c);
    } else if (direction == StreamDirectionBackward) {
        found = seek_to_char_backward(stream, c, start);
    }
    // The searches move the position even when they fail. An unknown direction also ends here, as
    // neither search ran.
    if (!found)
        stream_seek(stream, (int32_t)start, StreamOffsetFromStart);
    return found;
}

size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size) {
    vorn_check(stream_from && stream_to);
    uint8_t* buffer = static_cast<uint8_t*>(malloc(kCopyBufferSize));
    vorn_check(buffer);
    size_t copied = 0;
    while (copied < size) {
        const size_t want = std::min(kCopyBufferSize, size - copied);
        const size_t got = stream_read(stream_from, buffer, want);
        // The bytes of a short read are not written: with 300 left and 1000 asked for, the first
        // piece wants 512, gets 300, and the result is 0.
        if (got < want)
            break;
        if (stream_write(stream_to, buffer, got) < got)
            break;
        copied += got;
    }
    free(buffer);
    return copied;
}
