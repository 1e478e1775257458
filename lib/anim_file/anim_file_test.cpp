/*
 * Checks the animation reader with files built in memory: AnimBuilder lays out the bytes, the
 * fixture's run puts them on a card and calls the test body with the storage service, and the body
 * opens them and draws frames, mostly through Player. Results are judged by the returned flags and
 * index, by exact pixels and by the number of error lines logged. The log is copied after the body
 * returns, so errors() belongs after run. Many cases spoil one detail of a well-formed file, which
 * ties the refusal to that detail.
 */
#include "anim_file.h"

#include <gtest/gtest.h>
#define QOI_IMPLEMENTATION
#include <qoi.h>

#include <storage/storage_test_fixture.h>
#include <test_board.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using storage_test::CardDir;
using storage_test::run_with_storage;
using Bytes = std::vector<uint8_t>;

// The general error line, complete with the terminal colour reset that follows the tag. A reader
// built with ANIM_FILE_DETAILED_ERRORS logs the detail instead, and errors() would then count
// nothing.
constexpr const char* kError =
    "[E][AnimFile] \x1b[0mError! Enable ANIM_FILE_DETAILED_ERRORS for detail";

// Pixels come before the mask here so that unmasked frames can be written with two values; in the
// file the mask comes first.
struct Frame {
    uint8_t encoding;  // mask encoding << 4 | pixel encoding
    Bytes pixels;
    Bytes mask = {};
    // Counted in bits, not bytes: four 3-bit runs give 12, held in two mask bytes.
    uint16_t mask_length = 0;
};

// Both ends are inclusive frame numbers, so {3, 3, "idle"} is a section of one frame.
struct Section {
    uint32_t start;
    uint32_t end;
    std::string name;
};

// Little-endian, like put32 and append32. The put functions overwrite bytes that must already
// exist, while append32 grows the vector.
void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(v >> (8 * i));
}
void append32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b.push_back(uint8_t(v >> (8 * i)));
}

// A well-formed file; `edit` may spoil it afterwards.
struct AnimBuilder {
    // The defaults give a 2 x 2 frame of 4-byte pixels, so a raw frame that changes every pixel
    // needs 16 pixel bytes.
    uint8_t width = 2;
    uint8_t height = 2;
    uint8_t color_format = AnimFileColorFormatBgra8888;
    uint8_t fps = 10;
    std::vector<Frame> frames;
    std::vector<Section> extra_sections;

    // Section 0 is "default" over the whole file, which the reader insists on. At least one frame
    // is needed, or the end index wraps around.
    Bytes sections_chunk(const std::vector<uint32_t>& frame_offsets) const {
        Bytes chunk;
        std::vector<Section> all = {{0, uint32_t(frames.size() - 1), "default"}};
        all.insert(all.end(), extra_sections.begin(), extra_sections.end());
        for (const Section& s : all) {
            append32(chunk, s.start);
            append32(chunk, s.end);
            // An empty offset list yields 0 here, which lets build() measure the chunk before it
            // knows where the frames lie.
            append32(chunk, s.start < frame_offsets.size() ? frame_offsets[s.start] : 0);
            chunk.insert(chunk.end(), s.name.begin(), s.name.end());
            // The terminating zero is part of the record: "default" takes 12 + 7 + 1 = 20 bytes.
            chunk.push_back(0);
        }
        return chunk;
    }

