// ".anim" files from pictures: per frame the mask of changed pixels and their encoding,
// whichever combination is smallest.
#include <algorithm>
#include <cstring>
#include <limits>

#include "media.h"
#include "pack_error.h"

namespace pack {

namespace {

// These numbers are written into the file: the colour format goes into the header, and the mask
// and pixel kinds share one byte per frame. Renumbering any of them changes the format.
constexpr uint8_t kBgr888 = 0, kGray4 = 1, kBgra8888 = 2;
constexpr uint8_t kMaskFullyBlack = 0, kMaskFullyWhite = 1, kMaskRleFirstBlack = 2,
                  kMaskRleFirstWhite = 3, kMaskBitmap = 4;
// encode_frame uses these as indexes into its candidates array, so the values and the order of
// that array must match.
constexpr uint8_t kPixelsRaw = 0, kPixelsRle = 1, kPixelsQoi = 2;
// A frame stores its mask length in bits and its pixel length in bytes, each in 16 bits, so a
// candidate above 65535 in either cannot be written.
constexpr size_t kMaxField = 0xFFFF;

// Low byte first: 0x1234 becomes 34 12. Anything above 16 bits is dropped, so callers must keep v
// within kMaxField.
void append16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void append32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b.push_back(uint8_t(v >> (8 * i)));
}

// Packs bits into bytes from the top bit down: put(5, 3) and then put(1, 1) give 1011 0000, or
// 0xB0. The exact bit count is kept beside the bytes because the last byte is padded with zeros
// and a frame stores the length in bits.
class BitWriter {
public:
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; i--) {
            if (count_ % 8 == 0)
                bytes_.push_back(0);
            if ((value >> i) & 1)
                bytes_.back() |= uint8_t(0x80 >> (count_ % 8));
            count_++;
        }
    }
    size_t bits() const { return count_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

// One way to say which pixels change, together with the colours of those pixels. Both must come
// from the same scan, since a colour's place in the picture follows only from the mask.
struct Mask {
    uint8_t encoding;
    BitWriter bits;
    std::vector<uint32_t> pixels;  // the pixels this mask sends, in raster order
};

// Runs of 0 to 6 take 3 bits. The value 7 is the escape for a full byte, so 7 itself is the first
// run to need 11 bits. The caller must split runs above 255, as the byte cannot hold them.
void put_run(BitWriter& bits, uint32_t run) {
    if (run < 7) {
        bits.put(run, 3);
    } else {
        bits.put(7, 3);
        bits.put(run, 8);
    }
}

// Alternating runs from the first pixel's kind; the trailing unchanged run is left out.
Mask run_mask(const std::vector<bool>& changed, const std::vector<uint32_t>& picture) {
    // Needs at least one pixel. The kind of the first run is told by the mask kind, so the runs
    // themselves carry no flag and simply alternate.
    Mask mask{changed[0] ? kMaskRleFirstWhite : kMaskRleFirstBlack, {}, {}};
    size_t end = changed.size();
    while (end > 0 && !changed[end - 1])
        end--;
    bool kind = changed[0];
    for (size_t i = 0; i < end;) {
        size_t run = 0;
        while (i + run < end && changed[i + run] == kind)
            run++;
        // The colours are copied for the whole run before the splitting below reduces `run`.
        if (kind)
            mask.pixels.insert(mask.pixels.end(), picture.begin() + long(i),
                               picture.begin() + long(i + run));
        i += run;
        // Runs longer than 255 continue after an empty run of the other kind.
        while (run > 255) {
            // A run of 600 is written as 255, 0, 255, 0, 90; the zeros keep the alternation in
            // step.
            put_run(mask.bits, 255);
            put_run(mask.bits, 0);
            run -= 255;
        }
        put_run(mask.bits, uint32_t(run));
        kind = !kind;
    }
    return mask;
}

Mask bitmap_mask(const std::vector<bool>& changed, const std::vector<uint32_t>& picture) {
    Mask mask{kMaskBitmap, {}, {}};
    size_t end = changed.size();
    // As in run_mask, unchanged pixels at the end are not sent, so the mask's bit count can be
    // smaller than the picture.
    while (end > 0 && !changed[end - 1])
        end--;
    for (size_t i = 0; i < end; i++) {
        mask.bits.put(changed[i] ? 1 : 0, 1);
        if (changed[i])
            mask.pixels.push_back(picture[i]);
    }
    return mask;
}

// Pixels in the file's colour format.
std::vector<uint8_t> raw_pixels(const std::vector<uint32_t>& pixels, uint8_t color_format) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < pixels.size(); i++) {
        const uint32_t p = pixels[i];
        // The high nibble holds the first pixel of a pair. With an odd number of pixels, the last
        // byte keeps a zero low nibble.
        if (color_format == kGray4) {
            // anim_quantise gives grey levels as multiples of 16 in all three channels, so the low
            // byte alone is enough: 240 becomes 15.
            const uint8_t nibble = uint8_t((p & 0xFF) / 16);
            if (i % 2 == 0)
                out.push_back(uint8_t(nibble << 4));
            else
                out.back() |= nibble;
        } else {
            // Pixels are held as 0xAARRGGBB, so writing the low byte first gives blue, green, red
            // and then alpha.
            out.push_back(uint8_t(p));
            out.push_back(uint8_t(p >> 8));
            out.push_back(uint8_t(p >> 16));
            if (color_format == kBgra8888)
                out.push_back(uint8_t(p >> 24));
        }
    }
    return out;
}

