#pragma once
// PNG files of panel pictures (libpng): the same picture always gives the same bytes.

#include <string>

#include "panel_image.h"

namespace sim {

/** Writes `image` as an 8-bit RGB PNG; false (and `error` set) when the file cannot be made. */
bool write_png(const std::string& path, const Image& image, std::string& error);
/** Reads an 8-bit RGB PNG written by write_png (for tests). */
bool read_png(const std::string& path, Image& image);

}  // namespace sim
