// What the fuzz targets share: the property check and the round trips of an accepted record.
#pragma once

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "orvane/settings.hpp"

namespace orvane::fuzz {

// A broken property ends the run, which libFuzzer reports with the input.
inline void check(bool holds) {
  if (!holds) std::abort();
}

// A record the settings reader accepted reads back unchanged from both forms that are written.
inline void check_settings_round_trip(const Settings& settings) {
  const auto file = parse_settings_text(settings_file_text(settings));
  check(file && *file == settings);
  const auto page = deserialize_settings(nlohmann::json::parse(settings_page_json(settings)));
  check(page && *page == settings);
}

}  // namespace orvane::fuzz
