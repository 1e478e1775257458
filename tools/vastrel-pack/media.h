#pragma once
// Pictures for the device: ".anim" animations and the toolkit's ".image" files, written from
// PNG frames or animated GIFs and read back with the device's own decoders.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pack {

/** A picture as 8-bit red, green, blue, alpha per pixel, row by row. */
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

/** Reads a PNG; a picture larger than `max_width` x `max_height` is refused. */
Picture read_png(const std::string& path, uint32_t max_width, uint32_t max_height);
void write_png(const std::string& path, const Picture& picture);
/** The frames of a GIF as shown (disposal and transparency applied); `fps` from the first
 *  frame's delay (0 when it has none). */
std::vector<Picture> read_gif(const std::string& path, uint32_t max_width, uint32_t max_height,
                              uint32_t max_frames, uint32_t* fps);

/** A picture from the 32-bit pixels the device's decoders give (blue, green, red, alpha). */
Picture picture_from_bgra(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels);

// --- animations ---

struct AnimSectionSpec {
    std::string name;
    uint32_t first = 0;
    uint32_t last = 0;
};

struct AnimEncoded {
    std::vector<uint8_t> file;
    std::vector<uint8_t> encodings;  // each frame's encoding byte (mask << 4 | pixels)
};

/** The pixels as the device will show them in `color_format` (0 Bgr888, 1 Gray4,
 *  2 Bgra8888), as 32-bit blue, green, red, alpha words. */
std::vector<uint32_t> anim_quantise(const Picture& picture, uint8_t color_format);

/** Encodes `frames` (all of one size, at most 255 x 255), each frame with the smallest of
 *  the mask and pixel encodings. A frame that starts a section is stored whole, so a section
 *  can be entered from anywhere and loop. */
AnimEncoded anim_encode(const std::vector<Picture>& frames, uint8_t color_format, uint8_t fps,
                        const std::vector<AnimSectionSpec>& sections);

/** The QOI image format's chunk stream of `pixels` (32-bit blue, green, red, alpha words)
 *  from its start state, without its header and end marker. */
std::vector<uint8_t> anim_qoi_chunks(const std::vector<uint32_t>& pixels);

struct AnimDecodedFrame {
    uint32_t index = 0;
    uint32_t flags = 0;
    std::vector<uint32_t> pixels;  // empty when the call drew nothing
};

struct AnimDecodeRun {
    bool opened = false;
    bool section_found = true;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    uint32_t frames = 0;
    std::vector<AnimDecodedFrame> played;
    std::string log;
};

/** Called for every frame as it is drawn (the run so far holds the file's figures); false
 *  stops the run. */
using AnimFrameSink = std::function<bool(const AnimDecodeRun& run, const AnimDecodedFrame& frame)>;

/** Plays `file` with the device's reader on the simulated board: section `section` ("" for
 *  the default), once through, or `loops` times round with looping. Frames go to `sink`
 *  when one is given, else into `played`. */
AnimDecodeRun anim_decode(const std::string& file, const std::string& section, uint32_t loops,
                          const AnimFrameSink& sink = {});

/** "Last|Looping" and so on; "None" for 0. */
std::string anim_frame_flags_text(uint32_t flags);

// --- images ---

enum class ImageFormat { I1, I4, L8, Argb8888 };

/** The toolkit's version 9 binary image of `picture`; a picture with more colours than an
 *  indexed format holds is refused. `notes` gets what was changed on the way (grey levels). */
std::vector<uint8_t> image_encode(const Picture& picture, ImageFormat format,
                                  const std::string& name, std::vector<std::string>* notes);

struct ImageDecodeRun {
    bool ok = false;
    Picture picture;
    uint32_t color_format = 0;
    std::string log;
};

/** Decodes an image file with the toolkit's image decoder on the simulated board, through the
 *  storage file-system driver, and expands it to 32-bit pixels. Once per process: the
 *  toolkit's render thread belongs to the first board run. */
ImageDecodeRun image_decode(const std::string& file);

// --- the updater's card assets ---

/** The card assets built beside this program (card_assets/, holding apps_assets/...). */
std::string default_card_assets_dir();

// --- commands ---

int cmd_anim(int argc, char** argv);
int cmd_image(int argc, char** argv);

}  // namespace pack
