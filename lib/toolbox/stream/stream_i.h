/*
 * Defines the table of operations through which the generic calls reach a stream kind, and the
 * common head that points to it.
 */
#pragma once
// What every stream kind fills in.

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void (*const free)(Stream* stream);
    bool (*const eof)(Stream* stream);
    void (*const clean)(Stream* stream);
    bool (*const seek)(Stream* stream, int32_t offset, StreamOffset offset_type);
    size_t (*const tell)(Stream* stream);
    size_t (*const size)(Stream* stream);
    size_t (*const write)(Stream* stream, const uint8_t* data, size_t size);
    size_t (*const read)(Stream* stream, uint8_t* data, size_t size);
    bool (*const delete_and_insert)(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                                    const void* ctx);
} StreamVTable;

// FileStream embeds this as its first member, so the pointer can be cast back.
struct Stream {
    const StreamVTable* vtable;
};

#ifdef __cplusplus
}
#endif
