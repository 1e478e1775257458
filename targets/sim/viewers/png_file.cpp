#include "png_file.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace sim {
namespace {

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

bool write_png(const std::string& path, const Image& image, std::string& error) {
    // Written beside the target and renamed, so a viewer never sees half a file.
    const std::string partial = path + ".part";
    std::unique_ptr<FILE, FileCloser> file(fopen(partial.c_str(), "wb"));
    if (!file) {
        error = partial + ": " + strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = path + ": out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = path + ": write failed";
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.rgb.data() + static_cast<size_t>(y) * image.width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (fflush(file.get()) != 0) {
        error = partial + ": " + strerror(errno);
        return false;
    }
    file.reset();
    if (rename(partial.c_str(), path.c_str()) != 0) {
        error = path + ": " + strerror(errno);
        return false;
    }
    return true;
}

bool read_png(const std::string& path, Image& image) {
    png_image img;
    memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    img.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(img.width);
    image.height = static_cast<int>(img.height);
    image.rgb.resize(PNG_IMAGE_SIZE(img));
    bool ok = png_image_finish_read(&img, nullptr, image.rgb.data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

}  // namespace sim
