// Pixel blocks to pictures: decode (raw, byte runs, QOI-like chunks), unpack to 32-bit
// pixels, disperse along the mask, cut the output window.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vorn/core/check.h>

#include "anim_file_components.h"

namespace {

// Bytes that one run-length packet repeats, indexed by meta.color_format, which has to be 0 to 2
// here. The one-byte Gray4 block holds two pixels, so its run lengths count pairs of pixels.
constexpr uint32_t kBlockBytes[] = {3, 1, 4};  // by colour format

uint32_t frame_pixels(const AnimFile* anim) {
    return anim->meta.info.width * anim->meta.info.height;
}

// Decoding and unpacking grow the data, so they write to the working buffer that does not hold the
// input. An input that is not buffer_a gives buffer_a.
AnimFileBuffer* other(AnimFile* anim, AnimFileBuffer* buffer) {
    return buffer == &anim->img.buffer_a ? &anim->img.buffer_b : &anim->img.buffer_a;
}

// The high four bits choose the mask encoding and the low four the pixel encoding: 0x21 is mask
// encoding 2 with pixel encoding 1.
uint8_t mask_encoding(const AnimFile* anim) {
    return anim->seq.frame.joint_encoding >> 4;
}

uint8_t pixel_encoding(const AnimFile* anim) {
    return anim->seq.frame.joint_encoding & 0x0F;
}

// Bit 7 of the control byte marks literal blocks, the low seven bits count them. With 3-byte
// blocks, 0x83 copies the next 9 bytes as they are, while 0x03 reads 3 bytes and writes them three
// times. A count of 0 writes nothing, but 0x00 still consumes one block.
AnimFileBuffer* decode_rle(AnimFile* anim, AnimFileBuffer* in) {
    AnimFileBuffer* out = other(anim, in);
    const uint32_t block = kBlockBytes[anim->meta.color_format];
    const uint8_t* p = in->data;
    const uint8_t* end = in->data + in->filled_bytes;
    size_t filled = 0;
    while (p < end) {
        const uint8_t c = *p++;
        const size_t n = c & 0x7Fu;
        const size_t literal = (c & 0x80u) ? n * block : block;
        const size_t produced = n * block;
        // Both checks come before the copy and compare against what remains. Neither p nor filled
        // ever passes its end, so the subtractions cannot wrap.
        if (size_t(end - p) < literal)
            return anim_file_fail(anim, "byte runs: a packet past the pixel block");
        if (out->max_bytes - filled < produced)
            return anim_file_fail(anim, "byte runs: more pixels than the frame holds");
        if (c & 0x80u) {
            memcpy(out->data + filled, p, literal);
            filled += literal;
        } else {
            for (size_t i = 0; i < n; i++, filled += block)
                memcpy(out->data + filled, p, block);
        }
        p += literal;
    }
    // Set only once the whole stream has decoded; a failure returns before the output is marked as
    // filled.
    out->filled_bytes = filled;
    out->content = AnimFileBufferContentDecoded;
    return out;
}

struct Rgba {
    uint8_t r, g, b, a;
};

// Slot of a colour in the 64-entry table. It must match the encoder's formula exactly, or index
// chunks fetch wrong colours. Opaque black gives 255 * 11 = 2805, and 2805 % 64 is slot 53.
uint32_t qoi_hash(Rgba px) {
    return (px.r * 3u + px.g * 5u + px.b * 7u + px.a * 11u) % 64u;
}

// The chunk stream of the QOI image format, without its header and end marker.
AnimFileBuffer* decode_qoi(AnimFile* anim, AnimFileBuffer* in) {
    AnimFileBuffer* out = other(anim, in);
    const uint8_t* p = in->data;
    const uint8_t* end = in->data + in->filled_bytes;
    Rgba index[64] = {};
    // The format starts from opaque black, so a stream may open with a difference or a run.
    Rgba px = {0, 0, 0, 255};
    const size_t capacity = out->max_bytes / 4;
    size_t count = 0;
    while (p < end) {
        const uint8_t b1 = *p++;
        size_t run = 1;
        // The two whole-byte tags must be tested before the two-bit ones: their top bits are 11,
        // so they would otherwise read as runs of 63 and 64.
        if (b1 == 0xFE) {
            if (end - p < 3)
                return anim_file_fail(anim, "QOI-like pixels: a chunk cut short");
            px.r = p[0], px.g = p[1], px.b = p[2];
            p += 3;
        } else if (b1 == 0xFF) {
            if (end - p < 4)
                return anim_file_fail(anim, "QOI-like pixels: a chunk cut short");
            px.r = p[0], px.g = p[1], px.b = p[2], px.a = p[3];
            p += 4;
        } else if ((b1 & 0xC0) == 0x00) {
            // The top two bits are 0, so b1 itself is 0 to 63 and stays inside the table.
            px = index[b1];
        } else if ((b1 & 0xC0) == 0x40) {
            // Each two-bit field stores the difference plus 2, so it covers -2 to 1. The cast
            // wraps modulo 256 as the format demands: 0 with a difference of -1 becomes 255.
            px.r = uint8_t(px.r + ((b1 >> 4) & 3) - 2);
            px.g = uint8_t(px.g + ((b1 >> 2) & 3) - 2);
            px.b = uint8_t(px.b + (b1 & 3) - 2);
        } else if ((b1 & 0xC0) == 0x80) {
            if (p == end)
                return anim_file_fail(anim, "QOI-like pixels: a chunk cut short");
            const uint8_t b2 = *p++;
            // Green changes by -32 to 31, red and blue by that plus their own -8 to 7. With b1 =
            // 0xA5 and b2 = 0x79, green gains 5, red 5 - 8 + 7 = 4 and blue 5 - 8 + 9 = 6.
            const int vg = (b1 & 0x3F) - 32;
            px.r = uint8_t(px.r + vg - 8 + ((b2 >> 4) & 0x0F));
            px.g = uint8_t(px.g + vg);
            px.b = uint8_t(px.b + vg - 8 + (b2 & 0x0F));
        } else {
            // The length is stored less one, so 0xC0 repeats the previous pixel once.
            run = (b1 & 0x3Fu) + 1;
        }
        // Done after every kind of chunk, runs included: a run at the very start puts opaque black
        // into slot 53, where a later index chunk may look for it.
        index[qoi_hash(px)] = px;
        if (capacity - count < run)
            return anim_file_fail(anim, "QOI-like pixels: more pixels than the frame holds");
        for (size_t i = 0; i < run; i++, count++) {
            uint8_t* o = out->data + count * 4;
            // Stored blue first, the same order that unpacking gives Bgr888 pixels.
            o[0] = px.b, o[1] = px.g, o[2] = px.r, o[3] = px.a;
        }
    }
    out->filled_bytes = count * 4;
    // Already 32-bit whatever the file's colour format, so the unpack step passes it on unchanged.
    out->content = AnimFileBufferContentFullColor;
    return out;
}

// Pixels a decoded block holds, rounded down; a partial Bgr888/Bgra8888 pixel is an error.
bool stream_pixels(const AnimFile* anim, const AnimFileBuffer* in, size_t* pixels) {
    // Tested first because QOI-like output no longer has the layout that color_format describes.
    if (in->content == AnimFileBufferContentFullColor) {
        *pixels = in->filled_bytes / 4;
        return true;
    }
    switch (anim->meta.color_format) {
        // A byte always holds two pixels, so an odd pixel count comes out one too high: 15 pixels
        // take 8 bytes and count as 16.
        case AnimFileColorFormatGray4:
            *pixels = in->filled_bytes * 2;
            return true;
        case AnimFileColorFormatBgr888:
            *pixels = in->filled_bytes / 3;
            return in->filled_bytes % 3 == 0;
        default:
            *pixels = in->filled_bytes / 4;
            return in->filled_bytes % 4 == 0;
    }
}

// Signed 64-bit coordinates let a window that starts left of or above the frame compare as
// negative instead of wrapping.
bool in_frame(const AnimFile* anim, int64_t x, int64_t y) {
    return x >= 0 && y >= 0 && x < int64_t(anim->meta.info.width) &&
           y < int64_t(anim->meta.info.height);
}

}  // namespace

