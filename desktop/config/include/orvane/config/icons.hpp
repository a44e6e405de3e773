// The program's two built-in images, drawn in code.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::config {

// Straight (not premultiplied) RGBA, 4 bytes a pixel, rows from top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// 32 x 32: an orange rounded square with five white bars, the tallest in the middle.
RgbaImage default_window_icon();

// The tray icon as PNG bytes: 64 x 64, 8-bit RGBA, five black rounded bars of a level meter on
// a transparent background.
const std::vector<std::uint8_t>& tray_icon_png();

}  // namespace orvane::config
