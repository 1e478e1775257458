/*
 * Converts pictures to and from PNG with libpng and writes files so that a reader of the final
 * name does not see a half-written one. write_png encodes the whole picture in memory first and
 * then passes the bytes to write_file_atomic, so an encoding failure leaves the disk untouched.
 * read_png goes the other way through libpng's simplified interface and fills the same packed RGB
 * layout.
 */
#include "png_file.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace sim {
namespace {

// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

// Returns an empty string on failure; a real PNG is never empty, as it starts with a signature.
std::string encode_png(const Image& image) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers both failures: when png itself is null, the destroy call does nothing.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return out;
    }
    // libpng reports errors by jumping back to this point, so it must be set before the calls
    // below. The new empty string keeps partly written output from the caller.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::string();
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
            static_cast<std::string*>(png_get_io_ptr(p))
                ->append(reinterpret_cast<char*>(data), size);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Panel pictures are flat areas and repeated dots: a fast setting packs them well.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.rgb.data() + static_cast<size_t>(y) * image.width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

bool write_file_atomic(const std::string& path, const std::string& bytes, std::string& error) {
    // Beside the target, so the rename stays within one directory and need not copy data.
    const std::string partial = path + ".part";
    std::unique_ptr<FILE, FileCloser> file(fopen(partial.c_str(), "wb"));
    if (!file) {
        error = partial + ": " + strerror(errno);
        return false;
    }
    // fflush hands the buffered bytes to the system, so an error such as a full disk can show
    // before the old file is replaced.
    if (fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
        fflush(file.get()) != 0) {
        // errno is read first because closing and removing the file may change it.
        error = partial + ": " + strerror(errno);
        file.reset();
        remove(partial.c_str());
        return false;
    }
    file.reset();
    if (rename(partial.c_str(), path.c_str()) != 0) {
        error = path + ": " + strerror(errno);
        return false;
    }
    return true;
}

bool write_png(const std::string& path, const Image& image, std::string& error) {
    std::string bytes = encode_png(image);
    if (bytes.empty()) {
        error = path + ": cannot encode the picture";
        return false;
    }
    return write_file_atomic(path, bytes, error);
}

bool read_png(const std::string& path, Image& image) {
    png_image img;
    // The simplified interface needs a zeroed structure with its version set before the first
    // call.
    memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    // Set before PNG_IMAGE_SIZE, which depends on it: RGB takes 3 bytes per pixel, so 1232 x 320
    // needs 1182720.
    img.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(img.width);
    image.height = static_cast<int>(img.height);
    image.rgb.resize(PNG_IMAGE_SIZE(img));
    // A row stride of 0 means packed rows, as Image expects. If this step fails, image already has
    // its new size but its pixels are not to be used.
    bool ok = png_image_finish_read(&img, nullptr, image.rgb.data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

}  // namespace sim