// Needs meta.info and options filled in. Buffers that exist are kept, so a further call only
// points the output elsewhere and the persistent picture survives; a change of frame size needs
// anim_file_img_free first.
void anim_file_img_init(AnimFile* anim, size_t width, size_t height, void* buffer) {
    // One border pixel on every side, four bytes each: a 10 x 8 frame takes 12 * 10 * 4 = 480
    // bytes. In the two working buffers the extra room also covers the padding pixel of an odd
    // Gray4 block.
    const size_t bytes = size_t(anim->meta.info.width + 2) * (anim->meta.info.height + 2) * 4;
    AnimFileBuffer* working[] = {&anim->img.buffer_a, &anim->img.buffer_b,
                                 &anim->img.buffer_persistent};
    for (AnimFileBuffer* b : working) {
        if (b->data || (b == &anim->img.buffer_persistent &&
                        anim->options != AnimFileOptionIntermediateInternalBuffer))
            continue;
        b->data = static_cast<uint8_t*>(calloc(1, bytes));
        b->max_bytes = bytes;
        b->filled_bytes = 0;
        // The persistent picture starts transparent, its border stays so.
        b->content = b == &anim->img.buffer_persistent ? AnimFileBufferContentDispersed
                                                       : AnimFileBufferContentUninitialized;
    }
    // The output memory belongs to the caller; anim_file_img_free does not release it.
    anim->img.buffer_cutout.data = static_cast<uint8_t*>(buffer);
    anim->img.buffer_cutout.max_bytes = width * height * 4;
    anim->img.buffer_cutout.content = AnimFileBufferContentCut;
    anim->img.cutout_w = width;
    anim->img.cutout_h = height;
}

