#pragma once

#include <stddef.h>
#include <stdint.h>

#include "heatshrink_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct heatshrink_decoder heatshrink_decoder;

typedef enum {
    HSDR_SINK_OK,          // some input was taken
    HSDR_SINK_FULL,        // the input buffer is full: poll first
    HSDR_SINK_ERROR_NULL,  // a null argument
} HSD_sink_res;

typedef enum {
    HSDR_POLL_EMPTY,          // all buffered input is decoded: sink more
    HSDR_POLL_MORE,           // the output buffer is full: poll again
    HSDR_POLL_ERROR_NULL,     // a null argument
    HSDR_POLL_ERROR_UNKNOWN,  // the decoder state is broken
} HSD_poll_res;

typedef enum {
    HSDR_FINISH_DONE,        // nothing more can come out without more input
    HSDR_FINISH_MORE,        // output is still pending: poll again
    HSDR_FINISH_ERROR_NULL,  // a null argument
} HSD_finish_res;

// A decoder with an input buffer of input_buffer_size bytes and a window of
// 2^window_sz2 bytes; null when the parameters are out of range.
heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2,
                                             uint8_t lookahead_sz2);
void heatshrink_decoder_free(heatshrink_decoder* hsd);
void heatshrink_decoder_reset(heatshrink_decoder* hsd);

// Copies up to size bytes into the input buffer; *input_size tells how many.
HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size,
                                     size_t* input_size);

// Decodes buffered input into out_buf; *output_size tells how many bytes came out.
HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size);

// Asks whether all sunk input has been turned into output.
HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd);

#ifdef __cplusplus
}
#endif