    Bytes build() const {
        // The chunk's size does not depend on the offsets it holds.
        const size_t sections_size = sections_chunk({}).size();
        Bytes frames_chunk;
        std::vector<uint32_t> offsets;
        uint32_t max_mask = 0, max_pixels = 0;
        for (const Frame& f : frames) {
            // Offsets are absolute file positions and point at the frame's 5-byte header. With
            // section "default" alone, frame 0 is at 34 + 20 = 54; a second frame after a raw
            // 16-byte one is at 54 + 5 + 16 = 75.
            offsets.push_back(uint32_t(34 + sections_size + frames_chunk.size()));
            frames_chunk.push_back(f.encoding);
            frames_chunk.push_back(uint8_t(f.mask_length));
            frames_chunk.push_back(uint8_t(f.mask_length >> 8));
            frames_chunk.push_back(uint8_t(f.pixels.size()));
            frames_chunk.push_back(uint8_t(f.pixels.size() >> 8));
            frames_chunk.insert(frames_chunk.end(), f.mask.begin(), f.mask.end());
            frames_chunk.insert(frames_chunk.end(), f.pixels.begin(), f.pixels.end());
            max_mask = std::max<uint32_t>(max_mask, f.mask_length);
            // Raw frames do not count towards the maximum pixel length, so a file with raw frames
            // alone declares 0 and must still play.
            if ((f.encoding & 0x0F) != AnimFilePixelEncodingRaw)
                max_pixels = std::max<uint32_t>(max_pixels, uint32_t(f.pixels.size()));
        }
        const Bytes sections = sections_chunk(offsets);
        // Zero filling also sets the flags byte at 8 and the reserved byte at 17, which are not
        // written below.
        Bytes file(34, 0);
        memcpy(file.data(), "bicycle1", 8);
        file[9] = width, file[10] = height, file[11] = color_format;
        put16(file, 12, max_mask);
        put16(file, 14, max_pixels);
        file[16] = fps;
        put32(file, 18, uint32_t(sections.size()));
        put32(file, 22, uint32_t(frames_chunk.size()));
        // Section "default" is counted too, hence the 1.
        put32(file, 26, uint32_t(1 + extra_sections.size()));
        put32(file, 30, uint32_t(frames.size()));
        file.insert(file.end(), sections.begin(), sections.end());
        file.insert(file.end(), frames_chunk.begin(), frames_chunk.end());
        return file;
    }
};

// Bgra8888 pixel bytes from 0xAARRGGBB words.
Bytes bgra(std::initializer_list<uint32_t> words) {
    // Little-endian order stores 0xAARRGGBB as blue, green, red, alpha, the order of both the
    // Bgra8888 format and the output buffer.
    Bytes b;
    for (uint32_t w : words)
        append32(b, w);
    return b;
}

// 0x10 is a fully white mask with raw pixels, so the list must hold one word for every pixel of
// the frame.
Frame full(std::initializer_list<uint32_t> words) {
    return {0x10, bgra(words)};
}

class AnimFileTest : public testing::Test {
protected:
    // Writes `files` to the card and runs `body` on the board with the storage service.
    void run(const std::vector<std::pair<std::string, Bytes>>& files,
             const std::function<void(Storage*)>& body) {
        for (const auto& [name, data] : files) {
            card.put(card.ext(name), std::string(data.begin(), data.end()));
            // Seeds for the fuzz target, refreshed on request.
            if (getenv("ANIM_FILE_WRITE_CORPUS"))
                card.put(std::string(ANIM_FILE_FUZZ_CORPUS_DIR) + "/" +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                             name,
                         std::string(data.begin(), data.end()));
        }
        // The body runs while the storage service is up, so animations have to be freed inside it.
        // The log is taken after the body returns, which includes what the last calls wrote.
        run_with_storage(card.root(), [&](Storage* storage) {
            body(storage);
            sim::HostAllocScope host;
            log = vorn_sim_harness_log();
        });
    }
    // Counts occurrences of the general line, so a test can demand exactly one line per refusal
    // and catch both silent and repeated errors.
    size_t errors() const {
        size_t n = 0;
        for (size_t at = log.find(kError); at != std::string::npos; at = log.find(kError, at + 1))
            n++;
        return n;
    }

    CardDir card;
    std::string log;
};

// Plays a file into a picture of its own size and records each frame's result.
struct Player {
    // Null when the file was refused, so tests assert it before calling step().
    AnimFile* anim;
    std::vector<uint32_t> picture;
    // The fill value shows which pixels a frame left alone, as the picture is handed to the reader
    // without being cleared.
    Player(Storage* storage, const char* path, uint32_t fill = 0xDEADBEEF) {
        anim = anim_file_alloc(storage, path, AnimFileOptionNone);
        if (anim) {
            const AnimFileInfo info = anim_file_info(anim);
            picture.assign(info.width * info.height, fill);
            // The reader draws straight into the vector's storage, so the vector must keep its
            // size while the animation is in use.
            anim_file_set_out_buf(anim, info.width, info.height, picture.data());
        }
    }
    ~Player() {
        if (anim)
            anim_file_free(anim);
    }
    AnimFileFrameInfo step() { return anim_file_frame(anim); }
};

