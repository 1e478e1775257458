/*
 * Decompresses heatshrink or gzip data on demand behind one handle. The public functions check
 * their pointers and jump through the handle's function table, which allocation picks by
 * compression type. Both back ends pull compressed bytes from the owner's callback into a heap
 * staging buffer, feed them to their library and write output straight into the caller's buffer.
 * Seeking decompresses and discards, so going back means rewinding the input and resetting.
 * Nothing here locks, so callers must serialize use of a decoder.
 */
#include "compress.h"

#include <heatshrink_decoder.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <vorn/core/check.h>
#include <vorn/core/log.h>

#define TAG "Compress"

namespace {

constexpr size_t kGzipInputSize = 8192;
constexpr size_t kGzipSkipChunk = 1024;
// 31 is 15 + 16: zlib takes the added 16 as a demand for the gzip wrapper, so bare zlib or raw
// deflate data is refused.
constexpr int kGzipWindowBits = 31;  // 15-bit window, gzip wrapper

}  // namespace

// Both tables fill every slot, so the public functions call through without a null test; a new
// back end must do the same.
struct CompressStreamDecoderOps {
    void (*free)(CompressStreamDecoder* decoder);
    int32_t (*read)(CompressStreamDecoder* decoder, uint8_t* buffer, size_t size);
    bool (*seek)(CompressStreamDecoder* decoder, size_t position);
    size_t (*tell)(CompressStreamDecoder* decoder);
    bool (*reset)(CompressStreamDecoder* decoder);
    bool (*finish)(CompressStreamDecoder* decoder);
};

// ops decides which union arm is live, so a function from one table must never get a decoder made
// for the other.
struct CompressStreamDecoder {
    const CompressStreamDecoderOps* ops;
    union {
        struct {
            heatshrink_decoder* decoder;
            size_t stream_position;
        } hs;
        struct {
            z_stream stream;
            bool is_eof;
            bool is_end;  // inflate passed the member's trailer
        } gz;
    };
    uint8_t* decode_buffer;
    size_t decode_buffer_size;
    // Count of bytes staged at the front of the buffer, for heatshrink only; gzip tracks unread
    // input in next_in and avail_in.
    size_t decode_buffer_position;
    CompressIoCallback read_cb;
    void* read_context;
};