// Clearing the structs resets the data pointers to null, which makes a second call harmless and
// lets anim_file_img_init allocate again.
void anim_file_img_free(AnimFile* anim) {
    free(anim->img.buffer_a.data);
    free(anim->img.buffer_b.data);
    free(anim->img.buffer_persistent.data);
    anim->img.buffer_a = {};
    anim->img.buffer_b = {};
    anim->img.buffer_persistent = {};
}

AnimFileBuffer* anim_file_img_decode(AnimFile* anim, AnimFileBuffer* in) {
    switch (pixel_encoding(anim)) {
        case AnimFilePixelEncodingRaw:
            // Raw blocks need no copy, only the new label, so the result is the input buffer
            // itself.
            in->content = AnimFileBufferContentDecoded;
            return in;
        case AnimFilePixelEncodingRle:
            return decode_rle(anim, in);
        case AnimFilePixelEncodingQoiLike:
            return decode_qoi(anim, in);
        default:
            return anim_file_fail(anim, "frame: pixel encoding above 2");
    }
}

AnimFileBuffer* anim_file_img_unpack(AnimFile* anim, AnimFileBuffer* in) {
    // Pixels that are already 32-bit stay in their buffer; only whole pixels are accepted.
    if (in->content == AnimFileBufferContentFullColor ||
        anim->meta.color_format == AnimFileColorFormatBgra8888) {
        size_t pixels = 0;
        if (!stream_pixels(anim, in, &pixels))
            return anim_file_fail(anim, "pixels: a partial pixel at the end");
        in->content = AnimFileBufferContentFullColor;
        return in;
    }
    size_t pixels = 0;
    // More pixels than the frame has (a Gray4 padding nibble aside) cannot be dispersed;
    // refusing them here also keeps the expansion inside the other buffer.
    if (!stream_pixels(anim, in, &pixels))
        return anim_file_fail(anim, "pixels: a partial pixel at the end");
    // The one extra pixel is for Gray4 padding. A Bgr888 block with one pixel too many passes here
    // too and is refused by the disperse step.
    if (pixels > frame_pixels(anim) + 1)
        return anim_file_fail(anim, "pixels: more than the frame holds");
    AnimFileBuffer* out = other(anim, in);
    // A frame of w x h has (w + 2) * (h + 2) pixels of room, more than the w * h + 1 let through
    // above, so only a sizing mistake in the program gets here, not a bad file.
    if (out->max_bytes < pixels * 4)
        vorn_crash("Incorrectly chosen buffer size in anim_file_img_init");
    uint8_t* o = out->data;
    if (anim->meta.color_format == AnimFileColorFormatBgr888) {
        for (size_t i = 0; i < pixels; i++, o += 4) {
            memcpy(o, in->data + i * 3, 3);
            o[3] = 255;
        }
    } else {
        for (size_t i = 0; i < pixels; i++, o += 4) {
            const uint8_t byte = in->data[i / 2];
            // The high nibble is the left pixel. 0xF3 gives 240 and then 48, so the brightest grey
            // is 240, not 255.
            const uint8_t v = uint8_t(((i % 2) ? byte & 0x0F : byte >> 4) * 16);
            o[0] = o[1] = o[2] = v;
            o[3] = 255;
        }
    }
    out->filled_bytes = pixels * 4;
    out->content = AnimFileBufferContentFullColor;
    return out;
}

