/*
 * Reads, checks and writes the JSON settings record. Loading reads at most SETTINGS_FILE_LIMIT
 * bytes and requires UTF-8, then maps the known keys onto defaults through read_settings; any
 * failure falls back to defaults and is logged. check_settings applies the length limits only to
 * fields that differ from the current record. Saving writes the indented text to a user-only
 * temporary file, keeps an existing refused file beside it, then renames the temporary over the
 * target.
 */
#include "orvane/settings.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "orvane/files.hpp"
#include "orvane/log.hpp"
#include "orvane/text.hpp"
#include "orvane/url.hpp"

namespace orvane {

namespace {

// The most bytes that the file's text of a record within the limits takes: each character of the
// bounded texts at its longest escape, and the rest (keys, white space, the longest shortcut and
// minHoldMs, each language's indent, quotes, comma and line break) within the fixed parts.
constexpr std::size_t LONGEST_ESCAPE = 6;  // "\u0001"
constexpr std::size_t FIXED_FILE_BYTES = 512;
constexpr std::size_t LANGUAGE_LINE_BYTES = 8;
constexpr std::size_t LARGEST_FILE =
    FIXED_FILE_BYTES + LANGUAGES_LIMIT * LANGUAGE_LINE_BYTES +
    LONGEST_ESCAPE * (API_BASE_URL_LIMIT + MICROPHONE_LIMIT + LANGUAGES_LIMIT * LANGUAGE_LIMIT);
// Ensures that any record within the limits can be written and read back: its longest file text is
// at most half of what read_settings_bytes reads.
static_assert(LARGEST_FILE <= SETTINGS_FILE_LIMIT / 2,
              "the largest record the page may save must stay well within what a start reads");

// Characters as the limits count them: Unicode scalar values; in a text that is not UTF-8 (which
// the page never sends) bytes, each written as at most one replacement character.
std::size_t char_count(std::string_view text) {
  if (!text::is_valid_utf8(text)) return text.size();
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), which is one per code
    // point; "é", two bytes, counts 1.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

Shortcut default_shortcut() {
  // ControlRight is a listed key name and not Escape, so parse_shortcut returns a value and the
  // dereference holds.
  return *parse_shortcut("ControlRight");
}

// Accepts null as an empty list, one string as a one-element list, or an array made only of
// strings. A non-string element or any other kind yields the untagged-enum error at the value's
// position.
std::expected<std::vector<std::string>, json::Error> read_languages(const json::Value& value) {
  std::vector<std::string> languages;
  switch (value.kind) {
    case json::Kind::Null:
      return languages;
    case json::Kind::String:
      return std::vector<std::string>{value.text};
    case json::Kind::Array:
      for (const json::Value& element : value.elements) {
        // Stops at the first non-string element; the size comparison below then tells a full array
        // from a cut one.
        if (element.kind != json::Kind::String) break;
        languages.push_back(element.text);
      }
      if (languages.size() == value.elements.size()) return languages;
      break;
    default:
      break;
  }
  return std::unexpected(
      json::at("data did not match any variant of untagged enum Languages", value.position));
}

// ordered_json keeps insertion order, so this order is the key order of both the file and the page
// text. A missing microphone is written as null.
nlohmann::ordered_json to_ordered_json(const Settings& s) {
  nlohmann::ordered_json out;
  out["shortcut"] = format_shortcut(s.shortcut);
  out["languages"] = nlohmann::ordered_json::array();
  for (const auto& language : s.languages) out["languages"].push_back(language);
  out["microphone"] = s.microphone ? nlohmann::ordered_json(*s.microphone) : nullptr;
  out["saveHistoryLocally"] = s.save_history_locally;
  out["restoreClipboard"] = s.restore_clipboard;
  out["launchAtLogin"] = s.launch_at_login;
  out["minHoldMs"] = s.min_hold_ms;
  out["apiBaseUrl"] = s.api_base_url;
  return out;
}

std::string dump(const nlohmann::ordered_json& value, int indent) {
  // Invalid UTF-8 inside a string is replaced instead of throwing, and ensure_ascii is off, so
  // non-ASCII text is written as is.
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The file's bytes, unread past SETTINGS_FILE_LIMIT.
std::expected<std::string, std::error_code> read_settings_bytes(const std::filesystem::path& path) {
  return files::read_file(path, SETTINGS_FILE_LIMIT);
}

SettingsError too_large(std::uintmax_t size) {
  return SettingsError::too_large(fmt::format("{} bytes, more than {}", size, SETTINGS_FILE_LIMIT));
}

SettingsError too_large(const std::filesystem::path& path) {
  struct stat info {};
  // Gives the size on disk only when the path is a regular file; otherwise the error says only
  // that the limit was exceeded.
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    return too_large(static_cast<std::uintmax_t>(info.st_size));
  }
  return SettingsError::too_large(fmt::format("more than {} bytes", SETTINGS_FILE_LIMIT));
}

// The file's content as the set-up reads it: at most SETTINGS_FILE_LIMIT bytes, UTF-8, then the
// reading rules.
std::expected<Settings, SettingsError> settings_from_file_bytes(
    const std::filesystem::path& path, const std::expected<std::string, std::error_code>& bytes) {
  // The file_too_large code becomes a TooLarge error carrying the size. Any other read error
  // becomes a ReadWrite error with the system's text.
  if (!bytes && bytes.error() == std::errc::file_too_large) {
    return std::unexpected(too_large(path));
  }
  if (!bytes)
    return std::unexpected(SettingsError::read_write(files::os_error_text(bytes.error())));
  if (!text::is_valid_utf8(*bytes)) {
    return std::unexpected(SettingsError::read_write("stream did not contain valid UTF-8"));
  }
  return parse_settings_text(*bytes);
}

// Moves `temporary` over `target` unless a step before failed (`ready`); on any failure the
// temporary goes.
std::expected<void, std::error_code> put_in_place(std::expected<void, std::error_code> ready,
                                                  const std::filesystem::path& temporary,
                                                  const std::filesystem::path& target) {
  // Renames only when the earlier steps succeeded, and returns the first failure.
  if (ready) ready = files::rename_over(temporary, target);
  if (!ready) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  }
  return ready;
}

// A file the reading rules refuse holds what the user wrote and the program ran without: before a
// save replaces it, it goes beside it as settings.json.unreadable (user-only, replacing an older
// one). A readable file, a missing one and anything but a plain file are left to the save. The
// bytes of a file that was not read (too large, or unreadable) are kept under a second name.
std::expected<void, std::error_code> keep_if_unreadable(const std::filesystem::path& path) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link at the path counts as not a plain file and is
  // left alone.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  auto bytes = read_settings_bytes(path);
  // Reads the file the same way load_settings does, so only a file that a load would refuse is
  // kept.
  if (settings_from_file_bytes(path, bytes)) return {};
  const std::filesystem::path kept = unreadable_settings_path(path);
  const std::filesystem::path temporary(kept.string() + ".tmp");
  auto copied =
      bytes ? files::write_file_synced(temporary, *bytes, 0600) : files::link_over(path, temporary);
  if (copied && !bytes) copied = files::set_mode(temporary, 0600);
  if (auto moved = put_in_place(copied, temporary, kept); !moved) return moved;
  log::get("orvane_lib::state")->warn("the unreadable settings file is kept as {}", kept.string());
  return {};
}

}  // namespace

