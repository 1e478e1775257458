// Animations and images: written by the tool, read back by the device's own decoders.
#include <gif_lib.h>
#include <gtest/gtest.h>
#define QOI_IMPLEMENTATION
#include <qoi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive.h"
#include "dfu_build.h"
#include "media.h"
#include "pack_error.h"
#include "package.h"

namespace fs = std::filesystem;
using namespace pack;

namespace {

// Owns a fresh folder for one test and removes it with its contents at the end of the scope, even
// when an ASSERT returns early. Helpers take it by reference, since the destructor of a copy would
// remove the folder as well.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/vastrel_pack_media_test_XXXXXX";
        root_ = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(root_); }
    // Gives a std::string and not a path, so that results can be joined with + into command lines.
    std::string operator/(const std::string& name) const { return (root_ / name).string(); }

private:
    fs::path root_;
};

struct Result {
    int code;
    std::string out;
    std::string err;
};

// Runs the tool through the shell, so `args` is split at spaces and the paths in it must hold
// none. The two output files are overwritten by each call, which is why their text is read into
// the Result before returning.
Result pack_cli(const std::string& args, const TempDir& dir) {
    const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
    const int status =
        system((std::string(VASTREL_PACK_PATH) + " " + args + " >" + out + " 2>" + err).c_str());
    auto text = [](const std::string& path) {
        const std::vector<uint8_t> b = read_file(path);
        return std::string(b.begin(), b.end());
    };
    return {WEXITSTATUS(status), text(out), text(err)};
}

