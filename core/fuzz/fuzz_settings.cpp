// Any bytes as a settings file: a record or an error, and an accepted record reads back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orvane/settings.hpp"
#include "orvane/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!orvane::text::is_valid_utf8(text)) return 0;
  const auto settings = orvane::parse_settings_text(text);
  if (!settings) return 0;
  const auto again = orvane::parse_settings_text(orvane::settings_file_text(*settings));
  if (!again || !(*again == *settings)) std::abort();
  const auto page =
      orvane::deserialize_settings(nlohmann::json::parse(orvane::settings_page_json(*settings)));
  if (!page || !(*page == *settings)) std::abort();
  return 0;
}
