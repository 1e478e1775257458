// Reading pictures back with the device's own code: the animation reader and the toolkit's
// image decoder, on the simulated board over a temporary card.
#include <sim/harness/sim_harness.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <anim_file.h>
#include <lvgl.h>
#include <lvgl_addons_fs.h>
#include <storage/storage.h>
#include <vorn/core/record.h>
#include <vorn/core/thread.h>
#include <sim/vorn_hal/sim_board.h>
#include <sim/vorn_hal/sim_heap.h>

#include "media.h"
#include "pack_error.h"
#include "system_run.h"

namespace fs = std::filesystem;

namespace pack {

namespace {

// Runs `body` with the storage service over a temporary card holding `file` as
// /ext/<name>; returns the system's log.
std::string with_file_on_card(const std::string& file, const std::string& name, uint64_t max_size,
                              const std::function<void(Storage*)>& body) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        throw Error(file, "is not a file");
    // A size that cannot be read comes back as the largest value, so such a file is refused here
    // too. The shift turns bytes into MiB: 64 << 20 prints as 64.
    if (fs::file_size(file, ec) > max_size)
        throw Error(file, "is larger than " + std::to_string(max_size >> 20) + " MiB");
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/vastrel-pack-XXXXXX";
    if (!mkdtemp(pattern))
        throw Error("/tmp", "cannot create a temporary card");
    const fs::path card = pattern;
    fs::create_directories(card / "ext", ec);
    fs::create_directories(card / "bkp", ec);
    fs::copy_file(file, card / "ext" / name, ec);
    if (ec) {
        fs::remove_all(card, ec);
        throw Error(file, "cannot be read: " + ec.message());
    }
    // The log is returned (the command prints it on -v), not echoed as it comes.
    system_run(card.string(), Services::Storage, body);
    std::string log = vorn_sim_harness_log();
    fs::remove_all(card, ec);
    return log;
}

constexpr uint64_t kMaxAnimFile = 64ull << 20;
constexpr uint64_t kMaxImageFile = 16ull << 20;
constexpr uint64_t kMaxFrameCalls = 1000000;

// Frames drawn before the run gives up on a file that never ends its range: a section can
// hold at most one frame per five bytes of its file.
uint64_t frame_budget(const std::string& file, uint32_t passes) {
    // anim_decode calls this before the file is checked, so a missing file must not throw here. A
    // file of 1000 bytes played for 3 passes gets (200 + 2) * 3 = 606 calls.
    std::error_code ec;
    return std::min<uint64_t>((fs::file_size(file, ec) / 5 + 2) * passes, kMaxFrameCalls);
}

}  // namespace

// Joins the names of the set bits with "|", lowest bit first: 0x10 gives "SwitchToRequested" and
// 0x06 gives "Last|Finished". Bits above the sixth are ignored, so 0x40 alone reads "None".
std::string anim_frame_flags_text(uint32_t flags) {
    static const char* const names[] = {
        "Error", "Last", "Finished", "Looping", "SwitchToRequested", "NoChange"};
    std::string text;
    for (int bit = 0; bit < 6; bit++)
        if (flags & (1u << bit))
            text += (text.empty() ? "" : "|") + std::string(names[bit]);
    return text.empty() ? "None" : text;
}

// Plays one section and gathers its frames in the result, or hands them to `sink` one by one. With
// `loops` 0 the section plays once, up to the Finished call; otherwise it plays looped for that
// many passes.
AnimDecodeRun anim_decode(const std::string& file, const std::string& section, uint32_t loops,
                          const AnimFrameSink& sink) {
    AnimDecodeRun run;
    const uint64_t budget = frame_budget(file, loops ? loops : 1);
    run.log = with_file_on_card(file, "animation.anim", kMaxAnimFile, [&](Storage* storage) {
        // A refused file is not an exception: the body ends without setting `opened`, and the log
        // goes back to the caller.
        AnimFile* anim = anim_file_alloc(storage, "/ext/animation.anim", AnimFileOptionNone);
        if (!anim)
            return;
        const AnimFileInfo info = anim_file_info(anim);
        std::vector<uint32_t>* picture;
        {
            sim::HostAllocScope host;
            run.opened = true;
            run.width = info.width, run.height = info.height;
            run.fps = info.fps, run.frames = info.frames;
            // Held by a plain pointer because the buffer outlives this allocation scope. It is
            // deleted at the end of the body under another scope of the same kind.
            picture = new std::vector<uint32_t>(size_t(info.width) * info.height, 0);
        }
        // The reader draws straight into this buffer, so the vector must not be resized while the
        // reader is open.
        anim_file_set_out_buf(anim, info.width, info.height, picture->data());
        const uint32_t flags = loops ? AnimFilePlayFlagLoop : AnimFilePlayFlagNone;
        if (!anim_file_set_section(anim, AnimFilePlayFlag(flags),
                                   section.empty() ? "default" : section.c_str())) {
            sim::HostAllocScope host;
            run.section_found = false;
        } else {
            // The pass count rises when the first frame of the next pass arrives. With 4 frames
            // and `loops` 2, call 4 is kept as the start of pass 2, and call 8 would start pass 3
            // and ends the loop unrecorded, leaving 8 frames.
            uint32_t passes = 1;
            for (uint64_t n = 0; n < budget; n++) {
                const AnimFileFrameInfo f = anim_file_frame(anim);
                if ((f.flags & AnimFileFrameFlagLooping) && ++passes > loops)
                    break;
                sim::HostAllocScope host;
                // Finished and Error calls bring no new picture, so their frames carry flags and
                // index but no pixels.
                const bool drawn =
                    !(f.flags & (AnimFileFrameFlagFinished | AnimFileFrameFlagError));
                AnimDecodedFrame frame{f.index, f.flags,
                                       drawn ? *picture : std::vector<uint32_t>()};
                // A sink keeps long animations out of memory, since nothing is added to `played`;
                // it stops the run by returning false. Without a sink the Finished call is
                // recorded too, one entry more than the frames drawn.
                if (sink) {
                    if (!sink(run, frame))
                        break;
                } else {
                    run.played.push_back(std::move(frame));
                }
                if (f.flags & AnimFileFrameFlagFinished)
                    break;
            }
        }
        // The reader goes first, as it still holds a pointer into the picture.
        anim_file_free(anim);
        sim::HostAllocScope host;
        delete picture;
    });
    return run;
}

