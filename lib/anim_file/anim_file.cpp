// Animation file reader: opening and checks, sections and the frame sequence.
#include "anim_file.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vorn/core/check.h>
#include <vorn/core/log.h>

#include "anim_file_i.h"
#include "components/anim_file_components.h"

namespace {

// Opens an animation file, checks its header and section table once, and then plays frame ranges
// from it. anim_file_alloc leaves the "default" section active, and anim_file_set_section switches
// to another, at once or after the current range. Each anim_file_frame call advances the sequence
// and has render read one frame and pass it through decoding, unpacking, dispersing and cutting.
// The sequence knows whether to advance by comparing the requested frame offset with the loaded
// one. An output buffer must be set with anim_file_set_out_buf before the first frame is asked
// for.
constexpr uint32_t kSectionFixedBytes = 12;
constexpr const char* kDefaultSection = "default";

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t* p) {
    // Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Fields are picked out by byte offset rather than copied as a struct, so padding, alignment and
// the host's byte order play no part. The last field ends at byte 34.
void parse_header(const uint8_t* raw, AnimFileHeader* h) {
    memcpy(h->signature, raw, 8);
    h->flags = raw[8];
    h->width = raw[9];
    h->height = raw[10];
    h->color_format = raw[11];
    h->max_mask_length = le16(raw + 12);
    h->max_pixel_length = le16(raw + 14);
    h->fps = raw[16];
    h->reserved = raw[17];
    h->sections_chunk_length = le32(raw + 18);
    h->frames_chunk_length = le32(raw + 22);
    h->section_count = le32(raw + 26);
    h->frame_count = le32(raw + 30);
}

// Reads at `offset`, seeking only when the file stands elsewhere: frames follow one another,
// so playing a range costs two storage requests per frame.
bool read_at(AnimFile* anim, uint32_t offset, void* data, size_t size) {
    if (anim->file_position != offset && !storage_file_seek(anim->file, offset, true)) {
        // After a failed seek or a short read the position is unknown; this value makes the next
        // call seek.
        anim->file_position = ANIM_FILE_NO_FRAME;
        return false;
    }
    const bool ok = storage_file_read(anim->file, data, size) == size;
    anim->file_position = ok ? uint32_t(offset + size) : ANIM_FILE_NO_FRAME;
    return ok;
}

uint32_t frames_begin(const AnimFile* anim) {
    return ANIM_FILE_HEADER_SIZE + anim->meta.header.sections_chunk_length;
}

// Mask lengths are counted in bits, pixel lengths in bytes. It rounds up: 9 bits take 2 bytes, 0
// bits take none.
uint32_t mask_bytes(uint32_t bits) {
    return (bits + 7) / 8;
}

// Every record names a frame range of the file that starts inside the frames chunk.
struct SectionCheck {
    const AnimFile* anim;
    bool ok;
};

bool check_section(const AnimFileSection* s, uint32_t index, void* context) {
    auto* check = static_cast<SectionCheck*>(context);
    const AnimFile* anim = check->anim;
    // The sum cannot wrap, because anim_file_alloc has already held the whole file size below 4
    // GiB.
    const uint32_t frames_end = frames_begin(anim) + anim->meta.header.frames_chunk_length;
    bool ok = index < anim->meta.header.section_count && s->start <= s->end &&
              s->end < anim->meta.header.frame_count && s->frame_offs >= frames_begin(anim) &&
              s->frame_offs < frames_end;
    // Section 0 has to cover the whole file: with 10 frames it runs from 0 to 9 and starts at the
    // first byte of the frames chunk.
    if (index == 0)
        ok = ok && strcmp(s->name, kDefaultSection) == 0 && s->start == 0 &&
             s->end == anim->meta.header.frame_count - 1 && s->frame_offs == frames_begin(anim);
    // The walk stops at the first bad record, so the value left here is that of the last record
    // visited.
    check->ok = ok;
    return ok;
}

struct SectionFind {
    const char* name;
    AnimFileSection found;
    bool any;
};

bool find_section(const AnimFileSection* s, uint32_t, void* context) {
    auto* find = static_cast<SectionFind*>(context);
    // The search goes on after a match, so of several sections with one name the last is used. The
    // copy's name still points into the sections chunk.
    if (strcmp(s->name, find->name) == 0) {
        find->found = *s;
        find->any = true;
    }
    return true;
}

// Makes a range current and drops any pending one. Nothing is read here; the next anim_file_frame
// call draws the first frame.
void activate(AnimFile* anim, const AnimFileRange& range) {
    anim->start.active = range;
    anim->start.is_pending = false;
    anim->seq.frame_idx = range.start;
    anim->seq.last_frame_idx = range.end;
    anim->seq.requested_frame_offset = range.start_offset;
    // The range's first frame is drawn even when it is the one loaded last.
    anim->seq.loaded_frame_offset = ANIM_FILE_NO_FRAME;
    anim->seq.external_flags |= AnimFileFrameFlagSwitchToRequested;
}

bool fail(AnimFile* anim, const char* detail) {
    anim_file_fail(anim, detail);
    return false;
}

// Runs before any of the frame's body is read, so that the lengths used for reading and copying
// fit the mask and pixel buffers. The high four bits of joint_encoding select the mask encoding
// and the low four the pixel encoding: 0x21 is mask 2, pixels 1.
bool check_frame_header(AnimFile* anim, const AnimFileFrameHeader& f) {
    const uint8_t mask = f.joint_encoding >> 4;
    const uint8_t pixels = f.joint_encoding & 0x0F;
    if (mask > AnimFileMaskEncodingBitmap)
        return fail(anim, "frame: mask encoding above 4");
    if (pixels > AnimFilePixelEncodingQoiLike)
        return fail(anim, "frame: pixel encoding above 2");
    const bool plain_mask =
        mask == AnimFileMaskEncodingFullyBlack || mask == AnimFileMaskEncodingFullyWhite;
    if (plain_mask && f.mask_length != 0)
        return fail(anim, "frame: a mask length with a fully black or white mask");
    // Run-length and bitmap masks need a mask buffer.
    if (!plain_mask && anim->meta.header.max_mask_length == 0)
        return fail(anim, "frame: a mask in a file without masks");
    if (f.mask_length > anim->meta.header.max_mask_length)
        return fail(anim, "frame: mask longer than the header's largest");
    // Raw pixels are exempt from the header's largest length and are bounded by the buffer size
    // below.
    if (pixels != AnimFilePixelEncodingRaw && f.pixel_length > anim->meta.header.max_pixel_length)
        return fail(anim, "frame: pixel block longer than the header's largest");
    if (f.pixel_length > anim->img.buffer_a.max_bytes)
        return fail(anim, "frame: pixel block larger than the frame");
    return true;
}

bool render(AnimFile* anim) {
    const uint32_t offset = anim->seq.requested_frame_offset;
    // The sequence moves past a broken frame (by its header's lengths when it has one), so
    // a looping range keeps coming round to its good frames.
    AnimFileFrameHeader& f = anim->seq.frame;
    // Cleared first, so that after a header cut short the sequence advances by the header size
    // alone and not by the previous frame's lengths.
    f = {};
    // Set before reading, so a frame that fails counts as loaded and the next call moves on
    // instead of trying it again.
    anim->seq.loaded_frame_offset = offset;
    uint8_t raw[ANIM_FILE_FRAME_HEADER_SIZE];
    if (!read_at(anim, offset, raw, sizeof raw))
        return fail(anim, "frame: header cut short");
    f.joint_encoding = raw[0];
    f.mask_length = le16(raw + 1);
    f.pixel_length = le16(raw + 3);
    if (!check_frame_header(anim, f))
        return false;
    const uint32_t mbytes = mask_bytes(f.mask_length);
    const uint32_t body = offset + ANIM_FILE_FRAME_HEADER_SIZE;
    AnimFileBuffer* buffer = &anim->img.buffer_a;
    // A mask of 100 bits and 200 pixel bytes make one read of 13 + 200 = 213 bytes if the buffer
    // holds that many. Otherwise the two are read separately, as check_frame_header has only made
    // sure that each fits its own buffer.
    if (mbytes + f.pixel_length <= buffer->max_bytes) {
        // Mask and pixels in one request, the mask then moved to its own buffer.
        if (mbytes + f.pixel_length && !read_at(anim, body, buffer->data, mbytes + f.pixel_length))
            return fail(anim, "frame: mask or pixels cut short");
        if (mbytes) {
            // The mask has to be saved first, since moving the pixels to the front overwrites it.
            // The move may overlap itself, hence memmove.
            memcpy(anim->mask.data, buffer->data, mbytes);
            memmove(buffer->data, buffer->data + mbytes, f.pixel_length);
        }
    } else if (!read_at(anim, body, anim->mask.data, mbytes) ||
               (f.pixel_length && !read_at(anim, body + mbytes, buffer->data, f.pixel_length))) {
        return fail(anim, "frame: mask or pixels cut short");
    }
    buffer->filled_bytes = f.pixel_length;
    buffer->content = AnimFileBufferContentFromFile;
    // Each stage returns the buffer that holds its result for the next one, or null to end the
    // chain.
    buffer = anim_file_img_decode(anim, buffer);
    if (buffer)
        buffer = anim_file_img_unpack(anim, buffer);
    if (buffer)
        buffer = anim_file_img_disperse(anim, buffer);
    if (buffer)
        buffer = anim_file_img_cut(anim, buffer);
    // Only a finished cut-out counts as success. A null buffer fails the first comparison, so its
    // content is not looked at.
    return buffer == &anim->img.buffer_cutout && buffer->content == AnimFileBufferContentCut;
}

// Logs before freeing, since the detail is read from the object. The caller's pointer is dead
// afterwards, so callers return the null at once.
AnimFile* fail_open(AnimFile* anim, const char* detail) {
    anim->error_detail = detail;
    anim_file_format_error(anim);
    anim_file_free(anim);
    return nullptr;
}

}  // namespace

