// Masks: which pixels of a frame change, as runs or one bit per pixel.
#include "anim_file_components.h"

namespace {

// Takes bits from the top of each byte down: three bits of 0xA0 give 5. bit_pos never passes
// bit_count, so the subtraction cannot wrap. On failure neither the position nor the value
// changes.
bool read_bits(AnimFileMaskWalk* walk, uint32_t n, uint32_t* value) {
    if (walk->bit_count - walk->bit_pos < n)
        return false;
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; i++, walk->bit_pos++) {
        const uint8_t byte = walk->bits[walk->bit_pos / 8];
        v = v << 1 | ((byte >> (7 - walk->bit_pos % 8)) & 1u);
    }
    *value = v;
    return true;
}

// A run length: three bits, or with the escape 7 the following eight.
bool read_run(AnimFileMaskWalk* walk, uint32_t* run) {
    // The bits 111 00001010 are a run of 10. The long form ends at 255, so a longer run is split
    // by an empty run of the other kind.
    if (!read_bits(walk, 3, run))
        return false;
    return *run != 7 || read_bits(walk, 8, run);
}

}  // namespace

void anim_file_mask_walk_init(AnimFileMaskWalk* walk, uint8_t encoding, const uint8_t* bits,
                              uint32_t bit_count, uint32_t pixels) {
    walk->bits = bits;
    walk->bit_count = bit_count;
    walk->bit_pos = 0;
    walk->encoding = encoding;
    // Only the run-length encodings read this; it is the kind of their first run.
    walk->changed = encoding == AnimFileMaskEncodingRleFirstWhite;
    walk->pixel = 0;
    walk->pixels = pixels;
}

bool anim_file_mask_walk_next(AnimFileMaskWalk* walk, uint32_t* start, uint32_t* count,
                              bool* error) {
    *error = false;
    switch (walk->encoding) {
        case AnimFileMaskEncodingFullyBlack:
            return false;
        case AnimFileMaskEncodingFullyWhite:
            if (walk->pixel >= walk->pixels)
                return false;
            *start = 0;
            *count = walk->pixels;
            // Makes the next call report the end.
            walk->pixel = walk->pixels;
            return true;
        case AnimFileMaskEncodingRleFirstBlack:
        case AnimFileMaskEncodingRleFirstWhite:
            // The mask ends with its bits, not with the frame; pixels it does not reach stay
            // unchanged.
            while (walk->bit_pos < walk->bit_count) {
                uint32_t run = 0;
                if (!read_run(walk, &run)) {
                    *error = true;
                    return false;
                }
                const bool changed = walk->changed;
                // Flips after empty runs too, or the kinds would fall out of step.
                walk->changed = !walk->changed;
                if (run > walk->pixels - walk->pixel) {
                    *error = true;
                    return false;
                }
                const uint32_t first = walk->pixel;
                walk->pixel += run;
                if (changed && run) {
                    *start = first;
                    *count = run;
                    return true;
                }
            }
            return false;
        case AnimFileMaskEncodingBitmap: {
            // A shorter bitmap is allowed and leaves the remaining pixels unchanged.
            if (walk->bit_count > walk->pixels) {
                *error = true;
                return false;
            }
            // Keeps its last value when the bits run out, so after each loop it tells what stopped
            // it.
            uint32_t bit = 0;
            // Skip unchanged pixels, then take the run of changed ones.
            while (read_bits(walk, 1, &bit) && !bit) {
            }
            if (!bit)
                return false;
            *start = walk->bit_pos - 1;
            // For the bits 0110 the run starts at 1 and reading stops at position 4, so the count
            // is 4 - 1 - 1 = 2. For 011 the mask ends at position 3 and nothing is taken off: 3 -
            // 1 = 2.
            while (read_bits(walk, 1, &bit) && bit) {
            }
            // The run ends at a 0 bit (already read) or at the end of the mask.
            *count = walk->bit_pos - *start - (bit ? 0 : 1);
            return true;
        }
        default:
            *error = true;
            return false;
    }
}
