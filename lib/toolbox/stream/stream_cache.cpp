/*
 * Holds a piece of a stream in memory with a position of its own. It does not record where in the
 * stream its bytes belong or whether they changed, so the caller has to place the stream before a
 * fill or flush, and flush changes before dropping them.
 */
#include "stream_cache.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <vorn/core/check.h>

// Bytes up to `data_size` are valid, and `position` never passes them; `checked` enforces this.
struct StreamCache {
    uint8_t data[STREAM_CACHE_SIZE];
    size_t data_size;
    size_t position;
};

namespace {

StreamCache* checked(StreamCache* cache) {
    vorn_check(cache);
    vorn_check(cache->position <= cache->data_size);
    return cache;
}

}  // namespace

StreamCache* stream_cache_alloc(void) {
    StreamCache* cache = static_cast<StreamCache*>(calloc(1, sizeof(StreamCache)));
    vorn_check(cache);
    return cache;
}

void stream_cache_free(StreamCache* cache) {
    vorn_check(cache);
    free(cache);
}

void stream_cache_drop(StreamCache* cache) {
    checked(cache)->data_size = 0;
    cache->position = 0;
}

bool stream_cache_at_end(StreamCache* cache) {
    return checked(cache)->position == cache->data_size;
}

size_t stream_cache_size(StreamCache* cache) {
    return checked(cache)->data_size;
}

size_t stream_cache_pos(StreamCache* cache) {
    return checked(cache)->position;
}

size_t stream_cache_fill(StreamCache* cache, Stream* stream) {
    const size_t got = stream_read(stream, checked(cache)->data, STREAM_CACHE_SIZE);
    cache->data_size = got;
    cache->position = 0;
    return got;
}

bool stream_cache_flush(StreamCache* cache, Stream* stream) {
    const size_t size = checked(cache)->data_size;
    // The whole contents go out, whatever the position. The cache is emptied even after a short
    // write, so a flush cannot be repeated.
    const bool ok = stream_write(stream, cache->data, size) == size;
    cache->data_size = 0;
    cache->position = 0;
    return ok;
}

size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size) {
    const size_t count = std::min(size, checked(cache)->data_size - cache->position);
    memcpy(data, cache->data + cache->position, count);
    cache->position += count;
    return count;
}

size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size) {
    // Room is counted from the position: at 1000, at most 24 bytes are taken.
    const size_t count = std::min(size, STREAM_CACHE_SIZE - checked(cache)->position);
    memcpy(cache->data + cache->position, data, count);
    cache->position += count;
    // Overwriting inside the contents keeps the size; passing their end grows it.
    cache->data_size = std::max(cache->data_size, cache->position);
    return count;
}

int32_t stream_cache_seek(StreamCache* cache, int32_t offset) {
    const int64_t position = (int64_t)checked(cache)->position;
    // Summed in 64 bits so it cannot overflow before clamping. At 40 of 100, +5000 stops at 100
    // and returns 60.
    const int64_t target = std::clamp<int64_t>(position + offset, 0, (int64_t)cache->data_size);
    cache->position = (size_t)target;
    return (int32_t)(target - position);
}