// Builds a picture row by row from a function that gives each pixel as 0xRRGGBBAA: 0xF0E0D0FF is
// stored as the bytes F0, E0, D0, FF. The decoded animation pixels compared further down are
// 0xAARRGGBB instead.
Picture picture(uint32_t w, uint32_t h, const std::function<uint32_t(uint32_t, uint32_t)>& rgba) {
    Picture p{w, h, {}};
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const uint32_t c = rgba(x, y);
            p.rgba.insert(p.rgba.end(),
                          {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
    return p;
}

// A spinner-like sequence: a bright arc stepping round, a still frame, a full change, a
// translucent fade and a single changed pixel.
std::vector<Picture> test_frames(uint32_t w, uint32_t h) {
    // The tests rely on the positions: 0 to 3 are the moving steps, 4 repeats 3, 5 changes
    // everything and 6 differs from 5 in one pixel.
    std::vector<Picture> frames;
    for (uint32_t step = 0; step < 4; step++)
        frames.push_back(picture(w, h, [&](uint32_t x, uint32_t y) {
            // Unlit pixels carry their position in the alpha byte, so pixel (2, 3) has alpha 0x23,
            // and a lost or misplaced alpha shows up in the comparison.
            const bool lit = (x + y + step) % 5 == 0 || (x == step && y < h / 2);
            return lit ? 0xF0E0D0FFu : 0x10203000u | (x * 16 + y);
        }));
    frames.push_back(frames.back());
    frames.push_back(picture(w, h, [](uint32_t x, uint32_t y) {
        return 0x80000000u | (x * 37 + y * 11) << 16 | (y * 23) << 8 | (x * y * 7 % 256);
    }));
    // The green byte of the middle pixel changes. At 13 x 9 that is pixel 58, byte 4 * 58 + 1 =
    // 233. The step of 64 has to survive quantising, since the frame is expected to be a delta and
    // not a blank in every format.
    Picture one = frames.back();
    one.rgba[4 * (w * h / 2) + 1] ^= 0x40;
    frames.push_back(one);
    return frames;
}

TEST(AnimFiles, DecodedFramesEqualTheSourceInEveryFormat) {
    TempDir dir;
    const std::vector<Picture> frames = test_frames(13, 9);
    for (uint8_t format : {0, 1, 2}) {
        SCOPED_TRACE(int(format));
        // Section ranges include both ends: "tail" is frames 5 and 6.
        const AnimEncoded encoded = anim_encode(frames, format, 12, {{"tail", 5, 6}});
        const std::string file = dir / ("a" + std::to_string(format) + ".anim");
        write_file(file, encoded.file);
        // The repeated frame is a blank delta, the first frame of each section is whole, and
        // a one-pixel change is sent as a delta.
        EXPECT_EQ(encoded.encodings[4], 0x00);
        // The high half of an encoding byte tells how the frame is sent: 1 for a whole picture, 2
        // or more for a delta. Frame 5 must be whole because "tail" can be played without frame 4
        // having been drawn.
        EXPECT_EQ(encoded.encodings[0] >> 4, 1);
        EXPECT_EQ(encoded.encodings[5] >> 4, 1);
        EXPECT_GE(encoded.encodings[6] >> 4, 2);
        // The empty name plays the default section, here all seven frames.
        for (const auto& [section, first, count] :
             {std::tuple<std::string, size_t, size_t>{"", 0, 7}, {"tail", 5, 2}}) {
            const AnimDecodeRun run = anim_decode(file, section, 0);
            ASSERT_TRUE(run.opened) << run.log;
            EXPECT_EQ(run.fps, 12u);
            ASSERT_EQ(run.played.size(), count + 1);  // and the Finished call
            for (size_t i = 0; i < count; i++) {
                // The index counts from the start of the file, not of the section, so "tail"
                // reports 5 and 6.
                EXPECT_EQ(run.played[i].index, first + i);
                // Compared with the quantised source, because the narrower formats lose detail
                // before anything is written.
                EXPECT_EQ(run.played[i].pixels, anim_quantise(frames[first + i], format))
                    << section << " frame " << i;
            }
            // The value 4 is the Finished bit alone, so the closing call carries neither Error nor
            // Last.
            EXPECT_EQ(run.played[count].flags, 4u);
        }
    }
    // Gray4 keeps sixteen levels of the luma; Bgr888 drops the alpha.
    const std::vector<uint32_t> gray =
        anim_quantise(picture(1, 1, [](uint32_t, uint32_t) { return 0xFFFFFF00u; }), 1);
    // White has luma 255, which is cut to its upper four bits, 0xF0, and not stretched back to
    // 0xFF. The alpha comes out as 0xFF although the source pixel has 0.
    EXPECT_EQ(gray[0], 0xFFF0F0F0u);
}

TEST(AnimFiles, QoiChunksDecodeWithTheReferenceCodec) {
    const Picture p = test_frames(17, 11)[5];
    const std::vector<uint32_t> pixels = anim_quantise(p, 2);
    // anim_qoi_chunks gives bare chunks, so the rest of a QOI file is put around them: the magic,
    // width 17 and height 11 as big-endian 32-bit numbers, 4 channels, colour space 0, and after
    // the chunks the eight-byte end marker.
    std::vector<uint8_t> qoi = {'q', 'o', 'i', 'f', 0, 0, 0, 17, 0, 0, 0, 11, 4, 0};
    const std::vector<uint8_t> chunks = anim_qoi_chunks(pixels);
    qoi.insert(qoi.end(), chunks.begin(), chunks.end());
    qoi.insert(qoi.end(), {0, 0, 0, 0, 0, 0, 0, 1});
    qoi_desc desc;
    auto* rgba = static_cast<uint8_t*>(qoi_decode(qoi.data(), int(qoi.size()), &desc, 4));
    ASSERT_TRUE(rgba);
    // The comparison is with the unquantised picture, so format 2 has to carry all four channels
    // unchanged.
    EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 17 * 11 * 4), p.rgba);
    // qoi_decode allocates its result with malloc, and the caller owns it.
    free(rgba);
}

// A GIF of three 3 x 2 frames: the second leaves its left column transparent (the first
// frame shows through), the third is restored to transparent background afterwards.
void write_gif(const std::string& path) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    // ASSERT_TRUE returns from the enclosing function, which therefore has to be void; it ends
    // only this helper, and the calling test goes on.
    ASSERT_TRUE(gif);
    // A colour map's size has to be a power of two. Entry 0 is black but doubles as the
    // transparent index of the second frame.
    GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifPutScreenDesc(gif, 3, 2, 2, 0, map);
    const GifByteType frames[3][6] = {{1, 1, 1, 1, 1, 1}, {0, 2, 2, 0, 2, 2}, {3, 3, 3, 3, 3, 3}};
    for (int i = 0; i < 3; i++) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = i == 2 ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT;
        // GIF delays are in hundredths of a second: 25 is 250 ms, which the test expects to be
        // reported as 4 fps.
        gcb.DelayTime = 25;
        gcb.TransparentColor = i == 1 ? 0 : NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        // A graphics control extension applies to the image that follows it, so it has to be
        // written before the image descriptor.
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
        EGifPutImageDesc(gif, 0, 0, 3, 2, false, nullptr);
        for (int y = 0; y < 2; y++)
            EGifPutLine(gif, const_cast<GifByteType*>(frames[i] + y * 3), 3);
    }
    // The file object made its own copy of the map, so this one can be freed before the file is
    // closed.
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
}

