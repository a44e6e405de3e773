// Any bytes as a settings file: a record or an error, and an accepted record reads back unchanged.
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "orvane/settings.hpp"
#include "orvane/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!orvane::text::is_valid_utf8(text)) return 0;
  const auto settings = orvane::parse_settings_text(text);
  if (!settings) {
    orvane::fuzz::check(!settings.error().detail().empty());
    return 0;
  }
  orvane::fuzz::check_settings_round_trip(*settings);
  return 0;
}
