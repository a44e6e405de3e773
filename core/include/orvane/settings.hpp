// The user's local settings: the record, its defaults, its two JSON forms (the file's and the
// pages') and the atomic save of settings.json.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "orvane/json.hpp"
#include "orvane/shortcut.hpp"

namespace orvane {

inline constexpr std::string_view DEFAULT_API_BASE_URL = "https://orvane.io";

// The most bytes settings.json may hold. A save writes under 1 KiB and a file edited by hand
// stays within a few; parsing a much larger one would hold up the start (16 MiB of small values
// took 2 s and 1 GiB), so it is refused unread. At the limit the worst case costs about 10 ms.
inline constexpr std::size_t SETTINGS_FILE_LIMIT = 64 * 1024;

// How long the texts that the settings page sets may be, in characters: far beyond any real
// value (a service's address, a device's name, language tags), and small enough that the largest
// record, every character written as a six-byte escape, fills well under half of
// SETTINGS_FILE_LIMIT, so that what a save writes the next start reads.
inline constexpr std::size_t API_BASE_URL_LIMIT = 2048;
inline constexpr std::size_t MICROPHONE_LIMIT = 512;
inline constexpr std::size_t LANGUAGES_LIMIT = 32;  // how many
inline constexpr std::size_t LANGUAGE_LIMIT = 35;   // the longest language tag in practical use

struct Settings {
  Shortcut shortcut;
  std::vector<std::string> languages;     // empty: automatic detection
  std::optional<std::string> microphone;  // none: the system's default capture device
  bool save_history_locally = false;
  bool restore_clipboard = true;
  bool launch_at_login = false;
  std::uint64_t min_hold_ms = 300;
  std::string api_base_url;

  friend bool operator==(const Settings&, const Settings&) = default;
};

Settings default_settings();

class SettingsError {
 public:
  enum class Kind { ReadWrite, Invalid, TooLarge };

  static SettingsError read_write(std::string os_error) {
    return {Kind::ReadWrite, std::move(os_error)};
  }
  static SettingsError invalid(std::string json_error) {
    return {Kind::Invalid, std::move(json_error)};
  }
  // `size`: "16777216 bytes, more than 65536".
  static SettingsError too_large(std::string size) { return {Kind::TooLarge, std::move(size)}; }

  Kind kind() const { return kind_; }
  // The carried file or JSON error, or the size, alone.
  const std::string& detail() const { return detail_; }
  // "could not read or write settings: {}" / "settings file is not valid: {}" /
  // "settings file is too large ({})".
  std::string message() const;

 private:
  SettingsError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// The reader of the JSON value of `shortcut`: a string that `parse_shortcut` accepts.
std::expected<Shortcut, json::Error> deserialize_shortcut(const json::Value& value);

// The record from a JSON tree by the reading rules: unknown keys skipped, a field twice refused,
// "language" read as "languages", missing fields defaulted.
std::expected<Settings, json::Error> read_settings(const json::Value& value);

// The file's text, strictly: one object and nothing after it.
std::expected<Settings, SettingsError> parse_settings_text(std::string_view text);

// The `settings` argument of save_settings, already parsed by the page channel.
std::expected<Settings, json::Error> deserialize_settings(const nlohmann::json& value);

// Refuses what the settings page may not set, with the reason the page shows: a text past its
// limit above, or an apiBaseUrl that is neither empty nor a plain web URL (is_plain_web_url), which
// the browser could read as another server than the one the requests and the token go to. Only
// the fields that differ from `current` are judged: a value read from the file stays as usable as
// it was until the user changes it (and write_settings_file writes nothing a start refuses).
std::expected<void, std::string> check_settings(const Settings& settings, const Settings& current);

// The compact JSON the pages get: the eight keys in record order, no white space.
std::string settings_page_json(const Settings& settings);

// The file's pretty form: two-space indent, no newline after the final "}".
std::string settings_file_text(const Settings& settings);

// What the set-up's read of settings.json gives: the settings, and whether they are the defaults
// in place of a file that could not be read or was refused (a missing file is no such case).
struct LoadedSettings {
  Settings settings;
  bool fell_back = false;
};

// The set-up's read of settings.json. Never fails: a missing file gives the defaults silently,
// any other failure logs "{}; falling back to defaults" and gives the defaults. A file past
// SETTINGS_FILE_LIMIT is such a failure, found without reading it.
LoadedSettings load_settings(const std::filesystem::path& path);

// Where a save keeps a settings file that could not be read: settings.json.unreadable.
std::filesystem::path unreadable_settings_path(const std::filesystem::path& path);

// Writes settings.json.tmp beside the file, flushes it to disk and moves it over the old file,
// creating the user-only folder first. A record whose text is past SETTINGS_FILE_LIMIT, which the
// next start would refuse, is not written: TooLarge. An old file that the reading rules refuse (or
// that is too large to read) is kept first, byte for byte, at unreadable_settings_path (user-only;
// the log says where); a readable one is simply replaced. A failure leaves the old file untouched,
// and once the temporary file is written, no temporary file either.
std::expected<void, SettingsError> write_settings_file(const Settings& settings,
                                                       const std::filesystem::path& path);

}  // namespace orvane