TEST_F(AnimFileTest, MalformedFilesAreRefusedWithTheirLogLine) {
    AnimBuilder good;
    good.frames = {full({1, 2, 3, 4})};
    const Bytes base = good.build();
    auto edited = [&](const std::function<void(Bytes&)>& edit) {
        Bytes b = base;
        edit(b);
        return b;
    };
    // One 20-byte record follows the 34-byte header, so the frame starts at 54 and byte 53 is the
    // zero that ends "default".
    const size_t frames_at = 34 + 20;
    // Each entry changes one thing in the 75-byte base file. The patched header words are the
    // frames chunk length at 22, the section count at 26 and the frame count at 30; in the record,
    // the start is at 34, the end at 38, the frame offset at 42 and the name at 46. In
    // "chunks_overflow" the 32-bit sum 34 + 20 + 0xFFFFFFF0 would wrap to 38.
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"short_header", Bytes(base.begin(), base.begin() + 33)},
        {"signature", edited([](Bytes& b) { b[7] = '2'; })},
        {"colour_format", edited([](Bytes& b) { b[11] = 3; })},
        {"flags", edited([](Bytes& b) { b[8] = 1; })},
        {"no_sections", edited([](Bytes& b) { put32(b, 26, 0); })},
        {"no_frames", edited([](Bytes& b) { put32(b, 30, 0); })},
        {"one_byte_more", edited([](Bytes& b) { b.push_back(0); })},
        {"one_byte_less", edited([](Bytes& b) { b.pop_back(); })},
        {"sections_unterminated", edited([](Bytes& b) { b[frames_at - 1] = 'x'; })},
        {"section_0_renamed", edited([](Bytes& b) { b[34 + 12] = 'D'; })},
        {"section_0_offset", edited([&](Bytes& b) { put32(b, 34 + 8, frames_at + 1); })},
        {"section_0_end", edited([](Bytes& b) { put32(b, 34 + 4, 1); })},
        {"section_0_start", edited([](Bytes& b) { put32(b, 34, 1); })},
        {"chunks_overflow", edited([](Bytes& b) { put32(b, 22, 0xFFFFFFF0u); })},
    };
    // A sections chunk too short for section 0, down to none at all.
    auto short_chunk = [&](uint32_t length) {
        // The chunk lengths are patched to agree with the file's size, so the size check cannot be
        // what refuses these files. Section 0 needs 20 bytes, which makes 19 the nearest miss.
        Bytes b(base.begin(), base.begin() + 34);
        put32(b, 18, length);
        put32(b, 22, 0);
        for (uint32_t i = 0; i < length; i++)
            b.push_back(0);
        return b;
    };
    std::vector<std::pair<std::string, Bytes>> files = cases;
    files.push_back({"chunk_19", short_chunk(19)});
    files.push_back({"chunk_0", short_chunk(0)});
    // One record more than the header counts.
    AnimBuilder two = good;
    two.extra_sections = {{0, 0, "again"}};
    Bytes extra = two.build();
    // Lengths and records stay consistent; the count alone says 1 where the chunk holds two.
    put32(extra, 26, 1);
    files.push_back({"extra_record", extra});
    // A second section outside the file's frames.
    AnimBuilder beyond = good;
    // The file has frame 0 alone, so an inclusive end of 1 is one too far, although section 0 is
    // fine.
    beyond.extra_sections = {{0, 1, "beyond"}};
    files.push_back({"section_beyond", beyond.build()});
    // The unspoiled base acts as the control: it must open, which shows that the edits cause the
    // refusals.
    files.push_back({"good", base});
    run(files, [&](Storage* storage) {
        for (const auto& [name, data] : files) {
            AnimFile* anim = anim_file_alloc(storage, ("/ext/" + name).c_str(), AnimFileOptionNone);
            EXPECT_EQ(anim != nullptr, name == "good") << name;
            if (anim)
                anim_file_free(anim);
        }
        EXPECT_EQ(anim_file_alloc(storage, "/ext/missing.anim", AnimFileOptionNone), nullptr);
    });
    // The good file logs nothing and the missing one logs a line, so the two cancel out: 18
    // malformed files and one missing give 19, the number of files.
    EXPECT_EQ(errors(), files.size()) << log;
}