namespace {

// --- heatshrink ---

void hs_free(CompressStreamDecoder* d) {
    heatshrink_decoder_free(d->hs.decoder);
    free(d->decode_buffer);
    free(d);
}

// Moves staged input into the library decoder until it is full or the stage is empty.
bool hs_sink_staged(CompressStreamDecoder* d) {
    while (d->decode_buffer_position > 0) {
        size_t taken = 0;
        const HSD_sink_res res = heatshrink_decoder_sink(d->hs.decoder, d->decode_buffer,
                                                         d->decode_buffer_position, &taken);
        if (res == HSDR_SINK_ERROR_NULL)
            return false;
        d->decode_buffer_position -= taken;
        // The library may take only part of the stage; the rest moves to the front so that the
        // next refill appends to it. With 333 staged and 200 taken, 133 stay.
        memmove(d->decode_buffer, d->decode_buffer + taken, d->decode_buffer_position);
        if (res == HSDR_SINK_FULL || taken == 0)
            break;
    }
    return true;
}

// All or nothing: returns size, or -1 if the data fails or runs out first, even when some bytes
// already reached buffer. Each pass drains the decoder, refills the stage, then sinks it. Polling
// comes first because output may be left over from the previous call.
int32_t hs_read(CompressStreamDecoder* d, uint8_t* buffer, size_t size) {
    size_t done = 0;
    bool input_ended = false;
    for (;;) {
        size_t produced = 0;
        HSD_poll_res poll;
        do {
            size_t out = 0;
            poll = heatshrink_decoder_poll(d->hs.decoder, buffer + done, size - done, &out);
            done += out;
            produced += out;
        } while (poll == HSDR_POLL_MORE && done < size);
        if (poll != HSDR_POLL_MORE && poll != HSDR_POLL_EMPTY)
            return -1;
        // Tested before the end-of-data check, so a request ending exactly on the last byte
        // succeeds.
        if (done == size)
            break;
        // Nothing left to feed and nothing came out: the data ended early.
        if (input_ended && d->decode_buffer_position == 0 && produced == 0)
            return -1;
        if (!input_ended && d->decode_buffer_position < d->decode_buffer_size) {
            const int32_t got =
                d->read_cb(d->read_context, d->decode_buffer + d->decode_buffer_position,
                           d->decode_buffer_size - d->decode_buffer_position);
            if (got < 0)
                return -1;
            // Not yet a failure: staged bytes and output still inside the decoder are worked off
            // by further passes, until one yields nothing.
            if (got == 0)
                input_ended = true;
            d->decode_buffer_position += static_cast<size_t>(got);
        }
        if (!hs_sink_staged(d))
            return done == size ? static_cast<int32_t>(size) : -1;
    }
    d->hs.stream_position += size;
    return static_cast<int32_t>(size);
}

bool hs_seek(CompressStreamDecoder* d, size_t position) {
    vorn_check(position >= d->hs.stream_position);
    if (position == d->hs.stream_position)
        return true;
    uint8_t* scratch = static_cast<uint8_t*>(malloc(d->decode_buffer_size));
    bool ok = true;
    while (ok && d->hs.stream_position < position) {
        size_t chunk = position - d->hs.stream_position;
        if (chunk > d->decode_buffer_size)
            chunk = d->decode_buffer_size;
        // A partial hs_read comes back as -1, so this catches any shortfall. Skipping 30001 bytes
        // with a 1024-byte buffer takes 29 full chunks and one of 305.
        ok = hs_read(d, scratch, chunk) == static_cast<int32_t>(chunk);
    }
    free(scratch);
    return ok;
}

size_t hs_tell(CompressStreamDecoder* d) {
    return d->hs.stream_position;
}

bool hs_reset(CompressStreamDecoder* d) {
    heatshrink_decoder_reset(d->hs.decoder);
    d->hs.stream_position = 0;
    // Staged bytes belong to the old input position; if kept, they would be decoded ahead of the
    // rewound data.
    d->decode_buffer_position = 0;
    return true;
}

// The format carries no check of its own.
bool hs_finish(CompressStreamDecoder*) {
    return true;
}

const CompressStreamDecoderOps kHeatshrinkOps = {hs_free, hs_read,  hs_seek,
                                                 hs_tell, hs_reset, hs_finish};

// The sizes are taken out of config, which need not outlive the call. The library decoder comes
// first, so when it refuses the sizes nothing has to be released.
CompressStreamDecoder* hs_alloc(const CompressConfigHeatshrink* config) {
    vorn_check(config);
    heatshrink_decoder* hsd =
        heatshrink_decoder_alloc(config->input_buffer_sz, static_cast<uint8_t>(config->window_sz2),
                                 static_cast<uint8_t>(config->lookahead_sz2));
    if (!hsd)
        return nullptr;
    auto* d = static_cast<CompressStreamDecoder*>(calloc(1, sizeof(CompressStreamDecoder)));
    d->ops = &kHeatshrinkOps;
    d->hs.decoder = hsd;
    d->decode_buffer_size = config->input_buffer_sz;
    d->decode_buffer = static_cast<uint8_t*>(malloc(d->decode_buffer_size));
    return d;
}

// --- gzip ---

bool gz_init(CompressStreamDecoder* d) {
    // Null allocator fields select zlib's default allocator, and a zero avail_in drops input left
    // over from before a reset.
    memset(&d->gz.stream, 0, sizeof(d->gz.stream));
    const int ret = inflateInit2(&d->gz.stream, kGzipWindowBits);
    if (ret != Z_OK) {
        VORN_LOG_E(TAG, "inflateInit2 returned %d", ret);
        return false;
    }
    return true;
}

void gz_free(CompressStreamDecoder* d) {
    inflateEnd(&d->gz.stream);
    free(d->decode_buffer);
    free(d);
}

// Unlike hs_read, this may return a short count or 0, at the end of either the member or the
// input. Unread input stays in the stream object for the next call. Once is_end is set the loop is
// skipped, so further reads give 0 until a reset.
int32_t gz_read(CompressStreamDecoder* d, uint8_t* buffer, size_t size) {
    z_stream& zs = d->gz.stream;
    zs.next_out = buffer;
    zs.avail_out = static_cast<uInt>(size);
    while (zs.avail_out > 0 && !d->gz.is_end) {
        // Refill only when inflate has used up the buffer: next_in points into it, and a new read
        // would overwrite unread bytes.
        if (zs.avail_in == 0 && !d->gz.is_eof) {
            const int32_t got = d->read_cb(d->read_context, d->decode_buffer, kGzipInputSize);
            if (got < 0) {
                VORN_LOG_E(TAG, "gz_read: read_cb failed with %ld", static_cast<long>(got));
                return -1;
            }
            if (got == 0) {
                d->gz.is_eof = true;
            } else {
                zs.next_in = d->decode_buffer;
                zs.avail_in = static_cast<uInt>(got);
            }
        }
        const int ret = inflate(&zs, Z_NO_FLUSH);
        if (ret == Z_STREAM_END)
            d->gz.is_end = true;
        // Z_BUF_ERROR means inflate could make no progress, here because the input is used up; the
        // read then ends short instead of failing.
        if (ret == Z_STREAM_END || ret == Z_BUF_ERROR)
            break;
        if (ret != Z_OK) {
            VORN_LOG_E(TAG, "gz_read: inflate returned %d (%s)", ret,
                       zs.msg ? zs.msg : "no message");
            return -1;
        }
        if (d->gz.is_eof && zs.avail_in == 0)
            break;
    }
    return static_cast<int32_t>(size - zs.avail_out);
}

size_t gz_tell(CompressStreamDecoder* d) {
    return d->gz.stream.total_out;
}

bool gz_seek(CompressStreamDecoder* d, size_t position) {
    vorn_check(position >= gz_tell(d));
    uint8_t scratch[kGzipSkipChunk];
    while (gz_tell(d) < position) {
        size_t chunk = position - gz_tell(d);
        if (chunk > sizeof(scratch))
            chunk = sizeof(scratch);
        // 0 is a failure too: the target lies past the end of the data, and the loop would
        // otherwise never finish.
        if (gz_read(d, scratch, chunk) <= 0) {
            VORN_LOG_E(TAG, "gz_read error");
            return false;
        }
    }
    return true;
}

bool gz_reset(CompressStreamDecoder* d) {
    d->gz.is_eof = false;
    d->gz.is_end = false;
    // Must precede gz_init, whose memset would wipe the only pointer to zlib's state and leak it.
    inflateEnd(&d->gz.stream);
    return gz_init(d);
}

// The member's CRC-32 and length are checked by inflate when it reaches the trailer; a
// reader that stops at the end of its own data (a tar's end-of-archive records) would never
// get there, so the rest is read and dropped.
bool gz_finish(CompressStreamDecoder* d) {
    uint8_t scratch[kGzipSkipChunk];
    int32_t got;
    do {
        got = gz_read(d, scratch, sizeof(scratch));
    } while (got > 0);
    if (got < 0)
        return false;
    // A final 0 can also mean the input ran dry; is_end shows that inflate accepted the trailer. A
    // mismatch has already come back as -1 above.
    if (!d->gz.is_end) {
        VORN_LOG_E(TAG, "gz: stream ends before its CRC-32 and length trailer");
        return false;
    }
    return true;
}

const CompressStreamDecoderOps kGzipOps = {gz_free, gz_read, gz_seek, gz_tell, gz_reset, gz_finish};

CompressStreamDecoder* gz_alloc() {
    auto* d = static_cast<CompressStreamDecoder*>(calloc(1, sizeof(CompressStreamDecoder)));
    d->ops = &kGzipOps;
    d->decode_buffer_size = kGzipInputSize;
    d->decode_buffer = static_cast<uint8_t*>(malloc(kGzipInputSize));
    if (!gz_init(d)) {
        free(d->decode_buffer);
        free(d);
        return nullptr;
    }
    return d;
}

}  // namespace

CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
                                                     CompressIoCallback read_cb,
                                                     void* read_context) {
    vorn_check(read_cb);
    CompressStreamDecoder* d = nullptr;
    if (type == CompressTypeHeatshrink) {
        d = hs_alloc(static_cast<const CompressConfigHeatshrink*>(config));
    } else if (type == CompressTypeGzip) {
        d = gz_alloc();
    } else {
        vorn_crash("Unimplemented");
    }
    // The back ends read nothing while allocating, so the callback can be set afterwards; input is
    // first fetched by a read, seek or finish.
    if (d) {
        d->read_cb = read_cb;
        d->read_context = read_context;
    }
    return d;
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    vorn_check(decoder);
    decoder->ops->free(decoder);
}

int32_t compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* buffer, size_t size) {
    vorn_check(decoder);
    vorn_check(buffer);
    return decoder->ops->read(decoder, buffer, size);
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    vorn_check(decoder);
    return decoder->ops->seek(decoder, position);
}

size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder) {
    vorn_check(decoder);
    return decoder->ops->tell(decoder);
}

bool compress_stream_decoder_reset(CompressStreamDecoder* decoder) {
    vorn_check(decoder);
    return decoder->ops->reset(decoder);
}

bool compress_stream_decoder_finish(CompressStreamDecoder* decoder) {
    vorn_check(decoder);
    return decoder->ops->finish(decoder);
}