TEST(AnimFiles, CommandLineRoundTripsFromPngsAndGifs) {
    TempDir dir;
    const std::vector<Picture> frames = test_frames(8, 8);
    fs::create_directories(dir / "frames");
    // Seven frames need only one digit, so the file names sort in frame order.
    for (size_t i = 0; i < frames.size(); i++)
        write_png(dir / ("frames/f" + std::to_string(i) + ".png"), frames[i]);
    // No format is given, and the pictures read back are compared with the source unquantised, so
    // the default format must be one that keeps every channel.
    Result r = pack_cli(
        "anim " + (dir / "x.anim") + " " + (dir / "frames") + " --fps 8 --section spin:0-3", dir);
    ASSERT_EQ(r.code, 0) << r.err;
    r = pack_cli(
        "anim --decode " + (dir / "x.anim") + " " + (dir / "out") + " --section spin --loop 2",
        dir);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("0: index 0 flags 0x10 SwitchToRequested frame_0000.png"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("4: index 0 flags 0x08 Looping frame_0004.png"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("7: index 3 flags 0x02 Last frame_0007.png"), std::string::npos) << r.out;
    // Two passes over four frames give files 0000 to 0007. The call that would begin a third pass
    // must not write a picture.
    EXPECT_FALSE(fs::exists(dir / "out/frame_0008.png"));
    for (size_t i = 0; i < 8; i++) {
        // Files are numbered by call and not by frame index, so numbers 4 to 7 hold frames 0 to 3
        // again.
        char name[32];
        snprintf(name, sizeof name, "out/frame_%04zu.png", i);
        EXPECT_EQ(read_png(dir / name, 8, 8).rgba, frames[i % 4].rgba) << name;
    }

    write_gif(dir / "g.gif");
    r = pack_cli("anim " + (dir / "g.anim") + " --gif " + (dir / "g.gif"), dir);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("3 frames, 4 fps"), std::string::npos) << r.out;
    const AnimDecodeRun run = anim_decode(dir / "g.anim", "", 0);
    // Three frames and the Finished call.
    ASSERT_EQ(run.played.size(), 4u);
    const uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF;
    EXPECT_EQ(run.played[0].pixels, std::vector<uint32_t>(6, red));
    // The left column stays red from the first frame: the tool has to lay each GIF image over what
    // is already on the canvas before encoding it.
    EXPECT_EQ(run.played[1].pixels, (std::vector<uint32_t>{red, green, green, red, green, green}));
    EXPECT_EQ(run.played[2].pixels, std::vector<uint32_t>(6, blue));
}