TEST_F(AnimFileTest, MasksSayWhichPixelsChange) {
    // 4 x 4 Bgra8888; frame 0 paints everything, frame 1 changes pixels through its mask.
    struct Case {
        const char* name;
        uint8_t mask_encoding;
        Bytes mask;
        // In bits; the spare bits of the last mask byte are not part of the mask.
        uint16_t mask_length;
        // Pixel numbers run row by row, so in a 4 x 4 frame pixel 11 ends the third row and 12
        // starts the fourth.
        std::vector<int> changed;
    };
    // Mask bits are read from the top of each byte. A mask may stop before the frame does, and the
    // pixels after it stay unchanged: the 9-bit bitmap marks 0, 7 and 8 and leaves 9 to 15 alone.
    const Case cases[] = {
        // Runs (3 bits, 7 = an 8-bit run follows): 1 unchanged, 2 changed, 0 unchanged, 1.
        {"rle_first_black",
         AnimFileMaskEncodingRleFirstBlack,
         {0b00101000, 0b00010000},
         12,
         {1, 2, 3}},
        // 111 00001010: a run of 10 changed, then 1 unchanged, then 2 changed (across rows).
        {"rle_escape",
         AnimFileMaskEncodingRleFirstWhite,
         {0b11100001, 0b01000101, 0},
         17,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12}},
        {"bitmap", AnimFileMaskEncodingBitmap, {0b10000001, 0b10000000}, 9, {0, 7, 8}},
        {"fully_white",
         AnimFileMaskEncodingFullyWhite,
         {},
         0,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"fully_black", AnimFileMaskEncodingFullyBlack, {}, 0, {}},
    };
    std::vector<std::pair<std::string, Bytes>> files;
    for (const Case& c : cases) {
        AnimBuilder b;
        b.width = b.height = 4;
        // Frame 0 puts the pixel's number into blue with full alpha, while the delta puts it into
        // green with alpha 0x80. A pixel that is skipped, or painted with its neighbour's data,
        // therefore shows up.
        Frame first{0x10, {}};
        for (uint32_t i = 0; i < 16; i++)
            append32(first.pixels, 0xFF000000u | i);
        Frame delta{uint8_t(c.mask_encoding << 4), {}, c.mask, c.mask_length};
        // A delta stores data for its changed pixels alone, in ascending order; gaps take no
        // bytes.
        for (int p : c.changed)
            append32(delta.pixels, 0x80000000u | uint32_t(p) << 8);
        b.frames = {first, delta};
        files.push_back({c.name, b.build()});
    }
    run(files, [&](Storage* storage) {
        for (const Case& c : cases) {
            Player player(storage, ("/ext/" + std::string(c.name)).c_str());
            ASSERT_TRUE(player.anim) << c.name;
            // The first frame drawn after opening reports the switch to the section selected at
            // opening. It is not the last of two, so no other flag is set.
            EXPECT_EQ(player.step().flags, uint32_t(AnimFileFrameFlagSwitchToRequested));
            const AnimFileFrameInfo second = player.step();
            EXPECT_EQ(second.flags, uint32_t(AnimFileFrameFlagLast)) << c.name;
            EXPECT_EQ(second.index, 1u);
            for (uint32_t i = 0; i < 16; i++) {
                const bool changed =
                    std::find(c.changed.begin(), c.changed.end(), int(i)) != c.changed.end();
                EXPECT_EQ(player.picture[i], changed ? 0x80000000u | i << 8 : 0xFF000000u | i)
                    << c.name << " pixel " << i;
            }
        }
    });
    EXPECT_EQ(errors(), 0u) << log;
}