// Byte runs over blocks of one pixel (one byte of two pixels for Gray4).
std::vector<uint8_t> rle_pixels(const std::vector<uint8_t>& raw, size_t block) {
    // A count byte without the top bit repeats the one block after it; with the top bit set, that
    // many different blocks follow. Blocks A A A B C become 03 A 82 B C.
    std::vector<uint8_t> out;
    const size_t blocks = raw.size() / block;
    auto same = [&](size_t a, size_t b) {
        return memcmp(&raw[a * block], &raw[b * block], block) == 0;
    };
    size_t literal_start = 0, literal_count = 0;
    // Literals are only counted while scanning and are written here, in pieces of at most 127
    // because the count has seven bits.
    auto flush_literal = [&] {
        while (literal_count) {
            const size_t n = std::min<size_t>(literal_count, 127);
            out.push_back(uint8_t(0x80 | n));
            out.insert(out.end(), raw.begin() + long(literal_start * block),
                       raw.begin() + long((literal_start + n) * block));
            literal_start += n;
            literal_count -= n;
        }
    };
    for (size_t i = 0; i < blocks;) {
        size_t run = 1;
        // The limit of 127 keeps the top bit clear for repeats. Of 128 equal blocks, 127 form a
        // run and the last one starts a literal.
        while (i + run < blocks && run < 127 && same(i, i + run))
            run++;
        if (run >= 2) {
            // Pending literals come before this run in the picture, so they must be written first.
            flush_literal();
            out.push_back(uint8_t(run));
            out.insert(out.end(), raw.begin() + long(i * block),
                       raw.begin() + long((i + 1) * block));
            i += run;
            literal_start = i;
        } else {
            if (!literal_count)
                literal_start = i;
            literal_count++;
            i++;
        }
    }
    flush_literal();
    return out;
}

// The QOI image format's chunks, from its start state, without header or end marker.
std::vector<uint8_t> qoi_pixels(const std::vector<uint32_t>& pixels) {
    struct Rgba {
        uint8_t r, g, b, a;
        bool operator==(const Rgba&) const = default;
    };
    std::vector<uint8_t> out;
    Rgba index[64] = {};
    Rgba prev = {0, 0, 0, 255};
    int run = 0;
    for (size_t i = 0; i < pixels.size(); i++) {
        const uint32_t p = pixels[i];
        const Rgba px = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)};
        if (px == prev) {
            run++;
            // The run length is stored less one and stops at 62, which gives 0xFD; the next two
            // values, 0xFE and 0xFF, mark full colours. The last pixel also ends a run, as nothing
            // after the loop would write it.
            if (run == 62 || i + 1 == pixels.size()) {
                out.push_back(uint8_t(0xC0 | (run - 1)));
                run = 0;
            }
            continue;
        }
        if (run) {
            out.push_back(uint8_t(0xC0 | (run - 1)));
            run = 0;
        }
        const int hash = (px.r * 3 + px.g * 5 + px.b * 7 + px.a * 11) % 64;
        if (index[hash] == px) {
            out.push_back(uint8_t(hash));
        } else {
            index[hash] = px;
            if (px.a == prev.a) {
                // Differences wrap at 256, so going from 255 to 1 counts as 2 and can still take a
                // short chunk.
                const int8_t vr = int8_t(px.r - prev.r);
                const int8_t vg = int8_t(px.g - prev.g);
                const int8_t vb = int8_t(px.b - prev.b);
                const int8_t vg_r = int8_t(vr - vg);
                const int8_t vg_b = int8_t(vb - vg);
                if (vr > -3 && vr < 2 && vg > -3 && vg < 2 && vb > -3 && vb < 2) {
                    // Each difference from -2 to 1 is stored with 2 added: red -1, green 0, blue 1
                    // gives 0x5B.
                    out.push_back(uint8_t(0x40 | (vr + 2) << 4 | (vg + 2) << 2 | (vb + 2)));
                } else if (vg_r > -9 && vg_r < 8 && vg > -33 && vg < 32 && vg_b > -9 && vg_b < 8) {
                    // Green is stored with 32 added, red and blue relative to green with 8 added.
                    // Differences of 12, 10 and 7 for red, green and blue give 0xAA 0xA5.
                    out.push_back(uint8_t(0x80 | (vg + 32)));
                    out.push_back(uint8_t((vg_r + 8) << 4 | (vg_b + 8)));
                } else {
                    out.insert(out.end(), {0xFE, px.r, px.g, px.b});
                }
            } else {
                // Only a change of alpha needs this five-byte chunk. Pictures from anim_quantise
                // in the formats without alpha have 255 throughout and never reach it.
                out.insert(out.end(), {0xFF, px.r, px.g, px.b, px.a});
            }
        }
        prev = px;
    }
    return out;
}

