#pragma once
// The steps that turn a frame record into a picture: decode the pixel block, unpack it to
// 32-bit pixels, disperse them over the picture along the mask, cut the output window.
// Each takes the buffer the previous one filled and returns the one it filled (null on a
// format error, which the caller logs).

#include "../anim_file_i.h"

/** Allocates the working buffers for an output of `width` x `height` pixels at `buffer`. */
void anim_file_img_init(AnimFile* anim, size_t width, size_t height, void* buffer);
void anim_file_img_free(AnimFile* anim);

AnimFileBuffer* anim_file_img_decode(AnimFile* anim, AnimFileBuffer* in);
AnimFileBuffer* anim_file_img_unpack(AnimFile* anim, AnimFileBuffer* in);
AnimFileBuffer* anim_file_img_disperse(AnimFile* anim, AnimFileBuffer* in);
AnimFileBuffer* anim_file_img_cut(AnimFile* anim, AnimFileBuffer* in);

/** The changed pixels of a frame as runs in raster order. */
typedef struct {
    const uint8_t* bits;
    uint32_t bit_count;
    uint32_t bit_pos;
    uint8_t encoding;  // AnimFileMaskEncoding
    bool changed;      // kind of the run being read (run-length masks)
    uint32_t pixel;    // next pixel index
    uint32_t pixels;   // pixels of the frame
} AnimFileMaskWalk;

void anim_file_mask_walk_init(AnimFileMaskWalk* walk, uint8_t encoding, const uint8_t* bits,
                              uint32_t bit_count, uint32_t pixels);
/** Next run of changed pixels: true with `start`/`count` set, false at the end (`*error`
 *  tells a malformed mask, one that runs past the frame included). */
bool anim_file_mask_walk_next(AnimFileMaskWalk* walk, uint32_t* start, uint32_t* count,
                              bool* error);