TEST_F(AnimFileTest, PixelEncodingsAndColourFormats) {
    // Three changed pixels (a bitmap mask over a 2 x 2 frame: pixels 0, 1, 3).
    const Bytes mask = {0b11010000};
    struct Case {
        const char* name;
        uint8_t color_format;
        uint8_t pixel_encoding;
        Bytes pixels;
        std::array<uint32_t, 3> expected;
    };
    // Run-length data starts with a control byte: with the top bit set, the low 7 bits count
    // literal blocks; otherwise they count repeats of the one block that follows. A block is 3
    // bytes for Bgr888, 4 for Bgra8888 and one byte, two pixels, for Gray4. So 0x02, 0x22 gives
    // four grey pixels, the last one spare. A grey nibble becomes the high half of each channel: F
    // gives 0xF0.
    const Case cases[] = {
        {"bgr_raw",
         AnimFileColorFormatBgr888,
         0,
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         {0xFF030201, 0xFF060504, 0xFF090807}},
        // One literal block, then a block repeated twice.
        {"bgr_rle",
         AnimFileColorFormatBgr888,
         1,
         {0x81, 1, 2, 3, 0x02, 9, 8, 7},
         {0xFF030201, 0xFF070809, 0xFF070809}},
        // Three nibbles and a spare one.
        {"gray_raw",
         AnimFileColorFormatGray4,
         0,
         {0x1F, 0x80},
         {0xFF101010, 0xFFF0F0F0, 0xFF808080}},
        {"gray_rle",
         AnimFileColorFormatGray4,
         1,
         {0x02, 0x22},
         {0xFF202020, 0xFF202020, 0xFF202020}},
        {"bgra_rle",
         AnimFileColorFormatBgra8888,
         1,
         {0x03, 4, 3, 2, 1},
         {0x01020304, 0x01020304, 0x01020304}},
        // QOI chunks: RGB, DIFF (+1 -1 0), RUN of 1 - in any colour format.
        {"gray_qoi",
         AnimFileColorFormatGray4,
         2,
         {0xFE, 10, 20, 30, 0x40 | 3 << 4 | 1 << 2 | 2, 0xC0},
         {0xFF0A141E, 0xFF0B131E, 0xFF0B131E}},
    };
    std::vector<std::pair<std::string, Bytes>> files;
    for (const Case& c : cases) {
        AnimBuilder b;
        b.color_format = c.color_format;
        // The only frame is a delta, so it paints over whatever the caller's buffer held.
        b.frames = {
            Frame{uint8_t(AnimFileMaskEncodingBitmap << 4 | c.pixel_encoding), c.pixels, mask, 4}};
        files.push_back({c.name, b.build()});
    }
    run(files, [&](Storage* storage) {
        for (const Case& c : cases) {
            Player player(storage, ("/ext/" + std::string(c.name)).c_str(), 0x12345678);
            ASSERT_TRUE(player.anim) << c.name;
            // Only the error bit is tested, because the first and only frame also carries the Last
            // and SwitchToRequested flags.
            EXPECT_EQ(player.step().flags & AnimFileFrameFlagError, 0u) << c.name;
            // Pixel 2 is masked out and must keep the fill; the third decoded pixel lands at
            // position 3.
            const std::vector<uint32_t> expected = {c.expected[0], c.expected[1], 0x12345678,
                                                    c.expected[2]};
            EXPECT_EQ(player.picture, expected) << c.name;
        }
    });
    EXPECT_EQ(errors(), 0u) << log;
}

// An image that uses every QOI chunk type: runs, index hits, small and luma differences,
// full RGB and RGBA.
std::vector<uint8_t> qoi_test_rgba(int w, int h) {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // Bands three columns wide shift with the row, so colours come back later and can be
            // coded as index hits.
            const int band = (x / 3 + y) % 5;
            // Band 4 switches alpha to 128, and a change of alpha forces a full RGBA chunk unless
            // the colour is found in the index.
            uint8_t px[4] = {uint8_t(40 * band + x), uint8_t(200 - 7 * y), uint8_t(x * y * 13),
                             uint8_t(band == 4 ? 128 : 255)};
            // Each step adds 12 to all three channels: too much for a small difference (-2 to 1),
            // but within the luma chunk's green range (-32 to 31).
            if (x >= 6 && x <= 10)  // steps of 12: luma differences
                px[0] = uint8_t(12 * x + y), px[1] = uint8_t(12 * x), px[2] = uint8_t(12 * x + 2),
                px[3] = 255;
            // Columns 11 to 15 hold one colour, so each row ends with a pixel followed by four
            // repeats.
            if (x > 10)  // a long run
                px[0] = px[1] = px[2] = 9, px[3] = 255;
            rgba.insert(rgba.end(), px, px + 4);
        }
    }
    return rgba;
}