// The encoded form of one frame. Left at its defaults, it means that nothing changes: encoding 0,
// no mask and no pixels.
struct Choice {
    uint8_t encoding = 0;
    std::vector<uint8_t> mask;
    uint32_t mask_bits = 0;
    std::vector<uint8_t> pixels;
    size_t size() const { return mask.size() + pixels.size(); }
};

Choice encode_frame(const std::vector<uint32_t>& picture, const std::vector<uint32_t>* previous,
                    uint8_t color_format) {
    // Without a previous picture the frame is a keyframe: every pixel counts as changed and only
    // the fully white mask is tried, so it can be shown on its own.
    std::vector<bool> changed(picture.size(), true);
    bool any = !previous;
    if (previous) {
        for (size_t i = 0; i < picture.size(); i++) {
            changed[i] = picture[i] != (*previous)[i];
            any = any || changed[i];
        }
    }
    Choice best;
    if (!any)
        return best;  // FullyBlack, no pixels: the picture stays
    std::vector<Mask> masks;
    masks.push_back({kMaskFullyWhite, {}, picture});
    if (previous) {
        masks.push_back(run_mask(changed, picture));
        masks.push_back(bitmap_mask(changed, picture));
    }
    const size_t block = color_format == kBgr888 ? 3 : color_format == kGray4 ? 1 : 4;
    bool found = false;
    for (const Mask& mask : masks) {
        // Alternating single pixels cost 3 bits each as runs, so a large picture can pass the
        // limit here. A bitmap of at most 255 x 255 pixels needs 65025 bits and fits.
        if (mask.bits.bits() > kMaxField)
            continue;
        const std::vector<uint8_t> raw = raw_pixels(mask.pixels, color_format);
        const std::vector<uint8_t> candidates[] = {raw, rle_pixels(raw, block),
                                                   qoi_pixels(mask.pixels)};
        for (uint8_t pe = kPixelsRaw; pe <= kPixelsQoi; pe++) {
            const std::vector<uint8_t>& px = candidates[pe];
            if (px.size() > kMaxField)
                continue;
            const size_t size = mask.bits.bytes().size() + px.size();
            // `found` is needed because an empty best has size 0 and would beat everything. On
            // equal sizes the earlier candidate stays, so raw pixels win over RLE and QOI within a
            // mask.
            if (found && size >= best.size())
                continue;
            // The mask kind is the high nibble and the pixel kind the low one: a bitmap with QOI
            // pixels is 0x42.
            best = {uint8_t(mask.encoding << 4 | pe), mask.bits.bytes(), uint32_t(mask.bits.bits()),
                    px};
            found = true;
        }
    }
    if (!found)
        throw Error("frame", "is too large for the format's 64 KiB pixel block");
    return best;
}

}  // namespace

std::vector<uint8_t> anim_qoi_chunks(const std::vector<uint32_t>& pixels) {
    return qoi_pixels(pixels);
}

