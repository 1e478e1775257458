#pragma once
// Byte sequences with a position, reached through a table of operations.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <vorn/core/vorn_string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset_t;
typedef uint8_t StreamOffset;

typedef enum {
    StreamDirectionForward = 0,
    StreamDirectionBackward = 1,
} StreamDirection_t;
typedef uint8_t StreamDirection;

/** Writes the bytes to insert into `stream` at its position; false aborts the edit. */
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

void stream_free(Stream* stream);
bool stream_eof(Stream* stream);
/** Empties the stream. */
void stream_clean(Stream* stream);
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
/** Deletes `delete_size` bytes at the position and inserts what `write_callback` writes
 *  (none when it is null); the position ends after the inserted bytes. */
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                              const void* ctx);

bool stream_rewind(Stream* stream);
/** The next line with its line feed and without carriage returns; false when there was
 *  nothing left to read. */
bool stream_read_line(Stream* stream, VornString* str_result);
/** Moves onto the next `c` in `direction`, not looking at the byte at the position; the
 *  position is unchanged when there is none. */
bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction);
/** Copies up to `size` bytes; returns the bytes copied. */
size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size);

#ifdef __cplusplus
}
#endif