TEST_F(AnimFileTest, QoiLikePixelsMatchTheReferenceCodec) {
    const int w = 16, h = 12;
    const std::vector<uint8_t> rgba = qoi_test_rgba(w, h);
    qoi_desc desc = {unsigned(w), unsigned(h), 4, QOI_SRGB};
    int size = 0;
    auto* encoded = static_cast<uint8_t*>(qoi_encode(rgba.data(), &desc, &size));
    ASSERT_TRUE(encoded);
    // The reference's chunk stream without its 14-byte header and 8-byte end marker.
    Bytes chunks(encoded + 14, encoded + size - 8);
    // The encoder returns a malloc'ed buffer that the caller has to free; the chunks were copied
    // out above.
    free(encoded);
    bool kinds[6] = {};
    for (size_t i = 0; i < chunks.size();) {
        const uint8_t b = chunks[i];
        // The two full-colour tags are tested first because their top bits equal those of a run.
        // Kinds 0 to 3 are index, small difference, luma and run; 4 is RGB and 5 is RGBA.
        const int kind = b == 0xFE ? 4 : b == 0xFF ? 5 : b >> 6;
        kinds[kind] = true;
        // Chunk lengths including the tag: 4 bytes for RGB, 5 for RGBA, 2 for luma and 1 for the
        // rest. A wrong length would make the walk take data bytes for tags.
        i += kind == 4 ? 4 : kind == 5 ? 5 : kind == 2 ? 2 : 1;
    }
    for (int k = 0; k < 6; k++)
        ASSERT_TRUE(kinds[k]) << "the picture should use chunk type " << k;
    AnimBuilder b;
    b.width = w, b.height = h;
    // Bgr888 has no alpha, yet the picture's alpha of 128 must come through: with this encoding
    // the chunks decide the colour, not the file's format.
    b.color_format = AnimFileColorFormatBgr888;
    b.frames = {Frame{0x12, chunks}};
    // The same stream, cut short inside a chunk, and one pixel short of the frame.
    AnimBuilder truncated = b;
    // The stream ends in a one-byte run for the last four pixels, so dropping that byte leaves the
    // data four pixels short. build() writes the shorter length, which keeps the file itself well
    // formed.
    truncated.frames[0].pixels.pop_back();
    run({{"qoi", b.build()}, {"qoi_cut", truncated.build()}}, [&](Storage* storage) {
        Player player(storage, "/ext/qoi");
        ASSERT_TRUE(player.anim);
        EXPECT_EQ(player.step().flags & AnimFileFrameFlagError, 0u);
        for (int i = 0; i < w * h; i++) {
            const uint8_t* p = &rgba[size_t(i) * 4];
            // The codec's bytes are red, green, blue, alpha, while the picture's words are
            // 0xAARRGGBB, so red and blue change places.
            ASSERT_EQ(player.picture[size_t(i)],
                      uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2])
                << "pixel " << i;
        }
        Player cut(storage, "/ext/qoi_cut", 0x55555555);
        ASSERT_TRUE(cut.anim);
        // On failure the error flag stands alone, without Last or SwitchToRequested, and not even
        // the pixels that could be decoded reach the buffer.
        EXPECT_EQ(cut.step().flags, uint32_t(AnimFileFrameFlagError));
        EXPECT_EQ(cut.picture, std::vector<uint32_t>(size_t(w * h), 0x55555555));
    });
    EXPECT_EQ(errors(), 1u) << log;
}

TEST_F(AnimFileTest, BrokenFramesReportAnErrorAndKeepThePicture) {
    const uint32_t a = 0xFF0000AA, b = 0xFF0000BB;
    struct Case {
        const char* name;
        Frame frame;
    };
    // The frame has 4 pixels. 0x85 promises five literal blocks where one is present; 0x7F repeats
    // its block 127 times; mask bits 101 ask for a run of 5; and in "mask_run_cut_short" the
    // escape 111 is followed by 2 of its 8 length bits.
    const Case cases[] = {
        {"pixel_encoding_3", {0x23, bgra({b}), {0x80}, 1}},
        {"mask_encoding_5", {0x50, bgra({b, b, b, b})}},
        {"missing_pixels", {0x10, bgra({b, b, b})}},
        {"pixels_left_over", {0x40, bgra({b, b}), {0x80}, 1}},
        {"plain_mask_with_bits", {0x10, bgra({b, b, b, b}), {0xFF}, 8}},
        {"rle_past_block", {0x11, {0x85, 1, 2, 3, 4}}},
        {"rle_overflow", {0x11, {0x7F, 1, 2, 3, 4, 0x7F, 1, 2, 3, 4}}},
        {"mask_runs_past_frame", {0x30, bgra({b, b, b, b, b}), {0b10100000}, 3}},
        {"mask_run_cut_short", {0x30, bgra({b}), {0b11100000}, 5}},
    };
    std::vector<std::pair<std::string, Bytes>> files;
    for (const Case& c : cases) {
        AnimBuilder builder;
        // The broken frame sits between two that paint every pixel, so the picture must first stay
        // all `a` and then turn all `b`, whatever the middle frame did.
        builder.frames = {full({a, a, a, a}), c.frame, full({b, b, b, b})};
        files.push_back({c.name, builder.build()});
    }
    // Run-length and bitmap masks in a file that declares no mask.
    AnimBuilder no_mask;
    // Encoding 0x20 wants mask runs, but the frame's mask length is 0 and so is the maximum in the
    // header.
    no_mask.frames = {full({a, a, a, a}), Frame{0x20, {}}, full({b, b, b, b})};
    files.push_back({"mask_without_max", no_mask.build()});
    run(files, [&](Storage* storage) {
        for (const auto& [name, data] : files) {
            Player player(storage, ("/ext/" + name).c_str());
            ASSERT_TRUE(player.anim) << name;
            player.step();
            const AnimFileFrameInfo broken = player.step();
            // The failed frame still counts as played: its index is reported, and the next call
            // moves on to frame 2.
            EXPECT_EQ(broken.flags, uint32_t(AnimFileFrameFlagError)) << name;
            EXPECT_EQ(broken.index, 1u) << name;
            EXPECT_EQ(player.picture, std::vector<uint32_t>(4, a)) << name;
            // The sequence goes on past the broken frame.
            const AnimFileFrameInfo next = player.step();
            EXPECT_EQ(next.flags, uint32_t(AnimFileFrameFlagLast)) << name;
            EXPECT_EQ(player.picture, std::vector<uint32_t>(4, b)) << name;
        }
    });
    EXPECT_EQ(errors(), files.size()) << log;
}

