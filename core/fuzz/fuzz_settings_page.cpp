// Any JSON value as the settings page's `settings` argument: a record or an error text, an
// accepted record reads back unchanged, and one that the page may save has a file that a start
// reads.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "check.hpp"
#include "orvane/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The page channel hands the value over already parsed, as nlohmann-json reads it.
  const auto value = nlohmann::json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  const auto settings = orvane::deserialize_settings(value);
  if (!settings) {
    orvane::fuzz::check(!settings.error().empty());
    return 0;
  }
  orvane::fuzz::check_settings_round_trip(*settings);
  // What the page may save, the next start reads.
  if (orvane::check_settings(*settings, orvane::default_settings())) {
    orvane::fuzz::check(orvane::settings_file_text(*settings).size() <=
                        orvane::SETTINGS_FILE_LIMIT / 2);
  }
  return 0;
}