Settings default_settings() {
  return Settings{.shortcut = default_shortcut(),
                  .api_base_url = std::string(DEFAULT_API_BASE_URL)};
}

std::string SettingsError::message() const {
  switch (kind_) {
    case Kind::ReadWrite:
      return fmt::format("could not read or write settings: {}", detail_);
    case Kind::Invalid:
      return fmt::format("settings file is not valid: {}", detail_);
    case Kind::TooLarge:
      return fmt::format("settings file is too large ({})", detail_);
  }
  return {};
}

std::expected<Shortcut, json::Error> deserialize_shortcut(const json::Value& value) {
  if (value.kind != json::Kind::String)
    return std::unexpected(json::invalid_type(value, "a string"));
  auto shortcut = parse_shortcut(value.text);
  // Reports the shortcut parser's message at the JSON value's position.
  if (!shortcut) return std::unexpected(json::at(shortcut.error().message(), value.position));
  return std::move(*shortcut);
}

std::expected<Settings, json::Error> read_settings(const json::Value& value) {
  // Starting from the defaults means any key absent from the object keeps its default. The
  // languages field can be read under either of two keys.
  Settings s = default_settings();
  const std::vector<json::Field> fields = {
      {{"shortcut"}, false, json::into(s.shortcut, deserialize_shortcut)},
      {{"languages", "language"}, false, json::into(s.languages, read_languages)},
      {{"microphone"}, false, json::into_nullable(s.microphone, json::read_string)},
      {{"saveHistoryLocally"}, false, json::into(s.save_history_locally, json::read_bool)},
      {{"restoreClipboard"}, false, json::into(s.restore_clipboard, json::read_bool)},
      {{"launchAtLogin"}, false, json::into(s.launch_at_login, json::read_bool)},
      {{"minHoldMs"}, false, json::into(s.min_hold_ms, json::read_u64)},
      {{"apiBaseUrl"}, false, json::into(s.api_base_url, json::read_string)},
  };
  if (auto read = json::read_object(value, "struct Settings", fields); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return s;
}

std::expected<Settings, SettingsError> parse_settings_text(std::string_view text) {
  // parse_as parses the text and runs read_settings on the tree. Any syntax or shape error becomes
  // an Invalid SettingsError.
  auto settings = json::parse_as(text, read_settings);
  if (!settings) return std::unexpected(SettingsError::invalid(std::move(settings.error())));
  return std::move(*settings);
}

std::expected<Settings, json::Error> deserialize_settings(const nlohmann::json& value) {
  // Converts the nlohmann tree to json::Value, so page input and file text go through the same
  // read_settings.
  auto tree = json::from_nlohmann(value);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return read_settings(*tree);
}

// Checks only the fields that differ from current, and returns the first failing reason. A record
// loaded with over-long values can therefore still be saved when other fields change.
std::expected<void, std::string> check_settings(const Settings& settings, const Settings& current) {
  const auto fail = [](std::string reason) { return std::unexpected(std::move(reason)); };
  if (settings.api_base_url != current.api_base_url) {
    if (char_count(settings.api_base_url) > API_BASE_URL_LIMIT) {
      return fail(fmt::format("the server URL is longer than {} characters", API_BASE_URL_LIMIT));
    }
    // An empty URL is allowed and skips the web-address check.
    if (!settings.api_base_url.empty() && !is_plain_web_url(settings.api_base_url)) {
      return fail(
          "the server URL must be a plain http:// or https:// address: a host name or IP "
          "address, an optional port and a path, without spaces, backslashes, a user name or "
          "escapes");
    }
  }
  // A microphone changed to null passes; only a named one is measured.
  if (settings.microphone != current.microphone && settings.microphone &&
      char_count(*settings.microphone) > MICROPHONE_LIMIT) {
    return fail(fmt::format("the microphone name is longer than {} characters", MICROPHONE_LIMIT));
  }
  if (settings.languages != current.languages) {
    // The count is checked before each language's length, so 40 over-long entries past the limit
    // report the count.
    if (settings.languages.size() > LANGUAGES_LIMIT) {
      return fail(fmt::format("more than {} languages are chosen", LANGUAGES_LIMIT));
    }
    for (const std::string& language : settings.languages) {
      if (char_count(language) > LANGUAGE_LIMIT) {
        return fail(fmt::format("a language is longer than {} characters", LANGUAGE_LIMIT));
      }
    }
  }
  return {};
}

std::string settings_page_json(const Settings& settings) {
  // An indent of -1 gives the single-line compact form for the page; the file uses a two-space
  // indent.
  return dump(to_ordered_json(settings), -1);
}

std::string settings_file_text(const Settings& settings) {
  return dump(to_ordered_json(settings), 2);
}

LoadedSettings load_settings(const std::filesystem::path& path) {
  auto bytes = read_settings_bytes(path);
  // A missing file is not an error: it gives defaults, and fell_back is not set.
  if (!bytes && bytes.error() == std::errc::no_such_file_or_directory) {
    return {.settings = default_settings()};
  }
  auto loaded = settings_from_file_bytes(path, bytes);
  if (loaded) return {.settings = std::move(*loaded)};
  // Any other failure, whether read, size, encoding or content, is logged and replaced by the
  // defaults.
  log::get("orvane_lib::state")->error("{}; falling back to defaults", loaded.error().message());
  return {.settings = default_settings(), .fell_back = true};
}

std::filesystem::path unreadable_settings_path(const std::filesystem::path& path) {
  // Appends to the full name, so settings.json becomes settings.json.unreadable.
  return std::filesystem::path(path.string() + ".unreadable");
}

std::expected<void, SettingsError> write_settings_file(const Settings& settings,
                                                       const std::filesystem::path& path) {
  auto fail = [](const std::error_code& error) {
    return std::unexpected(SettingsError::read_write(files::os_error_text(error)));
  };
  const std::string text = settings_file_text(settings);
  // Refuses to write a text that a later load would reject as too large.
  if (text.size() > SETTINGS_FILE_LIMIT) {
    return std::unexpected(too_large(text.size()));
  }
  if (auto made = files::create_private_directories(path.parent_path()); !made) {
    return fail(made.error());
  }
  std::filesystem::path temporary = path;
  // replace_extension swaps the last extension, so settings.json becomes settings.json.tmp.
  temporary.replace_extension("json.tmp");
  if (auto written = files::write_file_synced(temporary, text, 0600); !written) {
    return fail(written.error());
  }
  // keep_if_unreadable runs after the temporary is written and before the rename. If keeping
  // fails, the temporary is removed and the old file stays in place.
  if (auto moved = put_in_place(keep_if_unreadable(path), temporary, path); !moved) {
    return fail(moved.error());
  }
  return {};
}

}  // namespace orvane
