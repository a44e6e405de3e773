// PNG decoding, for the tray icon.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "orvane/config/icons.hpp"

namespace orvane {

// Any PNG as 8-bit straight RGBA.
std::expected<config::RgbaImage, std::string> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace orvane