std::vector<uint32_t> anim_quantise(const Picture& picture, uint8_t color_format) {
    std::vector<uint32_t> out(size_t(picture.width) * picture.height);
    for (size_t i = 0; i < out.size(); i++) {
        const uint8_t* p = &picture.rgba[i * 4];
        if (color_format == kGray4) {
            // Luma (ITU-R BT.601), to the sixteen levels the panel shows (v = n x 16).
            const uint32_t y = (299u * p[0] + 587u * p[1] + 114u * p[2] + 500) / 1000;
            // Rounds to the nearest multiple of 16 and caps it: luma 100 gives 6 and so 96, while
            // 255 would give 16 and is held at 15, or 240.
            const uint32_t v = std::min<uint32_t>(15, (y + 8) / 16) * 16;
            out[i] = 0xFF000000u | v << 16 | v << 8 | v;
        } else {
            const uint32_t a = color_format == kBgra8888 ? p[3] : 255;
            out[i] = a << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    }
    return out;
}

AnimEncoded anim_encode(const std::vector<Picture>& frames, uint8_t color_format, uint8_t fps,
                        const std::vector<AnimSectionSpec>& sections) {
    if (frames.empty())
        throw Error("animation", "needs at least one frame");
    const uint32_t w = frames[0].width, h = frames[0].height;
    if (w == 0 || h == 0 || w > 255 || h > 255)
        throw Error("animation", "frames must be 1 to 255 pixels wide and high");
    for (size_t i = 0; i < frames.size(); i++)
        if (frames[i].width != w || frames[i].height != h)
            throw Error("frame " + std::to_string(i), "is not " + std::to_string(w) + " x " +
                                                          std::to_string(h) + " like frame 0");
    // The "default" section spans all frames and comes first, which is why callers may not use
    // that name.
    std::vector<AnimSectionSpec> all = {{"default", 0, uint32_t(frames.size() - 1)}};
    std::vector<bool> keyframe(frames.size(), false);
    keyframe[0] = true;
    for (const AnimSectionSpec& s : sections) {
        // Names end with a zero byte in the file, so a zero inside one would cut it short.
        if (s.name.empty() || s.name == "default" || s.name.find('\0') != std::string::npos)
            throw Error("section '" + s.name + "'", "needs a name other than \"default\"");
        if (s.first > s.last || s.last >= frames.size())
            throw Error("section '" + s.name + "'",
                        "frames " + std::to_string(s.first) + "-" + std::to_string(s.last) +
                            " are not within 0-" + std::to_string(frames.size() - 1));
        all.push_back(s);
        // A section can be entered without the frames before it, so its first frame must not
        // depend on them.
        keyframe[s.first] = true;
    }
    AnimEncoded encoded;
    std::vector<uint8_t> frames_chunk;
    std::vector<uint32_t> offsets;
    uint32_t max_mask = 0, max_pixels = 0;
    std::vector<uint32_t> previous;
    for (size_t i = 0; i < frames.size(); i++) {
        const std::vector<uint32_t> picture = anim_quantise(frames[i], color_format);
        // Changes are found between quantised pictures, so a difference lost in quantising costs
        // nothing.
        const Choice c = encode_frame(picture, keyframe[i] ? nullptr : &previous, color_format);
        // Offsets count from the start of the frames chunk; frames_begin is added once the size of
        // the sections is known.
        offsets.push_back(uint32_t(frames_chunk.size()));
        frames_chunk.push_back(c.encoding);
        append16(frames_chunk, c.mask_bits);
        append16(frames_chunk, uint32_t(c.pixels.size()));
        frames_chunk.insert(frames_chunk.end(), c.mask.begin(), c.mask.end());
        frames_chunk.insert(frames_chunk.end(), c.pixels.begin(), c.pixels.end());
        max_mask = std::max(max_mask, c.mask_bits);
        // Raw pixels are left out of this maximum, so a file with raw frames only stores 0 here.
        if ((c.encoding & 0x0F) != kPixelsRaw)
            max_pixels = std::max(max_pixels, uint32_t(c.pixels.size()));
        encoded.encodings.push_back(c.encoding);
        previous = picture;
    }
    size_t sections_size = 0;
    for (const AnimSectionSpec& s : all)
        sections_size += 12 + s.name.size() + 1;
    std::vector<uint8_t> chunk;
    // The header takes 34 bytes and a section 12 plus its name and a zero. With "default" alone,
    // that is 20, and the frames begin at 54.
    const uint32_t frames_begin = uint32_t(34 + sections_size);
    for (const AnimSectionSpec& s : all) {
        append32(chunk, s.first);
        append32(chunk, s.last);
        append32(chunk, frames_begin + offsets[s.first]);
        chunk.insert(chunk.end(), s.name.begin(), s.name.end());
        chunk.push_back(0);
    }
    // Offsets were cut to 32 bits above; this check throws before any that no longer fit can reach
    // the caller.
    if (uint64_t(frames_begin) + frames_chunk.size() >= std::numeric_limits<uint32_t>::max())
        throw Error("animation", "is larger than 4 GiB");
    std::vector<uint8_t>& f = encoded.file;
    f.insert(f.end(), {'b', 'i', 'c', 'y', 'c', 'l', 'e', '1'});
    f.insert(f.end(), {0, uint8_t(w), uint8_t(h), color_format});
    append16(f, max_mask);
    append16(f, max_pixels);
    f.insert(f.end(), {fps, 0});
    append32(f, uint32_t(chunk.size()));
    append32(f, uint32_t(frames_chunk.size()));
    append32(f, uint32_t(all.size()));
    append32(f, uint32_t(frames.size()));
    f.insert(f.end(), chunk.begin(), chunk.end());
    f.insert(f.end(), frames_chunk.begin(), frames_chunk.end());
    return encoded;
}

}  // namespace pack
