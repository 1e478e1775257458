// The anim and image commands of vastrel-pack.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "dfu_build.h"
#include "media.h"
#include "pack_error.h"

namespace fs = std::filesystem;

namespace pack {

namespace {

// Carries out the anim and image commands, each of which writes a device file from pictures or,
// with --decode, turns one back into PNG. cmd_anim and cmd_image parse argv into MediaArgs, refuse
// options that do not fit the mode and call the function for it, all inside usage_guard. Encoding
// writes the output first and then reads that file back through the device-side decoder, deleting
// it if the check fails. Bad arguments are thrown as MediaUsage and end in usage_guard; other
// exceptions pass through to the caller.
constexpr uint32_t kMaxAnimSide = 255;
// Limits a GIF through read_gif and a PNG list by its length, before a single PNG is opened.
constexpr uint32_t kMaxAnimFrames = 4096;
constexpr uint32_t kMaxImageSide = 2048;
// Upper limit for --loop, so a looped decode ends after a bounded number of rounds.
constexpr uint32_t kMaxLoops = 1000;

// Has to be caught in this file: main knows a different usage class, so one that escaped would be
// reported there as an input error.
class MediaUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MediaArgs {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    bool decode = false;
    bool verbose = false;
};

// Starts at 2, behind the program and command names. Names in known take a value, and repeats are
// kept in order because --section may be given several times. -v is merely recorded; the commands
// use it to print logs or encodings.
MediaArgs parse_media(int argc, char** argv, const std::vector<std::string>& known) {
    MediaArgs args;
    for (int i = 2; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--decode") {
            args.decode = true;
        } else if (arg == "-v") {
            args.verbose = true;
        } else if (arg.rfind("--", 0) == 0) {
            if (std::find(known.begin(), known.end(), arg) == known.end())
                throw MediaUsage("unknown option " + arg);
            if (i + 1 >= argc)
                throw MediaUsage(arg + " needs a value");
            args.options.emplace_back(arg, argv[++i]);
        } else {
            args.positional.push_back(arg);
        }
    }
    return args;
}

// The last of several equal options wins. Absent and empty look the same to the callers, which
// treat both as not given.
std::string last_option(const MediaArgs& args, const std::string& name) {
    std::string value;
    for (const auto& [key, v] : args.options)
        if (key == name)
            value = v;
    return value;
}

// Accepts decimal digits that fill the whole text: "12fps" stops after 2 of 5 characters and is
// refused. "-1" wraps to the largest 64-bit value and fails the upper limit.
uint32_t parse_number(const std::string& name, const std::string& text, uint32_t min,
                      uint32_t max) {
    size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (text.empty() || used != text.size() || value < min || value > max)
        throw MediaUsage(name + ": '" + text + "' is not a number from " + std::to_string(min) +
                         " to " + std::to_string(max));
    return uint32_t(value);
}

// NAME:FIRST-LAST
AnimSectionSpec parse_section(const std::string& text) {
    // The last colon ends the name and the dash is searched for behind it, so names may hold both.
    // "walk-left:0-11" has its colon at 9 and its dash at 11, which gives "walk-left", 0 and 11.
    const size_t colon = text.rfind(':');
    const size_t dash = text.find('-', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || colon == 0 || dash == std::string::npos)
        throw MediaUsage("--section takes NAME:FIRST-LAST, not '" + text + "'");
    return {
        text.substr(0, colon),
        parse_number("--section FIRST", text.substr(colon + 1, dash - colon - 1), 0, UINT32_MAX),
        parse_number("--section LAST", text.substr(dash + 1), 0, UINT32_MAX)};
}

// The numbers are the color_format values that anim_encode and anim_quantise take; without
// --format the one with alpha is used.
uint8_t parse_anim_format(const std::string& text) {
    if (text.empty() || text == "bgra8888")
        return 2;
    if (text == "bgr888")
        return 0;
    if (text == "gray4")
        return 1;
    throw MediaUsage("--format takes bgr888, gray4 or bgra8888, not '" + text + "'");
}

const char* anim_format_name(uint8_t format) {
    return format == 0 ? "Bgr888" : format == 1 ? "Gray4" : "Bgra8888";
}

// Replaces each folder by its .png files and keeps the order of the arguments themselves. Other
// paths go through unchecked, so a missing file is left for read_png to report.
std::vector<std::string> png_inputs(const std::vector<std::string>& inputs) {
    std::vector<std::string> files;
    for (const std::string& input : inputs) {
        std::error_code ec;
        if (fs::is_directory(input, ec)) {
            std::vector<std::string> found;
            // Does not descend into subfolders, and the extension must be lower case. If the
            // folder cannot be opened the loop has no entries, and the error below is thrown.
            for (const auto& entry : fs::directory_iterator(input, ec))
                if (entry.is_regular_file() && entry.path().extension() == ".png")
                    found.push_back(entry.path().string());
            if (found.empty())
                throw Error(input, "holds no .png frames");
            // Directory order is unspecified, so the names decide the frame order. The comparison
            // is by character: frame_10.png comes before frame_2.png, while frame_02.png comes
            // before frame_10.png.
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(input);
        }
    }
    return files;
}

std::string mask_name(uint8_t encoding) {
    static const char* const names[] = {"FullyBlack", "FullyWhite", "RleFirstBlack",
                                        "RleFirstWhite", "Bitmap"};
    static const char* const pixels[] = {"Raw", "Rle", "QoiLike"};
    // The high four bits pick the mask and the low four the pixels: 0x21 is "RleFirstBlack/Rle".
    // The byte must come from anim_encode, as neither index is checked against its table.
    return std::string(names[encoding >> 4]) + "/" + pixels[encoding & 0x0F];
}

int anim_decode_command(const MediaArgs& args) {
    if (args.positional.size() != 2)
        throw MediaUsage("anim --decode needs FILE and OUT_DIR");
    const std::string& file = args.positional[0];
    const std::string& out_dir = args.positional[1];
    const std::string loop_text = last_option(args, "--loop");
    // 0 stands for one pass without looping, which is why --loop itself starts at 1.
    const uint32_t loops = loop_text.empty() ? 0 : parse_number("--loop", loop_text, 1, kMaxLoops);
    const std::string section = last_option(args, "--section");
    std::error_code ec;
    // A folder that already exists is no error, and files in it with the same frame names are
    // overwritten.
    fs::create_directories(out_dir, ec);
    if (ec)
        throw Error(out_dir, "cannot be created: " + ec.message());
    // Frames are written as they come, so a long file never sits in memory whole.
    bool errors = false;
    // calls counts the reader's calls and written the PNG files. A call that drew nothing is
    // listed with "-" and uses up no file number, so the files stay numbered without gaps.
    size_t calls = 0, written = 0;
    std::string failed;
    const AnimDecodeRun run =
        anim_decode(file, section, loops, [&](const AnimDecodeRun& r, const AnimDecodedFrame& f) {
            // The size and rate are known once the file is open, so the heading waits for the
            // first call.
            if (calls == 0)
                printf("%s: %u x %u, %u frames, %u fps\n", file.c_str(), r.width, r.height,
                       r.frames, r.fps);
            // Bit 0 marks a broken frame. It is remembered and not acted on, so the frames after
            // it are still written and the failure is reported at the end.
            errors = errors || (f.flags & 1u);
            std::string name = "-";
            if (!f.pixels.empty()) {
                char buf[32];
                snprintf(buf, sizeof buf, "frame_%04zu.png", written++);
                name = buf;
                try {
                    write_png((fs::path(out_dir) / name).string(),
                              picture_from_bgra(r.width, r.height, f.pixels));
                } catch (const std::exception& e) {
                    // The exception is stopped here and does not travel through the decoder: its
                    // text is kept, false ends the run, and it is thrown again once anim_decode
                    // has returned.
                    failed = e.what();
                    return false;
                }
            }
            printf("%zu: index %u flags 0x%02X %s %s\n", calls++, f.index, f.flags,
                   anim_frame_flags_text(f.flags).c_str(), name.c_str());
            return true;
        });
    if (args.verbose)
        fputs(run.log.c_str(), stderr);
    // The order of these tests matters: a file that did not open has no sections to look for, and
    // a failed write has cut the run short, so it is reported before broken frames.
    if (!run.opened) {
        const char* line = "Error! Enable ANIM_FILE_DETAILED_ERRORS for detail";
        // The joined string is a temporary, but it lives until the fprintf call is complete, so
        // its c_str stays valid.
        fprintf(stderr, "%s: the device's reader refuses this file: %s\n", file.c_str(),
                run.log.find(line) != std::string::npos
                    ? (std::string("[AnimFile] ") + line).c_str()
                    : "(no log)");
        return ExitInput;
    }
    if (!run.section_found)
        throw Error(file, "has no section '" + section + "'");
    // Not a MediaUsage, so it passes usage_guard and main reports it as an input failure.
    if (!failed.empty())
        throw std::runtime_error(failed);
    if (errors) {
        fprintf(stderr, "%s: the device's reader reports broken frames: %s\n", file.c_str(),
                "Error! Enable ANIM_FILE_DETAILED_ERRORS for detail");
        return ExitInput;
    }
    return ExitOk;
}

int anim_encode_command(const MediaArgs& args) {
    if (args.positional.empty())
        throw MediaUsage("anim needs OUT.anim and its frames (PNG files or a folder), or --gif");
    const std::string out = args.positional[0];
    const std::string gif = last_option(args, "--gif");
    const uint8_t format = parse_anim_format(last_option(args, "--format"));
    const std::string fps_text = last_option(args, "--fps");
    std::vector<Picture> frames;
    // 0 means not known. The GIF's own rate is replaced by --fps when that is given, and a rate
    // still 0 afterwards becomes 10, as it does for PNG frames without --fps.
    uint32_t fps = 0;
    if (!gif.empty()) {
        if (args.positional.size() != 1)
            throw MediaUsage("anim --gif takes no PNG frames");
        frames = read_gif(gif, kMaxAnimSide, kMaxAnimSide, kMaxAnimFrames, &fps);
    } else {
        // Skips the first positional, which is the output file.
        const std::vector<std::string> files =
            png_inputs({args.positional.begin() + 1, args.positional.end()});
        if (files.empty())
            throw MediaUsage("anim needs at least one frame");
        if (files.size() > kMaxAnimFrames)
            throw MediaUsage("anim takes at most " + std::to_string(kMaxAnimFrames) + " frames");
        for (const std::string& file : files) {
            frames.push_back(read_png(file, kMaxAnimSide, kMaxAnimSide));
            // The first frame is compared with itself and sets the size for the rest; the encoder
            // needs frames of one size.
            if (frames.back().width != frames[0].width || frames.back().height != frames[0].height)
                throw Error(file, "is not " + std::to_string(frames[0].width) + " x " +
                                      std::to_string(frames[0].height) + " like the first frame");
        }
    }
    if (!fps_text.empty())
        fps = parse_number("--fps", fps_text, 1, 255);
    if (fps == 0)
        fps = 10;
    // Matters for a rate taken from a GIF, as --fps is limited already. Without it the cast to
    // uint8_t would wrap, turning 300 into 44.
    fps = std::min<uint32_t>(fps, 255);
    std::vector<AnimSectionSpec> sections;
    // Goes through the options directly, because last_option would drop all but one --section.
    for (const auto& [key, value] : args.options)
        if (key == "--section")
            sections.push_back(parse_section(value));
    const AnimEncoded encoded = anim_encode(frames, format, uint8_t(fps), sections);
    write_file(out, encoded.file);
    // Read back with the device's reader: every frame must come out as it went in.
    const AnimDecodeRun run = anim_decode(out, "", 0);
    // One more call than there are frames is expected, so 3 frames must give 4 entries in played.
    // The size is tested first, which keeps the indexing below within played.
    bool same = run.opened && run.played.size() == frames.size() + 1;
    // Compared with the quantised pixels, since a format such as gray4 loses colour and the source
    // pixels would not match even in a correct file.
    for (size_t i = 0; same && i < frames.size(); i++)
        same = run.played[i].pixels == anim_quantise(frames[i], format);
    if (!same) {
        // A file that failed the check must not stay behind where it could be taken for a finished
        // one.
        fs::remove(out);
        throw Error(out, "the device's reader does not give back the frames (file removed)");
    }
    if (args.verbose)
        for (size_t i = 0; i < encoded.encodings.size(); i++)
            printf("frame %zu: %s\n", i, mask_name(encoded.encodings[i]).c_str());
    // The section count is one higher than the number of --section options, as it includes the
    // default section.
    printf(
        "%s: %u x %u, %zu frames, %u fps, %s, %zu sections, %zu bytes; checked with the "
        "device's reader\n",
        out.c_str(), frames[0].width, frames[0].height, frames.size(), fps,
        anim_format_name(format), sections.size() + 1, encoded.file.size());
    return ExitOk;
}

ImageFormat parse_image_format(const std::string& text) {
    if (text == "i1")
        return ImageFormat::I1;
    if (text == "i4")
        return ImageFormat::I4;
    if (text == "l8")
        return ImageFormat::L8;
    if (text == "argb8888" || text.empty())
        return ImageFormat::Argb8888;
    throw MediaUsage("--format takes i1, i4, l8 or argb8888, not '" + text + "'");
}

// Both directions take exactly two paths. image_decode may run once per process, and each path
// through this function calls it once; a second call would break that limit.
int image_command(const MediaArgs& args) {
    if (args.positional.size() != 2)
        throw MediaUsage(args.decode ? "image --decode needs FILE and OUT.png"
                                     : "image needs IN.png and OUT.image");
    const std::string& in = args.positional[0];
    const std::string& out = args.positional[1];
    if (args.decode) {
        const ImageDecodeRun run = image_decode(in);
        if (args.verbose)
            fputs(run.log.c_str(), stderr);
        if (!run.ok) {
            fprintf(stderr, "%s: the toolkit's image decoder refuses this file%s\n", in.c_str(),
                    args.verbose ? "" : " (-v shows its log)");
            return ExitInput;
        }
        write_png(out, run.picture);
        printf("%s: %u x %u, colour format 0x%02X, written to %s\n", in.c_str(), run.picture.width,
               run.picture.height, run.color_format, out.c_str());
        return ExitOk;
    }
    // The format is parsed before the PNG is read, so a wrong name is reported without touching
    // any file.
    const ImageFormat format = parse_image_format(last_option(args, "--format"));
    const Picture picture = read_png(in, kMaxImageSide, kMaxImageSide);
    std::vector<std::string> notes;
    const std::vector<uint8_t> image = image_encode(picture, format, in, &notes);
    // The image has to be on disk before the check, because image_decode takes a path and not
    // bytes.
    write_file(out, image);
    // Notes tell of changes made to the picture and go to stderr; they do not affect the exit
    // code.
    for (const std::string& note : notes)
        fprintf(stderr, "%s\n", note.c_str());
    const ImageDecodeRun run = image_decode(out);
    if (!run.ok) {
        fs::remove(out);
        throw Error(out, "the toolkit's decoder cannot read it back (file removed)");
    }
    printf("%s: %u x %u, %zu bytes; checked with the toolkit's decoder\n", out.c_str(),
           picture.width, picture.height, image.size());
    return ExitOk;
}

// Runs a command body and turns its MediaUsage into a message and ExitUsage. The exception is
// caught by its exact class, so Error and the rest go on to main.
template <typename Body>
int usage_guard(Body body) {
    try {
        return body();
    } catch (const MediaUsage& e) {
        fprintf(stderr, "vastrel-pack: %s (see --help)\n", e.what());
        return ExitUsage;
    }
}

}  // namespace

