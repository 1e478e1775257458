#pragma once
// The reader's state, shared by its steps in components/.

#include <stddef.h>
#include <stdint.h>

#include "anim_file.h"

#define ANIM_FILE_HEADER_SIZE 34u
#define ANIM_FILE_FRAME_HEADER_SIZE 5u
#define ANIM_FILE_SIGNATURE "bicycle1"

typedef struct {
    char signature[8];
    uint8_t flags;
    uint8_t width;
    uint8_t height;
    uint8_t color_format;
    uint16_t max_mask_length;
    uint16_t max_pixel_length;
    uint8_t fps;
    uint8_t reserved;
    uint32_t sections_chunk_length;
    uint32_t frames_chunk_length;
    uint32_t section_count;
    uint32_t frame_count;
} AnimFileHeader;

/** One record of the sections chunk, as read from it (the name points into the chunk). */
typedef struct {
    uint32_t start;
    uint32_t end;
    uint32_t frame_offs;
    const char* name;
} AnimFileSection;

typedef enum {
    AnimFileBufferContentUninitialized = 0,
    AnimFileBufferContentFromFile = 1,
    AnimFileBufferContentDecoded = 2,
    AnimFileBufferContentFullColor = 3,
    AnimFileBufferContentDispersed = 4,
    AnimFileBufferContentCut = 5,
} AnimFileBufferContent;

typedef struct {
    uint8_t* data;
    size_t max_bytes;
    size_t filled_bytes;
    AnimFileBufferContent content;
} AnimFileBuffer;

typedef struct {
    uint32_t start;
    uint32_t end;
    uint32_t start_offset;
    uint32_t flags;  // AnimFilePlayFlag bits
} AnimFileRange;

typedef struct {
    uint8_t joint_encoding;
    uint16_t mask_length;
    uint16_t pixel_length;
} AnimFileFrameHeader;

struct AnimFile {
    File* file;
    uint32_t file_position;  // where the next read starts; ANIM_FILE_NO_FRAME when unknown
    AnimFileOption options;
    struct {
        AnimFileHeader header;
        AnimFileInfo info;
        uint8_t* sections;  // the sections chunk
        uint32_t sections_length;
        AnimFileColorFormat color_format;
    } meta;
    struct {
        AnimFileBuffer buffer_a;
        AnimFileBuffer buffer_b;
        AnimFileBuffer buffer_persistent;
        AnimFileBuffer buffer_cutout;
        size_t cutout_w;
        size_t cutout_h;
        int32_t cutout_x;
        int32_t cutout_y;
        float cutout_kernel[3][3];
    } img;
    struct {
        uint32_t requested_frame_offset;
        uint32_t loaded_frame_offset;
        AnimFileFrameHeader frame;
        uint32_t frame_idx;
        uint32_t last_frame_idx;
        uint32_t external_flags;
    } seq;
    struct {
        AnimFileRange active;
        AnimFileRange pending;
        bool is_pending;
    } start;
    struct {
        uint8_t* data;
        size_t max_bytes;
    } mask;
    const char* error_detail;  // what the last format error was, for the detailed log
};

#define ANIM_FILE_TAG "AnimFile"
#define ANIM_FILE_NO_FRAME 0xFFFFFFFFu

/** Logs the one line every format error gives (with ANIM_FILE_DETAILED_ERRORS defined, the
 *  error's detail instead) and returns false. */
bool anim_file_format_error(const AnimFile* anim);

/** Records what is wrong for the detailed log; returns null for the steps' convenience. */
static inline AnimFileBuffer* anim_file_fail(AnimFile* anim, const char* detail) {
    anim->error_detail = detail;
    return (AnimFileBuffer*)0;
}

// Sections chunk walk (anim_file.cpp).
typedef bool (*AnimFileSectionVisitor)(const AnimFileSection* section, uint32_t index,
                                       void* context);
/** Visits the records in order; false when a record is malformed or the visitor stops. */
bool anim_file_sections_walk(const uint8_t* chunk, uint32_t length, AnimFileSectionVisitor visitor,
                             void* context);
