// Any JSON value as the settings page's `settings` argument: a record or an error text, and an
// accepted record reads back unchanged.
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
  return 0;
}
