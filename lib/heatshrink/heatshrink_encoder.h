#pragma once

#include <stddef.h>
#include <stdint.h>

#include "heatshrink_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct heatshrink_encoder heatshrink_encoder;

typedef enum {
    HSER_SINK_OK,            // some input was taken (possibly none when the buffer is full)
    HSER_SINK_ERROR_NULL,    // a null argument
    HSER_SINK_ERROR_MISUSE,  // input after finish
} HSE_sink_res;

typedef enum {
    HSER_POLL_EMPTY,         // everything encodable is out: sink more or finish
    HSER_POLL_MORE,          // the output buffer is full: poll again
    HSER_POLL_ERROR_NULL,    // a null argument
    HSER_POLL_ERROR_MISUSE,  // an output buffer of size 0
} HSE_poll_res;

typedef enum {
    HSER_FINISH_DONE,        // the whole stream has been polled out
    HSER_FINISH_MORE,        // output is still pending: poll again
    HSER_FINISH_ERROR_NULL,  // a null argument
} HSE_finish_res;

// An encoder for a window of 2^window_sz2 bytes and matches of up to 2^lookahead_sz2
// bytes; null when the parameters are out of range.
heatshrink_encoder* heatshrink_encoder_alloc(uint8_t window_sz2, uint8_t lookahead_sz2);
void heatshrink_encoder_free(heatshrink_encoder* hse);
void heatshrink_encoder_reset(heatshrink_encoder* hse);

// Takes up to size bytes; *input_size tells how many (poll when it is 0).
HSE_sink_res heatshrink_encoder_sink(heatshrink_encoder* hse, const uint8_t* in_buf, size_t size,
                                     size_t* input_size);

HSE_poll_res heatshrink_encoder_poll(heatshrink_encoder* hse, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size);

// Marks the end of input; poll until this returns HSER_FINISH_DONE.
HSE_finish_res heatshrink_encoder_finish(heatshrink_encoder* hse);

#ifdef __cplusplus
}
#endif