TEST(AnimFiles, BadInputsAndArguments) {
    TempDir dir;
    write_png(dir / "big.png", picture(256, 4, [](uint32_t, uint32_t) { return 0xFFFFFFFFu; }));
    write_png(dir / "small.png", picture(4, 4, [](uint32_t, uint32_t) { return 0xFFFFFFFFu; }));
    write_file(dir / "junk.png", {1, 2, 3});
    write_file(dir / "junk.anim", std::vector<uint8_t>(40, 'b'));
    const AnimEncoded good =
        anim_encode({picture(2, 2, [](uint32_t, uint32_t) { return 0xFFu; })}, 2, 10, {});
    std::vector<uint8_t> broken = good.file;
    // The header and sections stay intact, so the file still opens and the fault appears only when
    // the frame is drawn. That is why its message differs from the one for junk.anim.
    broken[34 + 20] = 0x23;  // the frame's encoding byte: pixel encoding 3
    write_file(dir / "broken.anim", broken);
    write_file(dir / "huge.anim", good.file);
    // One byte above the limit. The refusal comes from the size alone, before the file is copied
    // to a temporary card.
    fs::resize_file(dir / "huge.anim", (64u << 20) + 1);  // sparse
    // Code 3 stands for input that cannot be used and code 2 for a wrong command line. A section
    // written as "x" is code 2, while the well-formed "a:0-1" is code 3, because only the input
    // shows that frame 1 does not exist.
    struct Case {
        std::string args;
        int code;
        std::string message;  // expected on standard error
    } cases[] = {
        {"anim " + (dir / "o.anim") + " " + (dir / "big.png"), 3, "big.png: is 256 x 4 pixels"},
        {"anim " + (dir / "o.anim") + " " + (dir / "junk.png"), 3,
         "junk.png: is not a readable PNG"},
        {"anim " + (dir / "o.anim") + " " + (dir / "missing.png"), 3, "missing.png"},
        {"anim " + (dir / "o.anim") + " --gif " + (dir / "junk.png"), 3,
         "junk.png: is not a readable GIF"},
        {"anim " + (dir / "o.anim") + " " + (dir / "small.png") + " --section a:0-1", 3,
         "section 'a': frames 0-1 are not within 0-0"},
        {"anim --decode " + (dir / "junk.anim") + " " + (dir / "d"), 3,
         "junk.anim: the device's reader refuses this file: [AnimFile] Error! Enable "
         "ANIM_FILE_DETAILED_ERRORS for detail"},
        {"anim --decode " + (dir / "broken.anim") + " " + (dir / "d"), 3, "broken frames"},
        {"anim --decode " + (dir / "huge.anim") + " " + (dir / "d"), 3,
         "huge.anim: is larger than 64 MiB"},
        {"anim --decode " + (dir / "missing.anim") + " " + (dir / "d"), 3,
         "missing.anim: is not a file"},
        {"image " + (dir / "junk.png") + " " + (dir / "o.image"), 3,
         "junk.png: is not a readable PNG"},
        {"image --decode " + (dir / "junk.anim") + " " + (dir / "o.png"), 3,
         "junk.anim: the toolkit's image decoder refuses"},
        {"anim " + (dir / "o.anim") + " " + (dir / "small.png") + " --format rgb", 2, "--format"},
        {"anim " + (dir / "o.anim") + " " + (dir / "small.png") + " --fps 0", 2, "--fps"},
        {"anim --decode " + (dir / "junk.anim") + " " + (dir / "d") + " --loop 0", 2, "--loop"},
        {"anim --decode " + (dir / "junk.anim"), 2, "needs FILE and OUT_DIR"},
        {"anim " + (dir / "o.anim") + " " + (dir / "small.png") + " --section x", 2,
         "NAME:FIRST-LAST"},
        {"image " + (dir / "small.png") + " " + (dir / "o.image") + " --format i2", 2, "--format"},
        {"image " + (dir / "small.png") + " --bogus 1", 2, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        const Result r = pack_cli(c.args, dir);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        // A refused input has to be told in exactly one line. Wrong arguments are not held to
        // that.
        if (c.code == 3) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "d/frame_0000.png"));
}