// The result is false in every case, and the detail is logged only when ANIM_FILE_DETAILED_ERRORS
// is defined.
bool anim_file_format_error(const AnimFile* anim) {
#ifdef ANIM_FILE_DETAILED_ERRORS
    VORN_LOG_E(ANIM_FILE_TAG, "Error! %s", anim->error_detail ? anim->error_detail : "format");
#else
    (void)anim;
    VORN_LOG_E(ANIM_FILE_TAG, "Error! Enable ANIM_FILE_DETAILED_ERRORS for detail");
#endif
    return false;
}

// Records are packed back to back: three little-endian 32-bit words, then a name ending in 0.
// Returns false if a name has no terminator or the visitor asks to stop. Names passed to the
// visitor point into the chunk and are valid only as long as it is.
bool anim_file_sections_walk(const uint8_t* chunk, uint32_t length, AnimFileSectionVisitor visitor,
                             void* context) {
    uint32_t pos = 0;
    // A record needs 12 bytes and at least a terminator, so fewer than 13 bytes left end the walk
    // without failing it. The subtraction cannot wrap, as pos is at most one past a terminator
    // inside the chunk.
    for (uint32_t index = 0; length - pos >= kSectionFixedBytes + 1; index++) {
        const uint8_t* record = chunk + pos;
        const uint32_t room = length - pos - kSectionFixedBytes;
        const void* nul = memchr(record + kSectionFixedBytes, 0, room);
        if (!nul)
            return false;
        AnimFileSection section = {le32(record), le32(record + 4), le32(record + 8),
                                   reinterpret_cast<const char*>(record + kSectionFixedBytes)};
        if (!visitor(&section, index, context))
            return false;
        // For "default" at position 0 the terminator is at 12 + 7 = 19, so the next record starts
        // at 20.
        pos = uint32_t(static_cast<const uint8_t*>(nul) - chunk) + 1;
    }
    return true;
}