std::string default_card_assets_dir() {
    std::error_code ec;
    // On Linux this link names the running program, so the assets are found beside it whatever the
    // current directory is.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const fs::path dir = exe.parent_path() / "card_assets";
    // ec is tested first because the is_directory call would overwrite it. If the link could not
    // be read, dir is just the relative "card_assets", and this test keeps such a folder in the
    // current directory from being accepted.
    if (ec || !fs::is_directory(dir / "apps_assets", ec))
        throw Error(dir.string(),
                    "holds no card assets (build them, or give --assets DIR or "
                    "--no-assets)");
    return dir.string();
}

int cmd_anim(int argc, char** argv) {
    return usage_guard([&] {
        const MediaArgs args =
            parse_media(argc, argv, {"--gif", "--format", "--fps", "--section", "--loop"});
        if (args.decode) {
            // These options shape a new file and have no meaning when reading one, so they are
            // refused and not silently ignored.
            if (!last_option(args, "--gif").empty() || !last_option(args, "--format").empty() ||
                !last_option(args, "--fps").empty())
                throw MediaUsage("anim --decode takes only --section and --loop");
            return anim_decode_command(args);
        }
        // Encoding stores sections but no loop count, so --loop has nothing to act on here.
        if (!last_option(args, "--loop").empty())
            throw MediaUsage("--loop is for anim --decode");
        return anim_encode_command(args);
    });
}

int cmd_image(int argc, char** argv) {
    return usage_guard([&] {
        const MediaArgs args = parse_media(argc, argv, {"--format"});
        // --format is the single option parse_media accepts for this command, so a non-empty list
        // means that it was given.
        if (args.decode && !args.options.empty())
            throw MediaUsage("image --decode takes no --format");
        return image_command(args);
    });
}

}  // namespace pack
