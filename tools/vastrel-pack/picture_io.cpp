// PNG and GIF pictures on the host.
#include <gif_lib.h>
#include <png.h>

#include <cstring>

#include "media.h"
#include "pack_error.h"

namespace pack {

// Returns 8-bit RGBA whatever pixel format the file uses. The first libpng call reads just the
// header, which lets the size limits be applied before the pixel buffer is allocated.
Picture read_png(const std::string& path, uint32_t max_width, uint32_t max_height) {
    png_image image{};
    // libpng's simplified interface requires this version and an otherwise zeroed structure before
    // the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw Error(path, std::string("is not a readable PNG file (") + image.message + ")");
    if (image.width == 0 || image.height == 0 || image.width > max_width ||
        image.height > max_height) {
        const std::string size = std::to_string(image.width) + " x " + std::to_string(image.height);
        png_image_free(&image);
        throw Error(path, "is " + size + " pixels; at most " + std::to_string(max_width) + " x " +
                              std::to_string(max_height) + " are allowed");
    }
    // Has to precede PNG_IMAGE_SIZE, which works out the buffer from the format: 4 bytes per pixel
    // here, so 10 x 5 pixels need 200.
    image.format = PNG_FORMAT_RGBA;
    Picture picture{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    // The null background suits a format that keeps its alpha channel, and a row stride of 0 means
    // rows packed without gaps.
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        throw Error(path, "cannot be decoded (" + message + ")");
    }
    return picture;
}

// `rgba` must hold at least width * height * 4 bytes, since libpng gets only a pointer and takes
// the size from the two dimensions.
void write_png(const std::string& path, const Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, path.c_str(), 0, picture.rgba.data(), 0, nullptr))
        throw Error(path, std::string("cannot be written (") + image.message + ")");
}

// Takes pixels with alpha in the top byte and blue in the lowest: 0x80FF4020 becomes the bytes FF
// 40 20 80.
Picture picture_from_bgra(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels) {
    Picture picture{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    // Both bounds count. Surplus pixels are ignored, and missing ones stay transparent black from
    // the zeroed buffer.
    for (size_t i = 0; i < pixels.size() && i < size_t(width) * height; i++) {
        const uint32_t p = pixels[i];
        picture.rgba[i * 4] = uint8_t(p >> 16);
        picture.rgba[i * 4 + 1] = uint8_t(p >> 8);
        picture.rgba[i * 4 + 2] = uint8_t(p);
        picture.rgba[i * 4 + 3] = uint8_t(p >> 24);
    }
    return picture;
}

// Each returned picture is the full canvas as it looks after that frame is drawn, not just the
// rectangle the frame stores. `fps` must point to a variable, as it is written without a check.
std::vector<Picture> read_gif(const std::string& path, uint32_t max_width, uint32_t max_height,
                              uint32_t max_frames, uint32_t* fps) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif)
        throw Error(path,
                    std::string("is not a readable GIF file (") + GifErrorString(error) + ")");
    // Closes the file on every way out, including the throws below.
    struct Closer {
        GifFileType* gif;
        ~Closer() {
            int e = 0;
            DGifCloseFile(gif, &e);
        }
    } closer{gif};
    // The canvas size is known once the file is open, so oversized pictures are turned away before
    // DGifSlurp() decodes all the frames into memory.
    const uint32_t w = uint32_t(gif->SWidth);
    const uint32_t h = uint32_t(gif->SHeight);
    if (w == 0 || h == 0 || w > max_width || h > max_height)
        throw Error(path, "is " + std::to_string(w) + " x " + std::to_string(h) +
                              " pixels; at most " + std::to_string(max_width) + " x " +
                              std::to_string(max_height) + " are allowed");
    if (DGifSlurp(gif) != GIF_OK)
        throw Error(path, std::string("cannot be decoded (") + GifErrorString(gif->Error) + ")");
    if (gif->ImageCount <= 0)
        throw Error(path, "holds no frames");
    if (uint32_t(gif->ImageCount) > max_frames)
        throw Error(path, "holds " + std::to_string(gif->ImageCount) + " frames; at most " +
                              std::to_string(max_frames) + " are allowed");
    *fps = 0;
    std::vector<Picture> frames;
    // The canvas starts transparent (the background colour is not drawn, as browsers do).
    Picture canvas{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 0)};
    for (int i = 0; i < gif->ImageCount; i++) {
        const SavedImage& image = gif->SavedImages[i];
        // These values hold for a frame without a graphics control block: no transparent colour,
        // no disposal and no delay.
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        DGifSavedExtensionToGCB(gif, i, &gcb);
        // Only the first frame sets the rate. Delays are in hundredths of a second and the
        // division rounds to nearest: 3 gives 101 / 3 = 33, and 7 gives 103 / 7 = 14. The result
        // stays 0 without a delay, and is also 0 for delays above 200.
        if (i == 0 && gcb.DelayTime > 0)
            *fps = uint32_t((100 + gcb.DelayTime / 2) / gcb.DelayTime);
        // A frame's own colour table takes precedence over the file's shared one.
        const ColorMapObject* map =
            image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        if (!map)
            throw Error(path, "frame " + std::to_string(i) + " has no colour table");
        // Copied before drawing, because DISPOSE_PREVIOUS has to bring back this state after the
        // frame is stored.
        const Picture before = canvas;
        const GifImageDesc& d = image.ImageDesc;
        for (int y = 0; y < d.Height; y++) {
            for (int x = 0; x < d.Width; x++) {
                const int cx = d.Left + x, cy = d.Top + y;
                // Frames may reach past the canvas, so each pixel is clipped on its own.
                if (cx < 0 || cy < 0 || cx >= int(w) || cy >= int(h))
                    continue;
                const int index = image.RasterBits[size_t(y) * d.Width + x];
                // Skipped pixels keep what earlier frames left there. An index beyond the colour
                // table is handled like a transparent one, which keeps the lookup in range.
                if (index == gcb.TransparentColor || index >= map->ColorCount)
                    continue;
                uint8_t* p = &canvas.rgba[(size_t(cy) * w + cx) * 4];
                p[0] = map->Colors[index].Red;
                p[1] = map->Colors[index].Green;
                p[2] = map->Colors[index].Blue;
                p[3] = 255;
            }
        }
        frames.push_back(canvas);
        // Disposal comes after the frame is stored, so it affects only what later frames are drawn
        // on. This mode clears just the frame's rectangle, with the same clipping as the drawing,
        // and makes it transparent.
        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = 0; y < d.Height; y++)
                for (int x = 0; x < d.Width; x++) {
                    const int cx = d.Left + x, cy = d.Top + y;
                    if (cx >= 0 && cy >= 0 && cx < int(w) && cy < int(h))
                        memset(&canvas.rgba[(size_t(cy) * w + cx) * 4], 0, 4);
                }
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = before;
        }
    }
    return frames;
}

}  // namespace pack