// Returns null for a file that cannot be opened or breaks the format, with everything released.
// Bad arguments trip vorn_check instead. The caller frees the result with anim_file_free.
AnimFile* anim_file_alloc(Storage* storage, const char* path, AnimFileOption options) {
    vorn_check(storage && path);
    vorn_check(options < AnimFileOptionMAX);
    auto* anim = static_cast<AnimFile*>(calloc(1, sizeof(AnimFile)));
    anim->options = options;
    anim->file = storage_file_alloc(storage);
    anim->file_position = ANIM_FILE_NO_FRAME;
    anim->seq.loaded_frame_offset = ANIM_FILE_NO_FRAME;
    if (!storage_file_open(anim->file, path, FSAM_READ, FSOM_OPEN_EXISTING))
        return fail_open(anim, "the file cannot be opened");
    uint8_t raw[ANIM_FILE_HEADER_SIZE];
    if (!read_at(anim, 0, raw, sizeof raw))
        return fail_open(anim, "header: shorter than 34 bytes");
    AnimFileHeader& h = anim->meta.header;
    parse_header(raw, &h);
    // Added in 64 bits: in 32 bits, chunk lengths of 0xFFFFFFFF and 1 would wrap round to a size
    // of 34.
    const uint64_t size =
        uint64_t(ANIM_FILE_HEADER_SIZE) + h.sections_chunk_length + h.frames_chunk_length;
    if (memcmp(h.signature, ANIM_FILE_SIGNATURE, 8) != 0)
        return fail_open(anim, "header: not \"bicycle1\"");
    if (h.color_format > AnimFileColorFormatBgra8888)
        return fail_open(anim, "header: colour format above 2");
    if (h.flags != 0)
        return fail_open(anim, "header: flags not 0");
    if (h.section_count == 0 || h.frame_count == 0)
        return fail_open(anim, "header: no sections or no frames");
    // From here on, offsets up to the end of the file fit 32 bits, which the section checks rely
    // on.
    if (size >= (uint64_t(1) << 32) || storage_file_size(anim->file) != size)
        return fail_open(anim, "header: the file's size is not 34 + both chunk lengths");
    // The smallest chunk holds section 0: twelve bytes and "default" with its terminator.
    if (h.sections_chunk_length < kSectionFixedBytes + strlen(kDefaultSection) + 1)
        return fail_open(anim, "sections: too short for section \"default\"");
    anim->meta.sections = static_cast<uint8_t*>(malloc(h.sections_chunk_length));
    anim->meta.sections_length = h.sections_chunk_length;
    // With a 0 as the chunk's last byte, each name the walk meets has a terminator inside the
    // chunk.
    if (!read_at(anim, ANIM_FILE_HEADER_SIZE, anim->meta.sections, h.sections_chunk_length) ||
        anim->meta.sections[h.sections_chunk_length - 1] != 0)
        return fail_open(anim, "sections: the chunk does not end in 0");
    // Starts false, so a walk that visits no record is refused too.
    SectionCheck check = {anim, false};
    if (!anim_file_sections_walk(anim->meta.sections, h.sections_chunk_length, check_section,
                                 &check) ||
        !check.ok)
        return fail_open(anim,
                         "sections: a record names frames the file does not hold, section "
                         "0 is not \"default\" over all frames, or there are more "
                         "records than counted");
    anim->meta.color_format = AnimFileColorFormat(h.color_format);
    anim->meta.info = {h.width, h.height, h.fps, h.frame_count};
    // Weight 1 in the middle is what anim_file_set_offset gives for whole-pixel offsets, so frames
    // can be cut without calling it.
    anim->img.cutout_kernel[1][1] = 1.0f;
    // Cannot fail, as section 0 has just been checked to bear this name.
    anim_file_set_section(anim, AnimFilePlayFlagNone, kDefaultSection);
    // Stays null when the header allows no mask bits; check_frame_header then refuses frames that
    // need the buffer.
    anim->mask.max_bytes = mask_bytes(h.max_mask_length);
    anim->mask.data =
        anim->mask.max_bytes ? static_cast<uint8_t*>(malloc(anim->mask.max_bytes)) : nullptr;
    return anim;
}