TEST_F(AnimFileTest, SectionsAndPlayFlags) {
    const uint32_t colours[] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004};
    AnimBuilder b;
    b.width = 1, b.height = 1;
    for (uint32_t c : colours)
        b.frames.push_back(full({c}));
    // A blank delta (FullyBlack, no pixels) as a fifth frame.
    b.frames.push_back(Frame{0x00, {}});
    // "idle" appears twice, as frame 3 and later as frame 0, so the index drawn tells which record
    // the lookup picked.
    b.extra_sections = {{3, 3, "idle"}, {1, 2, "middle"}, {4, 4, "blank"}, {0, 0, "idle"}};
    run({{"seq", b.build()}}, [&](Storage* storage) {
        Player p(storage, "/ext/seq");
        ASSERT_TRUE(p.anim);
        EXPECT_EQ(anim_file_info(p.anim).frames, 5u);
        EXPECT_EQ(anim_file_info(p.anim).fps, 10u);
        // A failed lookup must leave the reader usable, as the next selection goes ahead on the
        // same animation.
        EXPECT_FALSE(anim_file_set_section(p.anim, AnimFilePlayFlagNone, "nowhere"));
        ASSERT_TRUE(anim_file_set_section(p.anim, AnimFilePlayFlagNone, "middle"));
        AnimFileFrameInfo f = p.step();
        EXPECT_EQ(f.flags, uint32_t(AnimFileFrameFlagSwitchToRequested));
        EXPECT_EQ(f.index, 1u);
        EXPECT_EQ(p.picture[0], colours[1]);
        // Without looping: the last frame, then Finished and nothing drawn.
        f = p.step();
        EXPECT_EQ(f.flags, uint32_t(AnimFileFrameFlagLast));
        EXPECT_EQ(f.index, 2u);
        // Clearing the pixel separates "nothing drawn" from "drawn again": after Finished it must
        // still be 0, while index stays at the last frame drawn.
        p.picture[0] = 0;
        f = p.step();
        EXPECT_EQ(f.flags, uint32_t(AnimFileFrameFlagFinished));
        EXPECT_EQ(f.index, 2u);
        EXPECT_EQ(p.picture[0], 0u);

        // A one-frame looping section redraws its frame every time; of two sections called
        // "idle" the last one counts.
        ASSERT_TRUE(anim_file_set_section(p.anim, AnimFilePlayFlagLoop, "idle"));
        // A section of one frame starts and ends with the same call, so both flags arrive
        // together. Looping is reported from the next call on.
        EXPECT_EQ(p.step().flags,
                  uint32_t(AnimFileFrameFlagLast | AnimFileFrameFlagSwitchToRequested));
        for (int i = 0; i < 3; i++) {
            p.picture[0] = 0;
            f = p.step();
            EXPECT_EQ(f.flags, uint32_t(AnimFileFrameFlagLast | AnimFileFrameFlagLooping));
            EXPECT_EQ(f.index, 0u);
            EXPECT_EQ(p.picture[0], colours[0]);
        }

        // Finishing the current range first: the switch waits for the range's last frame.
        ASSERT_TRUE(anim_file_set_section(p.anim, AnimFilePlayFlagLoop, "default"));
        EXPECT_EQ(p.step().index, 0u);
        EXPECT_EQ(p.step().index, 1u);
        // "default" is at frame 1 of 0 to 4, so frames 2, 3 and 4 still play. The pending switch
        // takes precedence over the loop: frame 4 reports Last without Looping, and "middle"
        // starts with the following call.
        ASSERT_TRUE(anim_file_set_section(p.anim, AnimFilePlayFlagFinishCurrent, "middle"));
        EXPECT_EQ(p.step().index, 2u);
        EXPECT_EQ(p.step().index, 3u);
        f = p.step();
        EXPECT_EQ(f.index, 4u);
        EXPECT_EQ(f.flags, uint32_t(AnimFileFrameFlagLast));
        // The blank delta left the picture as frame 3 drew it.
        EXPECT_EQ(p.picture[0], colours[3]);
        f = p.step();
        EXPECT_EQ(f.index, 1u);
        EXPECT_EQ(f.flags, uint32_t(AnimFileFrameFlagSwitchToRequested));
        EXPECT_EQ(p.picture[0], colours[1]);

        // At a range's last frame a FinishCurrent switch happens at once.
        p.step();
        // The step above drew frame 2, the end of "middle", so there is nothing left to wait for
        // and the next call already draws frame 4.
        ASSERT_TRUE(anim_file_set_section(p.anim, AnimFilePlayFlagFinishCurrent, "blank"));
        f = p.step();
        EXPECT_EQ(f.index, 4u);
        EXPECT_EQ(f.flags, uint32_t(AnimFileFrameFlagLast | AnimFileFrameFlagSwitchToRequested));
    });
    EXPECT_EQ(errors(), 0u) << log;
}

