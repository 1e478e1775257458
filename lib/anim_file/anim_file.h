#pragma once
// Animation files (".anim"): a header, named sections (frame ranges) and delta-coded frames,
// rendered one at a time into a caller's 32-bit-per-pixel buffer (blue, green, red, alpha).

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    AnimFileColorFormatBgr888 = 0,
    AnimFileColorFormatGray4 = 1,
    AnimFileColorFormatBgra8888 = 2,
} AnimFileColorFormat;

typedef enum {
    AnimFileMaskEncodingFullyBlack = 0,
    AnimFileMaskEncodingFullyWhite = 1,
    AnimFileMaskEncodingRleFirstBlack = 2,
    AnimFileMaskEncodingRleFirstWhite = 3,
    AnimFileMaskEncodingBitmap = 4,
} AnimFileMaskEncoding;

typedef enum {
    AnimFilePixelEncodingRaw = 0,
    AnimFilePixelEncodingRle = 1,
    AnimFilePixelEncodingQoiLike = 2,
} AnimFilePixelEncoding;

typedef enum {
    AnimFileOptionNone = 0,
    /** Frames go through a bordered picture of the file's size, so the output may have
     *  another size and a sub-pixel offset. */
    AnimFileOptionIntermediateInternalBuffer = 1,
    AnimFileOptionMAX,
} AnimFileOption;

typedef enum {
    AnimFilePlayFlagNone = 0,
    /** Switch only after the active range's last frame. */
    AnimFilePlayFlagFinishCurrent = 1,
    AnimFilePlayFlagLoop = 2,
} AnimFilePlayFlag;

typedef enum {
    AnimFileFrameFlagNone = 0,
    AnimFileFrameFlagError = 1,
    AnimFileFrameFlagLast = 2,
    AnimFileFrameFlagFinished = 4,
    AnimFileFrameFlagLooping = 8,
    AnimFileFrameFlagSwitchToRequested = 16,
    AnimFileFrameFlagNoChange = 32,
} AnimFileFrameFlag;

typedef struct {
    uint32_t width;
    uint32_t height;
    uint32_t fps;
    uint32_t frames;
} AnimFileInfo;

typedef struct {
    uint32_t flags;  // AnimFileFrameFlag bits
    uint32_t index;  // the frame the call drew (or, with Finished, the last one drawn)
} AnimFileFrameInfo;

typedef struct AnimFile AnimFile;

/** Opens and checks `path`, with section "default" selected; null when the file cannot be
 *  opened or is malformed (logged). */
AnimFile* anim_file_alloc(Storage* storage, const char* path, AnimFileOption options);
void anim_file_free(AnimFile* anim);

AnimFileInfo anim_file_info(const AnimFile* anim);

/** `buffer` holds width x height 32-bit pixels and stays the caller's. A size other than the
 *  file's needs AnimFileOptionIntermediateInternalBuffer. */
void anim_file_set_out_buf(AnimFile* anim, size_t width, size_t height, void* buffer);

/** False when no section is called `name` (of several with one name, the last counts). */
bool anim_file_set_section(AnimFile* anim, AnimFilePlayFlag flags, const char* name);

/** Window offset of the output into the frame, in frame pixels; a fractional part blends
 *  neighbouring pixels bilinearly. Takes effect with the intermediate buffer only. */
void anim_file_set_offset(AnimFile* anim, float x, float y);

/** Renders the next frame into the output buffer. */
AnimFileFrameInfo anim_file_frame(AnimFile* anim);

#ifdef __cplusplus
}
#endif
