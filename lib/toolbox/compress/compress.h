#pragma once
// One pull-style decoder over heatshrink or gzip data: the owner supplies compressed bytes
// through a read callback and asks for decompressed ones.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CompressTypeHeatshrink = 0,
    CompressTypeGzip = 1,
    CompressTypeMax = 2,
} CompressType_t;
typedef uint8_t CompressType;

typedef struct {
    uint16_t window_sz2;
    uint16_t lookahead_sz2;
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

/** Header written ahead of heatshrink data in an archive file. */
#define COMPRESS_HEATSHRINK_MAGIC 0x53445348u /* "HSDS" read as little-endian */
typedef struct __attribute__((packed)) {
    uint32_t magic;
    uint8_t version;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
} CompressHeaderHeatshrink;

/** Delivers up to `size` compressed bytes: the count, 0 at the end, negative on failure. */
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

/** `config` is a CompressConfigHeatshrink for heatshrink and ignored for gzip. Null when
 *  zlib refuses to start or the heatshrink sizes are out of range. */
CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
                                                     CompressIoCallback read_cb,
                                                     void* read_context);
void compress_stream_decoder_free(CompressStreamDecoder* decoder);
/** Decompressed bytes placed in `buffer`, or -1. */
int32_t compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* buffer, size_t size);
/** Skips forward to a decompressed position; backwards is a programming error. */
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);
size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder);
/** Starts over; the owner must first put its input back at the data start. */
bool compress_stream_decoder_reset(CompressStreamDecoder* decoder);
/** Reads and drops the rest of the compressed stream; true when it ends as its format
 *  requires (gzip: the member's CRC-32 and length trailer is there and matches the data;
 *  heatshrink carries no check). */
bool compress_stream_decoder_finish(CompressStreamDecoder* decoder);

#ifdef __cplusplus
}
#endif