TEST_F(AnimFileTest, IntermediateBufferCutsAWindowWithTheBilinearKernel) {
    // 3 x 2 Bgra8888 frame.
    AnimBuilder b;
    b.width = 3, b.height = 2;
    // The blue values tell the pixels apart: row 0 holds 00, 40, 80 and row 1 holds C0, FF, FF.
    // The last pixel has half alpha, which shows whether alpha is blended too.
    b.frames = {full({0xFF000000, 0xFF000040, 0xFF000080, 0xFF0000C0, 0xFF0000FF, 0x800000FF})};
    run({{"cut", b.build()}}, [&](Storage* storage) {
        AnimFile* anim =
            anim_file_alloc(storage, "/ext/cut", AnimFileOptionIntermediateInternalBuffer);
        ASSERT_TRUE(anim);
        std::vector<uint32_t> out(2 * 2, 0x11111111);
        // A 2 x 2 output for a 3 x 2 file is possible through the intermediate buffer; without
        // that option the sizes must match.
        anim_file_set_out_buf(anim, 2, 2, out.data());
        anim_file_frame(anim);
        // No offset yet: the window at (0, 0), pixels as they are.
        EXPECT_EQ(out, (std::vector<uint32_t>{0xFF000000, 0xFF000040, 0xFF0000C0, 0xFF0000FF}));

        // Integer offset: a shift; sources outside the frame are transparent black.
        anim_file_set_offset(anim, 2.0f, -1.0f);
        anim_file_set_section(anim, AnimFilePlayFlagNone, "default");
        anim_file_frame(anim);
        EXPECT_EQ(out, (std::vector<uint32_t>{0, 0, 0xFF000080, 0}));

        // Half a pixel right: each output is the mean of two neighbours (the border beyond
        // the frame's right edge is transparent); 8-bit weights, truncated.
        anim_file_set_offset(anim, 0.5f, 0.0f);
        // Selecting the section again restarts it. Its single frame has been drawn and it does not
        // loop, so another call would otherwise report Finished and leave the old window in the
        // buffer.
        anim_file_set_section(anim, AnimFilePlayFlagNone, "default");
        anim_file_frame(anim);
        // Channels are blended separately and rounded down: C0 and FF give (192 + 255) / 2 = 223,
        // or DF, and alphas FF and 80 give (255 + 128) / 2 = 191, or BF. Blue stays FF in the last
        // pixel, so colour is not scaled by alpha.
        EXPECT_EQ(out, (std::vector<uint32_t>{0xFF000020, 0xFF000060, 0xFF0000DF, 0xBF0000FF}));
        anim_file_free(anim);
    });
    EXPECT_EQ(errors(), 0u) << log;
}

}  // namespace
