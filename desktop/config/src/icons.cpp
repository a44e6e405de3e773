/*
 * Draws the program's two icons in code by sampling shapes. Box tests whether a point lies in a
 * rounded rectangle, coverage counts such hits on a sub-pixel grid, and channel turns the
 * fractions into bytes. The window icon is returned as raw straight RGBA. The tray icon writes
 * only alpha over black, is encoded to PNG with libpng on first use, and is then kept for the
 * program's lifetime.
 */
#include "orvane/config/icons.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "orvane/log.hpp"

namespace orvane::config {
namespace {

struct Box {
  double x, y, width, height, radius;

  // The right and bottom edges are exclusive. Clamping the point into the box shrunk by the radius
  // leaves it unchanged on the straight parts (distance 0) and moves it to the nearest corner
  // centre in the corners. For example, with radius 7 the point (0.125, 0.125) lies about 9.7 from
  // (7, 7), so it is outside. The radius must not exceed half the width or half the height, or the
  // clamp bounds cross.
  bool contains(double px, double py) const {
    if (px < x || px >= x + width || py < y || py >= y + height) return false;
    const double cx = std::clamp(px, x + radius, x + width - radius);
    const double cy = std::clamp(py, y + radius, y + height - radius);
    return std::hypot(px - cx, py - cy) <= radius;
  }
};

// Edges are smoothed by sampling each pixel on a 4 x 4 grid.
constexpr int SAMPLES = 4;

template <class Inside>
double coverage(int px, int py, Inside inside) {
  int hits = 0;
  for (int sy = 0; sy < SAMPLES; ++sy) {
    for (int sx = 0; sx < SAMPLES; ++sx) {
      // The samples sit at the centres of the 16 sub-cells, so the result is hits / 16, in steps
      // of 0.0625.
      if (inside(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)) ++hits;
    }
  }
  return static_cast<double>(hits) / (SAMPLES * SAMPLES);
}

std::uint8_t channel(double value) {
  // The value is clamped to 0–255 and then rounded to the nearest integer.
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
}

}  // namespace

RgbaImage default_window_icon() {
  constexpr int size = 32;
  const Box square{0, 0, size, size, 7};
  constexpr std::array<double, 5> heights{8, 14, 20, 14, 8};
  std::array<Box, 5> bars{};
  for (std::size_t i = 0; i < bars.size(); ++i) {
    // This gives centres 5, 10.5, 16, 21.5 and 27. Each bar is 3 wide and centred on row 16, so
    // the middle bar spans rows 6 to 26.
    const double centre = 16 + (static_cast<double>(i) - 2) * 5.5;
    bars[i] = Box{centre - 1.5, 16 - heights[i] / 2, 3, heights[i], 1.5};
  }
  const auto in_bar = [&](double x, double y) {
    return std::any_of(bars.begin(), bars.end(),
                       [&](const Box& bar) { return bar.contains(x, y); });
  };

  RgbaImage image{size, size, std::vector<std::uint8_t>(size * size * 4, 0)};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double filled =
          coverage(x, y, [&](double px, double py) { return square.contains(px, py); });
      // Pixels outside the square stay all zero, and skipping them avoids dividing by zero below.
      if (filled == 0) continue;
      // Alpha is straight, so the bar share is taken within the square's coverage rather than the
      // whole pixel. The colour then blends from orange (255, 112, 0) toward white.
      const double white = coverage(x, y, in_bar) / filled;
      auto* pixel = &image.pixels[(y * size + x) * 4];
      pixel[0] = 255;
      pixel[1] = channel(112 + (255 - 112) * white);
      pixel[2] = channel(255 * white);
      pixel[3] = channel(255 * filled);
    }
  }
  return image;
}

namespace {

std::vector<std::uint8_t> draw_tray_icon_png() {
  constexpr int size = 64;
  struct Bar {
    int left, top, bottom;  // bottom row inclusive
  };
  constexpr std::array<Bar, 5> bars{
      {{8, 26, 37}, {18, 18, 45}, {29, 10, 53}, {40, 18, 45}, {50, 26, 37}}};
  const auto in_bar = [&](double x, double y) {
    return std::any_of(bars.begin(), bars.end(), [&](const Bar& bar) {
      // Top and bottom are both inclusive, so the height is bottom - top + 1; the width is 6 and
      // the radius 3.
      return Box{static_cast<double>(bar.left), static_cast<double>(bar.top), 6,
                 static_cast<double>(bar.bottom - bar.top + 1), 3}
          .contains(x, y);
    });
  };
  std::vector<std::uint8_t> pixels(size * size * 4, 0);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x)
      pixels[(y * size + x) * 4 + 3] = channel(255 * coverage(x, y, in_bar));
  }

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = size;
  image.height = size;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t length = 0;
  // The first call has no buffer and only reports the length needed. The second call writes into a
  // buffer of that size. Either failure is logged and aborts the program.
  if (!png_image_write_to_memory(&image, nullptr, &length, 0, pixels.data(), 0, nullptr)) {
    log::get("orvane_lib")->critical("cannot size the tray icon: {}", image.message);
    std::abort();
  }
  std::vector<std::uint8_t> png(length);
  if (!png_image_write_to_memory(&image, png.data(), &length, 0, pixels.data(), 0, nullptr)) {
    log::get("orvane_lib")->critical("cannot encode the tray icon: {}", image.message);
    std::abort();
  }
  // The second call stores the length it actually wrote, and the buffer is trimmed to it.
  png.resize(length);
  return png;
}

}  // namespace

const std::vector<std::uint8_t>& tray_icon_png() {
  // The image is built on the first call, initialised thread-safely as a function-local static,
  // and kept until the program exits.
  static const std::vector<std::uint8_t> png = draw_tray_icon_png();
  return png;
}

}  // namespace orvane::config