TEST(Images, DecodedByTheToolkitTheyEqualTheSourcePng) {
    TempDir dir;
    // Each source fits its format without loss, so equality can be asked for: two colours for I1,
    // x + y from 0 to 12 and so 13 colours for I4, opaque greys up to 218 for L8, and alphas of 7,
    // 24, 41 and 58 for ARGB.
    struct Case {
        const char* name;
        ImageFormat format;
        Picture source;
    } cases[] = {
        {"i1", ImageFormat::I1,
         picture(11, 11,
                 [](uint32_t x, uint32_t y) { return x == y || x + y == 10 ? 0xFFFFFFFFu : 0u; })},
        {"i4", ImageFormat::I4,
         picture(9, 5, [](uint32_t x, uint32_t y) { return ((x + y) % 16) * 0x10203000u | 0xFF; })},
        {"l8", ImageFormat::L8,
         picture(7, 3, [](uint32_t x, uint32_t y) { return (x * 36 + y) * 0x01010100u | 0xFF; })},
        {"argb", ImageFormat::Argb8888,
         picture(5, 4, [](uint32_t x, uint32_t y) { return x * 0x33221100u + y * 0x11u + 7; })},
    };
    for (const Case& c : cases) {
        write_png(dir / (std::string(c.name) + ".png"), c.source);
        // The names double as values of --format, except "argb", which the option spells out in
        // full.
        const Result r = pack_cli("image " + (dir / (std::string(c.name) + ".png")) + " " +
                                      (dir / (std::string(c.name) + ".image")) + " --format " +
                                      (c.format == ImageFormat::Argb8888 ? "argb8888" : c.name),
                                  dir);
        ASSERT_EQ(r.code, 0) << c.name << r.err;
        // The toolkit runs once per process: each decode is a run of the command.
        const Result back = pack_cli("image --decode " + (dir / (std::string(c.name) + ".image")) +
                                         " " + (dir / (std::string(c.name) + "_back.png")),
                                     dir);
        ASSERT_EQ(back.code, 0) << c.name << back.err;
        EXPECT_EQ(read_png(dir / (std::string(c.name) + "_back.png"), 64, 64).rgba, c.source.rgba)
            << c.name;
    }
    // In-process, through the storage driver and the decoder.
    const ImageDecodeRun run = image_decode(dir / "i1.image");
    ASSERT_TRUE(run.ok) << run.log;
    EXPECT_EQ(run.color_format, 0x07u);
    EXPECT_EQ(run.picture.rgba, cases[0].source.rgba);
    // Seventeen colours do not fit I4; three do not fit I1.
    std::vector<std::string> notes;
    // The shift puts x into the blue byte, so each pixel has an opaque colour of its own.
    EXPECT_THROW(image_encode(picture(17, 1, [](uint32_t x, uint32_t) { return x << 8 | 0xFF; }),
                              ImageFormat::I4, "many", &notes),
                 Error);
    EXPECT_THROW(image_encode(picture(3, 1, [](uint32_t x, uint32_t) { return x << 8 | 0xFF; }),
                              ImageFormat::I1, "three", &notes),
                 Error);
}

TEST(CardAssets, CreatePutsThemIntoTheResourcesArchive) {
    TempDir dir;
    write_file(dir / "updater.bin", {1, 2, 3, 4});
    fs::create_directories(dir / "res/apps_assets/shared/fonts");
    write_file(dir / "res/readme.txt", {'h', 'i'});
    // A font of the package's own replaces the built one.
    write_file(dir / "res/apps_assets/shared/fonts/zarn_bold_10.font", {9, 9});
    PackageInputs in;
    in.updater = dir / "updater.bin";
    in.resources = dir / "res";
    create_package(dir / "pkg", in);
    const ArchiveRun run = extract_archive(dir / "pkg/resources.tar", dir / "out");
    ASSERT_TRUE(run.ok) << run.log;
    const std::string shared = dir / "out/apps_assets/shared/";
    for (const char* asset :
         {"images/checkmark_front_8x8.image", "images/checkmark_back_11x11.image",
          "animations/spinner_front_8x8.anim", "animations/spinner_back_16x16.anim"})
        EXPECT_GT(fs::file_size(shared + asset), 12u) << asset;
    // The two bytes prove that the package's file was kept and not overwritten by the built font.
    EXPECT_EQ(read_file(shared + "fonts/zarn_bold_10.font"), (std::vector<uint8_t>{9, 9}));
    const std::vector<uint8_t> manifest = read_file(dir / "out/Manifest");
    // The leading colon and the closing newline tie the match to the whole path at the end of a
    // manifest line. The built assets must be listed there although they were never in the
    // resources folder.
    EXPECT_NE(std::string(manifest.begin(), manifest.end())
                  .find(":apps_assets/shared/animations/spinner_back_16x16.anim\n"),
              std::string::npos);
    // The built assets are the ones the device decodes.
    const AnimDecodeRun spinner = anim_decode(shared + "animations/spinner_front_8x8.anim", "", 0);
    EXPECT_EQ(spinner.width, 8u);
    EXPECT_EQ(spinner.fps, 10u);

    // The same inputs are used again with only this switch changed, so a difference in the archive
    // comes from it.
    in.no_assets = true;
    create_package(dir / "bare", in);
    const ArchiveRun bare = list_archive(dir / "bare/resources.tar");
    ASSERT_TRUE(bare.ok);
    for (const std::string& entry : bare.entries)
        EXPECT_EQ(entry.find("checkmark"), std::string::npos) << entry;
}

}  // namespace
