/*
 * Decodes an in-memory PNG into packed 8-bit RGBA with libpng's simplified API. Each libpng
 * failure becomes "invalid PNG: " plus libpng's own message, which is copied before the image is
 * freed.
 */
#include "png.hpp"

#include <png.h>

#include <cstring>

namespace orvane {

std::expected<config::RgbaImage, std::string> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected("invalid PNG: " + message);
  }
  image.format = PNG_FORMAT_RGBA;
  config::RgbaImage decoded{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  // The RGBA format set above fixes the buffer size: a 2×3 image takes 2*3*4 = 24 bytes, and
  // stride 0 means rows follow each other with no padding.
  decoded.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected("invalid PNG: " + message);
  }
  return decoded;
}

}  // namespace orvane