void anim_file_free(AnimFile* anim) {
    vorn_check(anim);
    anim_file_img_free(anim);
    free(anim->mask.data);
    storage_file_close(anim->file);
    storage_file_free(anim->file);
    free(anim->meta.sections);
    free(anim);
}

AnimFileInfo anim_file_info(const AnimFile* anim) {
    vorn_check(anim);
    return anim->meta.info;
}

// Unless the internal intermediate buffer was chosen at opening, the output must have exactly the
// size of a frame.
void anim_file_set_out_buf(AnimFile* anim, size_t width, size_t height, void* buffer) {
    vorn_check(anim && buffer);
    vorn_check(anim->options == AnimFileOptionIntermediateInternalBuffer ||
               (width == anim->meta.info.width && height == anim->meta.info.height));
    anim_file_img_init(anim, width, height, buffer);
}

// Returns false for an unknown name and leaves playback as it was.
bool anim_file_set_section(AnimFile* anim, AnimFilePlayFlag flags, const char* name) {
    vorn_check(anim && name);
    SectionFind find = {name, {}, false};
    anim_file_sections_walk(anim->meta.sections, anim->meta.sections_length, find_section, &find);
    if (!find.any)
        return false;
    const AnimFileRange range = {find.found.start, find.found.end, find.found.frame_offs,
                                 uint32_t(flags)};
    // A range already at its last frame has nothing left to finish, so the new one starts at once.
    // There is one pending slot, and a later call replaces what waits in it.
    if ((flags & AnimFilePlayFlagFinishCurrent) &&
        anim->seq.frame_idx != anim->seq.last_frame_idx) {
        anim->start.pending = range;
        anim->start.is_pending = true;
    } else {
        activate(anim, range);
    }
    return true;
}

