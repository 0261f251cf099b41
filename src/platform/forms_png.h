// Frames as PNG files: truecolour with alpha, the image data in stored (uncompressed) deflate
// blocks, so the program needs no compression library to save what a window shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/forms.h"

namespace platform {

std::vector<std::uint8_t> encodePng(const Frame& frame);

// Writes the frame to `path`; false when the file cannot be written.
bool writePng(const std::string& path, const Frame& frame);

}  // namespace platform