ImageDecodeRun image_decode(const std::string& file) {
    // The toolkit starts its render thread once per program, on the board of that run.
    static bool used = false;
    if (used)
        throw Error(file, "the toolkit runs once per process; decode one image per run");
    // Set before the work starts, so a decode that fails uses up the process's one run as well.
    used = true;
    ImageDecodeRun run;
    run.log = with_file_on_card(file, "picture.image", kMaxImageFile, [&](Storage*) {
        lv_init();
        lv_storage_driver_init();
        lv_image_decoder_dsc_t dsc;
        if (lv_image_decoder_open(&dsc, "/ext/picture.image", nullptr) != LV_RESULT_OK)
            return;
        const lv_draw_buf_t* b = dsc.decoded;
        // The stride is the length of a row in bytes and may include padding, so rows are found by
        // it, while the output is packed at 4 bytes a pixel.
        const uint32_t w = b->header.w, h = b->header.h, stride = b->header.stride;
        const uint32_t cf = b->header.cf;
        sim::HostAllocScope host;
        run.color_format = cf;
        run.picture = {w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
        const uint32_t bpp = lv_color_format_get_bpp(lv_color_format_t(cf));
        // The format is the same for the whole picture, so an unhandled one is noticed at the
        // first pixel and this flag ends both loops.
        bool known = true;
        for (uint32_t y = 0; y < h && known; y++) {
            const uint8_t* row = b->data + size_t(y) * stride;
            for (uint32_t x = 0; x < w; x++) {
                uint8_t* out = &run.picture.rgba[(size_t(y) * w + x) * 4];
                if (cf == LV_COLOR_FORMAT_I1 || cf == LV_COLOR_FORMAT_I2 ||
                    cf == LV_COLOR_FORMAT_I4 || cf == LV_COLOR_FORMAT_I8) {
                    // Indices from the first pixel in the most significant bits of a byte.
                    const uint32_t bit = x * bpp;
                    // In I4, pixel 3 starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, mask 15, the
                    // low half. In I1, pixel 10 is in byte 1, shift 5, mask 1.
                    const uint32_t index =
                        (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                    const lv_color32_t c = dsc.palette[index];
                    out[0] = c.red, out[1] = c.green, out[2] = c.blue, out[3] = c.alpha;
                } else if (cf == LV_COLOR_FORMAT_L8) {
                    out[0] = out[1] = out[2] = row[x];
                    out[3] = 255;
                } else if (cf == LV_COLOR_FORMAT_ARGB8888 || cf == LV_COLOR_FORMAT_XRGB8888) {
                    // The bytes lie in memory as blue, green, red, alpha, so the first and third
                    // change places. The fourth byte of XRGB8888 is not alpha and is replaced by
                    // 255.
                    const uint8_t* p = row + size_t(x) * 4;
                    out[0] = p[2], out[1] = p[1], out[2] = p[0];
                    out[3] = cf == LV_COLOR_FORMAT_ARGB8888 ? p[3] : 255;
                } else if (cf == LV_COLOR_FORMAT_RGB888) {
                    const uint8_t* p = row + size_t(x) * 3;
                    out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = 255;
                } else {
                    known = false;
                    break;
                }
            }
        }
        run.ok = known;
        if (!known)
            run.log += "image colour format " + std::to_string(cf) + " is not expanded here\n";
        // Closed only after the pixels and palette have been read, because both belong to the
        // decoder's descriptor.
        lv_image_decoder_close(&dsc);
    });
    return run;
}

}  // namespace pack