// Draws into the persistent picture, or without the intermediate buffer straight into the caller's
// output, which then needs room for the whole frame at w pixels per row. Pixels outside the mask
// are not written and keep what the target held.
AnimFileBuffer* anim_file_img_disperse(AnimFile* anim, AnimFileBuffer* in) {
    const bool bordered = anim->options == AnimFileOptionIntermediateInternalBuffer;
    AnimFileBuffer* target = bordered ? &anim->img.buffer_persistent : &anim->img.buffer_cutout;
    const uint32_t w = anim->meta.info.width;
    const size_t stride = bordered ? w + 2 : w;
    // Skips the top border row and the left border pixel: with w = 10 the stride is 12 and frame
    // pixel (0, 0) is at index 13.
    const size_t origin = bordered ? stride + 1 : 0;
    // The source holds only the changed pixels, packed in raster order without gaps.
    const uint32_t* src = reinterpret_cast<const uint32_t*>(in->data);
    const size_t available = in->filled_bytes / 4;
    // Five changed Gray4 pixels take 3 bytes and unpack to 6, so one left over is fine. QOI-like
    // data counts single pixels and must match exactly.
    const size_t spare = anim->meta.color_format == AnimFileColorFormatGray4 &&
                                 pixel_encoding(anim) != AnimFilePixelEncodingQoiLike
                             ? 1
                             : 0;
    AnimFileMaskWalk walk;
    uint32_t start = 0;
    uint32_t count = 0;
    bool error = false;
    // The mask and the pixel count are checked before anything is drawn, so a broken frame
    // leaves the picture as it was.
    size_t changed = 0;
    anim_file_mask_walk_init(&walk, mask_encoding(anim), anim->mask.data,
                             anim->seq.frame.mask_length, frame_pixels(anim));
    while (anim_file_mask_walk_next(&walk, &start, &count, &error))
        changed += count;
    if (error)
        return anim_file_fail(anim, "mask: runs past the frame or cut short");
    // Has to come before the next check, whose unsigned subtraction would wrap if changed were
    // larger.
    if (changed > available)
        return anim_file_fail(anim, "disperse: fewer pixels than the mask changes");
    if (available - changed > spare)
        return anim_file_fail(anim, "disperse: more pixels than the mask changes");
    // The first pass used the walk up, so it starts afresh. The same mask has just passed, so its
    // error flag needs no second look.
    size_t used = 0;
    anim_file_mask_walk_init(&walk, mask_encoding(anim), anim->mask.data,
                             anim->seq.frame.mask_length, frame_pixels(anim));
    while (anim_file_mask_walk_next(&walk, &start, &count, &error)) {
        // A run may cross rows: copy it row piece by row piece.
        while (count) {
            // A frame of width 0 has no pixels and thus no runs, so this never divides by zero.
            const uint32_t x = start % w;
            const uint32_t y = start / w;
            // With w = 10, a run of 8 from pixel 7 is copied as 3 pixels in row 0 and 5 in row 1.
            // Only the target skips its border between the pieces.
            const uint32_t n = count < w - x ? count : w - x;
            memcpy(target->data + (origin + y * stride + x) * 4, src + used, size_t(n) * 4);
            used += n;
            start += n;
            count -= n;
        }
    }
    target->content = bordered ? AnimFileBufferContentDispersed : AnimFileBufferContentCut;
    return target;
}

AnimFileBuffer* anim_file_img_cut(AnimFile* anim, AnimFileBuffer* in) {
    // Without the intermediate buffer the disperse step has already drawn into the output.
    if (anim->options != AnimFileOptionIntermediateInternalBuffer)
        return in;
    const size_t stride = anim->meta.info.width + 2;
    // Weights in 1/256 steps: 0.5 becomes 128, 0.3 becomes 76. A lone centre weight of 1.0 is 256
    // and copies pixels exactly.
    int32_t k[3][3];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            k[r][c] = int32_t(anim->img.cutout_kernel[r][c] * 256.0f);  // truncated
    uint8_t* out = anim->img.buffer_cutout.data;
    for (size_t y = 0; y < anim->img.cutout_h; y++) {
        for (size_t x = 0; x < anim->img.cutout_w; x++, out += 4) {
            const int64_t sx = int64_t(x) + anim->img.cutout_x;
            const int64_t sy = int64_t(y) + anim->img.cutout_y;
            // Only the centre has to be inside the frame. Its neighbours may fall on the
            // transparent border, which is why the picture carries one and why edge pixels need no
            // special case.
            if (!in_frame(anim, sx, sy)) {
                memset(out, 0, 4);
                continue;
            }
            int32_t sum[4] = {};
            // The centre r = c = 1 lands on the frame pixel itself: for (0, 0) that is index
            // stride + 1, the origin the disperse step uses.
            for (int r = 0; r < 3; r++) {
                for (int c = 0; c < 3; c++) {
                    if (!k[r][c])
                        continue;
                    // Bordered coordinates: frame (sx - 1 + c, sy - 1 + r) plus one.
                    const uint8_t* s = in->data + ((sy + r) * stride + sx + c) * 4;
                    for (int ch = 0; ch < 4; ch++)
                        sum[ch] += k[r][c] * s[ch];
                }
            }
            // The shift undoes the factor 256: 255 * 256 >> 8 is 255. The cast keeps the low eight
            // bits, so the weights must not be negative or add up to more than 1.0.
            for (int ch = 0; ch < 4; ch++)
                out[ch] = uint8_t(sum[ch] >> 8);
        }
    }
    anim->img.buffer_cutout.content = AnimFileBufferContentCut;
    return &anim->img.buffer_cutout;
}