// Splits the offset into whole pixels and fractions. For x = 2.25 and y = 3.5 the origin is (2, 3)
// and the weights are 0.375, 0.125, 0.375 and 0.125, which add up to 1. Rounding is downwards, so
// x = -0.25 gives -1 and a fraction of 0.75, never a negative weight.
void anim_file_set_offset(AnimFile* anim, float x, float y) {
    vorn_check(anim);
    const float fx0 = floorf(x);
    const float fy0 = floorf(y);
    const float fx = x - fx0;
    const float fy = y - fy0;
    anim->img.cutout_x = int32_t(fx0);
    anim->img.cutout_y = int32_t(fy0);
    memset(anim->img.cutout_kernel, 0, sizeof anim->img.cutout_kernel);
    anim->img.cutout_kernel[1][1] = (1 - fx) * (1 - fy);
    anim->img.cutout_kernel[1][2] = fx * (1 - fy);
    anim->img.cutout_kernel[2][1] = (1 - fx) * fy;
    anim->img.cutout_kernel[2][2] = fx * fy;
}

AnimFileFrameInfo anim_file_frame(AnimFile* anim) {
    vorn_check(anim);
    vorn_check(anim->img.buffer_cutout.data);
    AnimFileFrameInfo info = {AnimFileFrameFlagNone, anim->seq.frame_idx};
    // Equal offsets mean the current frame has been tried, so the sequence steps first. After
    // activate they differ, and the range's first frame is drawn without a step.
    if (anim->seq.loaded_frame_offset == anim->seq.requested_frame_offset) {
        if (anim->seq.frame_idx == anim->seq.last_frame_idx) {
            if (anim->start.is_pending) {
                activate(anim, anim->start.pending);
            } else if (anim->start.active.flags & AnimFilePlayFlagLoop) {
                activate(anim, anim->start.active);
                // activate reports a switch, but a restart of the same range is to be reported as
                // looping.
                anim->seq.external_flags &= ~uint32_t(AnimFileFrameFlagSwitchToRequested);
                anim->seq.external_flags |= AnimFileFrameFlagLooping;
            } else {
                // Nothing is drawn at the end of a range that does not loop; later calls keep
                // reporting Finished until a section is set.
                info.flags = anim->seq.external_flags | AnimFileFrameFlagFinished;
                anim->seq.external_flags = AnimFileFrameFlagNone;
                return info;
            }
        } else {
            anim->seq.frame_idx++;
            const AnimFileFrameHeader& f = anim->seq.frame;
            // Frames have no index table, so the next offset comes from the current frame's
            // lengths: a 100-bit mask and 200 pixel bytes add 213 to the header size.
            anim->seq.requested_frame_offset +=
                ANIM_FILE_FRAME_HEADER_SIZE + mask_bytes(f.mask_length) + f.pixel_length;
        }
    }
    info.index = anim->seq.frame_idx;
    if (!render(anim)) {
        anim_file_format_error(anim);
        // The error replaces the other flags. external_flags is left alone, so a switch or loop is
        // still reported by a later call.
        info.flags = AnimFileFrameFlagError;
        return info;
    }
    if (anim->seq.frame_idx == anim->seq.last_frame_idx)
        info.flags |= AnimFileFrameFlagLast;
    info.flags |= anim->seq.external_flags;
    // Cleared once handed out, so each switch or loop is reported a single time.
    anim->seq.external_flags = AnimFileFrameFlagNone;
    return info;
}
