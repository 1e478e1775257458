#pragma once
// PNG files of panel pictures (libpng): the same picture always gives the same bytes.

#include <string>

#include "panel_image.h"

namespace sim {

/** `image` as the bytes of an 8-bit RGB PNG. */
std::string encode_png(const Image& image);
/** Writes `bytes` to `path` through a temporary file beside it, so a viewer never sees half
 *  a file; false (and `error` set) when the file cannot be made. */
bool write_file_atomic(const std::string& path, const std::string& bytes, std::string& error);
/** Writes `image` as an 8-bit RGB PNG. */
bool write_png(const std::string& path, const Image& image, std::string& error);
/** Reads an 8-bit RGB PNG written by write_png (for tests). */
bool read_png(const std::string& path, Image& image);

}  // namespace sim
